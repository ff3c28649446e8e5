/*
 * Converts between calendar dates, KST wall times and a running count of session minutes, and
 * formats them as stamps. Dates map to weekday indexes through a Monday epoch and whole five-day
 * weeks; minutes build on that index, 390 to a day. The functions share no state, and their
 * divisions round down, so times before the epoch follow the same arithmetic as later ones.
 */
#include "sim/model/trading_calendar.hpp"

#include <fmt/format.h>

namespace sim {
namespace {

using namespace std::chrono;

// Starting on a Monday makes offsets 0 to 4 of each seven-day block the weekdays, and 5 and 6 the
// weekend.
constexpr Date kEpoch = sys_days{year{2000} / January / 3};  // a Monday

long floor_div(long a, long b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

bool is_weekday(Date d) {
  const weekday w{d};
  return w != Saturday && w != Sunday;
}

// Sunday 2000-01-02 is day -1: week -1, rest 6 capped to 5, index 0. A weekend day would thus
// share the index of the following Monday.
long trading_day_index(Date d) {
  const long days = (d - kEpoch).count();
  const long weeks = floor_div(days, 7);
  const long rest = days - weeks * 7;
  return weeks * 5 + std::min(rest, 5L);
}

Date trading_day_at(long index) {
  const long weeks = floor_div(index, 5);
  const long rest = index - weeks * 5;
  return kEpoch + days{weeks * 7 + rest};
}

Date trading_day_on_or_before(Date d) {
  while (!is_weekday(d)) d -= days{1};
  return d;
}

Date previous_trading_day(Date d) {
  return trading_day_on_or_before(d - days{1});
}

MarketMinute first_minute_of(Date trading_day) {
  return static_cast<MarketMinute>(trading_day_index(trading_day)) * kSessionMinutes;
}

Date date_of_minute(MarketMinute m) {
  // Integer division truncates toward zero, so negatives are shifted first: minute -1 becomes -390
  // / 390 = -1, the day before the epoch, not day 0.
  const auto day = m >= 0 ? m / kSessionMinutes : (m - kSessionMinutes + 1) / kSessionMinutes;
  return trading_day_at(static_cast<long>(day));
}

int minute_of_session(MarketMinute m) {
  const auto r = m % kSessionMinutes;
  return static_cast<int>(r < 0 ? r + kSessionMinutes : r);
}

base::WallTime wall_of_minute(MarketMinute m) {
  // Only the clock type changes; the day count carries over with no time-zone shift.
  const local_days day{date_of_minute(m).time_since_epoch()};
  return base::WallTime{day} + hours{kSessionOpenHour} + minutes{minute_of_session(m)};
}

std::optional<MarketMinute> minute_of_wall(base::WallTime wall) {
  const auto day = floor<days>(wall);
  const Date date{day.time_since_epoch()};
  if (!is_weekday(date)) return std::nullopt;
  const auto since_open = floor<minutes>(wall - day) - hours{kSessionOpenHour};
  // 15:29:59 floors to minute 389 and passes; 15:30 gives 390 and is absent.
  if (since_open < minutes{0} || since_open >= minutes{kSessionMinutes}) return std::nullopt;
  return first_minute_of(date) + since_open.count();
}

Date kst_date(base::Instant t) {
  return Date{floor<days>(base::to_kst_wall(t)).time_since_epoch()};
}

std::string format_date(Date d) {
  const year_month_day ymd{d};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string minute_stamp(MarketMinute m) {
  const auto f = base::fields_of(wall_of_minute(m));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:00+09:00", f.year, f.month, f.day, f.hour,
                     f.minute);
}

std::string day_stamp(Date d) {
  return format_date(d) + "T00:00:00+09:00";
}

std::string millis_stamp(base::Instant t) {
  const auto f = base::fields_of(base::to_kst_wall(t));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}+09:00", f.year, f.month, f.day,
                     f.hour, f.minute, f.second, f.microsecond / 1000);
}

}  // namespace sim
