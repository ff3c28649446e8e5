#pragma once
// The recording of a confirmed exit on the stored position.
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/time.hpp"
#include "positions/exit_action.hpp"
#include "positions/position.hpp"

namespace positions {

inline constexpr std::string_view kManualReason = "수동 확인";

// What a confirmation of a sale records: `sold_pct` of the entry quantity, on
// `position` as read when the confirmation began. A share at or above what
// remains is a full exit of what remained ("150" or "100" after a partial
// sale: what was sold is what remained, or the result and the journal would
// weigh it wrongly); a smaller one is partial, and after a take-profit alert
// (`take_profit`, the action that alert proposed) it marks that take-profit
// done. Throws base::NumberError for a remaining share that is not a number.
ExitAction confirmed_exit(const Position& position, const base::Json& sold_pct,
                          const std::optional<ExitAction>& take_profit);

// Records a confirmed exit at `exit_price` (won) and `now` (the current time
// when absent) on the stored record with the id of `position`, in one locked
// read-modify-write, so that a peak raised or an exit confirmed meanwhile is
// kept; `position` becomes the stored result and is given back. Throws
// std::runtime_error when no stored record has that id or the stored record is
// already closed, and whatever the store throws; nothing is stored then.
Position& apply_exit(Position& position, const ExitAction& action, const base::Json& exit_price,
                     std::optional<base::Instant> now = std::nullopt);

}  // namespace positions
