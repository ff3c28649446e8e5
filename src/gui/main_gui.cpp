// moru: the window program.
#include <QApplication>

#include "app/password.hpp"
#include "base/console.hpp"
#include "gui/app_window.hpp"
#include "gui/look.hpp"

int main(int argc, char** argv) {
  base::use_utf8_console();
  QApplication application(argc, argv);
  gui::apply_look(application);
  gui::AppOptions options;
  options.password_file = app::prepare_password_folder();  // before any window exists
  auto* window = new gui::App(std::move(options));  // never destroyed: end_process ends the run
  window->show();
  gui::end_process(application.exec());
}
