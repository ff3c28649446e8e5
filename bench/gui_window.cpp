// The main window on the offscreen platform, with the scripted Prompter:
// - login to the main window built (on_login_success: the tabs, menu, banner);
// - resident memory of the main window showing 25 rows after 100 rows events
//   of 25 rows each;
// - an alert posted by a worker thread to its box being shown (mean and worst);
// - a rows event posted by a worker thread to the table showing its rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <fstream>
#include <random>
#include <string>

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

using Window = bench_support::BenchWindow;

// Resident set size in MB, from /proc/self/status.
double resident_mb(const char* field = "VmRSS:") {
  // Reads the status file word by word, so a field is named with its colon, as in "VmRSS:", and
  // its value in kB is the next word: 51200 gives 50 MB. A field or file that is not found gives
  // 0.
  std::ifstream status("/proc/self/status");
  std::string key;
  double kb = 0;
  while (status >> key) {
    if (key == field) {
      status >> kb;
      return kb / 1024;
    }
    // Drops the rest of a line that did not match, so its values are not taken for field names.
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// The cycle number sets the price and the signal rows. Cycle 0 gives 10900 and marks rows 0, 7, 14
// and 21; cycle 1 gives 11900 and marks 6, 13 and 20. Prices repeat after 90 cycles.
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
    // Runs the events already waiting after the login, so the work it queued counts in the time.
    QCoreApplication::processEvents();
    state.PauseTiming();
    // Lets go of the application window while the timer is stopped, which keeps its teardown out
    // of the login time.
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
    // Taken after the login, so the growth counter leaves out what building the tabs cost.
    const double before = resident_mb();
    for (int cycle = 0; cycle < 100; ++cycle) {
      bench_support::post_from_worker(*window.app, app::RowsEvent{rows(cycle), nullptr});
      // Lets the event loop run after each tenth event, so they are handled in ten bursts and not
      // all at the end.
      if (cycle % 10 == 9) QTest::qWait(20);
    }
    QTest::qWait(50);
    // The 100 events must leave 25 rows, not 2,500; otherwise the memory figures would describe
    // another table.
    if (tab.table()->row_count() != 25) state.SkipWithError("the table does not show 25 rows");
    state.counters["rss_mb"] = resident_mb();
    // VmHWM is the peak over the process's whole life, so benchmarks run earlier in the same
    // process count in it too.
    state.counters["rss_peak_mb"] = resident_mb("VmHWM:");
    state.counters["rss_growth_mb"] = resident_mb() - before;
  }
}
BENCHMARK(BM_MemoryAfter100RowMessages)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AlertPostedToBoxShown(benchmark::State& state) {
  Window window;
  window.app->on_login_success();
  gui::AlertCentre& centre = *window.app->alert_centre();
  // The fixed seed repeats the same waits on each run, while the 0 to 200 ms between alerts keeps
  // them from falling in one steady rhythm.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> phase(0, 200);
  double total_ms = 0, worst_ms = 0;
  int count = 0;
  for (auto _ : state) {
    QTest::qWait(phase(random));
    const auto posted = SteadyClock::now();
    bench_support::post_from_worker(
        *window.app,
        app::AlertEvent{app::AlertKind::exit, "000000", "벤치", "id" + std::to_string(count),
                        positions::ExitAction{"전량청산", "고정손절(-0.8%)", 100, {}}, 0,
                        base::system_now(), "[모루새초단타] 벤치(000000) 청산 신호"});
    while (!centre.box() || !centre.box()->isVisible()) QCoreApplication::processEvents();
    // The loop above spins without sleeping, so no polling interval is added to the measured
    // delay.
    const double ms =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - posted).count();
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
    ++count;
    // Closes the box before the next round, whose loop would otherwise see this one still visible
    // and stop at once.
    centre.box()->accept();
  }
  state.counters["mean_ms"] = total_ms / count;
  state.counters["worst_ms"] = worst_ms;
}
// The benchmark's own time includes the random wait, about 100 ms on average; the delay itself is
// in mean_ms and worst_ms.
BENCHMARK(BM_AlertPostedToBoxShown)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_RowsPostedToTableUpdated(benchmark::State& state) {
  Window window;
  window.app->on_login_success();
  gui::SignalTab& tab = *window.app->signal_tab();
  double total_ms = 0, worst_ms = 0;
  int count = 0;
  for (auto _ : state) {
    // The row count stays at 25 between rounds, so the new price in the first row is what shows
    // that these rows have arrived. The 50 rounds use cycles 1 to 50, within the 90 distinct
    // prices.
    const auto cycle_rows = rows(count + 1);
    const QString first = gui::qt_text(app::price_text(cycle_rows.front()));
    // Starts the clock after the rows and the expected text are built, which leaves their cost
    // out.
    const auto posted = SteadyClock::now();
    bench_support::post_from_worker(*window.app, app::RowsEvent{cycle_rows, nullptr});
    while (tab.table()->row_count() != 25 || tab.table()->text(0, 3) != first)
      QCoreApplication::processEvents();
    const double ms =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - posted).count();
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
    ++count;
  }
  state.counters["mean_ms"] = total_ms / count;
  state.counters["worst_ms"] = worst_ms;
}
BENCHMARK(BM_RowsPostedToTableUpdated)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_window_benchmarks(argc, argv);
}
