#pragma once
// Helpers for the position tab and dialog tests: a window past the login with
// a set clock, typing into entries and double-clicking table rows with real
// events, and finding the dialogs that are open.
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/prompter_script.hpp"
#include "base/time.hpp"
#include "gui/app_window.hpp"
#include "gui/record_table.hpp"

namespace gui_test {

// Options for a window without background checks, answering through `prompter`.
gui::AppOptions quiet_options(std::shared_ptr<app::ScriptedPrompter> prompter, base::Clock clock);
// A shown window past the login.
std::unique_ptr<gui::App> main_window(gui::AppOptions options);

// Empties `entry` and types `text` key by key.
void retype(QLineEdit* entry, std::string_view text);
void click(QPushButton* button);
// Clicks and double-clicks the first cell of view row `row`.
void double_click_row(gui::RecordTable* table, int row);
// Clicks the heading of `column`, as a trader sorts the table.
void click_heading(gui::RecordTable* table, int column);
// The keys of the table's rows, top to bottom.
std::vector<std::string> row_keys(const gui::RecordTable& table);

// The visible dialogs of type `Dialog` over `window`, oldest first.
template <class Dialog>
std::vector<Dialog*> open_dialogs(QWidget* window) {
  std::vector<Dialog*> out;
  for (auto* d : window->findChildren<Dialog*>())
    if (d->isVisible()) out.push_back(d);
  return out;
}

}  // namespace gui_test
