#pragma once
// The exit rules over one open position. Pure: the recording of a confirmed
// exit, which writes the store, is apply_exit.hpp.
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

}  // namespace positions
