#pragma once
// Helpers for the position tab and dialog tests: a window past the login with
// a set clock, typing into entries and double-clicking table rows with real
// events, and finding the dialogs that are open.
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <memory>
#include <string_view>
#include <vector>

#include "app/prompter_script.hpp"
#include "base/time.hpp"
#include "gui/app_window.hpp"

namespace gui_test {

// Options for a window without background checks, answering through `prompter`.
gui::AppOptions quiet_options(std::shared_ptr<app::ScriptedPrompter> prompter, base::Clock clock);
// A shown window past the login.
std::unique_ptr<gui::App> main_window(gui::AppOptions options);

// Empties `entry` and types `text` key by key.
void retype(QLineEdit* entry, std::string_view text);
void click(QPushButton* button);
// Clicks and double-clicks the first cell of `row`.
void double_click_row(QTableWidget* table, int row);

// The visible dialogs of type `Dialog` over `window`, oldest first.
template <class Dialog>
std::vector<Dialog*> open_dialogs(QWidget* window) {
  std::vector<Dialog*> out;
  for (auto* d : window->findChildren<Dialog*>())
    if (d->isVisible()) out.push_back(d);
  return out;
}

}  // namespace gui_test
