#pragma once
// Five quick checks of the outside data sources the monitoring depends on:
// four market-data operations asked about one fixed stock, and the raw
// exchange listing before any filter (only it tells a quiet day from a broken
// source).
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "health/health_check_result.hpp"

namespace health {

inline constexpr std::string_view TEST_CODE = "005930";

inline constexpr std::string_view kCheckCandles = "시세(캔들)";
inline constexpr std::string_view kCheckOrderbook = "호가";
inline constexpr std::string_view kCheckInvestorTrading = "투자자매매동향(외국인·기관)";
inline constexpr std::string_view kCheckProgramTrades = "프로그램매매";
inline constexpr std::string_view kCheckListing = "KRX 시세 목록(원본)";

inline constexpr std::string_view kSkippedNoCredentialsText =
    "토스 API 키 미등록 — 점검 생략(오류 아님)";

// The five results in check order, each check run whatever the others gave.
// Never throws.
std::vector<HealthCheckResult> run_quick_checks();

// "[OK] 호가 — 정상": SKIP, OK or FAIL, the name, an em dash, the detail.
std::string format_console_line(const HealthCheckResult& result);

namespace detail {

// What a check found: whether the source answered with data, and the detail.
using CheckOutcome = std::pair<bool, std::string>;

// Runs a market-data check behind the credentials gate: skipped without
// credentials (no request sent), failed with the message of anything it throws.
HealthCheckResult _check(std::string_view name, const std::function<CheckOutcome()>& check);

}  // namespace detail
}  // namespace health
