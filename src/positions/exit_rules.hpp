#pragma once
// The exit rules over one open position, and the recording of a confirmed exit.
#include <optional>

#include "base/json.hpp"
#include "base/time.hpp"
#include "positions/exit_action.hpp"
#include "positions/position.hpp"

namespace positions {

// The ten exit-rule settings with their defaults, in AppSettings order.
const base::Json& DEFAULT_SETTINGS();

// The first exit rule that holds for `position` at `price` (won) and `now`
// (the current time when absent), or absent. `settings` (null or an object,
// typically the whole AppSettings record) overrides the defaults key by key.
// Pure: throws base::NumberError for a setting or price that is not a number,
// std::invalid_argument for an unreadable `force_exit_time` or `entry_time`.
std::optional<ExitAction> check_exit(const Position& position, const base::Json& price,
                                     const base::Json& settings = nullptr,
                                     std::optional<base::Instant> now = std::nullopt);

// Records a confirmed exit at `exit_price` (won) and `now` (the current time
// when absent) on the stored record with the id of `position`, in one locked
// read-modify-write, so that a peak raised or an exit confirmed meanwhile is
// kept; `position` becomes the stored result and is given back. Throws
// std::runtime_error when no stored record has that id or the stored record is
// already closed, and whatever the store throws; nothing is stored then.
Position& apply_exit(Position& position, const ExitAction& action, const base::Json& exit_price,
                     std::optional<base::Instant> now = std::nullopt);

}  // namespace positions
