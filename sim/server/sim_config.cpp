/*
 * Supplies the starting value of SimConfig::rate_limits; a group missing here reads as 0 in
 * SimContext::rate_limit_of.
 */
#include "sim/server/sim_config.hpp"

namespace sim {

std::map<std::string, int> default_rate_limits() {
  return {{"MARKET_DATA", 10},
          {"MARKET_DATA_CHART", 5},
          {"MARKET_INDICATOR_CHART", 5},
          {"STOCK_TRADING_TREND", 10},
          {"STOCK", 5},
          {"AUTH", 5}};
}

}  // namespace sim
