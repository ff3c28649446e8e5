/*
 * Merges the caller's settings over the exit-rule defaults, then derives each price level from the
 * position's entry price or its peak.
 */
#include "app/position_levels.hpp"

#include "base/numbers.hpp"
#include "base/rule_settings.hpp"
#include "positions/exit_rules.hpp"

namespace app {

PositionLevels position_levels(const positions::Position& position, const base::Json& settings) {
  const base::Json merged = base::merge_settings(positions::DEFAULT_SETTINGS(), settings);
  // Settings hold percentages: with an entry of 10000 and a stop_loss_pct of 3, this gives 0.03
  // and a fixed stop of 9700.
  auto pct = [&](const char* key) { return base::to_number(merged.at(key), key) / 100; };
  const double entry = positions::entry_price_won(position);
  const double peak = base::to_number(position.peak_price, "peak_price");
  PositionLevels levels;
  levels.entry = entry;
  levels.fixed_stop = entry * (1 - pct("stop_loss_pct"));
  if (!position.structural_stop_price.is_null()) {
    const double stop = base::to_number(position.structural_stop_price, "structural_stop_price");
    if (stop != 0) levels.structural_stop = stop;
  }
  levels.take_profit_1 = entry * (1 + pct("take_profit_1_pct"));
  levels.take_profit_2 = entry * (1 + pct("take_profit_2_pct"));
  // Filled in even before the first take-profit, so a reader must check trailing_active before
  // treating it as in force.
  levels.trailing = peak * (1 - pct("trailing_stop_pct"));
  levels.trailing_active = position.tp1_done;
  return levels;
}

}  // namespace app
