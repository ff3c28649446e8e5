// The candidate chart on the offscreen platform:
// - one redraw of 200 one-minute candles with volume, VWAP, the entry rule's
//   levels and a position's six levels, at the chart's size in the window;
// - the signal tab's drain of one cycle's rows message (25 rows, 25 stocks of
//   200 candles each) with the chart showing a chosen row, and with the chart
//   switched off: the longest single turn of the window thread's event loop
//   around the drain (the frame the user waits for) and the loop's busy time;
//   also with the chosen stock held, its levels read from a positions file of
//   a busy month (10 open, 300 closed records) at every redraw.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app/chart_series.hpp"
#include "app/password.hpp"
#include "app/prompter_script.hpp"
#include "gui/app_window.hpp"
#include "gui/candle_chart.hpp"
#include "gui/chart_panel.hpp"
#include "gui/look.hpp"
#include "gui/signal_tab.hpp"
#include "gui_bench_window.hpp"
#include "positions/apply_exit.hpp"
#include "positions/store.hpp"
#include "support/temp_dir.hpp"

namespace {

// 200 minutes of a rise, a pullback and a rebound around `base` won, newest first.
base::Json candles(double base_price, int seed) {
  base::Json out = base::Json::array();
  for (int i = 199; i >= 0; --i) {
    const double trend = i < 120 ? i * 4.0 : 480 - (i - 120) * 3.0;
    const double close = base_price + trend + ((i * 7 + seed) % 11 - 5) * 6.0;
    out.push_back(
        {{"timestamp", fmt::format("2026-03-25T{:02}:{:02}:00+09:00", 9 + i / 60, i % 60)},
         {"openPrice", fmt::format("{}", close - 10)},
         {"highPrice", fmt::format("{}", close + 25)},
         {"lowPrice", fmt::format("{}", close - 30)},
         {"closePrice", fmt::format("{}", close)},
         {"volume", fmt::format("{}", 2000 + (i * 37 + seed) % 900)}});
  }
  return out;
}

std::string code_of(int i) {
  return std::to_string(100000 + i);
}

std::shared_ptr<const app::ChartSnapshot> cycle_snapshot(int cycle) {
  auto s = std::make_shared<app::ChartSnapshot>();
  for (int i = 0; i < 25; ++i) {
    const double price = 10000 + i * 100 + cycle * 5;
    s->emplace(code_of(i), *app::build_chart_series(code_of(i), "종목" + std::to_string(i),
                                                    candles(price - 400, i + cycle), price));
  }
  return s;
}

std::vector<app::SignalRow> rows() {
  std::vector<app::SignalRow> out;
  for (int i = 0; i < 25; ++i)
    out.push_back({"종목" + std::to_string(i), code_of(i), "KOSDAQ", 10900, 62, 95, false, ""});
  return out;
}

const positions::ExitLevels kLevels{10200, 10118.4, 10150, 10302, 10383.6, 10338.8, true};

void BM_ChartRedraw200Candles(benchmark::State& state) {
  const auto snapshot = cycle_snapshot(0);
  gui::CandleChart chart;
  chart.resize(980, 300);
  chart.show_series(snapshot, &snapshot->at(code_of(3)), QStringLiteral("종목3(100003)"));
  chart.set_levels(kLevels);
  QImage frame(chart.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    chart.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
}
BENCHMARK(BM_ChartRedraw200Candles)->Unit(benchmark::kMicrosecond);

struct Window : bench_support::BenchWindow {
  Window() {
    app->on_login_success();
    QTest::qWait(50);
  }
};

// A month of trading in the positions file: `closed` finished trades, then
// the first `open` stocks of the table held.
void hold_positions(int open, int closed) {
  for (int i = 0; i < closed; ++i) {
    auto p = positions::open_position(code_of(i % 25), "종목", 10000);
    positions::apply_exit(p, {"전량청산", "고정손절(-0.8%)", 100, std::nullopt}, 9920);
  }
  for (int i = 0; i < open; ++i) positions::open_position(code_of(i), "종목", 10000 + i * 100);
}

// Arg: 1 with the chart on and following a row, 0 with it switched off, 2 on
// and following a held stock.
void BM_DrainRowsMessage(benchmark::State& state) {
  Window window;
  gui::SignalTab& tab = *window.app->signal_tab();
  tab.chart_panel()->toggle()->setChecked(state.range(0) != 0);
  if (state.range(0) == 2) hold_positions(10, 300);
  std::vector<std::shared_ptr<const app::ChartSnapshot>> snapshots{cycle_snapshot(1),
                                                                   cycle_snapshot(2)};
  bench_support::post_from_worker(*window.app, app::RowsEvent{rows(), snapshots[0]});
  QTest::qWait(20);
  tab.table()->selectRow(3);
  QTest::qWait(20);

  double worst_ms = 0, busy_ms = 0;
  int cycle = 0;
  for (auto _ : state) {
    bench_support::post_from_worker(*window.app, app::RowsEvent{rows(), snapshots[++cycle % 2]});
    double longest = 0, busy = 0;
    int after = 0;  // turns of the event loop: the event's, then the repaint it scheduled
    while (after < 3) {
      QElapsedTimer turn;
      turn.start();
      QCoreApplication::processEvents();
      const double ms = turn.nsecsElapsed() / 1e6;
      longest = std::max(longest, ms);
      busy += ms;
      ++after;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    state.SetIterationTime(longest / 1000);
    worst_ms = std::max(worst_ms, longest);
    busy_ms += busy;
  }
  state.counters["worst_frame_ms"] = worst_ms;
  state.counters["busy_ms_per_drain"] = busy_ms / static_cast<double>(state.iterations());
  if (state.range(0) != 0 && !tab.chart_panel()->chart()->series())
    state.SkipWithError("the chart shows nothing");
  if (state.range(0) == 2 && !tab.chart_panel()->chart()->levels())
    state.SkipWithError("the held stock is drawn without its levels");
}
BENCHMARK(BM_DrainRowsMessage)
    ->Arg(1)
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_window_benchmarks(argc, argv);
}
