/*
 * Builds a main window for tests and drives it with synthetic input events. The options from
 * quiet_options go into main_window, which returns a window already past the login; the other
 * helpers then type, click or read rows in it. Input goes through Qt's event handling rather than
 * setters, so the widgets' own handlers run.
 */
#include "position_fixture.hpp"

#include <QApplication>
#include <QHeaderView>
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
  // Called directly, so no password is typed or stored.
  window->on_login_success();
  return window;
}

void retype(QLineEdit* entry, std::string_view text) {
  entry->setFocus();
  entry->selectAll();
  // Backspace deletes the selection; in an empty entry it does nothing.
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

void double_click_row(gui::RecordTable* table, int row) {
  const QPoint at = table->visualRect(table->model()->index(row, 0)).center();
  // A real double-click begins with a single click, which also selects the row. Positions are
  // relative to the viewport, so the row must be scrolled into view.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
}

void click_heading(gui::RecordTable* table, int column) {
  QHeaderView* header = table->horizontalHeader();
  // The middle of the heading avoids its edges, where a press may start resizing the column
  // instead of sorting.
  const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                  header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

std::vector<std::string> row_keys(const gui::RecordTable& table) {
  std::vector<std::string> out;
  for (int row = 0; row < table.row_count(); ++row) out.push_back(table.key_at(row));
  return out;
}

}  // namespace gui_test
