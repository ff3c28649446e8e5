#pragma once
// The token endpoint's answer, shared by the code exchange and the renewal, and
// how it is written into the configuration.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace notify {

// Lifetimes used when the answer leaves them out, in seconds.
inline constexpr double kDefaultAccessTokenSeconds = 21599;     // six hours less one second
inline constexpr double kDefaultRefreshTokenSeconds = 5183999;  // 60 days less one second

namespace detail {

struct TokenAnswer {
  std::string access_token;
  double expires_in = kDefaultAccessTokenSeconds;
  std::optional<std::string> refresh_token;  // absent when the server kept the old one
  double refresh_token_expires_in = kDefaultRefreshTokenSeconds;
};

// Throws KakaoError for a body that is not a JSON object, lacks `access_token`,
// lacks `refresh_token` when `refresh_token_required`, or states a lifetime
// that is not a number of seconds from 0 to a year. The texts never quote the
// body.
TokenAnswer _parse_token_answer(std::string_view body, bool refresh_token_required);

// Sets the access token and its expiry; the refresh token and its expiry only
// when the answer holds one. Expiries are epoch seconds, kept as decimals.
void _store_token_answer(base::Json& config, const TokenAnswer& answer, double now);

}  // namespace detail

}  // namespace notify
