#pragma once
// Daily figures of a stock on a trading date: the rows of the listing files
// and the daily bars. Scripted stocks pass the daily candidate conditions on
// every date (a rise of 3 % to 12 % that closed above its open after trading
// below it, 60 to 400 billion won traded, more than a million shares); other
// stocks follow a realistic spread. Daily rows are not tied to the intraday
// bars: each date is drawn on its own, around the stock's anchor price.
#include <cstdint>

#include "sim/model/stock_catalog.hpp"
#include "sim/model/trading_calendar.hpp"

namespace sim {

struct DailyRow {
  double open = 0, high = 0, low = 0, close = 0;  // won; open, high, low 0 when nothing traded
  double prev_close = 0;
  double change = 0;      // close - previous close, won
  double change_pct = 0;  // rounded to two decimals
  double volume = 0;      // shares
  double amount = 0;      // won
  int change_code = 3;    // 1 up, 2 down, 3 unchanged, 0 not traded
};

// A non-scripted row that would pass the daily filters never trades more than
// this, so the scripted stocks lead every day's ranking by trading value.
inline constexpr double kQuietMoverAmountCap = 45e9;

DailyRow daily_row(const StockProfile& stock, Date date, std::uint64_t seed);

}  // namespace sim
