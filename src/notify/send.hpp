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
inline constexpr std::size_t kMaxTextCodePoints = 200;

inline constexpr std::string_view kSendOkText = "전송 성공";
inline constexpr std::string_view kDailyQuotaText =
    "카카오톡 일일 전송 한도에 도달해 오늘 남은 알림은 화면으로만 표시됩니다.";

// The send's outcome with what a caller needs to tell the user about it.
struct SendResult {
  bool ok = false;
  std::string message;  // "전송 성공" or the reason it was not sent
  // Kakao refused the link's tokens: only a new first-time authorization helps.
  bool relink_needed = false;
  // No further message goes out before the next KST day (this one may have).
  bool daily_quota_reached = false;
  // Something to tell even when sent (renewed tokens kept in memory only).
  std::string notice;

  SendResult() = default;
  SendResult(bool ok_, std::string message_) : ok(ok_), message(std::move(message_)) {}
  // Callers and test doubles that know only the pair.
  SendResult(std::pair<bool, std::string> pair)  // NOLINT(google-explicit-constructor)
      : SendResult(pair.first, std::move(pair.second)) {}
};

// Sends one message and counts it for the day. Refused without a request once
// today's quota is used up. A send that cannot reach the server or times out
// throws base::HttpError.
SendResult send_message(std::string_view text);

// send_message as (success, message): (true, "전송 성공") on status 200;
// (false, "전송 실패: {status} {body}") on any other status; (false, the
// reason) when no valid token can be had or the day's quota is used up.
std::pair<bool, std::string> send_to_me(std::string_view text);

namespace detail {

// The text template: object_type, the text's first 200 code points, and the
// maker's web site as both links.
base::Json _build_template(std::string_view text);

// Kakao's error codes for a send beyond the daily quota: the sender's, the
// recipient's and the pair's.
bool _is_daily_quota_code(long code);

}  // namespace detail

}  // namespace notify
