// moru: the window program.
#include <QApplication>
#include <QTimer>

#include "app/password.hpp"
#include "base/console.hpp"
#include "base/platform.hpp"
#include "gui/app_window.hpp"
#include "gui/look.hpp"
#include "gui/update_flow.hpp"

int main(int argc, char** argv) {
  base::use_utf8_console();
  gui::use_packaged_plugins();
  QApplication application(argc, argv);
  gui::apply_look(application);
  gui::AppOptions options;
  options.password_file = app::prepare_password_folder();  // before any window exists
  auto* window = new gui::App(std::move(options));  // never destroyed: end_process ends the run
  window->show();
  // For the start-up benchmark: end as soon as the first screen has been shown.
  if (base::platform::env_utf8("MORU_QUIT_WHEN_SHOWN"))
    QTimer::singleShot(0, window, [] { gui::end_process(0); });
  gui::end_process(application.exec());
}
