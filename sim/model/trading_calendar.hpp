#pragma once
// Market time of the simulator. A market minute is the index of a one-minute
// bar in continuous session time: trading days (weekdays; holidays are not
// modelled) are laid end to end, 390 minutes each (09:00 to 15:30 KST), so the
// minute after 15:29 is 09:00 of the next trading day.
#include <chrono>
#include <optional>
#include <string>

#include "base/time.hpp"

namespace sim {

using MarketMinute = long long;
using Date = std::chrono::sys_days;

inline constexpr int kSessionMinutes = 390;
inline constexpr int kSessionOpenHour = 9;

bool is_weekday(Date d);
// Weekdays counted from Monday 2000-01-03; `d` must be a weekday.
long trading_day_index(Date d);
Date trading_day_at(long index);
// The latest weekday on or before `d`, and the latest one strictly before it.
Date trading_day_on_or_before(Date d);
Date previous_trading_day(Date d);

MarketMinute first_minute_of(Date trading_day);
Date date_of_minute(MarketMinute m);
int minute_of_session(MarketMinute m);  // 0 = 09:00
base::WallTime wall_of_minute(MarketMinute m);
// The minute a KST wall time falls in; absent outside a session or on a weekend.
std::optional<MarketMinute> minute_of_wall(base::WallTime wall);

// The KST calendar date of an instant.
Date kst_date(base::Instant t);

// "2026-03-19"
std::string format_date(Date d);
// A bar's stamp: "2026-03-19T09:05:00+09:00".
std::string minute_stamp(MarketMinute m);
// A day's stamp: "2026-03-19T00:00:00+09:00".
std::string day_stamp(Date d);
// The server's stamp of a moment, to the millisecond: "2026-03-19T09:05:07.250+09:00".
std::string millis_stamp(base::Instant t);

}  // namespace sim
