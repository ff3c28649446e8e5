#pragma once
// The eight market-data operations. Each is one paced, authorized GET; each
// returns an ApiResult and never throws. Records pass through as the server
// sent them (camelCase members, numbers often as text, lists newest first).
#include <cstddef>
#include <string>
#include <vector>

#include "market/api_result.hpp"

namespace market {

ApiResult fetch_prices(const std::vector<std::string>& codes);
ApiResult fetch_orderbook(const std::string& code);
ApiResult fetch_recent_trades(const std::string& code, int count = 50);
ApiResult fetch_candles(const std::string& code, const std::string& interval = "1m",
                        int count = 30);
ApiResult fetch_index_candles(const std::string& index, const std::string& interval = "1m",
                              int count = 30);
ApiResult fetch_program_trades(const std::string& code, int count = 10);
ApiResult fetch_investor_trading(const std::string& code, int count = 10);
ApiResult fetch_warnings(const std::string& code);

namespace detail {

// Largest counts ever sent; a larger argument is reduced to these.
inline constexpr int kMaxTrades = 50;
inline constexpr int kMaxCandles = 200;
inline constexpr int kMaxTradingDays = 100;
// Most codes one prices request may carry.
inline constexpr std::size_t kMaxPriceCodes = 200;

// `items` when it is a non-empty list, else `records` when it is one, else [].
base::Json _items_or_records(const base::Json& unwrapped);

}  // namespace detail
}  // namespace market
