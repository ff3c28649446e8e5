// The signal tab on the window thread: rows and highlight, the status and
// warning lines, the start without credentials and the entry request of a
// selected row. Events reach the window through the monitor's sink, as its
// worker's do.
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <stdexcept>

#include "app/monitor_texts.hpp"
#include "base/colors.hpp"
#include "gui/guard.hpp"
#include "gui/look.hpp"
#include "gui/signal_tab.hpp"
#include "gui/stale_row.hpp"
#include "support/seen_event.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

using app::SignalRow;
using gui::qt_text;
using gui::std_text;

SignalRow row(std::string name, std::string code, double price, bool signal) {
  return {std::move(name),
          std::move(code),
          "KOSPI",
          price,
          62,
          95,
          signal,
          signal ? "첫 눌림 반등" : ""};
}

QColor dot_colour(const gui::SignalTab& tab) {
  return tab.dot()->palette().color(QPalette::WindowText);
}

class SignalTab : public WindowTest {
 protected:
  gui::SignalTab& tab() { return *logged_in_window().signal_tab(); }
  void put(app::MonitorEvent message) { post_event(*window_, std::move(message)); }
  // Long enough for what was posted to arrive.
  static void let_drain() { wait_ms(20); }
};

TEST_F(SignalTab, BeforeTheFirstStartEverythingIsIdleAndGrey) {
  gui::SignalTab& t = tab();
  EXPECT_TRUE(t.start_button()->isEnabled());
  EXPECT_FALSE(t.stop_button()->isEnabled());
  EXPECT_EQ(t.status_label()->text(), qt_text(gui::kStatusIdle));
  EXPECT_EQ(dot_colour(t), gui::colour(gui::kGrey));
  EXPECT_EQ(t.table()->rowCount(), 0);
  const int widths[] = {110, 70, 60, 90, 70, 60};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(t.table()->columnWidth(c), widths[c]) << c;
  EXPECT_EQ(t.table()->horizontalHeaderItem(6)->text(), QStringLiteral("사유"));
}

TEST_F(SignalTab, RowsReplaceTheTableAndOnlySignalRowsAreHighlighted) {
  gui::SignalTab& t = tab();
  put(test_support::rows_event({row("a", "000001", 1000, false), row("b", "000002", 2000, false),
                                row("c", "000003", 3000, false)}));
  auto waiting = row("다라바이오", "000660", 52300, false);
  waiting.unmet = "미충족: 눌림폭 0.5~3.5%";
  put(test_support::rows_event({row("가나전자", "005930", 10900, true), waiting}));
  let_drain();
  QTableWidget& table = *t.table();
  // 사유 stays as documented; what is still missing shows over the row.
  EXPECT_EQ(table.item(1, 6)->text(), QString());
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(std_text(table.item(1, c)->toolTip()), "미충족: 눌림폭 0.5~3.5%") << c;
    EXPECT_TRUE(table.item(0, c)->toolTip().isEmpty()) << c;
  }
  ASSERT_EQ(table.rowCount(), 2);
  EXPECT_EQ(table.item(0, 0)->text(), QStringLiteral("가나전자"));
  EXPECT_EQ(table.item(0, 5)->text(), QStringLiteral("신호"));
  EXPECT_EQ(table.item(0, 6)->text(), QStringLiteral("첫 눌림 반등"));
  EXPECT_EQ(table.item(0, 6)->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
  EXPECT_EQ(table.item(0, 3)->textAlignment(), int(Qt::AlignCenter));
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(table.item(0, c)->background().color(), gui::colour(gui::kSignalHighlight)) << c;
    EXPECT_EQ(table.item(1, c)->background().style(), Qt::NoBrush) << c;
  }

  put(test_support::rows_event({}));
  let_drain();
  EXPECT_EQ(table.rowCount(), 0);
}

TEST_F(SignalTab, ARowKeptFromAnEarlierCycleIsGreyAndKeepsItsHighlight) {
  QTableWidget& table = *tab().table();
  auto held = row("가나전자", "005930", 10900, true);
  held.reason = "지연 12초 · 첫 눌림 반등";
  held.stale_for = std::chrono::seconds(12);
  put(test_support::rows_event({held, row("b", "000002", 2000, false)}));
  let_drain();
  ASSERT_EQ(table.rowCount(), 2);
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(table.item(0, c)->foreground().color(), gui::colour(gui::kStaleGrey)) << c;
    EXPECT_EQ(table.item(0, c)->background().color(), gui::colour(gui::kSignalHighlight)) << c;
    EXPECT_EQ(table.item(1, c)->foreground().style(), Qt::NoBrush) << c;
  }
}

TEST_F(SignalTab, WarningLinesStayInViewUntilACyclePassesWithoutOne) {
  gui::SignalTab& t = tab();
  const QLabel& warning = *t.warning_label();
  const auto shown = [&] { return warning.isVisible() ? std_text(warning.text()) : std::string(); };
  const auto cycle = [&](std::vector<std::string> warnings) {
    put(test_support::rows_event({}));
    put(test_support::status_event("마지막 확인: 10:00:00 (후보 0종목 평가)"));
    for (auto& w : warnings) put(test_support::warning_event(std::move(w)));
    let_drain();
  };
  EXPECT_EQ(shown(), "");

  cycle({"청산 감시에서 제외된 포지션 id 5: 읽을 수 없습니다", "카카오톡 전송 실패 1건"});
  EXPECT_EQ(shown(),
            "⚠ 청산 감시에서 제외된 포지션 id 5: 읽을 수 없습니다\n⚠ 카카오톡 전송 실패 1건");
  EXPECT_EQ(std_text(t.update_label()->text()), "카카오톡 전송 실패 1건")
      << "the last line, as ever";

  // The next cycle's routine lines leave them; its own warning replaces them.
  put(test_support::rows_event({}));
  put(test_support::status_event("마지막 확인: 10:00:20 (후보 0종목 평가)"));
  let_drain();
  EXPECT_EQ(shown(),
            "⚠ 청산 감시에서 제외된 포지션 id 5: 읽을 수 없습니다\n⚠ 카카오톡 전송 실패 1건");
  put(test_support::warning_event("카카오톡 전송 실패 2건"));
  let_drain();
  EXPECT_EQ(shown(), "⚠ 카카오톡 전송 실패 2건");

  // A cycle without one, seen whole at the following rows: gone.
  cycle({});
  EXPECT_EQ(shown(), "⚠ 카카오톡 전송 실패 2건");
  cycle({});
  EXPECT_EQ(shown(), "");

  // Cycles that fail before their rows: each line once, the newest three.
  for (const char* line : {"오류 가", "오류 나", "오류 가", "오류 다", "오류 라"})
    put(test_support::warning_event(line));
  let_drain();
  EXPECT_EQ(shown(), "⚠ 오류 나\n⚠ 오류 다\n⚠ 오류 라");
  EXPECT_EQ(window_->size(), QSize(gui::kMainWidth, gui::kMainHeight)) << "the table gives way";
}

TEST_F(SignalTab, StartWithoutCredentialsWarnsAndStaysIdle) {
  gui::SignalTab& t = tab();
  QTest::mouseClick(t.start_button(), Qt::LeftButton);
  const auto warnings = prompter_->calls_of("warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].title, app::kNeedSettingsTitle);
  EXPECT_EQ(warnings[0].text, app::kNeedCredentialsText);
  EXPECT_FALSE(t.is_running());
  EXPECT_EQ(t.status_label()->text(), qt_text(gui::kStatusIdle));
  EXPECT_TRUE(t.start_button()->isEnabled());
  EXPECT_FALSE(t.stop_button()->isEnabled());
}

TEST_F(SignalTab, TheSelectedRowGivesTheEntryRequestWithBareDigits) {
  gui::SignalTab& t = tab();
  t._render_rows({row("가나전자", "005930", 1234500, true), row("b", "000002", 900, false)});
  EXPECT_FALSE(t.selected_entry());
  t.table()->selectRow(0);
  EXPECT_EQ(t.selected_entry(), (gui::EntryRequest{"005930", "가나전자", "1234500"}));
  t.table()->selectRow(1);
  EXPECT_EQ(t.selected_entry(), (gui::EntryRequest{"000002", "b", "900"}));
}

}  // namespace
}  // namespace gui_test
