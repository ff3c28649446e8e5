/*
 * Turns one cycle's newest-first minute candles into the series a chart draws. A single pass walks
 * them backwards, so the output is oldest first and the sums behind the VWAP grow in time order;
 * the day high, the pullback low and the previous five-minute high follow from the finished list
 * and the original candles. An exception in that work becomes an absent result, while input that
 * is empty or not an array gives a series without candles or levels.
 */
#include "app/chart_series.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "base/time.hpp"
#include "engine/bars.hpp"

namespace app {
namespace {

// The candle's KST time fields; absent when its timestamp cannot be read.
std::optional<base::DateTimeFields> kst_fields(const base::Json& candle) {
  const auto it = candle.find("timestamp");
  if (it == candle.end() || !it->is_string()) return std::nullopt;
  const auto parsed = base::parse_iso8601(it->get<std::string>());
  if (!parsed) return std::nullopt;
  return base::fields_of(base::to_kst_wall(parsed->instant()));
}

ChartSeries read_series(std::string code, std::string name, const base::Json& candles,
                        double price) {
  ChartSeries s{std::move(code), std::move(name), {}, price, {}, {}, {}};
  if (!candles.is_array()) return s;
  s.candles.reserve(candles.size());
  double weighted = 0, volume = 0;
  std::optional<std::pair<int, int>> last_day;  // month and day of the last readable minute
  for (auto it = candles.rbegin(); it != candles.rend(); ++it) {
    ChartCandle c;
    if (const auto f = kst_fields(*it)) {
      c.time = fmt::format("{:02}:{:02}", f->hour, f->minute);
      const std::pair day{f->month, f->day};
      // A 15:30 candle of 06/02 followed by a 09:00 one of 06/03 labels only the second; the first
      // readable candle has no earlier day and stays unlabelled.
      if (last_day && *last_day != day) c.day = fmt::format("{:02}/{:02}", f->month, f->day);
      last_day = day;
    }
    c.open = base::number_member(*it, "openPrice");
    c.high = base::number_member(*it, "highPrice");
    c.low = base::number_member(*it, "lowPrice");
    c.close = base::number_member(*it, "closePrice");
    c.volume = base::number_member(*it, "volume");
    // Summed oldest first, as the entry rule's VWAP is, so the last point equals it.
    weighted += (c.high + c.low + c.close) / 3 * c.volume;
    volume += c.volume;
    if (volume != 0) c.vwap = weighted / volume;
    s.candles.push_back(std::move(c));
  }
  if (s.candles.empty()) return s;

  std::size_t high_at = 0;
  // With highs 100, 105, 105, 101 the index ends at 2, so lows before the second 105 do not count
  // toward the pullback.
  for (std::size_t i = 0; i < s.candles.size(); ++i)
    if (s.candles[i].high >= s.candles[high_at].high) high_at = i;  // the newest test of the high
  s.day_high = s.candles[high_at].high;
  double low = s.candles[high_at].low;
  for (std::size_t i = high_at; i < s.candles.size(); ++i) low = std::min(low, s.candles[i].low);
  s.pullback_low = low;

  // Built from the original newest-first list, so index 1 is the bar before the newest.
  const auto bars = engine::to_5m_candles(candles);
  if (bars.size() >= 2) s.previous_5m_high = bars[1].high;
  return s;
}

}  // namespace

std::optional<ChartSeries> build_chart_series(std::string code, std::string name,
                                              const base::Json& candles, double price) {
  try {
    return read_series(std::move(code), std::move(name), candles, price);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace app
