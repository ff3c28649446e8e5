#pragma once
// The KakaoTalk copies of the alerts. Pop-ups go out every cycle; the copies
// are rationed, because Kakao allows 100 messages a day and an exit rule that
// keeps holding would use them up within half an hour: the copy of an exit
// alert that repeats the last copy sent for the position (same reason, same
// quantity; the price may differ) waits for the resend interval, and once the
// day's quota is reached nothing is sent until the next KST day. What went
// wrong is gathered into at most one status line of each kind per cycle.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/settings.hpp"
#include "base/time.hpp"
#include "notify/send.hpp"

namespace app {

// The KakaoTalk send-to-me operation; throws when the server cannot be reached.
using KakaoSender = std::function<notify::SendResult(std::string_view)>;

inline constexpr std::string_view kKakaoResendSetting = "kakao_resend_minutes";
inline constexpr std::chrono::minutes kShortestKakaoResend{1};

// The resend interval from the live settings: never under a minute; a value
// that is not a number gives the default.
std::chrono::seconds kakao_resend_interval(const base::AppSettings& settings);

// Owned by the monitoring worker; successive runs hand it on like the entry
// suppression times.
class KakaoCopies {
 public:
  explicit KakaoCopies(KakaoSender send);

  // The copy of an entry alert (the 300-second suppression is the caller's).
  void send_entry(const std::string& text, base::Instant now);
  // The copy of an exit alert for the position `position_id`.
  void send_exit(std::string_view position_id, std::string_view reason, const base::Json& qty_pct,
                 const std::string& text, base::Instant now, std::chrono::seconds resend_interval);

  // The status lines of the cycle that just ended, and a fresh start: failed
  // or refused sends (one line, counted, with the first reason), the day's
  // quota (once a KST day), a notice from the notifier.
  std::vector<std::string> take_cycle_lines();

 private:
  struct LastCopy {
    std::string reason;
    base::Json qty_pct;
    base::Instant sent_at;
  };
  // Sends when linked; gives true when the copy went out.
  bool send(const std::string& text, base::Instant now);
  void note_failure(const std::string& why, bool relink);

  KakaoSender send_;
  std::map<std::string, LastCopy, std::less<>> last_exit_copy_;
  std::optional<std::chrono::local_days> quota_day_;  // KST day on which the quota was reached

  // The cycle under way.
  std::size_t failures_ = 0;
  std::string first_failure_;
  bool relink_needed_ = false;
  bool quota_line_due_ = false;
  std::string notice_;
};

}  // namespace app
