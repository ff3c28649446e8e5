// Alerts reaching the desktop, on the offscreen platform with the scripted
// Prompter and a desktop that notes the moment of each notice:
// - an alert posted by a worker thread to its desktop notice (mean and worst);
// - the same for an alert that arrives while an earlier alert's box is open;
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
#include "gui/alert_box.hpp"
#include "gui/alert_centre.hpp"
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
  static int next = 0;  // a position of its own each: no repeat to fold into the open box
  return {app::AlertKind::exit,
          "005930",
          "가나전자",
          "id" + std::to_string(++next),
          positions::ExitAction{"전량청산", "고정손절(-0.8%)", 100, std::nullopt},
          9920,
          base::system_now(),
          kAlert};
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
  // Dismisses every alert box.
  void dismiss_boxes() {
    while (auto* box = app->alert_centre()->box()) box->accept();
  }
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

// Posts one alert after a random pause and notes the time to its desktop notice.
void time_one_alert(Window& window, std::mt19937& random, Delays& delays) {
  std::uniform_int_distribution<int> phase(0, 200);
  QTest::qWait(phase(random));
  const int before = window.desktop->count;
  const auto queued = SteadyClock::now();
  bench_support::post_from_worker(*window.app, bench_alert());
  while (window.desktop->count == before) QCoreApplication::processEvents();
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
    window.dismiss_boxes();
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
  for (auto _ : state) {
    bench_support::post_from_worker(*window.app, bench_alert());
    while (!window.app->alert_centre()->box()) QCoreApplication::processEvents();
    time_one_alert(window, random, delays);  // behind the open box
    window.dismiss_boxes();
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
