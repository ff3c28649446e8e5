#pragma once
// The logged check run started after every login: the results go to a log
// file in the program folder (for whoever looks after the installation; the
// system never reads it back) and, on a maintainer installation, failures go
// to KakaoTalk.
#include <filesystem>
#include <string_view>
#include <vector>

#include "health/health_check_result.hpp"

namespace health {

inline constexpr std::string_view kLogFileName = "데이터상태점검_로그.json";

// The log file in the program folder.
std::filesystem::path LOG_PATH();

// Runs the checks, replaces the log file with {"ts", "results"} (a failed
// write is ignored) and, when `silent_notify`, sends the maintainer message if
// one is due. Gives the results, or an empty list when anything unexpected fails.
std::vector<HealthCheckResult> run_and_log(bool silent_notify = true);

}  // namespace health
