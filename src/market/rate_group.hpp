#pragma once
// The server's rate-limit groups the market-data client uses. Each group has
// its own budget of requests per second, per client.
#include <array>
#include <cstddef>
#include <string_view>

namespace market::detail {

enum class RateGroup : std::size_t {
  MARKET_DATA,             // prices, orderbook, trades
  MARKET_DATA_CHART,       // candles
  MARKET_INDICATOR_CHART,  // index candles
  STOCK_TRADING_TREND,     // program trading, investor trading
  STOCK,                   // warnings
  AUTH,                    // token
};

inline constexpr std::size_t kRateGroupCount = 6;

// The lower of the published figures (requests per second); the server's
// X-RateLimit-Limit header replaces them once an answer carries it.
inline constexpr std::array<int, kRateGroupCount> kDefaultRateLimits = {10, 5, 5, 10, 5, 5};

// The group of a request path under /api/v1/ (or the token path).
RateGroup _rate_group_of(std::string_view path);

}  // namespace market::detail
