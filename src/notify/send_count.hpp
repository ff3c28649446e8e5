#pragma once
// The KakaoTalk messages sent today (KST date), kept in a small file beside
// the configuration so that the window and the console monitor share one
// count, and a restart keeps it. Kakao's message API allows kDailySendQuota
// messages a day per sender and per recipient; sending to oneself uses both.
#include <filesystem>
#include <string>
#include <string_view>

namespace notify {

inline constexpr int kDailySendQuota = 100;
inline constexpr std::string_view kSendCountFileName = "카카오_전송횟수.json";

// In the per-user shared folder, beside 카카오_설정.json.
std::filesystem::path SEND_COUNT_PATH();

namespace detail {

struct SendCount {
  std::string date;      // KST "YYYY-MM-DD" the count belongs to
  int sent = 0;          // messages Kakao accepted that day
  bool stopped = false;  // Kakao refused one for its daily quota
};

// Today's count under the notifier's clock; another day's (or a missing or
// unreadable file) reads as nothing sent.
SendCount _todays_send_count();
// True once today's count reached the quota or Kakao refused for it.
bool _daily_quota_reached();
// One message accepted; gives today's count after it. A write failure is
// swallowed: the count is a courtesy to the quota, never a reason to fail a send.
SendCount _count_sent_message();
// Kakao refused for its daily quota: no further send until the next KST day.
void _stop_sending_today();

}  // namespace detail

}  // namespace notify
