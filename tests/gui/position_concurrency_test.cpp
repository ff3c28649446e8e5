// The exit confirmation against the monitoring worker: a peak raised while a
// dialog is open survives the confirmation saved from the window thread, and
// the whole take-profit path through real monitoring cycles, the window's events
// and the dialog marks the take-profit done, so its alert stops and the next
// rules fire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <atomic>
#include <thread>

#include "base/numbers.hpp"
#include "gui/exit_confirm_dialog.hpp"
#include "gui/look.hpp"
#include "gui/position_tab.hpp"
#include "gui/signal_tab.hpp"
#include "monitor_fixture.hpp"
#include "position_fixture.hpp"
#include "positions/store.hpp"
#include "support/temp_dir.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

using gui::std_text;

class ExitConfirmDialogConcurrency : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  test_support::ScopedLocations where_{dir_.path()};
  std::shared_ptr<app::ScriptedPrompter> prompter_ = std::make_shared<app::ScriptedPrompter>();
  std::unique_ptr<gui::App> window_ = main_window(quiet_options(prompter_, base::system_now));
};

TEST_F(ExitConfirmDialogConcurrency, PeakUpdatesDuringAnOpenDialogAndTheConfirmationBothSurvive) {
  const auto opened = positions::open_position("005930", "삼성전자", 10000);
  auto* tab = window_->position_tab();
  tab->refresh();
  double_click_row(tab->table(), 0);
  const auto open = open_dialogs<gui::ExitConfirmDialog>(window_.get());
  ASSERT_EQ(open.size(), 1u);
  auto* dialog = open[0];
  retype(dialog->price_entry(), "10100");
  retype(dialog->qty_entry(), "40");

  // The worker raises the peak on the record it listed before the dialog saved.
  std::atomic<int> raised{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    auto listed = positions::list_open_positions().at(0);
    for (int price = 10001; !stop.load() || raised.load() < 60; ++price) {
      positions::update_peak_price(listed, price);
      raised.store(price - 10000);
    }
  });
  while (raised.load() < 20) std::this_thread::yield();
  click(dialog->save_button());  // the window thread, while peaks keep coming
  const int at_save = raised.load();
  stop.store(true);
  worker.join();

  ASSERT_LT(at_save, raised.load());  // peaks were raised after the save too
  const auto stored = positions::list_all_positions().at(0);
  EXPECT_EQ(stored.peak_price.get<double>(), 10000 + raised.load());
  ASSERT_EQ(stored.events.size(), 1u);
  EXPECT_EQ(stored.events[0].type, "부분청산");
  EXPECT_EQ(base::format_as_held(stored.remaining_pct), "60.0");
  EXPECT_EQ(stored.status, "open");
  EXPECT_EQ(stored.id, opened.id);
}

// Real cycles of the monitor over a scripted market; their messages go
// through the window's queue drain as the window's own worker's would.
class TakeProfitPathConcurrency : public monitor_test::Monitor {
 protected:
  TakeProfitPathConcurrency() {
    window_ = main_window(quiet_options(prompter_, [this] { return clock_.now(); }));
    tab_ = window_->position_tab();
  }
  ~TakeProfitPathConcurrency() override { window_.reset(); }

  void set_price(double price) {
    change_stock("005930",
                 [&](monitor_test::FakeStock& s) { s.prices = monitor_test::price_items(price); });
  }
  // One cycle; its alert texts, after the window drained its messages.
  std::vector<std::string> cycle_alerts() {
    prompter_->clear();
    for (auto& m : run_one_cycle()) post_event(*window_, m.event);
    return dismiss_alert_boxes(*window_);
  }
  // Confirms `qty` at `price` in the dialog opened from the only row.
  gui::ExitConfirmDialog* open_confirmation() {
    double_click_row(tab_->table(), 0);
    const auto open = open_dialogs<gui::ExitConfirmDialog>(window_.get());
    return open.empty() ? nullptr : open.back();
  }
  std::vector<std::string> row() const {
    std::vector<std::string> out;
    for (int c = 0; c < tab_->table()->model()->columnCount(); ++c)
      out.push_back(std_text(tab_->table()->text(0, c)));
    return out;
  }

  std::shared_ptr<app::ScriptedPrompter> prompter_ = std::make_shared<app::ScriptedPrompter>();
  std::unique_ptr<gui::App> window_;
  gui::PositionTab* tab_ = nullptr;
};

TEST_F(TakeProfitPathConcurrency, AConfirmedTakeProfitIsMarkedAndTheNextRulesFire) {
  const auto opened = open_position("005930", "삼성전자", 10000);
  auto stock = monitor_test::qualifying_stock("005930", "삼성전자", 1);
  stock.in_listing = false;
  stock.prices = monitor_test::price_items(10100);
  put_stock(stock);

  auto alerts = cycle_alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_THAT(alerts[0], testing::HasSubstr("사유: 1차익절(+1.0%)"));

  auto* dialog = open_confirmation();
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(dialog->note_label(), nullptr);
  EXPECT_THAT(std_text(dialog->note_label()->text()), testing::HasSubstr("1차익절(+1.0%) 40%"));
  // Offered from the alert, so saving at once records what it proposed.
  EXPECT_EQ(std_text(dialog->price_entry()->text()), "10100");
  EXPECT_EQ(std_text(dialog->qty_entry()->text()), "40");
  click(dialog->save_button());

  auto after = positions::list_all_positions().at(0);
  ASSERT_EQ(after.events.size(), 1u);
  EXPECT_EQ(after.events[0].type, "부분청산");
  EXPECT_EQ(base::format_plain(after.events[0].price.get<double>()), "10100");
  EXPECT_TRUE(after.tp1_done);
  EXPECT_FALSE(after.tp2_done);
  EXPECT_EQ(base::format_as_held(after.remaining_pct), "60.0");
  EXPECT_EQ(row(), (std::vector<std::string>{"삼성전자(005930)", "10,000", "60%", "10,100", "완료",
                                             "-", "보유 중"}));

  // The same price again: the first take-profit is done and nothing else holds.
  EXPECT_TRUE(cycle_alerts().empty());
  // Below the second take-profit level still nothing; at it, the second.
  set_price(10179);
  EXPECT_TRUE(cycle_alerts().empty());
  set_price(10180);
  alerts = cycle_alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_THAT(alerts[0], testing::HasSubstr("사유: 2차익절(+1.8%)"));
  EXPECT_THAT(alerts[0], testing::HasSubstr("청산비중 30%"));

  dialog = open_confirmation();
  ASSERT_NE(dialog, nullptr);
  retype(dialog->price_entry(), "10180");
  retype(dialog->qty_entry(), "30");
  click(dialog->save_button());
  after = positions::list_all_positions().at(0);
  EXPECT_TRUE(after.tp2_done);
  EXPECT_EQ(base::format_as_held(after.remaining_pct), "30.0");

  // Then the trailing stop, which reads the first flag: 0.6 % below the peak.
  set_price(10118);
  alerts = cycle_alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_THAT(alerts[0], testing::HasSubstr("사유: 추적청산(고점 대비 -0.6%)"));
  dialog = open_confirmation();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->note_label(), nullptr);  // not a take-profit
  EXPECT_EQ(std_text(dialog->qty_entry()->text()), "30");
  retype(dialog->price_entry(), "10118");
  click(dialog->save_button());
  after = positions::list_all_positions().at(0);
  EXPECT_EQ(after.status, "closed");
  EXPECT_EQ(after.events.size(), 3u);
  EXPECT_EQ(tab_->table()->row_count(), 0);
  EXPECT_EQ(after.id, opened.id);
}

}  // namespace
}  // namespace gui_test
