/*
 * Builds a window whose outside effects end in the fixture: options() points the browser and quit
 * hooks at opened_ and quits_, turns the health and update checks into no-ops and hands over the
 * fixture's password file and prompter. A password saved with save_password() has to be stored
 * before open_window() to count as saved at start-up. The two free functions pump the event loop
 * for a test.
 */
#include "window_fixture.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/password.hpp"
#include "gui/alert_box.hpp"
#include "gui/alert_centre.hpp"
#include "gui/look.hpp"

namespace gui_test {

WindowTest::WindowTest() : password_file_(app::prepare_password_folder()) {}

WindowTest::~WindowTest() {
  // The hooks from options() hold `this`, so the window goes while opened_ and quits_ still exist.
  window_.reset();
}

gui::AppOptions WindowTest::options() {
  gui::AppOptions o;
  o.password_file = password_file_;
  o.prompter = prompter_;
  o.open_browser = [this](const std::string& url) { opened_.push_back(url); };
  o.quit = [this] { ++quits_; };
  o.health_check = [] {};
  o.update_check = [](gui::App&) {};
  o.replay_program = MORU_WINDOW_PROGRAM;
  return o;
}

gui::App& WindowTest::open_window() {
  window_ = std::make_unique<gui::App>(options());
  window_->show();
  window_->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  return *window_;
}

gui::App& WindowTest::logged_in_window() {
  open_window().on_login_success();
  return *window_;
}

void WindowTest::save_password(const std::string& password) {
  app::detail::_save_password(password, password_file_);
}

void WindowTest::wait_ms(int ms) {
  QTest::qWait(ms);
}

void post_event(gui::App& app, app::MonitorEvent event) {
  app.event_sink()(std::move(event));
  QTest::qWait(5);
}

std::vector<std::string> dismiss_alert_boxes(gui::App& app) {
  std::vector<std::string> out;
  if (!app.alert_centre()) return out;
  // The box is fetched anew each round, because a click may bring up the next alert.
  while (auto* box = app.alert_centre()->box()) {
    out.push_back(gui::std_text(box->text_label()->text()));
    QTest::mouseClick(box->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QTest::qWait(1);
  }
  return out;
}

}  // namespace gui_test
