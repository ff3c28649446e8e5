#pragma once
// A window under test: temporary program and per-user folders, the scripted
// Prompter, a browser that records addresses, a quit hook that counts instead
// of ending the test process, and no background checks after login.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/monitor_events.hpp"
#include "app/prompter_script.hpp"
#include "gui/app_window.hpp"
#include "support/temp_dir.hpp"

namespace gui_test {

class WindowTest : public ::testing::Test {
 protected:
  WindowTest();
  ~WindowTest() override;

  gui::AppOptions options();
  // A window on the login screen (set-up mode unless a password was saved).
  gui::App& open_window();
  // A window past the login, on the main interface.
  gui::App& logged_in_window();
  // Stores `password` as the password file would after a set-up.
  void save_password(const std::string& password);

  // Processes events for `ms` milliseconds (timers fire, modal boxes would open).
  static void wait_ms(int ms);

  test_support::TempDir dir_;
  test_support::ScopedLocations where_{dir_.path()};
  std::filesystem::path password_file_;
  std::shared_ptr<app::ScriptedPrompter> prompter_ = std::make_shared<app::ScriptedPrompter>();
  std::vector<std::string> opened_;
  int quits_ = 0;
  std::unique_ptr<gui::App> window_;
};

// Hands `event` to the window as the monitor's worker does, through the
// monitor's sink and the window thread's queue, and lets it arrive.
void post_event(gui::App& app, app::MonitorEvent event);
// The texts of the open alert box and of those that follow it, oldest first,
// each dismissed with its button.
std::vector<std::string> dismiss_alert_boxes(gui::App& app);

}  // namespace gui_test
