// The help window, the guide's numbers against the rest of the system, and the
// service notice (its button, its place on the screen).
#include <fmt/format.h>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "base/endpoints.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "base/settings.hpp"
#include "engine/scoring.hpp"
#include "gui/help_dialog.hpp"
#include "gui/link_address.hpp"
#include "gui/look.hpp"
#include "notify/authorization.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

// Top-level widgets of other classes fail the cast, and windows that are closed but not yet
// destroyed fail isVisible(), so a caller gets only what a user would see. With nothing open the
// list is empty, so callers assert its size before calling front().
template <class T>
QList<T*> open_windows() {
  QList<T*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = dynamic_cast<T*>(w); t && t->isVisible()) out << t;
  return out;
}

class Help : public WindowTest {};

// Two requests in a row must give two separate windows, neither of them modal, so the main window
// stays usable beside them.
TEST_F(Help, EveryRequestOpensAFurtherReadOnlyWindow) {
  gui::App& app = logged_in_window();
  app.open_help();
  app.open_help();
  const auto helps = open_windows<gui::HelpDialog>();
  ASSERT_EQ(helps.size(), 2);
  gui::HelpDialog& help = *helps.front();
  EXPECT_EQ(help.windowTitle(), gui::qt_text(gui::kHelpTitle));
  EXPECT_EQ(help.size(), QSize(640, 600));
  EXPECT_FALSE(help.isModal());
  EXPECT_EQ(help.parentWidget(), &app);

  QPlainTextEdit* text = help.text();
  EXPECT_EQ(text->toPlainText(), gui::qt_text(gui::HELP_TEXT));
  // Position 0 keeps the guide at its beginning; a cursor left at the end could open the view
  // scrolled down.
  EXPECT_EQ(text->textCursor().position(), 0);
  text->setFocus();
  // Letters test insertion and Backspace tests deletion. The text has to come through both
  // unchanged, since an editable field would show at least one of them.
  QTest::keyClicks(text, "typed");
  QTest::keyClick(text, Qt::Key_Backspace);
  EXPECT_EQ(text->toPlainText(), gui::qt_text(gui::HELP_TEXT));

  for (auto* h : helps) h->close();
  // Running the event loop lets deferred work from close(), such as deletion, finish. The pointers
  // in helps must not be used after this.
  QTest::qWait(10);
  EXPECT_TRUE(open_windows<gui::HelpDialog>().isEmpty());
}

// The expected phrases are built from the default settings and constants, so changing a default
// without rewording the guide fails here.
TEST(HelpText, TheGuidesNumbersAreTheSystemsOwn) {
  const base::Json& d = base::DEFAULT_APP_SETTINGS();
  // Captures the defaults by reference and formats a value with the digits it is held in, so a
  // value held as 60.0 is looked up as "60.0" and not "60".
  auto held = [&](const char* key) { return base::format_as_held(d[key]); };
  // The first five characters drop the seconds: a time such as "15:10:00" would be searched for as
  // "15:10".
  const std::string force = d["force_exit_time"].get<std::string>().substr(0, 5);
  const std::string fragments[] = {
      fmt::format("{}점 만점", engine::MAX_SCORE),
      fmt::format("연속으로 {}번 손절하면", held("consecutive_loss_pause")),
      fmt::format("{}분 동안 쉬고", held("consecutive_loss_pause_minutes")),
      fmt::format("{}번이면 그날은", held("consecutive_loss_stop")),
      fmt::format("고정 손절: 진입가보다 {}% 내려가면 전량", held("stop_loss_pct")),
      fmt::format("1차 익절: {}% 오르면 수량의 {}%", held("take_profit_1_pct"),
                  held("take_profit_1_qty_pct")),
      fmt::format("2차 익절: {}% 오르면 진입 수량의 {}% 추가", held("take_profit_2_pct"),
                  held("take_profit_2_qty_pct")),
      fmt::format("최고가보다 {}% 내려가면 남은 전량", held("trailing_stop_pct")),
      fmt::format("{}분 안에 {}% 이상 오르지 못하면 전량", held("no_progress_minutes"),
                  held("no_progress_min_gain_pct")),
      fmt::format("최대 보유 시간: {}분이 지나면 전량", held("max_holding_minutes")),
      fmt::format("장 마감 청산: {}가 되면", force),
      std::string(notify::REDIRECT_URI),
  };
  // EXPECT rather than ASSERT, so one run lists every outdated phrase. A phrase must appear
  // unbroken: a line break inside it in the guide would count as missing.
  for (const auto& fragment : fragments)
    EXPECT_NE(gui::HELP_TEXT.find(fragment), std::string_view::npos) << fragment;
  for (const char* heading :
       {"■ 이 프로그램은 무엇을 하나요", "■ [실시간 신호] 탭", "■ [내 포지션] 탭", "■ [설정] 탭",
        "1) 토스증권 API", "4) 설정 백업/복원"})
    EXPECT_NE(gui::HELP_TEXT.find(heading), std::string_view::npos) << heading;
}

class ServiceNotice : public WindowTest {};

TEST_F(ServiceNotice, KakaoButtonOpensTheChannelAndTheAddressStaysToCopy) {
  gui::App& app = logged_in_window();
  app._show_service_ad_popup();
  auto popups = open_windows<gui::ServiceAdPopup>();
  ASSERT_EQ(popups.size(), 1);
  gui::ServiceAdPopup& popup = *popups.front();
  EXPECT_EQ(popup.windowTitle(), gui::qt_text(gui::kServiceTitle));
  EXPECT_EQ(popup.size(), QSize(460, 380));
  // Equal minimum and maximum sizes mean the user cannot resize the notice.
  EXPECT_EQ(popup.minimumSize(), popup.maximumSize());
  const std::string channel = base::endpoints().kakao_channel;
  EXPECT_EQ(gui::std_text(popup.address()->address_field()->text()), channel);
  QTest::mouseClick(popup.kakao_button(), Qt::LeftButton);
  // Exactly one entry, equal to the configured address, so a click that opened the page twice
  // would fail too.
  EXPECT_EQ(opened_, std::vector<std::string>{channel});
  // Where no browser opened, the address is still there to copy.
  QTest::qWait(10);
  ASSERT_EQ(open_windows<gui::ServiceAdPopup>().size(), 1);
  QTest::mouseClick(popup.address()->copy_button(), Qt::LeftButton);
  EXPECT_EQ(gui::std_text(QGuiApplication::clipboard()->text()), channel);
  EXPECT_EQ(gui::std_text(popup.address()->copy_button()->text()), "복사됨");
  QTest::mouseClick(popup.close_button(), Qt::LeftButton);
  QTest::qWait(10);
  EXPECT_TRUE(open_windows<gui::ServiceAdPopup>().isEmpty());
  // Still one: neither copying the address nor closing the notice opened the browser again.
  EXPECT_EQ(opened_.size(), 1u);
}

// Each coordinate is the window's position plus half the size difference, rounded down, and only
// the sum is raised to 0. In the first case x is 100 + (1000 - 460) / 2 = 370 and y is 50 + (700 -
// 320) / 2 = 240. In the last, y is 20 - 1 = 19: plain C++ division would truncate to 0 and give
// 20, and raising the offset itself to 0 would too.
TEST(ServiceNoticePlace, CentredOnTheMainWindowRoundedDownNeverNegative) {
  const QSize notice(460, 320);
  const struct {
    QPoint main_at;
    QSize main_size;
    QPoint expected;
  } cases[] = {
      {{100, 50}, {1000, 700}, {370, 240}},
      {{100, 50}, {1001, 701}, {370, 240}},  // halves of odd widths round down
      {{0, 0}, {461, 321}, {0, 0}},
      {{-400, -300}, {1000, 700}, {0, 0}},  // partly beyond the top-left corner
      {{-10, 20}, {460, 319}, {0, 19}},     // (319 - 320) / 2 rounds down to -1
  };
  for (const auto& c : cases)
    EXPECT_EQ(gui::centred_origin(c.main_at, c.main_size, notice), c.expected)
        << c.main_at.x() << "," << c.main_at.y();
}

}  // namespace
}  // namespace gui_test

namespace gui_test {
namespace {

class Manual : public WindowTest {};

// The missing file has to be tried first, because the second half creates it at the very path the
// warning named.
TEST_F(Manual, TheMenuOpensTheProgramFoldersManualOrSaysWhereItShouldBe) {
  gui::App& app = logged_in_window();
  const auto manual = base::locations().program_dir / base::utf8_path("사용설명서.pdf");
  app.open_manual();
  ASSERT_EQ(prompter_->calls_of("warning").size(), 1u);
  EXPECT_EQ(prompter_->calls_of("warning")[0].title, "사용설명서");
  EXPECT_NE(prompter_->calls_of("warning")[0].text.find(base::path_utf8(manual)),
            std::string::npos);
  EXPECT_TRUE(opened_.empty());

  base::write_file_atomically(manual, "%PDF-1.7\n");
  app.open_manual();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(opened_[0].starts_with("file://")) << opened_[0];
  // The address is turned back into a local path before comparing, because the Korean file name
  // may be percent-encoded in it and Windows separators differ from those in a URL.
  EXPECT_EQ(gui::std_text(QDir::toNativeSeparators(QUrl(gui::qt_text(opened_[0])).toLocalFile())),
            base::path_utf8(manual));
  // The prompter keeps its earlier calls, so a count still at 1 means the second request raised no
  // warning.
  EXPECT_EQ(prompter_->calls_of("warning").size(), 1u);
}

}  // namespace
}  // namespace gui_test
