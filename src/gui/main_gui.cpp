// moru: the window program.
#include <QApplication>
#include <QTimer>
#include <iostream>
#include <memory>

#include "app/password.hpp"
#include "base/console.hpp"
#include "base/locations.hpp"
#include "base/platform.hpp"
#include "base/program_info.hpp"
#include "gui/app_window.hpp"
#include "gui/look.hpp"
#include "gui/qt_seams.hpp"
#include "gui/single_instance.hpp"
#include "gui/update_flow.hpp"
#include "replay/replay_run.hpp"
#include "update/update_apply.hpp"

namespace {

constexpr std::string_view kUsage =
    "사용법: moru [--help] [--version]\n"
    "  모루새초단타 창 프로그램입니다. 프로그램 폴더에서 실행하면 비밀번호 화면이 열립니다.\n"
    "  같은 프로그램 폴더에서는 한 번에 하나만 실행됩니다.\n"
    "  사용법은 창의 [도움말] 메뉴와 프로그램 폴더의 사용설명서.pdf에 있습니다.";

}  // namespace

int main(int argc, char** argv) {
  base::use_utf8_console();
  // The window's replay of a day, in a process of its own: no window, no lock.
  if (argc > 1 && std::string_view(argv[1]) == replay::kWorkerOption)
    return replay::run_replay_worker({argv + 2, argv + argc}, std::cout);
  // Before anything else: the answer needs no display and changes no file.
  if (const auto answered = base::answer_info_option({argv + 1, argv + argc}, "moru", MORU_VERSION,
                                                     kUsage, std::cout))
    return *answered;
  // Before Qt loads anything from the runtime folder that an update may have
  // left half swapped: the folder's lock, and the repair in the run that holds it.
  const auto program_dir = base::locations().program_dir;
  auto start = update::start_of_run(argv, program_dir / base::utf8_path(gui::kInstanceLockName));
  const auto swap_notice = start.notice;
  if (swap_notice) std::cerr << *swap_notice << '\n';
  gui::use_packaged_plugins();
  QApplication application(argc, argv);
  gui::apply_look(application);
  if (start.other_run) {
    gui::QtPrompter prompter(nullptr);
    gui::tell_already_running(program_dir, prompter);
    return 0;
  }
  // Without a lock (a folder that cannot hold the lock file, read-only media)
  // the program still runs, unguarded, as it did before the lock existed.
  std::unique_ptr<gui::SingleInstance> instance;
  if (start.lock) instance = gui::SingleInstance::adopt(program_dir, std::move(start.lock));
  gui::AppOptions options;
  options.password_file = app::prepare_password_folder();  // before any window exists
  auto* window = new gui::App(std::move(options));  // never destroyed: end_process ends the run
  if (instance) instance->set_window(window);
  window->show();
  if (swap_notice)
    QTimer::singleShot(0, window, [window, text = *swap_notice] {
      window->prompter().show_information(update::kSwapNoticeTitle, text);
    });
  // For the start-up benchmark: end as soon as the first screen has been shown.
  if (base::platform::env_utf8("MORU_QUIT_WHEN_SHOWN"))
    QTimer::singleShot(0, window, [] { gui::end_process(0); });
  gui::end_process(application.exec());
}
