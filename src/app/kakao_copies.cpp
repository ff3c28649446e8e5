/*
 * Decides which alert copies reach the sender and collects what went wrong for the cycle's status
 * lines. Both public sends pass through the private send, which holds back for the rest of the KST
 * day once the quota is reached and turns exceptions into counted failures. take_cycle_lines
 * empties the per-cycle notes, while the quota day and the last exit copies carry over.
 */
#include "app/kakao_copies.hpp"

#include <algorithm>
#include <cmath>

#include "app/monitor_texts.hpp"
#include "base/error_texts.hpp"
#include "base/numbers.hpp"
#include "notify/config.hpp"

namespace app {
namespace {

std::chrono::local_days kst_day(base::Instant now) {
  return std::chrono::floor<std::chrono::days>(base::to_kst_wall(now));
}

}  // namespace

std::chrono::seconds kakao_resend_interval(const base::AppSettings& settings) {
  double minutes = 0;
  try {
    minutes = base::to_number(settings.get(kKakaoResendSetting), kKakaoResendSetting);
  } catch (const base::NumberError&) {
    minutes = base::to_number(base::EXTRA_SETTING_DEFAULTS()[std::string(kKakaoResendSetting)],
                              kKakaoResendSetting);
  }
  const double shortest = static_cast<double>(kShortestKakaoResend.count());
  // A week is far past any trading day; it keeps the arithmetic in range.
  const double longest = 7 * 24 * 60.0;
  // std::clamp would let NaN through, so it is settled first: NaN compares false with 0 and gives
  // the shortest interval, positive infinity the week. Otherwise 0.5 becomes 60 seconds and 2.5
  // becomes 150.
  if (!std::isfinite(minutes)) minutes = minutes > 0 ? longest : shortest;
  return std::chrono::seconds(
      static_cast<long long>(std::llround(std::clamp(minutes, shortest, longest) * 60)));
}

KakaoCopies::KakaoCopies(KakaoSender send) : send_(std::move(send)) {}

void KakaoCopies::send_entry(const std::string& text, base::Instant now) {
  send(text, now);
}

void KakaoCopies::send_exit(std::string_view position_id, std::string_view reason,
                            const base::Json& qty_pct, const std::string& text, base::Instant now,
                            std::chrono::seconds resend_interval) {
  const auto last = last_exit_copy_.find(position_id);
  if (last != last_exit_copy_.end() && last->second.reason == reason &&
      last->second.qty_pct == qty_pct && now - last->second.sent_at < resend_interval)
    return;
  // Noted only after a successful send, so a failed copy does not start the resend interval and
  // the next alert tries again.
  if (send(text, now))
    last_exit_copy_[std::string(position_id)] = {std::string(reason), qty_pct, now};
}

bool KakaoCopies::send(const std::string& text, base::Instant now) {
  if (quota_day_ && *quota_day_ == kst_day(now)) return false;
  try {
    if (!notify::is_authorized()) return false;
    const notify::SendResult result = send_(text);
    if (!result.notice.empty()) notice_ = result.notice;
    // Reaching the quota blocks the day and makes a line of its own due; it is not counted as a
    // failure as well.
    if (result.daily_quota_reached) {
      quota_day_ = kst_day(now);
      quota_line_due_ = true;
    } else if (!result.ok) {
      note_failure(result.message, result.relink_needed);
    }
    return result.ok;
  } catch (const std::exception& e) {
    note_failure(e.what(), false);
  } catch (...) {
    note_failure(std::string(base::kUnknownFailure), false);
  }
  return false;
}

void KakaoCopies::note_failure(const std::string& why, bool relink) {
  // Only the first reason since the last take_cycle_lines is kept; later ones just raise the
  // count.
  if (failures_++ == 0) first_failure_ = why;
  relink_needed_ = relink_needed_ || relink;
}

std::vector<std::string> KakaoCopies::take_cycle_lines() {
  std::vector<std::string> lines;
  if (failures_ > 0) lines.push_back(kakao_failure_text(failures_, first_failure_, relink_needed_));
  if (quota_line_due_) lines.emplace_back(notify::kDailyQuotaText);
  if (!notice_.empty()) lines.push_back(notice_);
  failures_ = 0;
  first_failure_.clear();
  relink_needed_ = false;
  quota_line_due_ = false;
  notice_.clear();
  return lines;
}

}  // namespace app
