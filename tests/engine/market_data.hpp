#pragma once
// Hand-built market-data records in the server's format: camelCase members,
// numbers as numeric text, lists newest first.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"

namespace engine_test {

using base::Json;

// Numeric text the way the server writes it ("72000", "9950.5").
inline std::string text(double value) {
  return fmt::format("{}", value);
}

// The KST timestamp of a minute counted from 09:00 of one trading day.
inline std::string minute_stamp(int minute) {
  return fmt::format("2026-03-25T{:02}:{:02}:00+09:00", 9 + minute / 60, minute % 60);
}

inline Json candle(double open, double high, double low, double close, double volume,
                   const std::string& timestamp) {
  return Json{{"timestamp", timestamp}, {"openPrice", text(open)},   {"highPrice", text(high)},
              {"lowPrice", text(low)},  {"closePrice", text(close)}, {"volume", text(volume)},
              {"currency", "KRW"}};
}

// One candle per close, newest first, stamped one minute apart (the newest
// latest); open, high and low equal the close.
inline Json candles_from_closes(const std::vector<double>& closes, double volume = 1000) {
  Json list = Json::array();
  const int n = static_cast<int>(closes.size());
  for (int i = 0; i < n; ++i) {
    const double c = closes[static_cast<std::size_t>(i)];
    list.push_back(candle(c, c, c, c, volume, minute_stamp(n - 1 - i)));
  }
  return list;
}

inline Json trade(double price, double volume, const std::string& timestamp) {
  return Json{{"price", text(price)},
              {"volume", text(volume)},
              {"timestamp", timestamp},
              {"currency", "KRW"}};
}

inline Json level(double price, double volume) {
  return Json{{"price", text(price)}, {"volume", text(volume)}};
}

inline Json orderbook(const std::vector<double>& asks, const std::vector<double>& bids) {
  Json book{{"ok", true}, {"timestamp", "2026-03-25T09:30:00.123+09:00"}, {"currency", "KRW"}};
  book["asks"] = Json::array();
  book["bids"] = Json::array();
  for (double p : asks) book["asks"].push_back(level(p, 1000));
  for (double p : bids) book["bids"].push_back(level(p, 1000));
  return book;
}

}  // namespace engine_test
