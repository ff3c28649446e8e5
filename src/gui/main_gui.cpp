// moru: the window program.
#include <QApplication>
#include <QTimer>

#include <iostream>

#include "app/password.hpp"
#include "app/update_apply.hpp"
#include "base/console.hpp"
#include "base/platform.hpp"
#include "gui/app_window.hpp"
#include "gui/look.hpp"
#include "gui/update_flow.hpp"

int main(int argc, char** argv) {
  base::use_utf8_console();
  // Before Qt loads anything from the runtime folder that an update may have left half swapped.
  const auto swap_notice = app::repair_interrupted_update_at_start(argv);
  if (swap_notice) std::cerr << *swap_notice << '\n';
  gui::use_packaged_plugins();
  QApplication application(argc, argv);
  gui::apply_look(application);
  gui::AppOptions options;
  options.password_file = app::prepare_password_folder();  // before any window exists
  auto* window = new gui::App(std::move(options));  // never destroyed: end_process ends the run
  window->show();
  if (swap_notice)
    QTimer::singleShot(0, window, [window, text = *swap_notice] {
      window->prompter().show_information(app::kSwapNoticeTitle, text);
    });
  // For the start-up benchmark: end as soon as the first screen has been shown.
  if (base::platform::env_utf8("MORU_QUIT_WHEN_SHOWN"))
    QTimer::singleShot(0, window, [] { gui::end_process(0); });
  gui::end_process(application.exec());
}
