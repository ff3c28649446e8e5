// moru-monitor: the monitoring cycle without a window (see console_monitor.hpp).
#include <iostream>

#include "app/console_monitor.hpp"
#include "base/console.hpp"
#include "base/program_info.hpp"
#include "base/settings.hpp"
#include "base/stop_event.hpp"

// Settles the informational options and the arguments before the settings are loaded, so a usage
// error or a help request ends without touching them. The settings and the monitor live in this
// frame until run_console_monitor has returned the exit code.
int main(int argc, char** argv) {
  base::use_utf8_console();
  if (const auto answered = base::answer_info_option({argv + 1, argv + argc}, "moru-monitor",
                                                     MORU_VERSION, app::kConsoleUsage, std::cout))
    return *answered;
  std::string error;
  const auto options = app::parse_console_args({argv + 1, argv + argc}, error);
  if (!options) {
    std::cerr << error << '\n' << app::kConsoleUsage << '\n';
    return 64;
  }
  if (options->help) {
    std::cout << app::kConsoleUsage << '\n';
    return 0;
  }
  const auto& stop_requested = base::stop_on_console_signals();

  auto loaded = base::detail::_load_settings_noting();
  if (loaded.notice) std::cerr << *loaded.notice << '\n';
  base::AppSettings settings(std::move(loaded.values));
  app::Monitor monitor(settings);
  // The callback loads the stop flag anew at each call; stop_requested is a reference, so a change
  // made during the run is seen.
  return app::run_console_monitor(monitor, *options, std::cout, std::cerr,
                                  [&] { return stop_requested.load(); });
}
