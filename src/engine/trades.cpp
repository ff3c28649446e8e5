/*
 * Estimates who started each trade from price changes and measures how much of the recent traded
 * value was buying. classify_trades_tick_rule tags the list, and compute_buy_trade_ratio then sums
 * the tagged trades from the front until one is too old. Both depend on the newest trade coming
 * first.
 */
#include "engine/trades.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "engine/number_members.hpp"
#include "engine/records.hpp"

namespace engine {

void to_json(base::Json& j, const TaggedTrade& tagged) {
  j = tagged.trade;
  j["side"] = tagged.side;
}

void from_json(const base::Json& j, TaggedTrade& tagged) {
  tagged.side = detail::_text_member(j, "side");
  tagged.trade = j;
  // The side lives in its own field, so the stored trade does not carry a second copy.
  tagged.trade.erase("side");
}

std::vector<TaggedTrade> classify_trades_tick_rule(base::Json trades) {
  detail::_as_list(trades, "items");  // rejects anything but a list or null
  std::vector<TaggedTrade> tagged(trades.size());
  std::string_view side = kSideBuy;
  std::optional<double> previous;
  detail::NumberMembers<1> price_of({"price"});
  // Runs from the last index, the oldest trade, to 0. Prices 101, 100, 100, 102 as listed are
  // visited from 102 and come out as buy, sell, sell, buy.
  for (std::size_t i = trades.size(); i-- > 0;) {
    const auto [price] = price_of.read(trades[i]);
    if (previous) {
      if (price > *previous) side = kSideBuy;
      if (price < *previous) side = kSideSell;
    }
    // The price has to be read before this line, which moves the trade out of the list.
    tagged[i].trade = std::move(trades[i]);
    tagged[i].side = side;
    previous = price;
  }
  return tagged;
}

std::optional<double> compute_buy_trade_ratio(const std::vector<TaggedTrade>& trades,
                                              int window_seconds,
                                              std::optional<base::Instant> now) {
  const base::Instant reference = base::now_or(now);
  detail::NumberMembers<2> price_and_volume({"price", "volume"});
  double total = 0;
  double buy_total = 0;
  for (const TaggedTrade& tagged : trades) {
    // Held in fractional seconds, so a trade 60.4 seconds old falls outside a 60-second window.
    const std::chrono::duration<double> age = reference - detail::_trade_time(tagged.trade);
    if (age.count() > window_seconds) break;
    const auto [price, volume] = price_and_volume.read(tagged.trade);
    const double value = price * volume;
    total += value;
    if (tagged.side == kSideBuy) buy_total += value;
  }
  if (total == 0) return std::nullopt;
  return buy_total / total;
}

namespace detail {

base::Instant _trade_time(const base::Json& trade) {
  const std::string& text = _text_member(trade, "timestamp");
  const auto parsed = base::parse_iso8601(text);
  // Without an offset the text names no definite instant, and the age could not be computed.
  if (!parsed || !parsed->offset)
    throw DataError(fmt::format("'timestamp' 값을 UTC 오프셋이 있는 시각으로 읽을 수 없습니다: {}",
                                base::utf8_prefix(text, 64)));
  return parsed->instant();
}

}  // namespace detail
}  // namespace engine
