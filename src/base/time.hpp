#pragma once
// Market time. Every market time is Korea Standard Time, a fixed UTC+9 with no
// daylight saving; instants are system-clock microseconds.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;
using WallTime = std::chrono::local_time<std::chrono::microseconds>;

// KST as an offset from UTC.
inline constexpr std::chrono::minutes KST{9 * 60};

// The clock the market logic reads; tests replace it through a Clock value.
using Clock = std::function<Instant()>;
Instant system_now();

// Wall time in KST of an instant, and back.
WallTime to_kst_wall(Instant t);
Instant from_kst_wall(WallTime wall);

// Calendar fields of a wall time.
struct DateTimeFields {
  int year, month, day, hour, minute, second, microsecond;
};
DateTimeFields fields_of(WallTime wall);
WallTime wall_of(const DateTimeFields& f);

// A parsed ISO 8601 date-time: the wall time as written and its offset when given.
struct ParsedTime {
  WallTime wall;
  std::optional<std::chrono::minutes> offset;
  // The instant, taking a missing offset as `assumed`.
  Instant instant(std::chrono::minutes assumed = KST) const;
};

// "YYYY-MM-DD", then "T" or a blank and "HH:MM[:SS[.ffffff]]", then "Z" or
// "+HH:MM"/"-HH:MM"/"+HHMM". Absent for anything else.
std::optional<ParsedTime> parse_iso8601(std::string_view text);

// "2026-03-19T09:05:00+09:00", with ".ffffff" only when the microseconds are not zero.
std::string format_kst_iso(Instant t);

// "HH:MM:SS" of an instant in KST.
std::string format_kst_hms(Instant t);

// The computer's local wall time without a zone: "2026-03-19T09:05:00.123456"
// (fraction left out when zero). Used by the diagnostic files.
std::string format_local_iso(Instant t);

// The computer's local calendar date of an instant.
std::chrono::year_month_day local_date(Instant t);

}  // namespace base
