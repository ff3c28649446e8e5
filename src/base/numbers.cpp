/*
 * Turns JSON values and text into doubles, and numbers back into printed text. read_number_text
 * does the parsing behind to_number and the member readers, and also behind parse_typed_number,
 * which strips grouping commas first. For output, format_double produces the digits that
 * format_plain and format_as_held reuse, while format_thousands builds on format_whole and so
 * prints rounded values. No function keeps state between calls.
 */
#include "base/numbers.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace base {
namespace {

std::string_view trimmed_view(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<double> parse_numeric_text(std::string_view text) {
  const NumberReading reading = read_number_text(text);
  if (reading.spelling != NumberSpelling::number) return std::nullopt;
  return reading.value;
}

bool is_integer(const Json& v) {
  // True for unsigned JSON integers as well as signed ones.
  return v.is_number_integer();
}

Json whole_or_decimal(const Json& a, const Json& b, long long (*iop)(long long, long long),
                      double (*dop)(double, double)) {
  // Both sides must be JSON integers to stay whole. Numeric text counts as a decimal even when it
  // spells a whole number, so "2" plus 3 gives 5.0.
  if (is_integer(a) && is_integer(b)) return iop(a.get<long long>(), b.get<long long>());
  return dop(to_number(a, "왼쪽 값"), to_number(b, "오른쪽 값"));
}

}  // namespace

NumberReading read_number_text(std::string_view text) {
  text = trimmed_view(text);
  // from_chars reads a leading '-' but no '+'; a '+' may stand in its place, once.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // from_chars would accept the '-' that is now in front, and "+-1" would read as -1.
    if (text.starts_with('-')) return {};
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Reading must reach the end of the text: "1,000" stops at the comma and "0x10" at the 'x'. This
  // comes before the range check, so a huge number with trailing letters is not a number rather
  // than not finite.
  if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size())
    return {};
  // An overflow such as "1e999" arrives as an error code, but "inf" and "nan" parse without one,
  // hence both tests.
  if (ec == std::errc::result_out_of_range || !std::isfinite(value))
    return {NumberSpelling::not_finite, 0};
  return {NumberSpelling::number, value};
}

double to_number(const Json& value, std::string_view what) {
  // No finiteness check here for JSON numbers; finite_number adds it.
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (auto v = parse_numeric_text(value.get_ref<const std::string&>())) return *v;
    throw NumberError(fmt::format("'{}' 값이 숫자가 아닙니다: {}", what, quoted_json(value)));
  }
  if (value.is_null()) throw NumberError(fmt::format("'{}' 값이 없습니다", what));
  throw NumberError(fmt::format("'{}' 값이 숫자가 아닙니다: {}", what, quoted_json(value)));
}

double number_member(const Json& object, std::string_view key) {
  if (!object.is_object()) throw NumberError(fmt::format("'{}' 값을 읽을 객체가 아닙니다", key));
  auto it = object.find(key);
  if (it == object.end()) throw NumberError(fmt::format("'{}' 항목이 없습니다", key));
  return to_number(*it, key);
}

double number_member_or(const Json& object, std::string_view key, double fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  // Only absence or null gives the fallback; a member holding non-numeric text still throws.
  if (it == object.end() || it->is_null()) return fallback;
  return to_number(*it, key);
}

bool is_numeric(const Json& value) {
  if (value.is_number()) return true;
  return value.is_string() && parse_numeric_text(value.get_ref<const std::string&>()).has_value();
}

Json num_add(const Json& a, const Json& b) {
  return whole_or_decimal(
      a, b, [](long long x, long long y) { return x + y; },
      [](double x, double y) { return x + y; });
}
Json num_sub(const Json& a, const Json& b) {
  return whole_or_decimal(
      a, b, [](long long x, long long y) { return x - y; },
      [](double x, double y) { return x - y; });
}
Json num_mul(const Json& a, const Json& b) {
  return whole_or_decimal(
      a, b, [](long long x, long long y) { return x * y; },
      [](double x, double y) { return x * y; });
}
Json num_div(const Json& a, const Json& b) {
  return to_number(a, "왼쪽 값") / to_number(b, "오른쪽 값");
}

std::string format_double(double value) {
  // NaN and infinities must leave first, as their text has no exponent for the code below to split
  // at.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Shortest round-trip digits, laid out the way a decimal is printed in the
  // files and texts: fixed between 1e-4 and 1e16, otherwise d.ddde+XX.
  char buf[64];
  // Scientific form puts one digit before the point, so digits and exponent separate easily:
  // 1234.5 gives "1.2345e+03", digits "12345" and exponent 3, and the point goes back after four
  // digits.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const auto epos = sci.find('e');
  std::string mantissa = sci.substr(0, epos);
  const int exponent = std::atoi(sci.c_str() + epos + 1);
  std::string sign;
  if (!mantissa.empty() && mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  if (exponent >= -4 && exponent < 16) {
    std::string out;
    if (exponent < 0) {
      // 0.00012 has digits "12" and exponent -4, so three zeros go between the point and the
      // digits.
      out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
      // The digits end before the units place: 60 is "6" with exponent 1, padded with one zero to
      // "60", then ".0".
      out =
          digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
            digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    return sign + out;
  }
  std::string out = digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  return sign + out + fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
}

std::string format_plain(double value) {
  std::string out = format_double(value);
  if (out.ends_with(".0")) out.resize(out.size() - 2);
  return out;
}

std::optional<double> parse_typed_number(std::string_view text) {
  std::string typed(trimmed_view(text));
  // Without a point or exponent this is npos, and the whole text counts as the whole part.
  const auto point = typed.find_first_of(".eE");
  const std::string_view whole = std::string_view(typed).substr(0, point);
  if (whole.find(',') != std::string_view::npos) {
    // Groups of three digits after every comma, one to three before the first.
    const std::size_t digits_start = whole.find_first_not_of("+-");
    if (digits_start == std::string_view::npos) return std::nullopt;
    std::size_t group = 0;
    bool first = true;
    // The loop runs one step past the end so that the last group is checked too: "1,5" passes its
    // first group of one, then fails on a final group of one.
    for (std::size_t i = digits_start; i <= whole.size(); ++i) {
      if (i == whole.size() || whole[i] == ',') {
        if (first ? (group == 0 || group > 3) : group != 3) return std::nullopt;
        first = false;
        group = 0;
      } else {
        // Any character counts here, not just digits; parse_numeric_text refuses the stray ones
        // later.
        ++group;
      }
    }
    // A comma after the whole part, as in "1,000.5,0", must be refused before the erase below
    // would hide it.
    if (typed.find(',', whole.size()) != std::string::npos) return std::nullopt;
    std::erase(typed, ',');
  }
  const auto value = parse_numeric_text(typed);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::string format_as_held(const Json& value) {
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) return format_double(value.get<double>());
  if (value.is_string()) return value.get<std::string>();
  return dump_json(value, -1);
}

std::string format_whole(double value) {
  // The largest double has 309 digits before the point, so the buffer holds any value with its
  // sign.
  char buf[512];
  // printf rounds the exact binary value, an exact half to even.
  std::snprintf(buf, sizeof buf, "%.0f", value);
  return buf;
}

long long round_half_even(double value) {
  // floor keeps the fraction from 0 up to 1 for negatives too: -2.5 gives below -3 and fraction
  // 0.5, and as -3 is odd the result is -2.
  const double below = std::floor(value);
  const double fraction = value - below;
  double out = below;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0)) out = below + 1;
  // The caller must pass a finite value that fits a long long, as the cast is undefined otherwise.
  return static_cast<long long>(out);
}

double finite_number(const Json& value, std::string_view what) {
  const double number = to_number(value, what);
  if (!std::isfinite(number))
    throw NumberError(fmt::format("'{}' 값이 유한한 숫자가 아닙니다", what));
  return number;
}

Json held_number(const Json& value, std::string_view what) {
  // Runs for JSON numbers as well, so an infinity or NaN throws before the value is returned
  // unchanged.
  const double number = finite_number(value, what);
  if (value.is_number()) return value;
  return number;
}

std::string format_thousands(double value) {
  std::string digits = format_whole(value);
  std::string sign;
  // The sign is set aside so that it is not counted as a digit; "-123456" would otherwise get a
  // comma right after the minus.
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[i]);
    // Digits still to come after this one. In "1234567" it is 6 after the 1 and 3 after the 4,
    // giving "1,234,567".
    const std::size_t left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out.push_back(',');
  }
  return sign + out;
}

std::string _fmt_pct(std::optional<double> value) {
  if (!value) return "-";
  char buf[512];
  // The '+' flag signs zero too, so 0 reads "+0.00%".
  std::snprintf(buf, sizeof buf, "%+.2f%%", *value);
  return buf;
}

}  // namespace base
