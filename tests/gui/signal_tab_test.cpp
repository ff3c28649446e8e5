// The signal tab on the window thread: rows and highlight, the status and
// warning lines, the start without credentials and the entry request of a
// selected row. Events reach the window through the monitor's sink, as its
// worker's do.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <stdexcept>

#include "app/monitor_texts.hpp"
#include "base/colors.hpp"
#include "gui/chart_panel.hpp"
#include "gui/entry_record_dialog.hpp"
#include "gui/guard.hpp"
#include "gui/look.hpp"
#include "gui/signal_tab.hpp"
#include "position_fixture.hpp"
#include "support/seen_event.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

using app::SignalRow;
using gui::qt_text;
using gui::std_text;

// Score 62 and threshold 95 are fixed, so column 4 reads "62/95" unless a test overwrites the
// score. Only a signal row gets a reason.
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

// Reads the palette's text role, so the dot has to be coloured through its palette for this to see
// the change.
QColor dot_colour(const gui::SignalTab& tab) {
  return tab.dot()->palette().color(QPalette::WindowText);
}

// Each test calls tab() before its first put(), because put() dereferences window_. A posted event
// shows only after the event loop has run, so tests call let_drain() between posting and reading
// the widgets.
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
  EXPECT_EQ(t.table()->row_count(), 0);
  // Covers the first six columns only; the seventh, 사유, is checked by its heading alone.
  const int widths[] = {110, 70, 60, 90, 70, 60};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(t.table()->columnWidth(c), widths[c]) << c;
  EXPECT_EQ(t.table()->model()->headerData(6, Qt::Horizontal), QStringLiteral("사유"));
}

TEST_F(SignalTab, RowsReplaceTheTableAndOnlySignalRowsAreHighlighted) {
  gui::SignalTab& t = tab();
  // Both batches are queued before the loop runs. Three rows followed by two must leave two:
  // appending would leave five, and keeping the longer table would leave three.
  put(test_support::rows_event({row("a", "000001", 1000, false), row("b", "000002", 2000, false),
                                row("c", "000003", 3000, false)}));
  auto waiting = row("다라바이오", "000660", 52300, false);
  // The unmet text travels apart from the reason, so it must appear as a tooltip while the 사유 cell
  // stays empty.
  waiting.unmet = "미충족: 눌림폭 0.5~3.5%";
  put(test_support::rows_event({row("가나전자", "005930", 10900, true), waiting}));
  let_drain();
  const gui::RecordTable& table = *t.table();
  const auto data = [&](int r, int c, int role) { return table.model()->index(r, c).data(role); };
  // 사유 stays as documented; what is still missing shows over the row.
  EXPECT_EQ(table.text(1, 6), QString());
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(std_text(data(1, c, Qt::ToolTipRole).toString()), "미충족: 눌림폭 0.5~3.5%") << c;
    // An invalid variant means the cell holds no tooltip at all, which is stricter than an empty
    // string.
    EXPECT_FALSE(data(0, c, Qt::ToolTipRole).isValid()) << c;
  }
  ASSERT_EQ(table.row_count(), 2);
  EXPECT_EQ(table.text(0, 0), QStringLiteral("가나전자"));
  EXPECT_EQ(table.text(0, 3), QStringLiteral("10,900"));
  EXPECT_EQ(table.text(0, 4), QStringLiteral("62/95"));
  EXPECT_EQ(table.text(0, 5), QStringLiteral("신호"));
  EXPECT_EQ(table.text(0, 6), QStringLiteral("첫 눌림 반등"));
  // The reason column is left-aligned, unlike the centred price cell checked next.
  EXPECT_EQ(data(0, 6, Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignLeft | Qt::AlignVCenter);
  EXPECT_EQ(data(0, 3, Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(data(0, c, Qt::BackgroundRole).value<QColor>(), gui::colour(gui::kSignalHighlight))
        << c;
    EXPECT_FALSE(data(1, c, Qt::BackgroundRole).isValid()) << c;
  }

  // An empty batch is still a result: it must clear the table, not leave the previous rows
  // standing.
  put(test_support::rows_event({}));
  let_drain();
  EXPECT_EQ(table.row_count(), 0);
}

TEST_F(SignalTab, ARowKeptFromAnEarlierCycleIsGreyAndKeepsItsHighlight) {
  const gui::RecordTable& table = *tab().table();
  auto held = row("가나전자", "005930", 10900, true);
  held.reason = "지연 12초 · 첫 눌림 반등";
  // The row turns grey because of this age. The second row leaves it at its default and must get
  // no foreground colour of its own.
  held.stale_for = std::chrono::seconds(12);
  put(test_support::rows_event({held, row("b", "000002", 2000, false)}));
  let_drain();
  const auto data = [&](int r, int c, int role) { return table.model()->index(r, c).data(role); };
  ASSERT_EQ(table.row_count(), 2);
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(data(0, c, Qt::ForegroundRole).value<QColor>(), gui::colour(gui::kStaleGrey)) << c;
    EXPECT_EQ(data(0, c, Qt::BackgroundRole).value<QColor>(), gui::colour(gui::kSignalHighlight))
        << c;
    EXPECT_FALSE(data(1, c, Qt::ForegroundRole).isValid()) << c;
  }
}

TEST_F(SignalTab, WarningLinesStayInViewUntilACyclePassesWithoutOne) {
  gui::SignalTab& t = tab();
  const QLabel& warning = *t.warning_label();
  // A hidden label counts as no warning, whatever text it may still hold. isVisible() also needs
  // the label's parents to be shown.
  const auto shown = [&] { return warning.isVisible() ? std_text(warning.text()) : std::string(); };
  // The order matters: rows open a cycle, and warnings posted after them belong to it until the
  // next rows arrive.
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
  // This cycle has no warning so far, but it is not over either, so the two earlier lines must
  // remain.
  put(test_support::status_event("마지막 확인: 10:00:20 (후보 0종목 평가)"));
  let_drain();
  EXPECT_EQ(shown(),
            "⚠ 청산 감시에서 제외된 포지션 id 5: 읽을 수 없습니다\n⚠ 카카오톡 전송 실패 1건");
  // The first warning of the new cycle drops both old lines together instead of being added below
  // them.
  put(test_support::warning_event("카카오톡 전송 실패 2건"));
  let_drain();
  EXPECT_EQ(shown(), "⚠ 카카오톡 전송 실패 2건");

  // A cycle without one, seen whole at the following rows: gone.
  cycle({});
  // These rows close the cycle that warned, so its line stays. The next call's rows close a cycle
  // without warnings, and only then does the line go.
  EXPECT_EQ(shown(), "⚠ 카카오톡 전송 실패 2건");
  cycle({});
  EXPECT_EQ(shown(), "");

  // Cycles that fail before their rows: each line once, the newest three.
  for (const char* line : {"오류 가", "오류 나", "오류 가", "오류 다", "오류 라"})
    put(test_support::warning_event(line));
  let_drain();
  // The repeated 가 keeps its first place, giving 가, 나, 다, 라, and the newest three start at 나. Had
  // the repeat moved 가 to the end of the list, 가 would have pushed out 나.
  EXPECT_EQ(shown(), "⚠ 오류 나\n⚠ 오류 다\n⚠ 오류 라");
  EXPECT_EQ(window_->size(), QSize(gui::kMainWidth, gui::kMainHeight)) << "the table gives way";
}

TEST_F(SignalTab, StartWithoutCredentialsWarnsAndStaysIdle) {
  gui::SignalTab& t = tab();
  // The click is handled before mouseClick returns, so the prompter's calls can be read without
  // draining.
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
  // Rows are rendered directly, with no event posted, so there is nothing to drain.
  t._render_rows({row("가나전자", "005930", 1234500, true), row("b", "000002", 900, false)});
  // With no row selected the result is an empty optional, even though the table has rows.
  EXPECT_FALSE(t.selected_entry());
  t.table()->selectRow(0);
  // The table groups digits for display, but the request carries plain ones: 1234500, with no
  // commas or decimals.
  EXPECT_EQ(t.selected_entry(), (gui::EntryRequest{"005930", "가나전자", "1234500"}));
  t.table()->selectRow(1);
  EXPECT_EQ(t.selected_entry(), (gui::EntryRequest{"000002", "b", "900"}));
}

TEST_F(SignalTab, AHeadingClickSortsByTheNumberAndTheChoiceFollowsItsStock) {
  gui::SignalTab& t = tab();
  gui::RecordTable* table = t.table();
  // The name is built from the code, so a mismatched name and code in an entry request would show.
  // The threshold stays at row()'s 95.
  const auto scored = [](std::string code, double price, double score) {
    SignalRow r = row("종목" + code, code, price, false);
    r.score = score;
    return r;
  };
  // As text "9/95" would lead and "1,234,500" would trail "900".
  put(test_support::rows_event(
      {scored("000001", 900, 9), scored("000002", 1234500, 100), scored("000003", 10900, 62)}));
  let_drain();
  using Keys = std::vector<std::string>;
  const Keys core_order{"000001", "000002", "000003"};
  EXPECT_EQ(row_keys(*table), core_order) << "unsorted until a heading is clicked";

  click_heading(table, gui::kSignalScoreColumn);
  EXPECT_EQ(row_keys(*table), (Keys{"000002", "000003", "000001"})) << "highest score first";
  EXPECT_EQ(table->text(0, gui::kSignalScoreColumn), QStringLiteral("100/95"));
  click_heading(table, gui::kSignalScoreColumn);
  EXPECT_EQ(row_keys(*table), (Keys{"000001", "000003", "000002"}));
  // A different heading starts again at highest first, although the score column was last sorted
  // lowest first.
  click_heading(table, gui::kSignalPriceColumn);
  EXPECT_EQ(row_keys(*table), (Keys{"000002", "000003", "000001"})) << "highest price first";

  // The trader picks the dearest; the next cycle makes it the cheapest and
  // reorders the rows: the choice, the chart and the entry stay with it.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                    table->visualRect(table->model()->index(0, 0)).center());
  ASSERT_EQ(t.selected_entry(), (gui::EntryRequest{"000002", "종목000002", "1234500"}));
  // The batch order 3, 2, 1 differs from the price order 3, 1, 2 (10950, 905, 850), so the check
  // below passes only if the sort is applied again to new rows.
  put(test_support::rows_event(
      {scored("000003", 10950, 70), scored("000002", 850, 40), scored("000001", 905, 9)}));
  let_drain();
  EXPECT_EQ(row_keys(*table), (Keys{"000003", "000001", "000002"})) << "still by price";
  const auto selected = table->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  // The selection moved from row 0 to row 2 with its stock; a selection kept by position would now
  // point at 000003.
  EXPECT_EQ(selected.front().row(), 2);
  // The price is the new cycle's 850, not the 1234500 that was shown when the row was picked.
  EXPECT_EQ(t.selected_entry(), (gui::EntryRequest{"000002", "종목000002", "850"}));
  EXPECT_EQ(t.chart_panel()->selected_code(), "000002");

  // A double-click opens the entry of the record under the pointer, not of
  // the row that held it before the sort.
  double_click_row(table, 0);
  const auto open = open_dialogs<gui::EntryRecordDialog>(window_.get());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(std_text(open[0]->windowTitle()), "진입 기록 - 종목000003(000003)");
  // The new cycle's 10950 replaces the first batch's 10900, so the dialog is filled from the
  // current record.
  EXPECT_EQ(std_text(open[0]->price_entry()->text()), "10950");

  // The third click gives back the order the cycle came in.
  click_heading(table, gui::kSignalPriceColumn);
  click_heading(table, gui::kSignalPriceColumn);
  // This is the order of the latest batch, not core_order from the first one.
  EXPECT_EQ(row_keys(*table), (Keys{"000003", "000002", "000001"}));
  EXPECT_EQ(t.selected_entry()->code, "000003") << "the double-click chose it";
}

}  // namespace
}  // namespace gui_test
