/*
 * Returns a stated lifetime only when it is finite and within the limits, ends included; NaN needs
 * its own test because comparisons with it are false.
 */
#include "base/token_lifetime.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace base {

double token_lifetime_member(const Json& answer, std::string_view key, double fallback) {
  const double seconds = number_member_or(answer, key, fallback);
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxTokenLifetimeSeconds)
    throw NumberError(
        fmt::format("'{}' 값이 0초에서 1년 사이의 유효 시간이 아닙니다: {}", key, seconds));
  return seconds;
}

}  // namespace base
