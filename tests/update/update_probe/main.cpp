// A stand-in for a packaged program of version MORU_PROBE_VERSION, for the
// end-to-end update test. Each start appends "started {version}" to the file
// "report" beside it; the first start of all runs the window-free update from
// check to hand-over, with the real launcher and the real process end.
// MORU_PROBE_BREAK_SWAP removes the new executable after the script is
// written, so the swap must roll back. Like the window program, it first
// repairs a swap that was cut short (starting afresh after it) and notes the
// line it would show.
#include <cstdlib>
#include <fstream>

#include "base/json_file.hpp"
#include "base/platform.hpp"
#include "update/update_apply.hpp"
#include "update/update_check.hpp"
#include "update/update_download.hpp"

int main(int, char** argv) {
  const bool restarted = std::getenv(update::kSwapNoticeVariable) != nullptr;
  const auto notice = update::repair_interrupted_update_at_start(argv);
  const auto exe = base::platform::executable_path();
  const auto report = exe.parent_path() / "report";
  const bool first = !std::filesystem::exists(report);
  auto note = [&](const std::string& line) {
    std::ofstream(report, std::ios::app | std::ios::binary) << line << "\n";
  };
  if (notice) note(std::string(restarted ? "restarted, " : "") + "notice " + *notice);
  note("started " MORU_PROBE_VERSION);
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
