#pragma once
// What the window benchmarks share: the main window in a scratch folder with
// every outside effect (dialogs, browser, quitting, background checks) made
// inert, and a main that runs the benchmarks on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/alert_notifier.hpp"
#include "app/password.hpp"
#include "app/prompter_script.hpp"
#include "gui/app_window.hpp"
#include "gui/look.hpp"
#include "support/temp_dir.hpp"

namespace bench_support {

// Posts `event` through the window's monitor sink from a thread of its own,
// as the monitoring worker does, and returns once it is posted.
inline void post_from_worker(gui::App& app, app::MonitorEvent event) {
  std::thread([sink = app.event_sink(), event = std::move(event)]() mutable {
    sink(std::move(event));
  }).join();
}

struct BenchWindow {
  test_support::TempDir dir;
  test_support::ScopedLocations where{dir.path()};
  std::shared_ptr<app::ScriptedPrompter> prompter = std::make_shared<app::ScriptedPrompter>();
  std::unique_ptr<gui::App> app;

  // Shown at the login screen; `desktop` stands in for the desktop alerts
  // when given, `settings` for the settings file.
  explicit BenchWindow(std::shared_ptr<app::DesktopAlerts> desktop = nullptr,
                       std::optional<base::Json> settings = std::nullopt) {
    gui::AppOptions o;
    o.password_file = app::prepare_password_folder();
    o.prompter = prompter;
    o.open_browser = [](const std::string&) {};
    o.quit = [] {};
    o.health_check = [] {};
    o.update_check = [](gui::App&) {};
    if (desktop) o.desktop_alerts = std::move(desktop);
    o.settings = std::move(settings);
    app = std::make_unique<gui::App>(std::move(o));
    app->show();
    QCoreApplication::processEvents();
  }
};

inline int run_window_benchmarks(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  gui::apply_look(application);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support
