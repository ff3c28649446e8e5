// Alerts reaching the desktop, on the offscreen platform with the scripted
// Prompter and a desktop that notes the moment of each notice:
// - an "alert" entering the queue to its desktop notice, at random moments
//   against the 200 ms drain (mean and worst);
// - the same for an alert that arrives while an earlier alert's box is open
//   and holds the drain;
// - adding one alert to a log that already holds the day's most alerts
//   (the file rewrite on the window thread).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <random>
#include <string>

#include "app/alert_log.hpp"
#include "app/alert_notifier.hpp"
#include "app/password.hpp"
#include "app/prompter_script.hpp"
#include "gui/app_window.hpp"
#include "gui/look.hpp"
#include "gui/signal_tab.hpp"
#include "gui_bench_window.hpp"
#include "support/temp_dir.hpp"

namespace {

using SteadyClock = std::chrono::steady_clock;

const std::string kAlert =
    "[모루새초단타] 벤치(000000) 진입 신호\n현재가 10,900  점수 62/95\n눌림폭 1.20%  매수체결비중 "
    "64%\n※ 참고용 신호이며, 실제 매수는 직접 판단해 진행하세요.";

app::AlertEvent bench_alert() {
  return {app::AlertKind::exit, "005930", "가나전자",         "id",
          std::nullopt,         9920,     base::system_now(), kAlert};
}

struct TimedDesktop : app::DesktopAlerts {
  void show_notice(std::string_view, std::string_view) override {
    noticed = SteadyClock::now();
    ++count;
  }
  void play_sound() override {}
  void flash_window() override {}
  SteadyClock::time_point noticed;
  int count = 0;
};

struct Window : bench_support::BenchWindow {
  std::shared_ptr<TimedDesktop> desktop;

  explicit Window(std::shared_ptr<TimedDesktop> d = std::make_shared<TimedDesktop>())
      : BenchWindow(d), desktop(std::move(d)) {
    app->on_login_success();
    QCoreApplication::processEvents();
  }
  app::EventQueue& queue() { return app->signal_tab()->monitor().queue(); }
};

// Mean and worst of the measured delays.
struct Delays {
  double total_ms = 0, worst_ms = 0;
  int count = 0;
  void report(benchmark::State& state) const {
    state.counters["mean_ms"] = total_ms / count;
    state.counters["worst_ms"] = worst_ms;
  }
};

// Puts one alert on the queue after a random phase against the drain and
// notes the time to its desktop notice.
void time_one_alert(Window& window, std::mt19937& random, Delays& delays) {
  std::uniform_int_distribution<int> phase(0, gui::kDrainIntervalMs);
  QTest::qWait(phase(random));
  const int before = window.desktop->count;
  const auto queued = SteadyClock::now();
  window.queue().push(bench_alert());
  while (window.desktop->count == before) QTest::qWait(1);
  const double ms =
      std::chrono::duration<double, std::milli>(window.desktop->noticed - queued).count();
  delays.total_ms += ms;
  delays.worst_ms = std::max(delays.worst_ms, ms);
  ++delays.count;
}

void BM_AlertInQueueToDesktopNotice(benchmark::State& state) {
  Window window;
  std::mt19937 random(7);
  Delays delays;
  for (auto _ : state) {
    time_one_alert(window, random, delays);
    while (window.queue().size() > 0) QTest::qWait(1);  // its box came and went
  }
  delays.report(state);
}
BENCHMARK(BM_AlertInQueueToDesktopNotice)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();

void BM_AlertBehindAnOpenBoxToDesktopNotice(benchmark::State& state) {
  Window window;
  std::mt19937 random(11);
  Delays delays;
  bool second_pushed = false;
  window.prompter->while_open = [&](const app::PromptCall&) {
    if (second_pushed) return;  // the second alert's own box
    second_pushed = true;
    time_one_alert(window, random, delays);
  };
  for (auto _ : state) {
    second_pushed = false;
    const std::size_t boxes = window.prompter->calls().size();
    window.queue().push(bench_alert());
    while (window.prompter->calls().size() < boxes + 2) QTest::qWait(1);
  }
  delays.report(state);
}
BENCHMARK(BM_AlertBehindAnOpenBoxToDesktopNotice)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseRealTime();

void BM_AddToAFullAlertLog(benchmark::State& state) {
  test_support::TempDir dir;
  const auto path = dir.path() / std::string(app::kAlertLogFileName);
  app::AlertLog log(path);
  for (std::size_t i = 0; i < app::kMaxLoggedAlerts; ++i) log.add(app::logged_alert(bench_alert()));
  for (auto _ : state) log.add(app::logged_alert(bench_alert()));
  state.counters["file_kb"] = static_cast<double>(std::filesystem::file_size(path)) / 1024;
}
BENCHMARK(BM_AddToAFullAlertLog)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_window_benchmarks(argc, argv);
}
