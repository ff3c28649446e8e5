#pragma once
// Every text the monitoring cycle shows: status lines, alerts and table cells.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/signal_row.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "engine/entry_signal.hpp"
#include "engine/scoring.hpp"

namespace app {

inline constexpr std::string_view kNeedSettingsTitle = "설정 필요";
inline constexpr std::string_view kNeedCredentialsText =
    "설정 탭에서 토스증권 API 키를 먼저 등록해주세요.";
inline constexpr std::string_view kAlreadyMonitoringTitle = "이미 감시 중";
inline constexpr std::string_view kAlreadyMonitoringText =
    "같은 토스증권 API 키로 다른 프로그램이 이미 감시 중입니다. 그 프로그램에서 감시를 중지한 뒤 "
    "다시 시작해주세요.";

// "후보 3개 갱신됨 (09:31:02)", the time in KST.
std::string universe_refreshed_text(std::size_t count, base::Instant at);

// "마지막 확인: 09:31:40 (후보 2종목 평가)"; `count` is the number of rows.
std::string last_check_text(base::Instant at, std::size_t count);

// The same line when `left_out` candidates gave no row because a request
// failed: "마지막 확인: 10:42:05 (후보 8종목 평가, 2종목 응답 실패: HTTP 503)".
// With none left out it is the line above.
std::string last_check_text(base::Instant at, std::size_t count, std::size_t left_out,
                            std::string_view first_failure);

// The mark in the 사유 column of a row kept from an earlier cycle: "지연 12초",
// "지연 3분" from a minute on, then the row's own reason, if any.
std::string stale_reason_text(std::chrono::seconds age, std::string_view reason);

// The line of a cycle that showed `count` rows from earlier cycles, the oldest `oldest` old.
std::string stale_rows_text(std::size_t count, std::chrono::seconds oldest);

// The line of a universe build whose live checks got no answer for some
// stocks: `kept` members stayed, `left` new stocks wait for the next build.
std::string universe_unanswered_text(std::size_t kept, std::size_t left);

// The line of a candidate taken out of the universe after `cycles` failed cycles in a row.
std::string candidate_dropped_text(std::string_view name, std::string_view code, int cycles);

// The failure of a candidate whose answers had not all come at the cycle's deadline.
inline constexpr std::string_view kCycleDeadlineText = "주기 마감까지 응답 없음";

// The cycle's line when the risk gate could not be computed and entry alerts were held back.
std::string risk_gate_unreadable_text(std::string_view error);

// The line of a position that the exit watch skipped in this cycle; `label` names it.
std::string position_skipped_text(std::string_view label, std::string_view error);

// The line of a held position whose price could not be read `passes` watch
// passes in a row, and the line when it is read again.
std::string position_unwatched_text(std::string_view label, int passes, std::string_view error);
std::string position_watched_again_text(std::string_view label);
// The status line while the server refuses the market-data keys.
inline constexpr std::string_view kAuthRefusedText = "인증 실패 — API 키를 확인해주세요";
// The warning line of such a cycle, with the server's answer.
std::string auth_refused_warning_text(std::string_view error);
// "시세 서버에 연결할 수 없습니다: {address}"
std::string unreachable_text(std::string_view address);
// A cycle whose every request failed otherwise (the server answered with errors).
std::string no_market_data_text(std::string_view error);

// "오류(다음 주기에 재시도): {error}"
std::string cycle_error_text(std::string_view error);

// The failure of an ok market-data answer that lacks a member the cycle reads.
std::string missing_member_text(std::string_view member);

// The one line of a cycle in which KakaoTalk copies failed or were refused: how
// many, the first reason, and, when Kakao refused the link itself, what to do.
std::string kakao_failure_text(std::size_t count, std::string_view first_error,
                               bool relink_needed = false);

// The four lines of an entry alert (price in won).
std::string entry_alert_text(std::string_view name, std::string_view code, double price,
                             const engine::EntrySignal& entry, const engine::CandidateScore& score);

// The four lines of an exit alert; `qty_pct` is written as it is held (40, 60.0).
std::string exit_alert_text(std::string_view name, std::string_view code, std::string_view reason,
                            double price, const base::Json& qty_pct);

// "62/95": the total rounded to a whole number, then the maximum.
std::string score_text(const engine::CandidateScore& score);

SignalRow signal_row(std::string_view name, std::string_view code, std::string_view market,
                     double price, const engine::CandidateScore& score,
                     const engine::EntrySignal& entry);
}  // namespace app
