#pragma once
// The recording of a confirmed exit on the stored position.
#include <optional>

#include "base/json.hpp"
#include "base/time.hpp"
#include "positions/exit_action.hpp"
#include "positions/position.hpp"

namespace positions {

// Records a confirmed exit at `exit_price` (won) and `now` (the current time
// when absent) on the stored record with the id of `position`, in one locked
// read-modify-write, so that a peak raised or an exit confirmed meanwhile is
// kept; `position` becomes the stored result and is given back. Throws
// std::runtime_error when no stored record has that id or the stored record is
// already closed, and whatever the store throws; nothing is stored then.
Position& apply_exit(Position& position, const ExitAction& action, const base::Json& exit_price,
                     std::optional<base::Instant> now = std::nullopt);

}  // namespace positions
