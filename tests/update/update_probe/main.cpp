// A stand-in for a packaged program of version MORU_PROBE_VERSION, for the
// end-to-end update test. Each start appends "started {version}" to the file
// "report" beside it; the first start of all runs the window-free update from
// check to hand-over, with the real launcher and the real process end.
// MORU_PROBE_BREAK_SWAP removes the new executable after the script is
// written, so the swap must roll back. Like the window program, it first
// takes the folder's lock ("probe.lock") and repairs a swap that was cut short
// (starting afresh after it), noting the line it would show; when another run
// holds the lock it notes "already running" and ends. Built with a runtime
// library (MORU_PROBE_RUNTIME), it also notes the folder that library was
// loaded from.
#include <cstdlib>
#ifdef MORU_PROBE_RUNTIME
#include <dlfcn.h>
#endif
#include <fstream>

#include "base/json_file.hpp"
#include "base/platform.hpp"
#include "update/update_apply.hpp"
#include "update/update_check.hpp"
#include "update/update_download.hpp"

#ifdef MORU_PROBE_RUNTIME
extern "C" const char* MORU_PROBE_RUNTIME();

std::string runtime_folder() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&MORU_PROBE_RUNTIME), &info) || !info.dli_fname) return "?";
  return std::filesystem::path(info.dli_fname).parent_path().filename().string();
}
#endif

int main(int, char** argv) {
  const bool restarted = std::getenv(update::kSwapNoticeVariable) != nullptr;
  const auto exe = base::platform::executable_path();
  const auto start = update::start_of_run(argv, exe.parent_path() / "probe.lock");
  const auto report = exe.parent_path() / "report";
  const bool first = !std::filesystem::exists(report);
  auto note = [&](const std::string& line) {
    std::ofstream(report, std::ios::app) << line << "\n";
  };
  if (start.other_run) {
    note("already running");
    return 0;
  }
  if (start.notice) note(std::string(restarted ? "restarted, " : "") + "notice " + *start.notice);
#ifdef MORU_PROBE_RUNTIME
  note("started " MORU_PROBE_VERSION " from " + runtime_folder());
#else
  note("started " MORU_PROBE_VERSION);
#endif
  if (!first) return 0;
  const auto offer = update::detail::_check_for_update(MORU_PROBE_VERSION);
  if (!offer) return 0;
  const auto paths = update::update_paths_for(exe);
  const auto outcome = update::detail::_download_release(paths, *offer);
  const auto box = update::detail::_on_download_done(paths, outcome, offer->latest_version, 0);
  if (box.error) {
    note("failed " + box.text);
    return 1;
  }
  if (std::getenv("MORU_PROBE_BREAK_SWAP")) std::filesystem::remove(paths.new_executable());
  if (!update::hand_over_to_apply_script(paths, nullptr)) note("not started");
  return 1;
}
