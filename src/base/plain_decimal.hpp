#pragma once
// A quick reading of the numeric text the market-data server sends ("72000",
// "2650.37"), for code that reads thousands of such values per cycle.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace base {
namespace detail {

inline constexpr std::array<double, 16> kPowersOfTen = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace detail

// Plain decimal text, an optional '-', digits, optionally '.' and more digits,
// with at most 15 digits in all, as the double it spells, exactly as
// to_number reads it: an integer below 10^15 and a power of ten up to 10^15
// are both exact doubles, and their quotient is rounded once, correctly.
// Absent for any other text, which the caller hands to to_number.
inline std::optional<double> parse_plain_decimal(std::string_view text) {
  constexpr std::ptrdiff_t kMaxDigits = 15;
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  const char* const start = p;
  std::uint64_t mantissa = 0;
  unsigned digit = 0;
  while (p != end && (digit = static_cast<unsigned char>(*p - '0')) < 10) {
    mantissa = mantissa * 10 + digit;
    ++p;
  }
  if (p == start) return std::nullopt;
  std::ptrdiff_t fraction_digits = 0;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    while (p != end && (digit = static_cast<unsigned char>(*p - '0')) < 10) {
      mantissa = mantissa * 10 + digit;
      ++p;
    }
    fraction_digits = p - fraction;
    if (fraction_digits == 0) return std::nullopt;
  }
  if (p != end || p - start - (fraction_digits > 0 ? 1 : 0) > kMaxDigits) return std::nullopt;
  const double value = static_cast<double>(static_cast<std::int64_t>(mantissa)) /
                       detail::kPowersOfTen[static_cast<std::size_t>(fraction_digits)];
  return negative ? -value : value;
}

}  // namespace base
