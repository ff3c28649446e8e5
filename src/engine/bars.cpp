/*
 * Groups newest-first one-minute candles into five-minute bars and works out their volume-weighted
 * average price. Both calculations start from a vector of numbers read once from the JSON, so a
 * caller wanting both can share it. That vector must match the JSON list index for index, because
 * a bar still takes its timestamp and open from the list.
 */
#include "engine/bars.hpp"

#include <algorithm>

#include "base/numbers.hpp"
#include "engine/number_members.hpp"
#include "engine/records.hpp"

namespace engine {

void to_json(base::Json& j, const FiveMinuteBar& bar) {
  j = base::Json::object();
  j["timestamp"] = bar.timestamp;
  j["open"] = bar.open;
  j["high"] = bar.high;
  j["low"] = bar.low;
  j["close"] = bar.close;
  j["volume"] = bar.volume;
}

void from_json(const base::Json& j, FiveMinuteBar& bar) {
  bar.timestamp = detail::_text_member(j, "timestamp");
  bar.open = base::number_member(j, "open");
  bar.high = base::number_member(j, "high");
  bar.low = base::number_member(j, "low");
  bar.close = base::number_member(j, "close");
  bar.volume = base::number_member(j, "volume");
}

std::vector<FiveMinuteBar> to_5m_candles(const base::Json& candles) {
  return detail::_bars_from(candles, detail::_read_candle_numbers(candles));
}

std::optional<double> compute_vwap(const base::Json& candles) {
  return detail::_vwap_from(detail::_read_candle_numbers(candles));
}

namespace detail {

BarSpan _bar_span(std::size_t count, std::size_t bar) {
  // Groups are cut from the oldest end, so the newest (count mod 5) candles,
  // at the front of the list, fall outside every group.
  const std::size_t newest = count % 5 + 5 * bar;
  return {newest, newest + 4};
}

std::vector<CandleNumbers> _read_candle_numbers(const base::Json& candles) {
  const base::Json& list = _as_list(candles, "candles");
  std::vector<CandleNumbers> out;
  out.reserve(list.size());
  // The order of these keys fixes the order of the values unpacked below.
  NumberMembers<4> reader({"highPrice", "lowPrice", "closePrice", "volume"});
  for (const base::Json& candle : list) {
    const auto [high, low, close, volume] = reader.read(candle);
    out.push_back({high, low, close, volume});
  }
  return out;
}

std::vector<FiveMinuteBar> _bars_from(const base::Json& candles,
                                      const std::vector<CandleNumbers>& numbers) {
  const base::Json& list = _as_list(candles, "candles");
  const std::size_t count = numbers.size();
  const std::size_t bar_count = count / 5;
  std::vector<FiveMinuteBar> bars;
  bars.reserve(bar_count);
  for (std::size_t b = 0; b < bar_count; ++b) {
    const auto [newest, oldest] = _bar_span(count, b);
    FiveMinuteBar bar;
    bar.timestamp = _text_member(list[oldest], "timestamp");
    // The open is read for the oldest candle alone, as no other candle's open enters the bar.
    bar.open = _number_member(list[oldest], "openPrice");
    bar.high = numbers[oldest].high;
    bar.low = numbers[oldest].low;
    bar.close = numbers[newest].close;
    // Runs from oldest down to newest, both included. Testing before the decrement keeps the
    // unsigned index from wrapping when newest is 0.
    for (std::size_t i = oldest + 1; i-- > newest;) {
      bar.high = std::max(bar.high, numbers[i].high);
      bar.low = std::min(bar.low, numbers[i].low);
      bar.volume += numbers[i].volume;
    }
    bars.push_back(std::move(bar));
  }
  return bars;
}

std::optional<double> _vwap_from(const std::vector<CandleNumbers>& numbers) {
  double value_sum = 0;
  double volume_sum = 0;
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
    value_sum += (it->high + it->low + it->close) / 3 * it->volume;
    volume_sum += it->volume;
  }
  // Covers an empty list as well as candles without trades. Otherwise typical prices 100 and 130
  // with volumes 1 and 3 give (100 + 390) / 4 = 122.5.
  if (volume_sum == 0) return std::nullopt;
  return value_sum / volume_sum;
}

}  // namespace detail
}  // namespace engine
