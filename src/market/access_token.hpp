#pragma once
// The OAuth 2.0 client-credentials grant against the market-data API server.
#include <string>
#include <string_view>

#include "market/token_cache.hpp"

namespace market::detail {

inline constexpr std::string_view kTokenPath = "/oauth2/token";
inline constexpr std::string_view kNotConfiguredText = "토스증권 API 키가 설정되지 않았습니다.";
inline constexpr std::string_view kAuthFailedPrefix = "토스증권 인증 실패: ";
inline constexpr double kDefaultExpiresInSeconds = 86'400;

// API_BASE + /oauth2/token, with the base in force now.
std::string TOKEN_URL();

// One token request with the credentials in the file. Throws ApiError (or the
// HTTP client's HttpError) with a text fit to show; none names a secret.
IssuedToken _request_token();

// The cached token; else the one the user's other programs share, when the
// server has not refused it; else a new one through _request_token (one at
// a time), shared with them from then on.
std::string _get_access_token();

}  // namespace market::detail
