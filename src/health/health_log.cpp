/*
 * Runs the quick checks and passes the one list of results to the log file, then to the maintainer
 * message, then to the caller. Neither of the two side outputs changes the list, and a log that
 * cannot be written does not cost the caller the results.
 */
#include "health/health_log.hpp"

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/time.hpp"
#include "health/admin_notice.hpp"
#include "health/quick_checks.hpp"

namespace health {
namespace {

void write_log(const std::vector<HealthCheckResult>& results) {
  base::Json log = base::Json::object();
  log["ts"] = base::format_local_iso(base::system_now());
  log["results"] = results;
  // Covers just the path and the write. An exception while the log object is built goes on to
  // run_and_log, which then gives an empty list.
  try {
    base::write_json_file(LOG_PATH(), log);
  } catch (const std::exception&) {
    // The log is a convenience for the maintainer; the results still count.
  }
}

}  // namespace

std::filesystem::path LOG_PATH() {
  return base::locations().program_dir / base::utf8_path(kLogFileName);
}

std::vector<HealthCheckResult> run_and_log(bool silent_notify) {
  try {
    auto results = run_quick_checks();
    write_log(results);
    if (silent_notify) detail::_notify_admin_if_broken(results);
    return results;
  } catch (...) {
    // Empty means that the run broke off, not that all is well: a finished run has five entries.
    return {};
  }
}

}  // namespace health
