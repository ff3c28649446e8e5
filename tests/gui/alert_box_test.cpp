// The alert box over a live window, fed through the monitor's sink as its
// worker feeds it: the table and status go on under it, repeats of one rule
// update it, different alerts wait in order, an entry alert's box follows its
// cycle's rows, closing the window ends the program whatever box is open, and
// no status line widens the window.
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/monitor_texts.hpp"
#include "gui/alert_box.hpp"
#include "gui/alert_centre.hpp"
#include "gui/look.hpp"
#include "gui/signal_tab.hpp"
#include "support/seen_event.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

using gui::qt_text;
using gui::std_text;
using test_support::rows_event;
using test_support::status_event;

// Braced initialisers are evaluated left to right, so the name is built from the code before the
// code is moved away. Swapping the two would build it from a moved-from string.
app::SignalRow row(std::string code, double price) {
  return {"종목" + code, std::move(code), "KOSPI", price, 62, 95, false, ""};
}

// The id tells positions apart and the rule tells reasons apart; together they decide whether an
// alert repeats the open box. The second counts from 10:40:00, so 40 shows as 10:40:40.
app::AlertEvent exit_alert(std::string id, std::string rule, double price, int second) {
  positions::ExitAction action{"전량청산", rule, 100, std::nullopt};
  return {
      app::AlertKind::exit,
      "005930",
      "가나전자",
      std::move(id),
      action,
      price,
      base::parse_iso8601("2026-03-25T10:40:00+09:00")->instant() + std::chrono::seconds(second),
      app::exit_alert_text("가나전자", "005930", rule, price, 100)};
}

class AlertBox : public WindowTest {
 protected:
  // Asked anew on each call, because pressing OK can replace the box with the next one or leave
  // none.
  gui::AlertBox* box() { return window_->alert_centre()->box(); }
  // Without a box this is an empty string, so a text check fails as an expectation and does not
  // dereference null.
  std::string box_text() { return box() ? std_text(box()->text_label()->text()) : std::string(); }
  // Needs an open box, so tests assert one before the first press.
  void press_ok() {
    QTest::mouseClick(box()->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
  }
};

TEST_F(AlertBox, TheTableAndStatusGoOnUnderAnOpenBox) {
  gui::SignalTab& tab = *logged_in_window().signal_tab();
  post_event(*window_, exit_alert("p1", "고정손절(-0.8%)", 9920, 0));
  ASSERT_NE(box(), nullptr);
  EXPECT_TRUE(box()->isVisible());
  // A modal box would block input to the window beneath it.
  EXPECT_FALSE(box()->isModal());
  for (int cycle = 1; cycle <= 3; ++cycle) {
    post_event(*window_, rows_event({row("00000" + std::to_string(cycle), 1000.0 * cycle)}));
    post_event(*window_, status_event("마지막 확인: 10:4" + std::to_string(cycle) + ":00"));
  }
  EXPECT_NE(box(), nullptr) << "still open";
  // Each rows message replaces the table's content, so three cycles leave one row and not three.
  ASSERT_EQ(tab.table()->row_count(), 1);
  EXPECT_EQ(std_text(tab.table()->text(0, 1)), "000003") << "the newest cycle's rows";
  EXPECT_EQ(std_text(tab.update_label()->text()), "마지막 확인: 10:43:00");
}

TEST_F(AlertBox, RepeatsOfOneRuleUpdateTheBoxAndOtherAlertsWaitInOrder) {
  logged_in_window();
  post_event(*window_, exit_alert("p1", "고정손절(-0.8%)", 9920, 0));
  post_event(*window_, exit_alert("p2", "고정손절(-0.8%)", 9900, 1));  // another position
  post_event(*window_, exit_alert("p1", "고정손절(-0.8%)", 9910, 20));
  post_event(*window_, exit_alert("p1", "고정손절(-0.8%)", 9890, 40));
  post_event(*window_, exit_alert("p1", "최대보유시간(60분) 경과", 9890, 41));  // another rule

  ASSERT_NE(box(), nullptr);
  // The p1 alerts at 0, 20 and 40 seconds share position and rule, so they count as one box shown
  // three times. The p2 alert and the one with another rule make up the two waiting.
  EXPECT_EQ(window_->alert_centre()->shown_count(), 3);
  // Time and price come from the repeat at 40 seconds; the alert at 41 seconds has another rule
  // and leaves this line alone.
  EXPECT_EQ(std_text(box()->repeat_label()->text()),
            "같은 알림 3회 · 마지막 10:40:40 · 현재가 9,890");
  EXPECT_NE(box_text().find("현재가 9,890"), std::string::npos) << "the newest text";
  EXPECT_EQ(std_text(box()->waiting_label()->text()), gui::waiting_text(2));

  // OK brings up the next waiting alert at once. It came only once, so its repeat line is hidden,
  // and one alert is still behind it.
  press_ok();
  ASSERT_NE(box(), nullptr);
  EXPECT_NE(box_text().find("현재가 9,900"), std::string::npos) << "p2 came next";
  EXPECT_FALSE(box()->repeat_label()->isVisible());
  EXPECT_EQ(std_text(box()->waiting_label()->text()), gui::waiting_text(1));
  press_ok();
  EXPECT_NE(box_text().find("최대보유시간(60분) 경과"), std::string::npos);
  // This is the last alert, so there is no waiting count to show.
  EXPECT_FALSE(box()->waiting_label()->isVisible());
  press_ok();
  EXPECT_EQ(box(), nullptr);
}

TEST_F(AlertBox, AnEntryAlertsBoxComesAfterItsCyclesRows) {
  gui::SignalTab& tab = *logged_in_window().signal_tab();
  const std::string text = app::entry_alert_text("가나전자", "005930", 10900, {}, {});
  post_event(*window_, test_support::alert_event(text));
  EXPECT_EQ(box(), nullptr) << "its row is not in the table yet";
  // The alert is held in the queue, not dropped, until the rows message releases it.
  EXPECT_EQ(window_->alert_centre()->waiting(), 1u);
  post_event(*window_, rows_event({row("005930", 10900)}));
  EXPECT_EQ(tab.table()->row_count(), 1);
  EXPECT_EQ(box_text(), text);
}

TEST_F(AlertBox, ClosingTheWindowEndsTheProgramWithBoxesOpen) {
  logged_in_window();
  post_event(*window_, exit_alert("p1", "고정손절(-0.8%)", 9920, 0));
  // One box is open and a second alert is waiting when the window closes; the program must still
  // quit exactly once.
  post_event(*window_, exit_alert("p2", "고정손절(-0.8%)", 9900, 1));
  ASSERT_NE(box(), nullptr);
  window_->close();
  EXPECT_EQ(quits_, 1);
}

TEST_F(AlertBox, ALongStatusLineLeavesTheWindowsWidthAndShowsWholeInItsTooltip) {
  gui::SignalTab& tab = *logged_in_window().signal_tab();
  // Lets the layout settle first, so that the size taken next is the final one.
  wait_ms(20);
  const QSize before = window_->size();
  const std::string long_line = "오류(다음 주기에 재시도): " + std::string(2000, 'x');
  post_event(*window_, test_support::warning_event(long_line));
  // Gives a late layout pass time to run; a label asking for its full text width would widen the
  // window here.
  wait_ms(50);
  EXPECT_EQ(window_->size(), before);
  EXPECT_EQ(window_->width(), gui::kMainWidth);
  EXPECT_TRUE(tab.update_label()->is_elided());
  // The label shows a shortened text, so the tooltip is where the whole line can still be read.
  EXPECT_EQ(std_text(tab.update_label()->toolTip()), long_line);
  EXPECT_LE(tab.update_label()->width(), window_->width());
}

}  // namespace
}  // namespace gui_test
