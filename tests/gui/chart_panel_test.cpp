// The candidate chart under the signal table: it follows the row chosen last
// across cycles, draws the candles each rows message carries, keeps its off
// switch in the settings file, and draws a held stock with its position's
// levels, in the signal tab and under the position table.
#include <QCheckBox>
#include <QTest>

#include <fmt/format.h>

#include "app/chart_series.hpp"
#include "base/json_file.hpp"
#include "base/settings.hpp"
#include "gui/candle_chart.hpp"
#include "gui/chart_panel.hpp"
#include "gui/look.hpp"
#include "gui/position_tab.hpp"
#include "gui/signal_tab.hpp"
#include "positions/apply_exit.hpp"
#include "positions/exit_event.hpp"
#include "positions/store.hpp"
#include "support/seen_event.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

using gui::qt_text;

app::SignalRow row(std::string name, std::string code) {
  return {std::move(name), std::move(code), "KOSDAQ", 10900, 73, 95, false, ""};
}

// A rise and a pullback of `minutes` candles ending at `last` won, newest first.
base::Json candles(int minutes, double last) {
  base::Json out = base::Json::array();
  for (int i = minutes - 1; i >= 0; --i) {
    const double close = last - (minutes - 1 - i) * 5.0 + (i % 3) * 10.0;
    out.push_back({{"timestamp", fmt::format("2026-03-25T09:{:02}:00+09:00", i % 60)},
                   {"openPrice", close - 5},
                   {"highPrice", close + 15},
                   {"lowPrice", close - 15},
                   {"closePrice", close},
                   {"volume", 1000 + 37 * i}});
  }
  return out;
}

std::shared_ptr<const app::ChartSnapshot> snapshot(
    const std::vector<std::pair<std::string, double>>& code_prices) {
  auto s = std::make_shared<app::ChartSnapshot>();
  for (const auto& [code, price] : code_prices)
    s->emplace(code, *app::build_chart_series(code, "이름" + code, candles(200, price), price));
  return s;
}

class ChartPanel : public WindowTest {
 protected:
  gui::SignalTab& tab() { return *logged_in_window().signal_tab(); }
  gui::ChartPanel& panel() { return *window_->signal_tab()->chart_panel(); }
  const gui::CandleChart& chart() { return *panel().chart(); }
  void put(app::MonitorEvent message) { post_event(*window_, std::move(message)); }
  static void let_drain() { wait_ms(20); }
  // The tab as it would reach the screen, so that painting runs.
  void paint() { ASSERT_FALSE(window_->signal_tab()->grab().isNull()); }
};

TEST_F(ChartPanel, FollowsTheChosenRowAcrossCyclesWithEachCyclesCandles) {
  gui::SignalTab& t = tab();
  wait_ms(50);
  EXPECT_TRUE(panel().isVisible()) << "on unless switched off";
  EXPECT_EQ(chart().note(), qt_text(gui::kChartPickNote));
  paint();

  const auto first = snapshot({{"000001", 10900}, {"000002", 5400}});
  put(test_support::rows_event({row("가", "000001"), row("나", "000002")}, first));
  let_drain();
  EXPECT_EQ(chart().series(), nullptr) << "nothing chosen yet";

  t.table()->selectRow(1);
  ASSERT_NE(chart().series(), nullptr);
  EXPECT_EQ(chart().series()->code, "000002");
  EXPECT_EQ(chart().series()->price, 5400);
  EXPECT_EQ(chart().title(), qt_text("나(000002)  1분봉 200개"));
  paint();

  // The next cycle's rows come in another order: 나 stays chosen in its new row.
  const auto second = snapshot({{"000002", 5450}, {"000001", 10950}});
  put(test_support::rows_event({row("나", "000002"), row("가", "000001")}, second));
  let_drain();
  const auto selected = t.table()->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.front().row(), 0);
  ASSERT_TRUE(t.selected_entry());
  EXPECT_EQ(t.selected_entry()->code, "000002");
  ASSERT_NE(chart().series(), nullptr);
  EXPECT_EQ(chart().series(), &second->at("000002"));
  EXPECT_EQ(chart().series()->price, 5450);

  // A cycle without that stock's candles: the chart says so instead of showing old ones.
  put(test_support::rows_event({row("가", "000001")}, snapshot({{"000001", 11000}})));
  let_drain();
  EXPECT_TRUE(t.table()->selectionModel()->selectedRows().isEmpty()) << "가 was not chosen";
  EXPECT_EQ(chart().series(), nullptr);
  put(test_support::rows_event({row("가", "000001"), row("나", "000002")}, second));
  let_drain();
  const auto back = t.selected_entry();
  ASSERT_TRUE(back) << "chosen again when it comes back";
  EXPECT_EQ(back->code, "000002");
  put(test_support::rows_event({row("가", "000001")}, snapshot({{"000001", 11000}})));
  let_drain();
  EXPECT_EQ(chart().note(), qt_text(gui::kChartNoCandlesNote));
  paint();
}

TEST_F(ChartPanel, TheOffSwitchHidesThePanelKeepsTheTableAndPersists) {
  gui::SignalTab& t = tab();
  EXPECT_EQ(panel().toggle()->text(), qt_text(gui::kChartToggle));
  EXPECT_TRUE(panel().toggle()->isChecked());
  const int table_height = t.table()->height();

  panel().toggle()->setChecked(false);
  wait_ms(50);
  EXPECT_FALSE(panel().isVisible());
  EXPECT_TRUE(t.table()->isVisible());
  EXPECT_GT(t.table()->height(), table_height) << "the table takes the chart's place";
  const auto saved = base::read_json_file(base::SETTINGS_PATH());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at(std::string(gui::kSignalChartSetting)), false);
  EXPECT_EQ(saved->at("poll_seconds"), 20) << "the whole record, the documented keys unchanged";

  // Off, the drain only keeps the latest candles; switched on, they show at once.
  t._render_rows({});
  const auto cycle = snapshot({{"000001", 10900}});
  put(test_support::rows_event({row("가", "000001")}, cycle));
  let_drain();
  t.table()->selectRow(0);
  EXPECT_EQ(chart().series(), nullptr);
  panel().toggle()->setChecked(true);
  EXPECT_EQ(chart().series(), &cycle->at("000001"));

  // The choice outlives the window.
  panel().toggle()->setChecked(false);
  window_.reset();
  logged_in_window();
  EXPECT_FALSE(panel().toggle()->isChecked());
  EXPECT_FALSE(panel().isVisible());
}

TEST_F(ChartPanel, AHeldStockIsDrawnWithItsPositionsLevelsInBothTabsAsTheyMove) {
  auto held = positions::open_position("005930", "삼성전자", 10000, 9950);
  positions::open_position("000660", "하이닉스", 20000);  // outside this cycle's universe
  gui::SignalTab& signal_tab = tab();
  auto& position_tab = *window_->position_tab();
  position_tab.refresh();
  auto& positions_panel = *position_tab.chart_panel();
  const auto cycle = snapshot({{"005930", 10050}, {"035720", 50000}});
  put(test_support::rows_event({row("삼성전자", "005930"), row("카카오", "035720")}, cycle));
  let_drain();
  EXPECT_EQ(positions_panel.snapshot(), cycle);  // the signal tab hands its candles on

  const auto levels_now = [&] {
    return positions::exit_levels(positions::list_open_positions().at(0),
                                  window_->settings().snapshot());
  };
  position_tab.table()->selectRow(0);
  EXPECT_EQ(positions_panel.chart()->series(), &cycle->at("005930"));
  EXPECT_EQ(positions_panel.chart()->levels(), levels_now());
  EXPECT_EQ(positions_panel.chart()->levels()->structural_stop, 9950);

  // The first take-profit confirmed and a new peak: the next cycle draws the
  // trailing level that now holds, without choosing the row again.
  positions::apply_exit(
      held, {std::string(positions::kPartialExit), "1차익절", 40, {{{"tp1_done", true}}}}, 10100);
  positions::update_peak_price(held, 10300);
  const auto next = snapshot({{"005930", 10300}});
  put(test_support::rows_event({row("삼성전자", "005930")}, next));
  let_drain();
  ASSERT_TRUE(positions_panel.chart()->levels());
  EXPECT_TRUE(positions_panel.chart()->levels()->trailing_active);
  EXPECT_EQ(positions_panel.chart()->levels(), levels_now());
  EXPECT_FALSE(position_tab.grab().isNull());

  // In the signal table: the held stock with its levels, another without.
  signal_tab.table()->selectRow(0);
  EXPECT_EQ(chart().levels(), levels_now());
  put(test_support::rows_event({row("삼성전자", "005930"), row("카카오", "035720")}, cycle));
  let_drain();
  signal_tab.table()->selectRow(1);
  EXPECT_EQ(chart().series(), &cycle->at("035720"));
  EXPECT_FALSE(chart().levels());

  // A position outside the universe: its levels without candles.
  position_tab.table()->selectRow(1);
  EXPECT_EQ(positions_panel.chart()->series(), nullptr);
  ASSERT_TRUE(positions_panel.chart()->levels());
  EXPECT_EQ(positions_panel.chart()->levels()->entry, 20000);
}

}  // namespace
}  // namespace gui_test
