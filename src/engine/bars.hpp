#pragma once
// Five-minute bars and the VWAP, built from the server's one-minute candles
// (JSON objects with openPrice/highPrice/lowPrice/closePrice/volume/timestamp,
// listed newest first). Prices in won, volumes in shares.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace engine {

struct FiveMinuteBar {
  std::string timestamp;  // of the oldest one-minute candle of the group, unchanged
  double open = 0;        // of the oldest candle
  double high = 0;        // largest of the group
  double low = 0;         // smallest of the group
  double close = 0;       // of the newest candle
  double volume = 0;      // sum over the five candles
};

// Keys in the order of the fields.
void to_json(base::Json& j, const FiveMinuteBar& bar);
void from_json(const base::Json& j, FiveMinuteBar& bar);

// Bars of five consecutive candles counted from the oldest candle given, not
// aligned to the clock; the newest (count mod 5) candles belong to no bar.
// Newest bar first; empty for fewer than five candles.
std::vector<FiveMinuteBar> to_5m_candles(const base::Json& candles);

// Sum of typical price ((high + low + close) / 3) times volume over sum of
// volume, over every candle given; absent when the volumes add up to zero.
std::optional<double> compute_vwap(const base::Json& candles);

namespace detail {

// The numbers of one candle that both the bars and the VWAP need, read once
// so that a caller needing both does not parse the numeric text twice.
struct CandleNumbers {
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
};

// Positions in a newest-first list of `count` candles of the oldest and the
// newest candle of bar `bar` (0 = the newest bar); bar < count / 5.
struct BarSpan {
  std::size_t newest;
  std::size_t oldest;
};
BarSpan _bar_span(std::size_t count, std::size_t bar);

// Same length and order as `candles`.
std::vector<CandleNumbers> _read_candle_numbers(const base::Json& candles);

// `numbers` must come from _read_candle_numbers(candles).
std::vector<FiveMinuteBar> _bars_from(const base::Json& candles,
                                      const std::vector<CandleNumbers>& numbers);
std::optional<double> _vwap_from(const std::vector<CandleNumbers>& numbers);

}  // namespace detail
}  // namespace engine
