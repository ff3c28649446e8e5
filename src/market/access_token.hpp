#pragma once
// The OAuth 2.0 client-credentials grant against the market-data API server.
#include <optional>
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

// The same request with the given keys.
IssuedToken _request_token_with(const std::string& client_id, const std::string& client_secret);

// The cached token; else the one the user's other programs share, when the
// server has not refused it; else a new one through _request_token (one at
// a time), shared with them from then on.
std::string _get_access_token();

}  // namespace market::detail

namespace market {

// Keys checked before they are stored: one token request with them (blanks
// around them removed), nothing cached or written. Nothing when the server
// issues a token; otherwise the reason, fit to show ("토스증권 인증 실패: ...",
// or the HTTP client's text when the server cannot be reached).
std::optional<std::string> check_credentials(const std::string& client_id,
                                             const std::string& client_secret);

}  // namespace market
