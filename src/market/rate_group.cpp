/*
 * Chooses the budget a request is charged to from its path: by prefix first, then by ending for
 * stock paths, with MARKET_DATA for what matches no rule.
 */
#include "market/rate_group.hpp"

namespace market::detail {

RateGroup _rate_group_of(std::string_view path) {
  if (path.starts_with("/oauth2/")) return RateGroup::AUTH;
  if (path.starts_with("/api/v1/market-indicators/")) return RateGroup::MARKET_INDICATOR_CHART;
  if (path.starts_with("/api/v1/candles")) return RateGroup::MARKET_DATA_CHART;
  if (path.starts_with("/api/v1/stocks/")) {
    if (path.ends_with("/program-trades") || path.ends_with("/investor-trading"))
      return RateGroup::STOCK_TRADING_TREND;
    return RateGroup::STOCK;
  }
  return RateGroup::MARKET_DATA;
}

}  // namespace market::detail
