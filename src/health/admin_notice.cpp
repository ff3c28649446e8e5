/*
 * Tells a maintainer through KakaoTalk which data-source checks failed. The results pass a row of
 * conditions, and the text is built and sent when all of them hold. Nothing is remembered between
 * calls, so a check that keeps failing is reported again on the next run.
 */
#include "health/admin_notice.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/locations.hpp"
#include "notify/config.hpp"
#include "notify/send.hpp"

namespace health::detail {
namespace {

// An absent `ok` is not equal to false, so a skipped check does not count. `!result.ok` would do
// the reverse: it is true for a skipped check and false for a failed one.
bool is_failure(const HealthCheckResult& result) {
  return result.ok == false;
}

}  // namespace

std::filesystem::path _admin_marker_path() {
  return base::locations().program_dir / base::utf8_path(kAdminMarkerFileName);
}

// With the error_code overload, a path that cannot be examined gives false instead of an
// exception.
bool _is_admin_copy() {
  std::error_code ec;
  return std::filesystem::exists(_admin_marker_path(), ec);
}

std::string _admin_message(const std::vector<HealthCheckResult>& results) {
  const auto failed = std::count_if(results.begin(), results.end(), is_failure);
  std::string message = fmt::format("[doradiv] 데이터 소스 점검 실패 {}건", failed);
  for (const auto& result : results)
    if (is_failure(result)) message += fmt::format("\n- {}: {}", result.name, result.detail);
  return message;
}

void _notify_admin_if_broken(const std::vector<HealthCheckResult>& results) {
  try {
    // The look at the results comes first, so a run without failures neither touches the disk here
    // nor asks about KakaoTalk.
    if (std::none_of(results.begin(), results.end(), is_failure) || !_is_admin_copy()) return;
    if (!notify::is_key_configured() || !notify::is_authorized()) return;
    notify::send_to_me(_admin_message(results));
  } catch (...) {
    // A maintainer message must never disturb the check run.
  }
}

}  // namespace health::detail
