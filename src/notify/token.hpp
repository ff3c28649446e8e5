#pragma once
// The access token: renewed with the refresh token from a minute before its
// expiry on.
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace notify {

// The token endpoint on the Kakao authorization server.
std::string TOKEN_URL();

inline constexpr std::string_view kNotLinkedText =
    "카카오 연동이 안 되어 있습니다. first_time_setup()을 먼저 실행하세요.";
inline constexpr std::string_view kUnreadableConfigText =
    "카카오 설정 파일(카카오_설정.json)을 읽을 수 없습니다. 다른 프로그램이 쓰는 중이거나 "
    "파일이 손상되었습니다.";
inline constexpr std::string_view kTokensInMemoryText =
    "카카오 설정 파일(카카오_설정.json)을 온전히 읽을 수 없어, 갱신한 토큰을 이번 실행 동안만 "
    "메모리에 보관합니다.";

// Seconds before the stored expiry from which the access token is renewed.
inline constexpr double kRenewMarginSeconds = 60;

namespace detail {

struct ValidToken {
  std::string access_token;
  std::string notice;  // kTokensInMemoryText while renewed tokens live in memory only
};

// A usable access token, renewed first when it expires within the margin (or
// none is stored). Throws KakaoError when no refresh token is stored or the
// file cannot be read whole, KakaoLinkRefused when Kakao refuses the renewal
// itself, and whatever else the renewal throws. Renewals are serialised in the
// process, so two threads finding the token stale renew it once.
//
// A renewal never writes a file it could not read whole: another program may
// be half-way through writing it, and writing back only the tokens would lose
// the key and the secret. The read is retried under the lock; when it still
// fails, the new tokens are kept in memory for this run and written into the
// file by the first later use that reads it whole.
ValidToken _ensure_valid_token();

// The refresh-token grant over `config` (read whole). On success the answer's
// tokens are written into a fresh whole read of the file (keys changed
// meanwhile survive) and that configuration is given back. Throws KakaoError
// for a missing key or an unusable answer and KakaoLinkRefused for a refusal
// (the file is then unchanged), base::HttpError for a transport failure, and
// the write failure's error.
base::Json _refresh_access_token(const base::Json& config);

// A send was refused with this access token: it is renewed before the next use.
void _mark_access_token_refused(std::string_view access_token);

// Forgets tokens kept in memory (tests start each case without them).
void _clear_tokens_in_memory();

}  // namespace detail

}  // namespace notify
