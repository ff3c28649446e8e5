#pragma once
// What the candidate chart draws, computed from the one-minute candles that a
// cycle already fetched for its evaluation: no request of its own. Built on
// the worker, handed to the window read-only with the cycle's rows.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace app {

struct ChartCandle {
  std::string time;  // "HH:MM" in KST; empty when the timestamp cannot be read
  // "MM/DD" on the first minute of a KST day that follows an earlier day's
  // minutes (yesterday's afternoon before today's open); else empty.
  std::string day;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;           // shares
  std::optional<double> vwap;  // running VWAP up to this minute; absent before any volume
};

struct ChartSeries {
  std::string code;
  std::string name;
  std::vector<ChartCandle> candles;  // oldest first
  double price = 0;                  // the last price the cycle scored
  // The entry rule's levels for the same candles: the day high its pullback is
  // measured from, and the previous five-minute bar's high it must return to.
  std::optional<double> day_high;
  std::optional<double> previous_5m_high;
  // Lowest low from the day-high minute to the newest one: the pullback's low.
  std::optional<double> pullback_low;
};

// One cycle's series by code.
using ChartSnapshot = std::map<std::string, ChartSeries, std::less<>>;

// The series of `candles` (newest first, as fetched). The running VWAP ends at
// the entry rule's VWAP of all candles. Absent when a candle lacks a readable
// price or volume: a chart must never cost the cycle its rows.
std::optional<ChartSeries> build_chart_series(std::string code, std::string name,
                                              const base::Json& candles, double price);

}  // namespace app
