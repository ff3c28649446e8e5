// The main window on the offscreen platform, with the scripted Prompter:
// - login to the main window built (on_login_success: the tabs, menu, banner);
// - resident memory of the main window showing 25 rows after 100 drained
//   "rows" messages of 25 rows each;
// - an "alert" message entering the queue to its box being shown, at random
//   moments against the 200 ms drain (mean and worst).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "app/password.hpp"
#include "app/prompter_script.hpp"
#include "gui/app_window.hpp"
#include "gui/look.hpp"
#include "gui/signal_tab.hpp"
#include "gui_bench_window.hpp"
#include "support/temp_dir.hpp"

namespace {

using SteadyClock = std::chrono::steady_clock;

using Window = bench_support::BenchWindow;

// Resident set size in MB, from /proc/self/status.
double resident_mb(const char* field = "VmRSS:") {
  std::ifstream status("/proc/self/status");
  std::string key;
  double kb = 0;
  while (status >> key) {
    if (key == field) {
      status >> kb;
      return kb / 1024;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

std::vector<app::SignalRow> rows(int cycle) {
  std::vector<app::SignalRow> out;
  for (int i = 0; i < 25; ++i) {
    const bool signal = (i + cycle) % 7 == 0;
    out.push_back({"종목" + std::to_string(i), std::to_string(100000 + i), "KOSDAQ",
                   (10 + cycle % 90) * 1000 + 900.0, 40.0 + i, 95, signal,
                   signal ? "첫 눌림 반등: 직전 5분 고가 돌파" : ""});
  }
  return out;
}

void BM_LoginToMainWindow(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Window window;
    state.ResumeTiming();
    window.app->on_login_success();
    QCoreApplication::processEvents();
    state.PauseTiming();
    window.app.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoginToMainWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MemoryAfter100RowMessages(benchmark::State& state) {
  for (auto _ : state) {
    Window window;
    window.app->on_login_success();
    gui::SignalTab& tab = *window.app->signal_tab();
    const double before = resident_mb();
    for (int cycle = 0; cycle < 100; ++cycle) {
      tab.monitor().queue().push(app::RowsEvent{rows(cycle), nullptr});
      if (cycle % 10 == 9)
        while (tab.monitor().queue().size() > 0) QTest::qWait(20);
    }
    QTest::qWait(gui::kDrainIntervalMs + 50);
    if (tab.table()->rowCount() != 25) state.SkipWithError("the table does not show 25 rows");
    state.counters["rss_mb"] = resident_mb();
    state.counters["rss_peak_mb"] = resident_mb("VmHWM:");
    state.counters["rss_growth_mb"] = resident_mb() - before;
  }
}
BENCHMARK(BM_MemoryAfter100RowMessages)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AlertInQueueToBoxShown(benchmark::State& state) {
  Window window;
  window.app->on_login_success();
  gui::SignalTab& tab = *window.app->signal_tab();
  SteadyClock::time_point shown;
  window.prompter->while_open = [&](const app::PromptCall&) { shown = SteadyClock::now(); };
  std::mt19937 random(7);
  std::uniform_int_distribution<int> phase(0, gui::kDrainIntervalMs);
  double total_ms = 0, worst_ms = 0;
  int count = 0;
  for (auto _ : state) {
    QTest::qWait(phase(random));
    const std::size_t boxes = window.prompter->calls().size();
    const auto queued = SteadyClock::now();
    tab.monitor().queue().push(app::AlertEvent{app::AlertKind::entry,
                                               "000000",
                                               "벤치",
                                               {},
                                               std::nullopt,
                                               0,
                                               base::system_now(),
                                               "[모루새초단타] 벤치(000000) 진입 신호"});
    while (window.prompter->calls().size() == boxes) QTest::qWait(1);
    const double ms = std::chrono::duration<double, std::milli>(shown - queued).count();
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
    ++count;
  }
  state.counters["mean_ms"] = total_ms / count;
  state.counters["worst_ms"] = worst_ms;
}
BENCHMARK(BM_AlertInQueueToBoxShown)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_window_benchmarks(argc, argv);
}
