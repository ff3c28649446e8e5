#pragma once
// Handing over to the apply script: the script that swaps the executable and
// the runtime folder once this process has let go of them, its command, and
// the two seams tests replace (starting a process, ending this one).
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update_download.hpp"
#include "app/update_layout.hpp"

namespace app {

class Monitor;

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

// The request that runs the written script with its five paths, in the
// program folder, with this environment minus the private variables.
LaunchRequest _apply_launch_request(const UpdatePaths& paths,
                                    const std::vector<std::string>& environment);

// cmd /c ""script" "a1" … "a5"" with every % in the paths made literal.
std::string _windows_command_line(const UpdatePaths& paths);

// This process's environment as "NAME=value" lines.
std::vector<std::string> _current_environment();

}  // namespace detail

// After the user confirmed the "업데이트 준비 완료" box, on the window thread:
// starts the script and, kEndDelay later, stops monitoring (waiting for the
// worker, so no positions write is cut short) and ends the process with 0.
// False (and nothing ended) when the script could not be started.
bool hand_over_to_apply_script(const UpdatePaths& paths, Monitor* monitor,
                               const ProcessLauncher& launch = system_process_launcher(),
                               const ProcessEnd& end = system_process_end());

}  // namespace app
