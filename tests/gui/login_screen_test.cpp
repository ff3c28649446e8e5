// The password screen driven by typed keys: set-up mode, login mode, the
// attempt count and the end after the fifth wrong password.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <regex>

#include "base/json_file.hpp"
#include "gui/login_screen.hpp"
#include "gui/look.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

using gui::LoginScreen;
using gui::qt_text;

// Key by key, Korean included (keyClicks takes ASCII only).
void type_into(QLineEdit* entry, const QString& text) {
  // Text already in the entry is not removed, so the characters join it. A test that retypes a
  // field has to clear it first.
  entry->setFocus();
  for (const QChar ch : text)
    QTest::sendKeyEvent(QTest::Click, entry, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

void press_enter(QLineEdit* entry) {
  QTest::keyClick(entry, Qt::Key_Return);
}

QString text_of(const QLabel* label) {
  return label->text();
}

class Login : public WindowTest {};

// The three submissions go through Enter in the first entry, the button and Enter in the second,
// so each way of confirming is exercised once.
TEST_F(Login, SetUpChecksLengthFirstThenMatchThenStoresAndOpensTheMainWindow) {
  gui::App& app = open_window();
  LoginScreen* screen = app.login_screen();
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->setup_mode());
  EXPECT_EQ(text_of(screen->title_label()), qt_text(gui::kSetupTitle));
  EXPECT_EQ(app.size(), QSize(gui::kLoginWidth, gui::kLoginHeight));
  EXPECT_TRUE(screen->first_entry()->hasFocus());

  // Three characters: the length message, although the confirmation differs too.
  type_into(screen->first_entry(), "abc");
  type_into(screen->second_entry(), "xyz9");
  press_enter(screen->first_entry());
  EXPECT_EQ(text_of(screen->error_label()), qt_text(gui::kTooShortText));
  // A refused password must leave no file behind, since an existing file makes the next start ask
  // for a login instead of a set-up.
  EXPECT_FALSE(std::filesystem::exists(password_file_));

  // Four Korean characters count as four, whatever their bytes; entries are kept on errors.
  screen->first_entry()->clear();
  type_into(screen->first_entry(), QStringLiteral("비밀번호"));
  QTest::mouseClick(screen->button(), Qt::LeftButton);
  // Getting the mismatch message shows that the length check passed, as it is made first.
  EXPECT_EQ(text_of(screen->error_label()), qt_text(gui::kMismatchText));
  EXPECT_EQ(screen->second_entry()->text(), QStringLiteral("xyz9"));

  // Only the confirmation is retyped; the first entry still holds its four characters from the
  // refused attempt.
  screen->second_entry()->clear();
  type_into(screen->second_entry(), QStringLiteral("비밀번호"));
  press_enter(screen->second_entry());

  const auto stored = base::read_file_bytes(password_file_);
  ASSERT_TRUE(stored);
  // regex_match covers the whole content: 32 lowercase hex digits, a colon and 64 more, which is
  // 16 and 32 bytes. Even a trailing newline would fail.
  EXPECT_TRUE(std::regex_match(*stored, std::regex("[0-9a-f]{32}:[0-9a-f]{64}")));
  // The login screen is gone from here on, so the screen pointer must not be used any more.
  EXPECT_EQ(app.login_screen(), nullptr);
  QTest::qWait(20);  // the new layout settles without growing the window
  EXPECT_EQ(app.size(), QSize(gui::kMainWidth, gui::kMainHeight));
  ASSERT_NE(app.notebook(), nullptr);
  ASSERT_EQ(app.notebook()->count(), 3);
  EXPECT_EQ(app.notebook()->tabText(0), qt_text(gui::kSignalTabTitle));
  EXPECT_EQ(app.notebook()->tabText(1), qt_text(gui::kPositionTabTitle));
  EXPECT_EQ(app.notebook()->tabText(2), qt_text(gui::kSettingsTabTitle));
  EXPECT_TRUE(prompter_->calls().empty());
}

TEST_F(Login, WrongPasswordsCountClearTheEntryAndTheFifthEndsTheProgram) {
  // The file has to be there before the window opens, because its presence selects login mode over
  // set-up mode.
  save_password("right-one");
  gui::App& app = open_window();
  LoginScreen* screen = app.login_screen();
  EXPECT_FALSE(screen->setup_mode());
  EXPECT_EQ(text_of(screen->title_label()), qt_text(gui::kLoginTitle));
  EXPECT_EQ(screen->second_entry(), nullptr);

  for (int attempt = 1; attempt <= 4; ++attempt) {
    type_into(screen->first_entry(), "wrong");
    press_enter(screen->first_entry());
    EXPECT_EQ(text_of(screen->error_label()), qt_text(LoginScreen::wrong_password_text(attempt)));
    // The emptied entry is also what lets the next round type "wrong" afresh; leftover text would
    // turn it into "wrongwrong".
    EXPECT_TRUE(screen->first_entry()->text().isEmpty());
  }
  // The loop compares the label with the program's own function, so this literal checks the
  // wording and the count independently.
  EXPECT_EQ(text_of(screen->error_label()), QStringLiteral("비밀번호가 올바르지 않습니다. (4/5)"));
  EXPECT_EQ(quits_, 0);

  // The fifth failure is reported in an error dialog instead of the label, then the window goes
  // away and quit is called once. The test does not touch screen after this.
  type_into(screen->first_entry(), "wrong");
  press_enter(screen->first_entry());
  const auto errors = prompter_->calls_of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, gui::kQuitTitle);
  EXPECT_EQ(errors[0].text, gui::kQuitText);
  EXPECT_EQ(quits_, 1);
  EXPECT_FALSE(app.isVisible());
}

// The limit counts failures, not attempts: four wrong entries leave the fifth try open, and a
// right password there neither quits nor shows a dialog.
TEST_F(Login, ACorrectPasswordAtTheFifthAttemptStillLogsIn) {
  save_password("right-one");
  gui::App& app = open_window();
  LoginScreen* screen = app.login_screen();
  for (int attempt = 1; attempt <= 4; ++attempt) {
    type_into(screen->first_entry(), "wrong");
    press_enter(screen->first_entry());
  }
  type_into(screen->first_entry(), "right-one");
  QTest::mouseClick(screen->button(), Qt::LeftButton);
  EXPECT_EQ(quits_, 0);
  EXPECT_NE(app.signal_tab(), nullptr);
  EXPECT_TRUE(prompter_->calls().empty());
}

// A file that cannot be parsed still counts as a password being set. Falling back to set-up would
// let anyone choose a new password, and rewriting the file would lose its content, so the attempt
// counts as 1 and the bytes stay the same.
TEST_F(Login, AnUnreadablePasswordFileIsAWrongPasswordAndStaysInPlace) {
  base::write_file_atomically(password_file_, "not a password file");
  gui::App& app = open_window();
  LoginScreen* screen = app.login_screen();
  EXPECT_FALSE(screen->setup_mode());
  type_into(screen->first_entry(), "anything");
  press_enter(screen->first_entry());
  EXPECT_EQ(text_of(screen->error_label()), qt_text(LoginScreen::wrong_password_text(1)));
  EXPECT_EQ(base::read_file_bytes(password_file_), "not a password file");
}

// With no main window reached, closing the password screen has to call quit itself, and only once.
TEST_F(Login, ClosingBeforeLoginEndsTheProgram) {
  gui::App& app = open_window();
  app.close();
  EXPECT_EQ(quits_, 1);
}

}  // namespace
}  // namespace gui_test
