#pragma once
// The exit-rule levels of an open position in won, for the candidate chart.
// They are the thresholds check_exit compares the price with.
#include <optional>

#include "base/json.hpp"
#include "positions/position.hpp"

namespace app {

struct PositionLevels {
  double entry = 0;
  double fixed_stop = 0;                  // entry x (1 - stop_loss_pct / 100)
  std::optional<double> structural_stop;  // the user's stop; absent when none or zero
  double take_profit_1 = 0;               // entry x (1 + take_profit_1_pct / 100)
  double take_profit_2 = 0;               // entry x (1 + take_profit_2_pct / 100)
  double trailing = 0;                    // peak x (1 - trailing_stop_pct / 100)
  bool trailing_active = false;  // the trailing rule holds only after the first take-profit

  bool operator==(const PositionLevels&) const = default;
};

// `settings` (null or the live record) overrides the exit rules' defaults key
// by key. Throws base::NumberError for a price or setting that is not a number.
PositionLevels position_levels(const positions::Position& position,
                               const base::Json& settings = nullptr);

}  // namespace app
