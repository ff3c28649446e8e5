#pragma once
// Handing over to the apply script: the script that swaps the executable and
// the runtime folder once this process has let go of them, its command, and
// the two seams tests replace (starting a process, ending this one).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.hpp"
#include "update/update_download.hpp"
#include "update/update_layout.hpp"

namespace app {
class Monitor;
}

namespace update {

// One box the window shows at the end of a download.
struct UpdateBox {
  std::string title;
  std::string text;
  bool error = false;
};

// What the window must start: `program` with `arguments`, or on Windows the
// whole `command_line` (cmd /c "…"), with no console window.
struct LaunchRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // UTF-8, after the program
  std::string command_line;            // Windows: the command line as cmd sees it
  std::filesystem::path working_dir;
  std::vector<std::string> environment;  // "NAME=value"
  // Windows: called with the started process's id while it is still
  // suspended, before it runs a line (the POSIX script records its own id).
  std::function<void(std::uint64_t)> on_started;
};

// Starts the process detached from this one; throws std::runtime_error when it cannot.
using ProcessLauncher = std::function<void(const LaunchRequest&)>;
// Ends this process with the exit code; does not return in the real one.
using ProcessEnd = std::function<void(int)>;

ProcessLauncher system_process_launcher();
ProcessEnd system_process_end();

// Variables the launcher of a packaged build keeps for its own bookkeeping;
// the restarted program must not inherit them.
inline constexpr std::string_view kPrivateEnvironmentPrefix = "_MORU_";

inline constexpr int kApplyAttempts = 30;
inline constexpr std::chrono::milliseconds kEndDelay{200};

// The steps an apply script records in the state file (paths.state) before it
// takes them: its first line is the step, its second the script's process id
// (empty when unknown), its third the name of the staged runtime folder
// (staged_runtime_name). Each record replaces the last in one rename.
//   backup   copying the old executable aside; the install is untouched
//   swap     the new executable is in the extraction folder; the new runtime
//            folder moves to its staged name, then the new executable over
//            the old one in one rename: once it has left the extraction
//            folder the new version is in (it finds its runtime at the
//            staged name), and the old runtime folder goes aside (to the
//            runtime backup folder) for the staged one
//   swapped  the new version is whole; only backups and working files remain
//   rollback the old version is being put back
inline constexpr std::string_view kSwapBackup = "backup";
inline constexpr std::string_view kSwapRuntime = "swap";
inline constexpr std::string_view kSwapDone = "swapped";
inline constexpr std::string_view kSwapRollback = "rollback";

// What a start that found an unfinished swap tells the user, once.
inline constexpr std::string_view kSwapNoticeTitle = "업데이트";
inline constexpr std::string_view kSwapFinishedText =
    "지난 업데이트가 중간에 끊겨 있어 새 버전으로 마무리했습니다.";
inline constexpr std::string_view kSwapRolledBackText =
    "지난 업데이트가 중간에 끊겨 이전 버전으로 되돌렸습니다.";
inline constexpr std::string_view kSwapRepairFailedText =
    "지난 업데이트가 중간에 끊긴 프로그램 폴더를 바로잡지 못했습니다. 프로그램을 다시 "
    "시작해주세요.";

namespace detail {

// The Windows script, ASCII with CRLF line ends.
std::string _apply_script_bat();
// Its POSIX sh counterpart, same steps and labels; `pause_seconds` per pause.
std::string _apply_script_sh(int pause_seconds = 1);

// The box for a finished download, on the window thread: failures remove the
// working files; a ready release gets the apply script written next to the
// program (replacing an older one). A script that cannot be written turns the
// outcome into a failure box.
UpdateBox _on_download_done(const UpdatePaths& paths, const DownloadOutcome& outcome,
                            std::string_view latest_version, int pause_seconds = 1);

// The swap's arguments: the five paths and the staged runtime folder of the
// unpacked release.
std::vector<std::string> _swap_arguments(const UpdatePaths& paths);
// The Windows script's repair mode: the six paths (the staged folder by its
// recorded name), "repair", the process to wait for and the recorded step.
std::vector<std::string> _repair_arguments(const UpdatePaths& paths, std::string_view staged_name,
                                           std::string_view step, std::uint64_t wait_for);

// The request that runs the written script with `arguments` (the swap's by
// default), in the program folder, with this environment minus the private
// variables.
LaunchRequest _apply_launch_request(
    const UpdatePaths& paths, const std::vector<std::string>& environment,
    std::optional<std::vector<std::string>> arguments = std::nullopt);

// cmd /c ""script" "a1" … "aN"" with every % in the arguments made literal.
std::string _windows_command_line(const UpdatePaths& paths,
                                  const std::vector<std::string>& arguments);

// This process's environment as "NAME=value" lines.
std::vector<std::string> _current_environment();

}  // namespace detail

// At the start of the program, before anything is loaded from the runtime
// folder: when an apply script was stopped half-way (killed, power cut) and
// is no longer running, finishes its swap once the new executable is in
// place and rolls it back otherwise, then removes its working files and the
// state; data files are never touched. Gives the line to show the user (one
// of the three texts above), nothing when there was nothing to do. A repair
// that fails keeps the state, so the next start tries again.
std::optional<std::string> recover_interrupted_update(const UpdatePaths& paths);

// The notice of a repair as it rides to a fresh start of the program (the
// Windows script sets it too), and back to its text; nothing for another code.
inline constexpr const char* kSwapNoticeVariable = "_MORU_SWAP_NOTICE";
inline constexpr std::string_view kSwapNoticeFinished = "finished";
inline constexpr std::string_view kSwapNoticeRolledBack = "rolled_back";
std::optional<std::string> swap_notice_text(std::string_view code);

// Set by the apply scripts for the program they start: the program it
// replaced may still be ending, so the start waits up to kAfterSwapLockWait
// for the folder's lock instead of reporting another run at once.
inline constexpr const char* kAfterSwapVariable = "_MORU_AFTER_SWAP";
inline constexpr std::chrono::seconds kAfterSwapLockWait{20};

struct StartOfRun {
  // The program folder's lock, held for the whole run; null when another run
  // holds it or the folder cannot hold a lock file.
  std::unique_ptr<base::platform::FileLock> lock;
  bool other_run = false;             // another run holds the lock
  std::optional<std::string> notice;  // the repair's line, to show once
};

// What a program's main calls first, with its own argv and its lock file in
// the program folder, before anything is loaded from the runtime folder.
// Takes the lock without waiting; only the run that holds it (or a run on a
// folder that cannot hold one) repairs a swap that was cut short, so a second
// start never repairs under a running program. After a repair, on POSIX, the
// program starts afresh in the same process (execv), so nothing it loaded
// before stays in use; the lock is let go just before and taken again. On
// Windows a process cannot rename the runtime folder it has loaded: the
// program starts the apply script in its repair mode and ends; the script
// waits for it to end, finishes or rolls back the swap and starts the program
// again. The notice rides along in kSwapNoticeVariable.
StartOfRun start_of_run(char** argv, const std::filesystem::path& lock_path);

// After the user confirmed the "업데이트 준비 완료" box, on the window thread:
// starts the script and, kEndDelay later, stops monitoring (waiting for the
// worker, so no positions write is cut short) and ends the process with 0.
// False (and nothing ended) when the script could not be started.
bool hand_over_to_apply_script(const UpdatePaths& paths, app::Monitor* monitor,
                               const ProcessLauncher& launch = system_process_launcher(),
                               const ProcessEnd& end = system_process_end());

}  // namespace update
