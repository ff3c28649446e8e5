// The position tab and its two dialogs on the offscreen window, driven by real
// key and mouse events with the scripted Prompter: what typed values are
// stored or refused, the table and the risk line after each change, and the
// store's failures shown without losing what was typed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/monitor_events.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "gui/chart_panel.hpp"
#include "gui/entry_record_dialog.hpp"
#include "gui/exit_confirm_dialog.hpp"
#include "gui/look.hpp"
#include "gui/position_tab.hpp"
#include "gui/signal_tab.hpp"
#include "position_fixture.hpp"
#include "positions/apply_exit.hpp"
#include "positions/exit_rules.hpp"
#include "positions/store.hpp"
#include "support/seen_event.hpp"
#include "support/temp_dir.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

using base::Json;
using gui::qt_text;
using gui::std_text;
using namespace std::chrono_literals;

// 2026-03-25 10:40:00 KST.
const base::Instant kNow{std::chrono::seconds(1'774'402'800)};

// Builds a whole main window over a temporary store, so a test acts on the same widgets and files
// a user would. The members depend on their order: the folder comes first, then the locations
// pointing into it, then the prompter and the clock, and the window last. Destruction runs the
// other way, so the window goes while its store folder, prompter and clock still exist.
class PositionWindow : public ::testing::Test {
 protected:
  // The lambda reads `now_` at each call instead of copying it, so the window's clock stands at
  // 10:40:00 until a test assigns another time. `tab_` belongs to the window and must not be
  // deleted here.
  PositionWindow()
      : window_(main_window(quiet_options(prompter_, [this] { return now_; }))),
        tab_(window_->position_tab()) {}

  std::vector<std::string> row_texts(int row) const {
    std::vector<std::string> out;
    for (int c = 0; c < tab_->table()->model()->columnCount(); ++c)
      out.push_back(std_text(tab_->table()->text(row, c)));
    return out;
  }
  std::string risk_text() const { return std_text(tab_->risk_label()->text()); }
  // Keeps the message boxes and drops other kinds of prompt, so a test can demand exactly one box.
  // The calls are copied, which leaves a result usable after `prompter_->clear()`.
  std::vector<app::PromptCall> boxes() const {
    std::vector<app::PromptCall> out;
    for (const auto& c : prompter_->calls())
      if (c.kind == "information" || c.kind == "warning" || c.kind == "error") out.push_back(c);
    return out;
  }
  // Double-clicks `row` of the position table; the newest exit dialog, or null.
  gui::ExitConfirmDialog* confirm_row(int row) {
    double_click_row(tab_->table(), row);
    const auto open = open_dialogs<gui::ExitConfirmDialog>(window_.get());
    // With an older exit dialog still open, a double-click that opens nothing would return that
    // older one. A test expecting null must therefore close the earlier dialogs first.
    return open.empty() ? nullptr : open.back();
  }
  // Reads the store rather than the table, and from the list of all positions, so a closed one is
  // found too. An unknown id fails the test but does not stop it: the caller goes on with a
  // default position.
  positions::Position stored(const std::string& id) const {
    for (const auto& p : positions::list_all_positions())
      if (p.id == id) return p;
    ADD_FAILURE() << "no stored position " << id;
    return {};
  }
  // The lock file as a folder: no change can take the lock, reads still work.
  void block_store_writes() {
    auto lock = positions::POSITIONS_PATH();
    lock += ".lock";
    // An earlier save may have left an ordinary file under this name, and `create_directories`
    // would fail on it instead of replacing it.
    std::filesystem::remove(lock);
    std::filesystem::create_directories(lock);
  }

  test_support::TempDir dir_;
  test_support::ScopedLocations where_{dir_.path()};
  std::shared_ptr<app::ScriptedPrompter> prompter_ = std::make_shared<app::ScriptedPrompter>();
  base::Instant now_ = kNow;
  std::unique_ptr<gui::App> window_;
  gui::PositionTab* tab_;
};

// The three fixtures add nothing and only group the tests by subject. Two share their names with
// widgets, so the tests must write `gui::` whenever they mean the widget.
class EntryRecordDialog : public PositionWindow {};
class ExitConfirmDialog : public PositionWindow {};
class PositionTab : public PositionWindow {};

// ---- entry dialog ----

TEST_F(EntryRecordDialog, OpensFromTheSignalRowWithTheBarePrice) {
  auto* signal_tab = window_->signal_tab();
  // Puts a row straight into the signal table, so no scan has to run. Its price is the number
  // 72300, which the dialog must offer without a thousands separator.
  signal_tab->_render_rows({{"삼성전자", "005930", "KOSPI", 72300, 62, 95, true, "첫 눌림 반등"}});
  double_click_row(signal_tab->table(), 0);

  const auto open = open_dialogs<gui::EntryRecordDialog>(window_.get());
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(std_text(open[0]->windowTitle()), "진입 기록 - 삼성전자(005930)");
  EXPECT_EQ(std_text(open[0]->price_entry()->text()), "72300");
  EXPECT_TRUE(open[0]->stop_entry()->text().isEmpty());
  EXPECT_EQ(open[0]->size(), QSize(gui::kEntryWidth, gui::kEntryHeight));
  EXPECT_FALSE(open[0]->isModal());
}

// One row of the entry table. `error` chooses the branch taken after the click, and the stored
// values are read only when it is null. A null `stored_stop` in an accepted row means that no
// structural stop is kept.
struct EntryCase {
  const char* name;
  const char* price;
  const char* stop;
  const char* error;  // the "입력 오류" text, or null when the entry is stored
  Json stored_price;
  Json stored_stop;
};

TEST_F(EntryRecordDialog, TypedValuesAreStoredOrRefused) {
  const char* kStopNotBelow =
      "구조 손절가는 체결가보다 낮고 0보다 큰 값으로 입력해주세요. (비워 두면 고정 손절만 씁니다)";
  // Separators are accepted only in their proper places: "16,810" becomes 16810.0, while "1,6810"
  // is refused although it has the same digits. A stop that is empty or all blanks counts as none,
  // but a stop of "0" is refused.
  const std::vector<EntryCase> cases{
      {"separators", "72,300", "71,050", nullptr, 72300.0, 71050.0},
      {"blank around", "  72300 ", "", nullptr, 72300.0, nullptr},
      {"stop of blanks", "72300", "   ", nullptr, 72300.0, nullptr},
      {"stop below price", "16,810", "16,500", nullptr, 16810.0, 16500.0},
      // A stop at or above the fill would alert a stop at once.
      {"stop above price", "16,810", "99,999", kStopNotBelow, nullptr, nullptr},
      {"stop at price", "16810", "16810", kStopNotBelow, nullptr, nullptr},
      {"stop of zero", "16810", "0", kStopNotBelow, nullptr, nullptr},
      {"misplaced comma", "1,6810", "", "체결가를 숫자로 입력해주세요.", nullptr, nullptr},
      {"decimal price", "72300.5", "", nullptr, 72300.5, nullptr},
      {"price in words", "칠만원", "", "체결가를 숫자로 입력해주세요.", nullptr, nullptr},
      {"empty price", "", "", "체결가를 숫자로 입력해주세요.", nullptr, nullptr},
      {"infinite price", "inf", "", "체결가를 숫자로 입력해주세요.", nullptr, nullptr},
      {"zero price", "0", "", "체결가는 0보다 큰 숫자로 입력해주세요.", nullptr, nullptr},
      {"negative price", "-72,300", "", "체결가는 0보다 큰 숫자로 입력해주세요.", nullptr, nullptr},
      {"stop in words", "72300", "저점", "손절가를 숫자로 입력해주세요.", nullptr, nullptr},
      {"stop not finite", "72300", "nan", "손절가를 숫자로 입력해주세요.", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no positions file, so the store must hold exactly one record after an
    // accepted entry and none after a refused one.
    std::filesystem::remove(positions::POSITIONS_PATH());
    prompter_->clear();
    // A `QPointer` turns null when the dialog is destroyed, so the checks after the click can tell
    // a deleted dialog from an open one without touching freed memory. The prefilled "1" is
    // replaced by `retype`.
    QPointer<gui::EntryRecordDialog> dialog = tab_->open_entry_dialog("005930", "삼성전자", "1");
    retype(dialog->price_entry(), c.price);
    retype(dialog->stop_entry(), c.stop);
    click(dialog->save_button());

    const auto all = positions::list_all_positions();
    const auto shown = boxes();
    // Both outcomes show exactly one box. The check is an ASSERT because `shown[0]` is read next;
    // a failure ends the whole test, not just this case.
    ASSERT_EQ(shown.size(), 1u);
    if (c.error) {
      EXPECT_EQ(shown[0].kind, "error");
      EXPECT_EQ(shown[0].title, "입력 오류");
      EXPECT_EQ(shown[0].text, c.error);
      EXPECT_TRUE(all.empty());
      ASSERT_TRUE(dialog && dialog->isVisible());
      EXPECT_EQ(std_text(dialog->price_entry()->text()), c.price);  // as typed
      EXPECT_EQ(std_text(dialog->stop_entry()->text()), c.stop);
      dialog->close();
    } else {
      EXPECT_EQ(shown[0].kind, "information");
      EXPECT_EQ(shown[0].title, "완료");
      EXPECT_EQ(shown[0].text, "삼성전자 진입이 기록되었습니다. [내 포지션] 탭에서 확인하세요.");
      ASSERT_EQ(all.size(), 1u);
      // The dumped texts are compared, so the form in which the number is held counts as well as
      // its value.
      EXPECT_EQ(all[0].entry_price.dump(), c.stored_price.dump());
      EXPECT_EQ(all[0].structural_stop_price.dump(), c.stored_stop.dump());
      EXPECT_EQ(all[0].entry_time, "2026-03-25T10:40:00+09:00");
      // A saved dialog may be already destroyed or merely hidden, and either is accepted.
      EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    }
    // Carries out any deletion still queued by `deleteLater()`, so a dialog closed in this case
    // does not live on into the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(EntryRecordDialog, ShowsInTheTabAtTheNextRefreshOrWhenTheTabIsOpened) {
  auto* dialog = tab_->open_entry_dialog("005930", "삼성전자", "72300");
  click(dialog->save_button());
  // Saving writes to the store but leaves the table alone, so the new position appears only after
  // the refresh.
  EXPECT_EQ(tab_->table()->row_count(), 0);
  click(tab_->refresh_button());
  ASSERT_EQ(tab_->table()->row_count(), 1);

  // The box says to look in the tab: opening it reads the store afresh.
  QCoreApplication::processEvents();  // the notebook shows once the login's events ran
  // Moves to another page first, so that choosing the position tab later is a real change of page
  // and triggers the reading.
  window_->notebook()->setCurrentIndex(0);
  dialog = tab_->open_entry_dialog("000660", "하이닉스", "150000");
  click(dialog->save_button());
  EXPECT_EQ(tab_->table()->row_count(), 1);
  window_->notebook()->setCurrentWidget(tab_);
  ASSERT_EQ(tab_->table()->row_count(), 2);
  EXPECT_EQ(row_texts(0), (std::vector<std::string>{"삼성전자(005930)", "72,300", "100%", "72,300",
                                                    "-", "-", "보유 중"}));
}

TEST_F(EntryRecordDialog, AStoreFailureKeepsTheDialogAndWhatWasTyped) {
  block_store_writes();
  QPointer<gui::EntryRecordDialog> dialog = tab_->open_entry_dialog("005930", "삼성전자", "72300");
  retype(dialog->stop_entry(), "71,000");
  click(dialog->save_button());

  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "error");
  EXPECT_EQ(shown[0].title, "저장 실패");
  EXPECT_THAT(shown[0].text, testing::StartsWith("포지션 파일에 저장하지 못했습니다."));
  // The fixed sentence must be followed by more than 60 further bytes, so a box without the detail
  // fails. The sizes are in bytes, and a Hangul syllable takes three in UTF-8, so 60 bytes are
  // about 20 syllables.
  EXPECT_GT(shown[0].text.size(), std::string("포지션 파일에 저장하지 못했습니다.").size() + 60);
  ASSERT_TRUE(dialog && dialog->isVisible());
  EXPECT_EQ(std_text(dialog->stop_entry()->text()), "71,000");
}

// ---- exit dialog ----

TEST_F(ExitConfirmDialog, OpensPrefilledForTheRowAndNothingForAnEmptyTable) {
  tab_->open_entry_dialog("005930", "삼성전자", "72300");  // held as 72300.0
  click(open_dialogs<gui::EntryRecordDialog>(window_.get())[0]->save_button());
  positions::open_position("000660", "하이닉스", 201500);  // held as a whole number
  // Neither the dialog's save nor the direct call to the store updates the table, so both rows
  // appear only now.
  tab_->refresh();

  auto* first = confirm_row(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std_text(first->windowTitle()), "청산 확인 - 삼성전자");
  // No alert in this run: the price is left for what was really sold at.
  EXPECT_EQ(std_text(first->price_entry()->text()), "");
  EXPECT_EQ(std_text(first->price_entry()->placeholderText()), "실제로 판 가격");
  EXPECT_EQ(std_text(first->qty_entry()->text()), "100");
  EXPECT_EQ(first->width(), gui::kExitWidth);
  EXPECT_LE(first->height(), gui::kExitHeight);
  // No empty strip: the buttons sit at the bottom margin.
  EXPECT_LE(first->height() - first->save_button()->geometry().bottom(), 16 + 2);
  EXPECT_EQ(first->note_label(), nullptr);
  auto* second = confirm_row(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std_text(second->qty_entry()->text()), "100");
  EXPECT_EQ(open_dialogs<gui::ExitConfirmDialog>(window_.get()).size(), 2u);  // not modal

  // A position closed since the last refresh opens nothing.
  positions::Position p = positions::list_open_positions()[1];
  // The table is deliberately not refreshed here: row 1 still shows the position while the store
  // already has it closed. The double-click below must go by the store.
  positions::apply_exit(p, {"전량청산", "손절", 100, std::nullopt}, 200000);
  first->close();
  second->close();
  EXPECT_EQ(confirm_row(1), nullptr);

  // Nothing selected: a double-click on the empty part opens nothing.
  tab_->refresh();
  tab_->table()->clearSelection();
  // One row is left after the refresh, so a point 5 pixels above the viewport's bottom edge lies
  // below it, on no row.
  QTest::mouseDClick(tab_->table()->viewport(), Qt::LeftButton, {},
                     QPoint(10, tab_->table()->viewport()->height() - 5));
  EXPECT_TRUE(open_dialogs<gui::ExitConfirmDialog>(window_.get()).empty());
}

// One row of the exit table, each starting from a position held at 100%. In a refused case the
// fields after `error` are null or 0 and must not be read, since `std::stod` and the text
// comparisons need real strings.
struct ExitCase {
  const char* name;
  const char* price;
  const char* qty;
  const char* error;      // the "입력 오류" text, or null when the exit is stored
  const char* type;       // of the stored event
  const char* remaining;  // the stored share as held
  const char* status;
  int rows_after;    // rows of the table after the save
  const char* sold;  // the event's share as held
};

TEST_F(ExitConfirmDialog, TypedValuesAreStoredOrRefused) {
  const char* kNotNumber = "숫자를 정확히 입력해주세요.";
  const char* kNotPositive = "청산가와 청산 비중은 0보다 큰 숫자로 입력해주세요.";
  // The remaining share is 100 less what was sold: 40.5 leaves 59.5, and 99.5 leaves 0.5, which
  // still counts as open. Selling 150 is cut to the 100 held and closes the position. A separator
  // is accepted in the price but not in the quantity, so "4,0" is refused.
  const std::vector<ExitCase> cases{
      {"below the share", "10,100", "40", nullptr, "부분청산", "60.0", "open", 1, "40.0"},
      {"share with a separator", "10,100", "40.5", nullptr, "부분청산", "59.5", "open", 1, "40.5"},
      {"equal to the share", "10100", "100", nullptr, "전량청산", "0", "closed", 0, "100.0"},
      // No more can be sold than is held: the result and the journal count what remained.
      {"above the share", "10100", "150", nullptr, "전량청산", "0", "closed", 0, "100.0"},
      {"nearly all", "9950", "99.5", nullptr, "부분청산", "0.5", "open", 1, "99.5"},
      {"price in words", "만원", "40", kNotNumber, nullptr, nullptr, nullptr, 0, nullptr},
      {"quantity with a comma", "10100", "4,0", kNotNumber, nullptr, nullptr, nullptr, 0, nullptr},
      {"quantity not finite", "10100", "inf", kNotNumber, nullptr, nullptr, nullptr, 0, nullptr},
      {"empty price", "", "40", kNotNumber, nullptr, nullptr, nullptr, 0, nullptr},
      {"zero price", "0", "40", kNotPositive, nullptr, nullptr, nullptr, 0, nullptr},
      {"negative price", "-10100", "40", kNotPositive, nullptr, nullptr, nullptr, 0, nullptr},
      {"zero quantity", "10100", "0", kNotPositive, nullptr, nullptr, nullptr, 0, nullptr},
      {"negative quantity", "10100", "-40", kNotPositive, nullptr, nullptr, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(positions::POSITIONS_PATH());
    const auto opened = positions::open_position("005930", "삼성전자", 10000, nullptr, kNow - 5min);
    // The position was written directly to the store, so the table needs this refresh before row 0
    // can be double-clicked.
    tab_->refresh();
    prompter_->clear();
    QPointer<gui::ExitConfirmDialog> dialog = confirm_row(0);
    ASSERT_TRUE(dialog);
    retype(dialog->price_entry(), c.price);
    retype(dialog->qty_entry(), c.qty);
    click(dialog->save_button());

    const auto after = stored(opened.id);
    if (c.error) {
      const auto shown = boxes();
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].kind, "error");
      EXPECT_EQ(shown[0].title, "입력 오류");
      EXPECT_EQ(shown[0].text, c.error);
      // Compares the whole record, so a refused input must leave every field as it was.
      EXPECT_EQ(after, opened);
      ASSERT_TRUE(dialog && dialog->isVisible());
      EXPECT_EQ(std_text(dialog->qty_entry()->text()), c.qty);
      dialog->close();
    } else {
      const auto shown = boxes();
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].kind, "information");
      EXPECT_EQ(shown[0].title, "완료");
      // `rows_after` also tells a partial exit from a full one. A partial exit names both shares,
      // with "40.0" and "60.0" turned back into numbers and printed by `format_plain`; a full exit
      // names none.
      EXPECT_EQ(shown[0].text, c.rows_after
                                   ? "삼성전자 청산이 기록되었습니다 (청산 " +
                                         base::format_plain(std::stod(c.sold)) + "%, 남은 비중 " +
                                         base::format_plain(std::stod(c.remaining)) + "%)."
                                   : std::string("삼성전자 전량 청산이 기록되었습니다."));
      EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
      ASSERT_EQ(after.events.size(), 1u);
      EXPECT_EQ(after.events[0].type, c.type);
      EXPECT_EQ(base::format_as_held(after.events[0].qty_pct), c.sold);
      EXPECT_EQ(after.events[0].reason, "수동 확인");
      EXPECT_EQ(after.events[0].time, "2026-03-25T10:40:00+09:00");
      EXPECT_EQ(base::format_as_held(after.remaining_pct), c.remaining);
      EXPECT_EQ(after.status, c.status);
      EXPECT_FALSE(after.tp1_done);  // no take-profit alert pending: no marks
      // The table is read without pressing refresh, so the save itself must have updated it. The
      // ASSERT guards the reading of row 0 below.
      ASSERT_EQ(tab_->table()->row_count(), c.rows_after);  // refreshed after the save
      if (c.rows_after == 1) {
        EXPECT_EQ(row_texts(0)[2], base::format_plain(std::stod(c.remaining)) + "%");
      }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(ExitConfirmDialog, ASecondConfirmationOfTheSamePositionIsRefused) {
  const auto opened = positions::open_position("005930", "삼성전자", 10000, nullptr, kNow - 5min);
  tab_->refresh();
  QPointer<gui::ExitConfirmDialog> first = confirm_row(0);
  QPointer<gui::ExitConfirmDialog> second = confirm_row(0);
  // The second double-click must open a dialog of its own and not bring the first forward, or
  // there would be no stale dialog to confirm.
  ASSERT_TRUE(first && second && first != second);
  // Only the price is typed. The quantity keeps its prefilled 100, so this save closes the
  // position while the second dialog still offers it.
  retype(first->price_entry(), "9920");
  click(first->save_button());
  ASSERT_EQ(tab_->table()->row_count(), 0);
  prompter_->clear();

  retype(second->price_entry(), "9920");
  // A partial share, so a save that got through would add a second event of another type to the
  // closed position.
  retype(second->qty_entry(), "40");
  click(second->save_button());
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "이미 확인됨");
  EXPECT_EQ(shown[0].text, "삼성전자의 청산은 이미 확인되어 다시 기록하지 않았습니다.");
  EXPECT_TRUE(second.isNull() || !second->isVisible());
  const auto after = stored(opened.id);
  ASSERT_EQ(after.events.size(), 1u);  // counted once by the risk gate
  EXPECT_EQ(after.events[0].type, "전량청산");
  // One such loss counts for 0.10 points: the three equal ones in
  // RiskLineWithoutTradesAndAfterThreeLosses come to -0.30%.
  EXPECT_EQ(risk_text(), "연속손절 1회 / 오늘 손익 -0.10% — 정상");
}

TEST_F(ExitConfirmDialog, AStoreFailureKeepsTheDialogAndWhatWasTyped) {
  const auto opened = positions::open_position("005930", "삼성전자", 10000, nullptr, kNow - 5min);
  tab_->refresh();
  QPointer<gui::ExitConfirmDialog> dialog = confirm_row(0);
  // The store is blocked only now because `open_position` has to write its record first.
  block_store_writes();
  retype(dialog->price_entry(), "10,100");
  retype(dialog->qty_entry(), "40");
  click(dialog->save_button());

  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "저장 실패");
  EXPECT_THAT(shown[0].text, testing::StartsWith("포지션 파일에 저장하지 못했습니다."));
  ASSERT_TRUE(dialog && dialog->isVisible());
  EXPECT_EQ(std_text(dialog->price_entry()->text()), "10,100");
  EXPECT_EQ(std_text(dialog->qty_entry()->text()), "40");
  EXPECT_EQ(stored(opened.id), opened);

  // A file that no longer reads lists nothing: still a failure, not a
  // confirmation already made, and the file is left as it is.
  std::filesystem::remove(positions::POSITIONS_PATH().string() + ".lock");
  const std::string cut = "[{\"id\": \"" + opened.id + "\", ";
  // The stream is a temporary and closes at the end of this statement, so the cut text is in the
  // file before the next click.
  std::ofstream(positions::POSITIONS_PATH()) << cut;
  prompter_->clear();
  // Clicks the same dialog again with its typed values, so it must remain usable after the first
  // failure.
  click(dialog->save_button());
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].title, "저장 실패");
  ASSERT_TRUE(dialog && dialog->isVisible());
  std::ifstream in(positions::POSITIONS_PATH());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), cut);
}

// ---- position tab ----

TEST_F(PositionTab, ALongStockNameIsShownWhole) {
  positions::open_position("286640", "라온에스게임즈홀딩스", 16000);
  tab_->refresh();
  QCoreApplication::processEvents();
  const QString text = tab_->table()->text(0, 0);
  // Measures the text the cell really holds, name and code together, in the table's own font, so
  // the check does not depend on the font installed.
  EXPECT_GE(tab_->table()->columnWidth(0), tab_->table()->fontMetrics().horizontalAdvance(text))
      << std_text(text);
}

TEST_F(PositionTab, AHeadingClickSortsByPriceAndTheChoiceAndDoubleClickFollowThePosition) {
  const auto a = positions::open_position("005930", "삼성전자", 72300);
  const auto b = positions::open_position("035720", "카카오", 9950);
  const auto c = positions::open_position("000660", "하이닉스", 150000);
  QCoreApplication::processEvents();
  window_->notebook()->setCurrentWidget(tab_);  // shown, the tab reads the store
  gui::RecordTable* table = tab_->table();
  using Ids = std::vector<std::string>;
  // Before any heading is clicked, the rows stand in the order in which the positions were opened.
  ASSERT_EQ(row_keys(*table), (Ids{a.id, b.id, c.id}));

  click_heading(table, 1);  // 진입가: as text "9,950" would come first
  EXPECT_EQ(row_keys(*table), (Ids{c.id, a.id, b.id}));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                    table->visualRect(table->model()->index(1, 0)).center());
  EXPECT_EQ(tab_->chart_panel()->selected_code(), "005930");

  // A new entry sorts in above the chosen position, which stays chosen.
  const auto d = positions::open_position("373220", "엘지에너지", 100000);
  tab_->refresh();
  // 100000 falls between 150000 and 72300, so the sort survives the refresh and the chosen
  // position moves from row 1 to row 2. A selection kept by row number would now point at the new
  // entry.
  EXPECT_EQ(row_keys(*table), (Ids{c.id, d.id, a.id, b.id}));
  const auto selected = table->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(tab_->row_id(selected.front().row()), a.id);

  auto* dialog = confirm_row(0);
  ASSERT_NE(dialog, nullptr);
  // Row 0 holds the position opened third, so the dialog must be found through the row's id and
  // not through its place in the store.
  EXPECT_EQ(dialog->position_id(), c.id);
  dialog->close();

  // The chosen position closed: no row stands in for it.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                    table->visualRect(table->model()->index(1, 0)).center());
  ASSERT_EQ(tab_->row_id(table->selectionModel()->selectedRows().front().row()), d.id);
  // `d` is const, so the exit is applied to a copy.
  positions::Position closing = d;
  positions::apply_exit(closing, {"전량청산", "손절", 100, std::nullopt}, 99000);
  tab_->refresh();
  EXPECT_EQ(row_keys(*table), (Ids{c.id, a.id, b.id}));
  // Row 1 now holds another position, and a selection kept by row number would have passed to it.
  EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty());
}

TEST_F(PositionTab, RiskLineWithoutTradesAndAfterThreeLosses) {
  EXPECT_EQ(risk_text(), "연속손절 0회 / 오늘 손익 +0.00% — 정상");  // built with the window
  // The exits fall 30, 20 and 10 minutes before the clock, at 10:10, 10:20 and 10:30, after
  // entries at 10:00. The newest loss is 10 minutes old, so the 20-minute pause still holds at
  // 10:40.
  for (int i = 0; i < 3; ++i) {
    auto p =
        positions::open_position("00593" + std::to_string(i), "손실", 10000, nullptr, kNow - 40min);
    positions::apply_exit(p, {"전량청산", "고정손절(-0.8%)", 100, std::nullopt}, 9920,
                          kNow - std::chrono::minutes(30 - 10 * i));
  }
  click(tab_->refresh_button());
  EXPECT_EQ(risk_text(),
            "연속손절 3회 / 오늘 손익 -0.30% — 연속 3회 손절 — 20분간 신규 진입 알림 일시정지");
  EXPECT_EQ(tab_->table()->row_count(), 0);  // closed positions are not listed
}

TEST_F(PositionTab, AnUnreadableFileIsToldUntilItReadsAgain) {
  const auto path = positions::POSITIONS_PATH();
  const std::string red = "#a83232";
  // Reads the colour from the label's palette at each call, so the same check serves for the
  // warning and for the return to normal.
  auto line_colour = [&] {
    return tab_->risk_label()->palette().color(QPalette::WindowText).name().toStdString();
  };
  std::ofstream(path) << "[{\"id\": \"0badf00d\", \"status\": \"closed\", ";  // cut short
  tab_->refresh();
  EXPECT_THAT(risk_text(), testing::HasSubstr("포지션 파일을 읽을 수 없어"));
  EXPECT_THAT(risk_text(), testing::HasSubstr(base::path_utf8(path)));
  EXPECT_EQ(line_colour(), red);

  // A record of the wrong shape: the listing fails and the line says which.
  std::ofstream(path) << R"([{"id": "0badf00d", "code": 5930, "status": "open"}])";
  tab_->refresh();
  EXPECT_THAT(risk_text(), testing::StartsWith("포지션을 읽지 못했습니다: 포지션 파일의 1번째"));
  EXPECT_EQ(tab_->table()->row_count(), 0);

  // An empty list is a readable file, so the line must drop both the message and the red without a
  // restart of the window.
  std::ofstream(path) << "[]";
  tab_->refresh();
  EXPECT_EQ(risk_text(), "연속손절 0회 / 오늘 손익 +0.00% — 정상");
  EXPECT_EQ(line_colour(), "#666666");
}

TEST_F(PositionTab, AnExitSignalRefreshesAndNamesTheTakeProfitInTheDialog) {
  auto p = positions::open_position("005930", "삼성전자", 10000, nullptr, kNow - 5min);
  // 10100 against an entry of 10000 is +1.0%, which gives the first take-profit. The ASSERT makes
  // sure there is an action carrying marks, since the alert below is built from it.
  const auto tp1 = positions::check_exit(p, 10100, nullptr, kNow);
  ASSERT_TRUE(tp1 && tp1->marks);
  // The monitor's order: the alert, then the exit signal.
  const auto alert = [&](const positions::ExitAction& action, double price) {
    app::AlertEvent event;
    event.kind = app::AlertKind::exit;
    event.code = p.code;
    event.name = p.name;
    event.position_id = p.id;
    event.action = action;
    event.price = price;
    event.time = kNow;
    event.text = "[모루새초단타] 삼성전자(005930) 청산 신호\n사유: " + action.reason;
    post_event(*window_, event);
    post_event(*window_, test_support::exit_signal_event(p.id, action));
  };
  alert(*tp1, 10100);
  // The position was never read into the table, so its row can come only from the posted exit
  // signal. The macro keeps the event loop running until the row appears or the wait runs out.
  QTRY_COMPARE(tab_->table()->row_count(), 1);

  auto* dialog = confirm_row(0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(std_text(dialog->price_entry()->text()), "10100");
  EXPECT_EQ(std_text(dialog->qty_entry()->text()), "40");
  ASSERT_NE(dialog->note_label(), nullptr);
  EXPECT_EQ(std_text(dialog->note_label()->text()),
            "확인할 알림: 1차익절(+1.0%) 40% — 일부 청산으로 저장하면 익절 완료로 표시됩니다.");
  // Closed so that the next `confirm_row` cannot return this dialog with its old note.
  dialog->close();

  // A later alert of another rule replaces it: nothing to mark any more.
  const auto stop = positions::check_exit(p, 9900, nullptr, kNow);
  // The alert carries 9900.5 while the rule was checked at 9900, which shows that the dialog's
  // price comes from the alert, with its fraction kept.
  alert(*stop, 9900.5);
  dialog = confirm_row(0);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->note_label(), nullptr);
  EXPECT_EQ(std_text(dialog->price_entry()->text()), "9900.5");
  EXPECT_EQ(std_text(dialog->qty_entry()->text()), "100");
  retype(dialog->qty_entry(), "40");
  click(dialog->save_button());
  // The 40% sold equals the take-profit's share, but the pending alert is now the stop, so the
  // sale must not be marked as that take-profit.
  EXPECT_FALSE(stored(p.id).tp1_done);
}

}  // namespace
}  // namespace gui_test
