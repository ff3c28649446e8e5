/*
 * Converts between instants, wall times and calendar fields, and parses and prints ISO 8601 text.
 * Wall times carry no zone: the KST functions shift the count since the epoch by a fixed nine
 * hours, while the local functions ask the platform. Printing goes from instant to wall time to
 * fields to text. Parsing goes from text to fields to wall time, and yields an instant only once
 * ParsedTime::instant applies an offset.
 */
#include "base/time.hpp"

#include <cctype>

#include <fmt/format.h>

#include "base/platform.hpp"

namespace base {

using namespace std::chrono;

Instant system_now() {
  return time_point_cast<microseconds>(system_clock::now());
}

WallTime to_kst_wall(Instant t) {
  return WallTime{t.time_since_epoch() + KST};
}
Instant from_kst_wall(WallTime wall) {
  return Instant{wall.time_since_epoch() - KST};
}

DateTimeFields fields_of(WallTime wall) {
  // floor rounds towards the past, so a time before 1970 still gets its own date and a time of day
  // that is not negative.
  const auto day = floor<days>(wall);
  const year_month_day ymd{day};
  const hh_mm_ss tod{wall - day};
  return {int(ymd.year()),
          int(unsigned(ymd.month())),
          int(unsigned(ymd.day())),
          int(tod.hours().count()),
          int(tod.minutes().count()),
          int(tod.seconds().count()),
          int(tod.subseconds().count())};
}

WallTime wall_of(const DateTimeFields& f) {
  // The fields are not range-checked here; parse_iso8601 does that before it calls.
  const local_days day{year{f.year} / f.month / f.day};
  return WallTime{day} + hours{f.hour} + minutes{f.minute} + seconds{f.second} +
         microseconds{f.microsecond};
}

Instant ParsedTime::instant(minutes assumed) const {
  // The offset is how far the wall time runs ahead of UTC, so it is subtracted: 09:05 at +09:00 is
  // 00:05 UTC.
  return Instant{wall.time_since_epoch() - offset.value_or(assumed)};
}

namespace {

// Reads exactly `n` decimal digits at `pos`. It checks the bounds itself, and leaves `out`
// untouched when it fails.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<ParsedTime> parse_iso8601(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  DateTimeFields f{0, 0, 0, 0, 0, 0, 0};
  // The length test stands before s[4] and s[7], which are indexed directly.
  if (!digits(s, 0, 4, f.year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, f.month) ||
      s[7] != '-' || !digits(s, 8, 2, f.day))
    return std::nullopt;
  const year_month_day ymd{year{f.year}, month{unsigned(f.month)}, day{unsigned(f.day)}};
  // Rejects days the month does not have, leap years included: 2026-02-29 fails, 2028-02-29
  // passes.
  if (!ymd.ok()) return std::nullopt;
  std::size_t pos = 10;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
    ++pos;
    if (!digits(s, pos, 2, f.hour) || pos + 2 >= s.size() || s[pos + 2] != ':' ||
        !digits(s, pos + 3, 2, f.minute))
      return std::nullopt;
    pos += 5;
    if (pos < s.size() && s[pos] == ':') {
      if (!digits(s, pos + 1, 2, f.second)) return std::nullopt;
      pos += 3;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        std::size_t start = pos;
        int micro = 0, places = 0;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
          // Digits past the sixth are consumed but dropped, not rounded: ".1234567" gives 123456.
          if (places < 6) {
            micro = micro * 10 + (s[pos] - '0');
            ++places;
          }
          ++pos;
        }
        if (pos == start) return std::nullopt;
        // Pads a short fraction to microseconds, so ".5" becomes 500000.
        while (places < 6) {
          micro *= 10;
          ++places;
        }
        f.microsecond = micro;
      }
    }
    // A leap second written as :60 is refused too.
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  }
  ParsedTime out{wall_of(f), std::nullopt};
  // A bare date ends up here as midnight without an offset.
  if (pos == s.size()) return out;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    if (pos + 1 != s.size()) return std::nullopt;
    out.offset = minutes{0};
    return out;
  }
  if (s[pos] != '+' && s[pos] != '-') return std::nullopt;
  const int sign = s[pos] == '-' ? -1 : 1;
  int oh = 0, om = 0;
  if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
  std::size_t mpos = pos + 3;
  // The colon is optional and the minutes may be left out: "+09", "+0900" and "+09:00" all give
  // 540 minutes.
  if (mpos < s.size() && s[mpos] == ':') ++mpos;
  if (mpos == s.size()) {
    om = 0;
  } else if (!digits(s, mpos, 2, om) || mpos + 2 != s.size()) {
    return std::nullopt;
  }
  if (oh > 23 || om > 59) return std::nullopt;
  // The sign covers hours and minutes together, so "-09:30" is -570.
  out.offset = minutes{sign * (oh * 60 + om)};
  return out;
}

namespace {

std::string format_wall(WallTime wall, std::string_view suffix) {
  const auto f = fields_of(wall);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", f.year, f.month, f.day,
                                f.hour, f.minute, f.second);
  if (f.microsecond != 0) out += fmt::format(".{:06}", f.microsecond);
  out += suffix;
  return out;
}

}  // namespace

std::string format_kst_iso(Instant t) {
  return format_wall(to_kst_wall(t), "+09:00");
}

std::string format_kst_hms(Instant t) {
  const auto f = fields_of(to_kst_wall(t));
  return fmt::format("{:02}:{:02}:{:02}", f.hour, f.minute, f.second);
}

namespace {

WallTime local_wall(Instant t) {
  // time_t conversion works in whole seconds here, so the microseconds are split off first and
  // added back below; flooring keeps that remainder from 0 to 999999.
  const auto secs = floor<seconds>(t);
  const std::tm tm = platform::local_time(system_clock::to_time_t(secs));
  DateTimeFields f{tm.tm_year + 1900, tm.tm_mon + 1,          tm.tm_mday, tm.tm_hour, tm.tm_min,
                   tm.tm_sec,         int((t - secs).count())};
  return wall_of(f);
}

}  // namespace

std::string format_local_iso(Instant t) {
  return format_wall(local_wall(t), "");
}

year_month_day local_date(Instant t) {
  return year_month_day{floor<days>(local_wall(t))};
}

}  // namespace base
