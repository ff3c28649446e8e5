#pragma once
// The maintainer message: on an installation that carries the marker file in
// its program folder, failed checks are sent to the linked KakaoTalk chat.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "health/health_check_result.hpp"

namespace health {

// Its presence alone marks a maintainer installation; its content is not read.
inline constexpr std::string_view kAdminMarkerFileName = "데이터상태점검_관리자.txt";

namespace detail {

std::filesystem::path _admin_marker_path();

// True when the marker file exists in the program folder.
bool _is_admin_copy();

// "[doradiv] 데이터 소스 점검 실패 {n}건" then "- {name}: {detail}" per failed
// check, joined by line feeds, none at the end. Skipped checks are no failures.
std::string _admin_message(const std::vector<HealthCheckResult>& results);

// Sends the message when a check failed, the marker file exists and KakaoTalk
// has a key and is linked. Whatever the send gives or throws is swallowed.
void _notify_admin_if_broken(const std::vector<HealthCheckResult>& results);

}  // namespace detail
}  // namespace health
