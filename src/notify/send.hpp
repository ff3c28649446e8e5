#pragma once
// One KakaoTalk message to the user's own chat through the send-to-me API.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"

namespace notify {

// The send-to-me endpoint on the Kakao API server.
std::string SEND_URL();

// Longest message text, in code points; the rest is left out.
inline constexpr std::size_t MAX_TEXT_CODE_POINTS = 200;

inline constexpr std::string_view SEND_OK_TEXT = "전송 성공";

// (true, "전송 성공") on status 200; (false, "전송 실패: {status} {body}") on any
// other status; (false, the reason) when no valid token can be had. A send that
// cannot reach the server or times out throws base::HttpError.
std::pair<bool, std::string> send_to_me(std::string_view text);

namespace detail {

// The text template: object_type, the text's first 200 code points, and the
// maker's web site as both links.
base::Json _build_template(std::string_view text);

}  // namespace detail

}  // namespace notify
