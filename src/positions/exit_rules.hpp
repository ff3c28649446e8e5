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

// The prices in won at which the exit rules act on a position: the very
// thresholds check_exit compares the price with (a stop holds at or below
// its level, a take-profit at or above), for the charts to draw.
struct ExitLevels {
  double entry = 0;
  double fixed_stop = 0;                  // entry x (1 - stop_loss_pct / 100)
  std::optional<double> structural_stop;  // the user's stop; absent when none or zero
  double take_profit_1 = 0;               // entry x (1 + take_profit_1_pct / 100)
  double take_profit_2 = 0;               // entry x (1 + take_profit_2_pct / 100)
  double trailing = 0;                    // peak x (1 - trailing_stop_pct / 100)
  bool trailing_active = false;  // the trailing rule holds only after the first take-profit

  bool operator==(const ExitLevels&) const = default;
};

// `settings` as for check_exit. Throws base::NumberError for a price or
// setting that is not a number.
ExitLevels exit_levels(const Position& position, const base::Json& settings = nullptr);

// The first exit rule that holds for `position` at `price` (won) and `now`
// (the current time when absent), or absent. `settings` (null or an object,
// typically the whole AppSettings record) overrides the defaults key by key.
// Pure: throws base::NumberError for a setting or price that is not a number,
// std::invalid_argument for an unreadable `force_exit_time` or `entry_time`.
std::optional<ExitAction> check_exit(const Position& position, const base::Json& price,
                                     const base::Json& settings = nullptr,
                                     std::optional<base::Instant> now = std::nullopt);

}  // namespace positions
