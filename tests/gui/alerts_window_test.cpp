// The window's alert channels and today's alert panel, driven through the
// monitor's sink as its worker posts to it, with a recording
// desktop in place of the tray, the beep and the task-bar flash; and the trade
// journal export from the position tab through the scripted save dialog.
#include <QAction>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "app/alert_log.hpp"
#include "app/alert_notifier.hpp"
#include "app/monitor_texts.hpp"
#include "base/json_file.hpp"
#include "base/settings.hpp"
#include "gui/alert_centre.hpp"
#include "gui/alert_log_panel.hpp"
#include "gui/look.hpp"
#include "gui/position_tab.hpp"
#include "gui/signal_tab.hpp"
#include "positions/store.hpp"
#include "support/seen_event.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

using gui::qt_text;

// Counts and stores what the window asks of the desktop, so tests can check each channel by
// itself. Titles and texts are copied into strings, since a view need not outlive the call.
class RecordingDesktop : public app::DesktopAlerts {
 public:
  void show_notice(std::string_view title, std::string_view text) override {
    notices.push_back({std::string(title), std::string(text)});
  }
  void play_sound() override { ++sounds; }
  void flash_window() override { ++flashes; }

  std::vector<std::pair<std::string, std::string>> notices;
  int sounds = 0;
  int flashes = 0;
};

// Builds both the posted text and the expected one, so the tests do not depend on the exact
// wording.
std::string entry_text(std::string_view name, std::string_view code) {
  return app::entry_alert_text(name, code, 10900, {}, {});
}

std::string exit_text(std::string_view name, std::string_view code) {
  return app::exit_alert_text(name, code, "고정 손절", 9920, 100);
}

class AlertsWindow : public WindowTest {
 protected:
  // Starts a logged-in window with the recording desktop. Calling it again after resetting the
  // window plays a restart. Reset first: the assignment builds the new window before it destroys
  // the old one, and the two would overlap.
  gui::App& window() {
    auto o = options();
    o.desktop_alerts = desktop_;
    window_ = std::make_unique<gui::App>(std::move(o));
    window_->show();
    window_->on_login_success();
    wait_ms(10);  // children of a shown window are shown from the event loop
    return *window_;
  }
  void put(app::MonitorEvent message) { post_event(*window_, std::move(message)); }
  // Looks through the menus below the menu bar as well, and matches the whole label, so a renamed
  // entry is reported by name.
  QAction* menu_entry(std::string_view label) {
    for (auto* action : window_->menuBar()->findChildren<QAction*>())
      if (action->text() == qt_text(label)) return action;
    ADD_FAILURE() << "no menu entry " << label;
    return nullptr;
  }
  static std::string cell(const gui::RecordTable& table, int row, int column) {
    return gui::std_text(table.text(row, column));
  }

  // Shared with the window and kept by the fixture, so the recordings outlive a window and go on
  // adding up after a restart.
  std::shared_ptr<RecordingDesktop> desktop_ = std::make_shared<RecordingDesktop>();
};

TEST_F(AlertsWindow, EachAlertKindReachesTheDesktopBeforeItsBoxAndTheListKeepsItAcrossARestart) {
  window();
  std::vector<std::size_t> notices_when_box_opened;
  // An exit alert opens its box without waiting for rows, so the box can be checked straight after
  // this post.
  put(test_support::alert_event(exit_text("다라바이오", "000660")));
  ASSERT_NE(window_->alert_centre()->box(), nullptr);
  notices_when_box_opened.push_back(desktop_->notices.size());
  put(test_support::alert_event(entry_text("가나전자", "005930")));
  put(test_support::rows_event({}));  // an entry alert's box waits for its cycle's rows
  EXPECT_EQ(dismiss_alert_boxes(*window_),
            (std::vector<std::string>{exit_text("다라바이오", "000660"),
                                      entry_text("가나전자", "005930")}));
  EXPECT_EQ(notices_when_box_opened, (std::vector<std::size_t>{1}))
      << "the alert is on the desktop before its box";
  // Stops the test here if a notice is missing, as the lines below index both.
  ASSERT_EQ(desktop_->notices.size(), 2u);
  // Notices are stored in the order raised, exit first, while the panel further down lists the
  // newest first.
  EXPECT_EQ(desktop_->notices[1].first, "진입 신호 · 가나전자(005930)");
  EXPECT_EQ(desktop_->notices[1].second, entry_text("가나전자", "005930"));
  EXPECT_EQ(desktop_->notices[0].first, "청산 신호 · 다라바이오(000660)");
  EXPECT_EQ(desktop_->sounds, 2);
  EXPECT_EQ(desktop_->flashes, 2);

  // Takes the window as an argument so that the same reading serves before and after the restart.
  // Columns 1 and 2 hold the stock and the kind of alert; the time column is left out.
  const auto rows_of = [&](gui::App& app) {
    const gui::RecordTable& table = *app.alert_panel()->table();
    std::vector<std::string> out;
    for (int r = 0; r < table.row_count(); ++r)
      out.push_back(cell(table, r, 1) + " " + cell(table, r, 2));
    return out;
  };
  const std::vector<std::string> newest_first{"가나전자(005930) 진입", "다라바이오(000660) 청산"};
  EXPECT_EQ(rows_of(*window_), newest_first);
  EXPECT_TRUE(window_->alert_panel()->isVisible());

  window_.reset();  // a restart the same day
  // No alert is posted to the new window, so its rows can only come from what the earlier one
  // kept.
  EXPECT_EQ(rows_of(window()), newest_first);
}

TEST_F(AlertsWindow, AnAlertWaitingBehindAnOpenBoxIsRaisedAtOnceAndOnlyOnce) {
  window();
  put(test_support::alert_event(exit_text("가나전자", "005930")));
  // The first box is still open, so this alert's box has to wait while its notice does not.
  put(test_support::alert_event(exit_text("다라바이오", "000660")));  // the worker goes on
  EXPECT_EQ(desktop_->notices.size(), 2u) << "raised while the first box is open";
  EXPECT_EQ(window_->alert_centre()->waiting(), 1u);
  // Dismissing closes the open box and then the one that waited, which gives two texts.
  EXPECT_EQ(dismiss_alert_boxes(*window_).size(), 2u);
  EXPECT_EQ(desktop_->notices.size(), 2u) << "its box does not raise it a second time";
  EXPECT_EQ(window_->alert_panel()->table()->row_count(), 2);
}

TEST_F(AlertsWindow, OffSwitchesSilenceTheirChannelAndPersistInTheSettingsFile) {
  window();
  menu_entry("알림 소리")->setChecked(false);
  menu_entry("작업 표시줄 깜빡임")->setChecked(false);
  menu_entry("오늘의 알림 패널")->setChecked(false);
  EXPECT_FALSE(window_->alert_panel()->isVisible());
  put(test_support::alert_event(entry_text("가나전자", "005930")));
  // The notice switch was left on, so this channel still fires while the two switched off stay at
  // zero.
  EXPECT_EQ(desktop_->notices.size(), 1u);
  EXPECT_EQ(desktop_->sounds, 0);
  EXPECT_EQ(desktop_->flashes, 0);

  // Read from disk while the window is still open, which shows that a switch is saved when it is
  // changed and not at closing.
  const auto saved = base::read_json_file(base::SETTINGS_PATH());
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["alert_sound"], false);
  EXPECT_EQ((*saved)["alert_log_panel"], false);
  EXPECT_EQ((*saved)["capital"], 10000000) << "the documented keys are written as before";

  window_.reset();
  auto o = options();
  o.desktop_alerts = desktop_;
  // The start is spelled out here because window() takes no settings, and this test needs those
  // just read from the file.
  o.settings = base::detail::_load_settings();  // as the program loads it at start
  window_ = std::make_unique<gui::App>(std::move(o));
  window_->show();
  window_->on_login_success();
  EXPECT_FALSE(menu_entry("알림 소리")->isChecked());
  // Never touched, so it must come back on: only the switches that were changed are off after the
  // restart.
  EXPECT_TRUE(menu_entry("바탕화면 알림")->isChecked());
  EXPECT_FALSE(window_->alert_panel()->isVisible());
}

TEST_F(AlertsWindow, JournalButtonShowsOnThePositionTabAndWritesTheChosenFile) {
  gui::App& app = window();
  EXPECT_EQ(app.notebook()->count(), 3) << "no tab is added";
  // The button belongs to the position tab and is hidden until that tab is chosen.
  EXPECT_FALSE(app.journal_button()->isVisible());
  app.notebook()->setCurrentWidget(app.position_tab());
  EXPECT_TRUE(app.journal_button()->isVisible());

  auto p = positions::open_position("005930", "가나전자", 10000);
  // Turns the stored position into a closed one: sold whole at 10,100 after entry at 10,000, a
  // gain of 100 / 10,000 = 1.00 %. The remaining share is 0 to agree with the exit of 100 %.
  positions::detail::_change_stored(p.id, [](positions::Position& stored) {
    stored.status = "closed";
    stored.remaining_pct = 0;
    stored.events.push_back({"2026-03-19T09:40:00+09:00", "전량청산", "수동 확인", 100, 10100});
  });

  // The scripted answers are used up in order, one per dialog, so the first click is cancelled and
  // the second gets the path.
  prompter_->file_answers.push_back(std::nullopt);  // cancelled: nothing written
  const auto target = dir_.path() / "일지";
  prompter_->file_answers.push_back(target);
  QTest::mouseClick(app.journal_button(), Qt::LeftButton);
  QTest::mouseClick(app.journal_button(), Qt::LeftButton);

  // The cancelled click opened a dialog too, so two calls are recorded though only one file is
  // written.
  const auto asked = prompter_->calls_of("save_file");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].text.starts_with("매매일지_")) << asked[0].text;
  // The chosen name has no extension, and the export adds it.
  const auto written = target.string() + ".csv";
  // Raw bytes keep the line ends as written, so the check below can include the carriage return.
  const auto bytes = base::read_file_bytes(written);
  ASSERT_TRUE(bytes);
  // +1.00 % on 1,250,000 won.
  EXPECT_NE(bytes->find(",1.00,1.00,12500\r\n"), std::string::npos) << *bytes;
  const auto done = prompter_->calls_of("information");
  // One message for two clicks: a cancelled export reports neither success nor an error.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].title, "완료");
  EXPECT_TRUE(prompter_->calls_of("error").empty());
}

}  // namespace
}  // namespace gui_test

namespace gui_test {
namespace {

TEST(AlertLogRow, TheRowLeavesOutWhatOtherColumnsShowSoNothingIsCut) {
  app::LoggedAlert exit{"2026-03-19T10:00:00+09:00", app::AlertKind::exit, "해든디테크", "281480",
                        "[모루새초단타] 해든디테크(281480) 청산 신호\n사유: 고정손절(-0.8%)\n"
                        "현재가 15,790  청산비중 100%\n"
                        "※ 실제로 정리하신 뒤 [내 포지션] 탭에서 확인 처리해주세요."};
  // The first line repeats the name, code and kind that have columns of their own, and the last is
  // a fixed reminder; both go. The two lines between are joined by two spaces into one row.
  EXPECT_EQ(gui::std_text(gui::brief_alert_text(exit)),
            "사유: 고정손절(-0.8%)  현재가 15,790  청산비중 100%");
  app::LoggedAlert other{"2026-03-19T10:00:00+09:00", app::AlertKind::other, "", "",
                         "카카오톡 일일 전송 한도에 도달했습니다"};
  // An alert without a name or code has nothing to leave out, so its text passes through
  // unchanged.
  EXPECT_EQ(gui::std_text(gui::brief_alert_text(other)), "카카오톡 일일 전송 한도에 도달했습니다");
}

}  // namespace
}  // namespace gui_test
