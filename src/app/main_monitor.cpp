// moru-monitor: the monitoring cycle without a window (see console_monitor.hpp).
#include <atomic>
#include <csignal>
#include <iostream>

#include "app/console_monitor.hpp"
#include "base/console.hpp"
#include "base/settings.hpp"

namespace {

std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int) {
  g_stop_requested.store(true);
}

}  // namespace

int main(int argc, char** argv) {
  base::use_utf8_console();
  std::string error;
  const auto options = app::parse_console_args({argv + 1, argv + argc}, error);
  if (!options) {
    std::cerr << error << '\n' << app::CONSOLE_USAGE << '\n';
    return 64;
  }
  if (options->help) {
    std::cout << app::CONSOLE_USAGE << '\n';
    return 0;
  }
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);

  auto loaded = base::detail::_load_settings_noting();
  if (loaded.notice) std::cerr << *loaded.notice << '\n';
  base::AppSettings settings(std::move(loaded.values));
  app::Monitor monitor(settings);
  return app::run_console_monitor(monitor, *options, std::cout, std::cerr,
                                  [] { return g_stop_requested.load(); });
}
