#pragma once
// Trade sides by the tick rule and the buy share of the most recent trades.
// Trades are the server's JSON objects (price, volume, timestamp with a UTC
// offset, currency, ...), listed newest first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"

namespace engine {

inline constexpr std::string_view kSideBuy = "buy";
inline constexpr std::string_view kSideSell = "sell";

// A trade as the server sent it, every member kept, plus its estimated side.
struct TaggedTrade {
  base::Json trade;
  std::string side;  // kSideBuy or kSideSell
};

// The trade's members in their order, then "side" (replacing a "side" the
// trade may already carry, in its place).
void to_json(base::Json& j, const TaggedTrade& tagged);
void from_json(const base::Json& j, TaggedTrade& tagged);

// Walking oldest to newest: a higher price than the previous trade's is a
// buy, a lower one a sell, an equal one keeps the previous side; the oldest
// trade counts as a buy. Same length and order as `trades`. Taken by value:
// a caller done with the list moves it in and its trades are not copied.
std::vector<TaggedTrade> classify_trades_tick_rule(base::Json trades);

// Share of buy value (price x volume) in the trades of the last
// `window_seconds` before `now` (default: the current time). The walk stops at
// the first trade older than the window, whatever follows it; a trade exactly
// as old as the window, or stamped after `now`, counts. Absent when the
// counted trades have no value at all.
std::optional<double> compute_buy_trade_ratio(const std::vector<TaggedTrade>& trades,
                                              int window_seconds = 60,
                                              std::optional<base::Instant> now = std::nullopt);

namespace detail {

// The trade's `timestamp` as an instant; it must carry a UTC offset.
base::Instant _trade_time(const base::Json& trade);

}  // namespace detail
}  // namespace engine
