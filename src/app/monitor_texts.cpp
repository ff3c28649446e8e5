/*
 * Builds the Korean lines that a monitoring cycle shows or sends, and the table row of one
 * candidate. Each function turns its arguments into a fresh string or row and keeps no state, so
 * call order does not matter. Stale-value lines share one age format. Both alert builders put the
 * same prefix first and a closing note last, and the score reaches the entry alert and the table
 * row from the same total and maximum.
 */
#include "app/monitor_texts.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace app {
namespace {

constexpr std::string_view kAlertPrefix = "[모루새초단타]";
constexpr std::string_view kEntryNote = "※ 참고용 신호이며, 실제 매수는 직접 판단해 진행하세요.";
// Begins with its own separator because kakao_failure_text appends it straight after the first
// error.
constexpr std::string_view kRelinkHint =
    " - 카카오톡 연동이 만료되었습니다. 설정 탭에서 카카오톡 연동을 다시 해주세요.";
constexpr std::string_view kExitNote = "※ 실제로 정리하신 뒤 [내 포지션] 탭에서 확인 처리해주세요.";

// Rounds to two places, so 3.456 gives "3.46" and 0 gives "0.00". snprintf is bounded by the
// buffer, so a huge value is cut at 63 characters instead of overrunning it.
std::string two_decimals(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return buf;
}

}  // namespace

std::string universe_refreshed_text(std::size_t count, base::Instant at) {
  return fmt::format("후보 {}개 갱신됨 ({})", count, base::format_kst_hms(at));
}

std::string last_check_text(base::Instant at, std::size_t count) {
  return fmt::format("마지막 확인: {} (후보 {}종목 평가)", base::format_kst_hms(at), count);
}

// The failure text is used only when something was left out, so a caller may pass an empty one
// along with zero.
std::string last_check_text(base::Instant at, std::size_t count, std::size_t left_out,
                            std::string_view first_failure) {
  if (left_out == 0) return last_check_text(at, count);
  return fmt::format("마지막 확인: {} (후보 {}종목 평가, {}종목 응답 실패: {})",
                     base::format_kst_hms(at), count, left_out, first_failure);
}

namespace {

// Whole units, cut rather than rounded: 59 seconds gives "59초", 60 gives "1분" and 179 gives "2분".
// A negative age, as after a clock step backwards, shows as "0초".
std::string age_text(std::chrono::seconds age) {
  if (age < std::chrono::minutes(1))
    return fmt::format("{}초", std::max<long long>(0, age.count()));
  return fmt::format("{}분", std::chrono::duration_cast<std::chrono::minutes>(age).count());
}

}  // namespace

std::string stale_reason_text(std::chrono::seconds age, std::string_view reason) {
  if (reason.empty()) return fmt::format("지연 {}", age_text(age));
  return fmt::format("지연 {} · {}", age_text(age), reason);
}

std::string stale_rows_text(std::size_t count, std::chrono::seconds oldest) {
  return fmt::format("응답이 없거나 늦은 {}종목은 이전 값으로 표시했습니다 (최대 {} 전 값)", count,
                     age_text(oldest));
}

// Joins up to two clauses after a fixed head, each with its own leading space. With kept 2 and
// left 1 both appear with a comma between; with one count zero its clause and the comma vanish.
// With both zero only the head remains, so it is meant for a build that had at least one
// unanswered stock.
std::string universe_unanswered_text(std::size_t kept, std::size_t left) {
  std::string text = "후보 선정 중 응답 실패:";
  if (kept > 0) text += fmt::format(" 기존 후보 {}종목은 그대로 두었습니다", kept);
  if (kept > 0 && left > 0) text += ",";
  if (left > 0) text += fmt::format(" 새 종목 {}개는 다음 선정 때 다시 확인합니다", left);
  return text;
}

std::string candidate_dropped_text(std::string_view name, std::string_view code, int cycles) {
  return fmt::format("{}주기 연속 응답 실패로 후보에서 제외했습니다: {}({})", cycles, name, code);
}

std::string risk_gate_unreadable_text(std::string_view error) {
  return fmt::format(
      "위험관리 상태를 확인하지 못해 이번 주기에는 진입 알림을 보내지 않았습니다: {}", error);
}

std::string position_skipped_text(std::string_view label, std::string_view error) {
  return fmt::format("청산 감시에서 제외된 포지션 {}: {}", label, error);
}

std::string position_unwatched_text(std::string_view label, int passes, std::string_view error) {
  return fmt::format("청산 감시 중단: {}의 현재가를 {}회 연속 읽지 못했습니다: {}", label, passes,
                     error);
}

std::string position_watched_again_text(std::string_view label) {
  return fmt::format("청산 감시 재개: {}의 현재가를 다시 읽었습니다", label);
}

// Opens with the same constant as the status line, so both keep one wording when it is edited.
std::string auth_refused_warning_text(std::string_view error) {
  return fmt::format("{}. 설정 탭에서 토스증권 API 키를 다시 등록해주세요 (서버 응답: {})",
                     kAuthRefusedText, error);
}

std::string unreachable_text(std::string_view address) {
  return fmt::format("시세 서버에 연결할 수 없습니다: {}", address);
}

std::string no_market_data_text(std::string_view error) {
  return fmt::format("시세를 받지 못했습니다: {}", error);
}

std::string cycle_error_text(std::string_view error) {
  return fmt::format("오류(다음 주기에 재시도): {}", error);
}

std::string missing_member_text(std::string_view member) {
  return fmt::format("시세 응답에 '{}' 항목이 없습니다", member);
}

// The count covers the whole cycle but only the first error is quoted, which keeps the message to
// one line. Both branches of the conditional are string views, and the empty one adds nothing.
std::string kakao_failure_text(std::size_t count, std::string_view first_error,
                               bool relink_needed) {
  return fmt::format("카카오톡 전송 실패 {}건(알림 창은 표시됨): {}{}", count, first_error,
                     relink_needed ? std::string_view(kRelinkHint) : std::string_view());
}

// The detail part of the signal is optional. Without it the drawdown prints as "0.00" and the buy
// share as "0", and a detail that lacks only the ratio also gives "0". A zero in the text can
// therefore mean that no value was known. The ratio is a fraction and is scaled to percent here,
// so 0.5 is formatted as 50.
std::string entry_alert_text(std::string_view name, std::string_view code, double price,
                             const engine::EntrySignal& entry,
                             const engine::CandidateScore& score) {
  const double drawdown = entry.detail ? entry.detail->drawdown_pct : 0;
  const std::optional<double> buy_ratio = entry.detail ? entry.detail->buy_ratio_60s : std::nullopt;
  return fmt::format("{} {}({}) 진입 신호\n현재가 {}  점수 {}\n눌림폭 {}%  매수체결비중 {}%\n{}",
                     kAlertPrefix, name, code, base::format_thousands(price), score_text(score),
                     two_decimals(drawdown), buy_ratio ? base::format_whole(*buy_ratio * 100) : "0",
                     kEntryNote);
}

// The share stays a Json value up to the formatter, because converting it to double first would
// lose the difference between 40 and 40.0.
std::string exit_alert_text(std::string_view name, std::string_view code, std::string_view reason,
                            double price, const base::Json& qty_pct) {
  return fmt::format("{} {}({}) 청산 신호\n사유: {}\n현재가 {}  청산비중 {}%\n{}", kAlertPrefix,
                     name, code, reason, base::format_thousands(price),
                     base::format_as_held(qty_pct), kExitNote);
}

std::string score_text(const engine::CandidateScore& score) {
  return score_text(score.total, score.max);
}

// The signal's single reason goes to one of two cells: the first when the signal holds, the second
// when it does not, with the other left empty. The values are given by position, so their order
// here has to follow SignalRow's own; swapping the two reason lines would still compile and show
// the text in the wrong cell.
SignalRow signal_row(std::string_view name, std::string_view code, std::string_view market,
                     double price, const engine::CandidateScore& score,
                     const engine::EntrySignal& entry) {
  return {std::string(name),
          std::string(code),
          std::string(market),
          price,
          score.total,
          score.max,
          entry.signal,
          entry.signal ? entry.reason : std::string(),
          entry.signal ? std::string() : entry.reason};
}

}  // namespace app
