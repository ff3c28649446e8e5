#pragma once
// The window's part of the self-update: the question after login, the
// progress window, the final box and the hand-over to the apply script. The
// manifest check and the download run on background threads of the core
// (update/update_*); each hands its result to the window thread, and a result
// that arrives after the window is gone is dropped.
#include <functional>
#include <string_view>

#include "update/update_apply.hpp"
#include "update/update_layout.hpp"

namespace gui {

class App;

inline constexpr std::string_view kUpdateStartFailedText =
    "업데이트를 적용할 프로그램을 실행하지 못했습니다.\n\n홈페이지에서 직접 다운로드해주세요.";

// What the update reaches for outside the window; the program uses the
// defaults, tests replace them so no test starts a script or ends itself.
struct UpdateSeams {
  std::function<bool()> packaged = update::is_packaged_build;
  std::function<update::UpdatePaths()> paths = [] { return update::update_paths(); };
  update::ProcessLauncher launch = update::system_process_launcher();
  // Must not return in the program; the default waits for a file write in
  // flight first (end_process).
  update::ProcessEnd end;
};

// Window thread, after login: starts the manifest check in the background.
void start_update_check(App& app, UpdateSeams seams);

// In a packaged build, Qt looks for its plugins in _internal/plugins beside
// the executable first. Call before the QApplication is made.
void use_packaged_plugins();

}  // namespace gui
