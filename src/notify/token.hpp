#pragma once
// The access token: renewed with the refresh token from a minute before its
// expiry on.
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace notify {

// The token endpoint on the Kakao authorization server.
std::string TOKEN_URL();

inline constexpr std::string_view NOT_LINKED_TEXT =
    "카카오 연동이 안 되어 있습니다. first_time_setup()을 먼저 실행하세요.";

// Seconds before the stored expiry from which the access token is renewed.
inline constexpr double RENEW_MARGIN_SECONDS = 60;

namespace detail {

// A usable access token, renewed first when it expires within the margin (or
// none is stored). Throws KakaoError when no refresh token is stored, and
// whatever the renewal throws. Renewals are serialised in the process, so two
// threads finding the token stale renew it once.
std::string _ensure_valid_token();

// The refresh-token grant. On success the answer's tokens are written into a
// fresh load of the file (keys changed meanwhile survive) and that
// configuration is given back. Throws KakaoError for a missing key or a refused
// or unusable answer (the file is then unchanged), base::HttpError for a
// transport failure, and the write failure's error.
base::Json _refresh_access_token(const base::Json& config);

}  // namespace detail

}  // namespace notify
