// moru-health: the data-source checks from a console, one line per check. It
// writes neither the log file nor the maintainer message. Exit status 1 when a
// check failed (a skipped check is no failure), so a scheduler can tell.
// Ctrl-C cuts the check under way short and ends the run without printing
// the checks it spoiled (status 130); a second one ends the program at once.
#include <algorithm>
#include <iostream>

#include "base/console.hpp"
#include "base/stop_event.hpp"
#include "health/quick_checks.hpp"

int main() {
  base::use_utf8_console();
  const auto& stop_requested = base::stop_on_console_signals();
  const base::StopScope stop_scope(stop_requested);
  const auto results = health::run_quick_checks();
  if (stop_requested.load()) return 130;
  for (const auto& result : results) std::cout << health::format_console_line(result) << '\n';
  std::cout.flush();
  const bool failed = std::any_of(results.begin(), results.end(),
                                  [](const health::HealthCheckResult& r) { return r.ok == false; });
  return failed ? 1 : 0;
}
