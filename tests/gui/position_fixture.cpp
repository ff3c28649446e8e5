#include "position_fixture.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include "app/password.hpp"
#include "gui/look.hpp"

namespace gui_test {

gui::AppOptions quiet_options(std::shared_ptr<app::ScriptedPrompter> prompter, base::Clock clock) {
  gui::AppOptions o;
  o.password_file = app::prepare_password_folder();
  o.prompter = std::move(prompter);
  o.open_browser = [](const std::string&) {};
  o.quit = [] {};
  o.health_check = [] {};
  o.update_check = [](gui::App&) {};
  o.clock = std::move(clock);
  return o;
}

std::unique_ptr<gui::App> main_window(gui::AppOptions options) {
  auto window = std::make_unique<gui::App>(std::move(options));
  window->show();
  window->on_login_success();
  return window;
}

void retype(QLineEdit* entry, std::string_view text) {
  entry->setFocus();
  entry->selectAll();
  QTest::keyClick(entry, Qt::Key_Backspace);
  for (const QChar ch : gui::qt_text(text)) {
    if (ch.unicode() < 0x80) {
      QTest::keyClick(entry, ch.toLatin1());
    } else {  // what an input method hands over: a key event that carries only text
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(entry, &press);
      QApplication::sendEvent(entry, &release);
    }
  }
}

void click(QPushButton* button) {
  QTest::mouseClick(button, Qt::LeftButton);
}

void double_click_row(QTableWidget* table, int row) {
  const QPoint at = table->visualItemRect(table->item(row, 0)).center();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
}

}  // namespace gui_test
