#include "update/update_apply.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "app/monitor.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace update {
namespace {

constexpr std::string_view kFailedTitle = "업데이트 실패";
constexpr std::string_view kReadyTitle = "업데이트 준비 완료";
// Stands for "%" in the command line given to cmd: cmd expands it once and
// never expands what it put in, so no path can name a variable.
constexpr std::string_view kPercentVariable = "_MORU_PCT_";

// Lines of the Windows script; joined with CRLF. The script's own
// %-expressions are its arguments and variables, never a path's text.
constexpr std::string_view kBatLines[] = {
    "@echo off",
    "setlocal",
    "set \"_MORU_PCT_=\"",
    "set \"OLD_EXE=%~1\"",
    "set \"NEW_EXE=%~2\"",
    "set \"OLD_INTERNAL=%~3\"",
    "set \"NEW_INTERNAL=%~4\"",
    "set \"EXTRACTED=%~5\"",
    "set \"EXE_BAK=%~1.bak\"",
    "set \"INTERNAL_BAK=%~3_bak\"",
    "set \"STATE=%~dp1_update_swap.state\"",
    "set /a ATTEMPTS=0",
    "set /a ATTEMPTS2=0",
    "call :mark backup",
    "if errorlevel 1 goto fail_early",
    "if exist \"%INTERNAL_BAK%\\\" rmdir /s /q \"%INTERNAL_BAK%\" >nul 2>&1",
    "if exist \"%INTERNAL_BAK%\" goto fail_early",
    "",
    ":retry",
    "call :remove_exe_bak",
    "call :exe_bak_attributes",
    "if not defined BAK_ATTR copy /y /b \"%OLD_EXE%\" \"%EXE_BAK%\" >nul 2>&1",
    "call :exe_bak_attributes",
    "if defined BAK_ATTR if not \"%BAK_ATTR:~0,1%\"==\"d\" goto swap_internal",
    "set /a ATTEMPTS+=1",
    "if %ATTEMPTS% geq 30 goto fail_early",
    "ping -n 2 127.0.0.1 >nul 2>&1",
    "goto retry",
    "",
    ":swap_internal",
    "if not exist \"%NEW_EXE%\" goto rollback",
    "call :mark swap",
    "if errorlevel 1 goto rollback",
    "",
    ":retry_rename_internal",
    "if not exist \"%INTERNAL_BAK%\\\" move /y \"%OLD_INTERNAL%\" \"%INTERNAL_BAK%\" >nul 2>&1",
    "if exist \"%INTERNAL_BAK%\\\" if not exist \"%OLD_INTERNAL%\\\" goto move_internal",
    "set /a ATTEMPTS2+=1",
    "if %ATTEMPTS2% geq 30 goto rollback",
    "ping -n 2 127.0.0.1 >nul 2>&1",
    "goto retry_rename_internal",
    "",
    ":move_internal",
    "move /y \"%NEW_INTERNAL%\" \"%OLD_INTERNAL%\" >nul 2>&1",
    "if exist \"%OLD_INTERNAL%\\moru_runtime.json\" goto swap_exe",
    "if exist \"%OLD_INTERNAL%\\\" rmdir /s /q \"%OLD_INTERNAL%\" >nul 2>&1",
    "set /a ATTEMPTS2+=1",
    "if %ATTEMPTS2% geq 30 goto rollback",
    "ping -n 2 127.0.0.1 >nul 2>&1",
    "move /y \"%INTERNAL_BAK%\" \"%OLD_INTERNAL%\" >nul 2>&1",
    "goto retry_rename_internal",
    "",
    ":swap_exe",
    "move /y \"%NEW_EXE%\" \"%OLD_EXE%\" >nul 2>&1",
    "if exist \"%OLD_EXE%\" if not exist \"%NEW_EXE%\" goto swap_ok",
    "goto rollback",
    "",
    ":swap_ok",
    "call :mark swapped",
    "call :remove_exe_bak",
    "rmdir /s /q \"%INTERNAL_BAK%\" >nul 2>&1",
    "call :cleanup",
    "start \"\" \"%OLD_EXE%\" >nul 2>&1",
    "goto end",
    "",
    ":rollback",
    "call :mark rollback",
    "if exist \"%INTERNAL_BAK%\\\" if exist \"%OLD_INTERNAL%\\\" rmdir /s /q \"%OLD_INTERNAL%\" "
    ">nul 2>&1",
    "if exist \"%INTERNAL_BAK%\\\" move /y \"%INTERNAL_BAK%\" \"%OLD_INTERNAL%\" >nul 2>&1",
    "if not exist \"%OLD_EXE%\" move /y \"%EXE_BAK%\" \"%OLD_EXE%\" >nul 2>&1",
    "call :remove_exe_bak",
    "call :cleanup",
    "start \"\" \"%OLD_EXE%\" >nul 2>&1",
    "goto end",
    "",
    ":fail_early",
    "call :remove_exe_bak",
    "call :cleanup",
    "goto end",
    "",
    ":mark",
    ">\"%STATE%.tmp\" echo %~1",
    "move /y \"%STATE%.tmp\" \"%STATE%\" >nul 2>&1",
    "if exist \"%STATE%.tmp\" exit /b 1",
    "if not exist \"%STATE%\" exit /b 1",
    "exit /b 0",
    "",
    ":exe_bak_attributes",
    "set \"BAK_ATTR=\"",
    "for %%F in (\"%EXE_BAK%\") do set \"BAK_ATTR=%%~aF\"",
    "exit /b 0",
    "",
    ":remove_exe_bak",
    "call :exe_bak_attributes",
    "if defined BAK_ATTR if not \"%BAK_ATTR:~0,1%\"==\"d\" del /f /q \"%EXE_BAK%\" >nul 2>&1",
    "exit /b 0",
    "",
    ":cleanup",
    "rmdir /s /q \"%EXTRACTED%\" >nul 2>&1",
    "del /f /q \"%STATE%.tmp\" \"%STATE%\" >nul 2>&1",
    "exit /b 0",
    "",
    ":end",
    "(goto) 2>nul & del /f /q \"%~f0\" >nul 2>&1",
};

constexpr std::string_view kShTemplate = R"(#!/bin/sh
# Applies a downloaded update once the old program has let go of its files.
# Arguments: old executable, new executable, old runtime folder, new runtime
# folder, extraction folder. Same steps, labels and state file as the Windows
# script. Each step's name goes into the state file before the step, so a
# program started after a kill can finish the swap or undo it. The runtime
# folder goes first; the executable is replaced last, in one rename, and
# until then the old one stays where it is.
old_exe=$1
new_exe=$2
old_internal=$3
new_internal=$4
extracted=$5
exe_bak=$old_exe.bak
internal_bak=${{old_internal}}_bak
state=$(dirname -- "$old_exe")/{state}
attempts=0
attempts2=0

pause() {{ sleep {pause}; }}

# The step and this script's process id, in one rename.
mark() {{
  printf '%s\n%s\n' "$1" "$$" >"$state.tmp" 2>/dev/null &&
    mv -f -- "$state.tmp" "$state" >/dev/null 2>&1
}}

# Done when the target exists and the source does not; a folder standing at
# the target is never moved into.
rename_to() {{
  if [ -d "$2" ]; then return 1; fi
  mv -f -- "$1" "$2" >/dev/null 2>&1
  [ -e "$2" ] && [ ! -e "$1" ]
}}

start_program() {{
  "$old_exe" </dev/null >/dev/null 2>&1 &
}}

# The state goes after the working files, so a kill before it leaves their
# removal to the next start; then the script itself.
cleanup() {{
  rm -rf -- "$extracted" >/dev/null 2>&1
  rm -f -- "$state.tmp" "$state" >/dev/null 2>&1
  rm -f -- "$0" >/dev/null 2>&1
}}

retry() {{
  if ! mark backup; then fail_early; fi
  # A runtime backup from an earlier update; from here on one is this run's.
  rm -rf -- "$internal_bak" >/dev/null 2>&1
  if [ -e "$internal_bak" ]; then fail_early; fi
  while :; do
    if [ ! -d "$exe_bak" ] &&
      {{ ln -f -- "$old_exe" "$exe_bak" || cp -f -- "$old_exe" "$exe_bak"; }} >/dev/null 2>&1; then
      swap_internal
    fi
    attempts=$((attempts + 1))
    if [ "$attempts" -ge {attempts} ]; then fail_early; fi
    pause
  done
}}

# The new executable must be there before anything moves: from here on, its
# absence from the extraction folder says that it replaced the old one.
swap_internal() {{
  if [ ! -f "$new_exe" ]; then rollback; fi
  if ! mark swap; then rollback; fi
  retry_rename_internal
}}

retry_rename_internal() {{
  while :; do
    if rename_to "$old_internal" "$internal_bak"; then move_internal; fi
    attempts2=$((attempts2 + 1))
    if [ "$attempts2" -ge {attempts} ]; then rollback; fi
    pause
  done
}}

move_internal() {{
  rename_to "$new_internal" "$old_internal"
  if [ -f "$old_internal/{marker}" ]; then swap_exe; fi
  rm -rf -- "$old_internal" >/dev/null 2>&1
  attempts2=$((attempts2 + 1))
  if [ "$attempts2" -ge {attempts} ]; then rollback; fi
  pause
  rename_to "$internal_bak" "$old_internal"
  retry_rename_internal
}}

# Straight after the runtime folder, with no record in between: the moments
# when the folder holds no whole version are as short as two renames.
swap_exe() {{
  if rename_to "$new_exe" "$old_exe"; then swap_ok; fi
  rollback
}}

swap_ok() {{
  mark swapped
  rm -f -- "$exe_bak" >/dev/null 2>&1
  rm -rf -- "$internal_bak" >/dev/null 2>&1
  cleanup
  start_program
  exit 0
}}

rollback() {{
  mark rollback
  if [ -d "$internal_bak" ]; then
    rm -rf -- "$old_internal" >/dev/null 2>&1
    rename_to "$internal_bak" "$old_internal"
  fi
  if [ ! -e "$old_exe" ]; then rename_to "$exe_bak" "$old_exe"; fi
  if [ ! -d "$exe_bak" ]; then rm -f -- "$exe_bak" >/dev/null 2>&1; fi
  cleanup
  start_program
  exit 0
}}

# Nothing was changed and nothing is started.
fail_early() {{
  if [ ! -d "$exe_bak" ]; then rm -f -- "$exe_bak" >/dev/null 2>&1; fi
  cleanup
  exit 0
}}

retry
)";

std::string quoted_for_cmd(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char ch : base::path_utf8(path)) {
    if (ch == '%')
      out += fmt::format("%{}%", kPercentVariable);
    else
      out += ch;
  }
  return out + "\"";
}

std::vector<std::string> script_arguments(const UpdatePaths& paths) {
  return {base::path_utf8(paths.executable), base::path_utf8(paths.new_executable()),
          base::path_utf8(paths.runtime), base::path_utf8(paths.new_runtime()),
          base::path_utf8(paths.extracted)};
}

}  // namespace

namespace detail {

static_assert(kRuntimeMainMarker == "moru_runtime.json", "the Windows script names the marker");
static_assert(kSwapStateFileName == "_update_swap.state", "the Windows script names the state");

std::string _apply_script_bat() {
  std::string out;
  for (auto line : kBatLines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

std::string _apply_script_sh(int pause_seconds) {
  return fmt::format(kShTemplate, fmt::arg("pause", pause_seconds),
                     fmt::arg("attempts", kApplyAttempts), fmt::arg("marker", kRuntimeMainMarker),
                     fmt::arg("state", kSwapStateFileName));
}

UpdateBox _on_download_done(const UpdatePaths& paths, const DownloadOutcome& outcome,
                            std::string_view latest_version,
                            [[maybe_unused]] int pause_seconds) {  // the POSIX script's
  auto failed = [&](std::string_view err) {
    _cleanup_download_artifacts(paths);
    return UpdateBox{std::string(kFailedTitle),
                     fmt::format("새 버전을 내려받지 못했습니다.\n({})\n\n홈페이지에서 직접 "
                                 "다운로드해주세요.",
                                 err),
                     true};
  };
  switch (outcome.kind) {
    case DownloadOutcome::Kind::Failed:
      return failed(outcome.err);
    case DownloadOutcome::Kind::Incomplete:
      _cleanup_download_artifacts(paths);
      return {std::string(kFailedTitle), outcome.err, true};
    case DownloadOutcome::Kind::Ready:
      break;
  }
  try {
#ifdef _WIN32
    base::write_file_atomically(paths.script, _apply_script_bat());
#else
    base::write_file_atomically(paths.script, _apply_script_sh(pause_seconds));
#endif
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  return {std::string(kReadyTitle),
          fmt::format("새 버전({}) 다운로드를 완료했습니다.\n확인을 누르면 프로그램이 종료되고, "
                      "잠시 후 새 버전이 자동으로 다시 실행됩니다.",
                      latest_version),
          false};
}

std::string _windows_command_line(const UpdatePaths& paths) {
  std::string out = "cmd /c \"" + quoted_for_cmd(paths.script);
  for (const auto& a : script_arguments(paths)) out += " " + quoted_for_cmd(base::utf8_path(a));
  return out + "\"";
}

LaunchRequest _apply_launch_request(const UpdatePaths& paths,
                                    const std::vector<std::string>& environment) {
  LaunchRequest r;
  r.working_dir = paths.program_dir;
  for (const auto& line : environment)
    if (!std::string_view(line).starts_with(kPrivateEnvironmentPrefix))
      r.environment.push_back(line);
#ifdef _WIN32
  r.program = base::utf8_path(
      base::platform::env_utf8("ComSpec").value_or("C:\\Windows\\System32\\cmd.exe"));
  r.command_line = _windows_command_line(paths);
  r.environment.push_back(fmt::format("{}=%", kPercentVariable));
#else
  r.program = "/bin/sh";
  r.arguments.push_back(base::path_utf8(paths.script));
  for (auto& a : script_arguments(paths)) r.arguments.push_back(std::move(a));
#endif
  return r;
}

std::vector<std::string> _current_environment() {
  std::vector<std::string> out;
#ifdef _WIN32
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
      const int n = WideCharToMultiByte(CP_UTF8, 0, p, -1, nullptr, 0, nullptr, nullptr);
      std::string line(n > 0 ? n - 1 : 0, '\0');
      if (n > 1) WideCharToMultiByte(CP_UTF8, 0, p, -1, line.data(), n, nullptr, nullptr);
      if (!line.empty() && line.front() != '=') out.push_back(std::move(line));
    }
    FreeEnvironmentStringsW(block);
  }
#else
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
#endif
  return out;
}

}  // namespace detail

namespace {

namespace fs = std::filesystem;

struct SwapRecord {
  std::string step;
  std::optional<std::uint64_t> script_process;
};

// The record of an apply script, or its temporary copy when the script was
// stopped before its first record was in place; absent when neither exists.
std::optional<SwapRecord> read_swap_record(const UpdatePaths& paths) {
  fs::path tmp = paths.state;
  tmp += ".tmp";
  std::error_code ec;
  const bool have_state = fs::exists(paths.state, ec);
  if (!have_state && !fs::exists(tmp, ec)) return std::nullopt;
  SwapRecord record;
  // A temporary copy alone: the first step had not begun.
  if (!have_state) {
    record.step = kSwapBackup;
    return record;
  }
  const std::string text = base::read_file_bytes(paths.state, 4096).value_or("");
  std::istringstream lines(text);
  std::string pid;
  std::getline(lines, record.step);
  std::getline(lines, pid);
  record.step = base::trim(record.step);
  pid = base::trim(pid);
  std::uint64_t id = 0;
  const auto [end, err] = std::from_chars(pid.data(), pid.data() + pid.size(), id);
  if (err == std::errc() && end == pid.data() + pid.size() && id > 0) record.script_process = id;
  return record;
}

bool has_runtime_marker(const fs::path& runtime) {
  std::error_code ec;
  return fs::is_regular_file(runtime / kRuntimeMainMarker, ec);
}

// Renames `from` to `to` when `from` is there; false when it stays.
bool rename_if_there(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return true;
  fs::rename(from, to, ec);
  return !ec;
}

void remove_file_only(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) fs::remove(path, ec);
}

// A runtime folder that a rollback took out of the way, until it is removed.
constexpr std::string_view kDiscardedRuntimeSuffix = "_discarded";

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

// Removes the working files and then the record, last.
void remove_swap_leftovers(const UpdatePaths& paths) {
  std::error_code ec;
  fs::remove_all(with_suffix(paths.runtime, kDiscardedRuntimeSuffix), ec);
  fs::remove_all(paths.extracted, ec);
  fs::remove(paths.archive, ec);
  remove_file_only(paths.script);
  fs::path tmp = paths.state;
  tmp += ".tmp";
  fs::remove(tmp, ec);
  fs::remove(paths.state, ec);
}

}  // namespace

std::optional<std::string> recover_interrupted_update(const UpdatePaths& paths) {
  const auto record = read_swap_record(paths);
  if (!record) return std::nullopt;
  if (record->script_process && base::platform::process_running(*record->script_process))
    return std::nullopt;  // the script is still at work; it restarts the program itself
  const fs::path exe_bak = with_suffix(paths.executable, ".bak");
  const fs::path runtime_bak = with_suffix(paths.runtime, "_bak");
  const fs::path discarded = with_suffix(paths.runtime, kDiscardedRuntimeSuffix);
  std::error_code ec;

  if (record->step == kSwapBackup) {
    // The install was not touched; a runtime backup now is an earlier one's.
    remove_file_only(exe_bak);
    if (has_runtime_marker(paths.runtime)) fs::remove_all(runtime_bak, ec);
    remove_swap_leftovers(paths);
    return std::string(kSwapRolledBackText);
  }

  // The new executable is in place once it has left the extraction folder.
  const bool forward = record->step == kSwapDone ||
                       (record->step == kSwapRuntime && !fs::exists(paths.new_executable(), ec) &&
                        fs::exists(paths.executable, ec));
  try {
    // The decision first, so a start that is itself cut short keeps to it.
    base::write_file_atomically(paths.state,
                                std::string(forward ? kSwapDone : kSwapRollback) + "\n");
  } catch (const std::exception&) {
    return std::string(kSwapRepairFailedText);
  }
  if (forward) {
    remove_file_only(exe_bak);
    fs::remove_all(runtime_bak, ec);
    remove_swap_leftovers(paths);
    return std::string(kSwapFinishedText);
  }
  // From the "swap" step on, a runtime backup folder is the old runtime. What
  // stands in its place is renamed away before it is removed: a folder that
  // cannot go (Windows, while its libraries are loaded) stays whole.
  if (fs::is_directory(runtime_bak, ec)) {
    fs::remove_all(discarded, ec);
    if (!rename_if_there(paths.runtime, discarded) || !rename_if_there(runtime_bak, paths.runtime))
      return std::string(kSwapRepairFailedText);
  }
  if (!fs::exists(paths.executable, ec) && !rename_if_there(exe_bak, paths.executable))
    return std::string(kSwapRepairFailedText);
  remove_file_only(exe_bak);
  remove_swap_leftovers(paths);
  return std::string(kSwapRolledBackText);
}

std::optional<std::string> repair_interrupted_update_at_start(char** argv) {
  if (auto carried = base::platform::env_utf8(kSwapNoticeVariable)) {
#ifdef _WIN32
    _putenv_s(kSwapNoticeVariable, "");
#else
    ::unsetenv(kSwapNoticeVariable);
#endif
    return carried;
  }
  const auto exe = base::platform::executable_path();
  auto notice = recover_interrupted_update(update_paths_for(exe));
#ifndef _WIN32
  if (notice && *notice != kSwapRepairFailedText && argv && argv[0]) {
    ::setenv(kSwapNoticeVariable, notice->c_str(), 1);
    ::execv(exe.c_str(), argv);
    ::unsetenv(kSwapNoticeVariable);  // not restarted: this process shows it
  }
#else
  (void)argv;
#endif
  return notice;
}

#ifdef _WIN32
namespace {
std::wstring wide(std::string_view text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}
}  // namespace

ProcessLauncher system_process_launcher() {
  return [](const LaunchRequest& r) {
    std::wstring command = wide(r.command_line);
    std::wstring block;
    for (const auto& line : r.environment) {
      block += wide(line);
      block.push_back(L'\0');
    }
    block.push_back(L'\0');
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(r.program.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(),
                        r.working_dir.c_str(), &si, &pi))
      throw std::runtime_error("업데이트 스크립트를 실행할 수 없습니다");
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  };
}
#else
ProcessLauncher system_process_launcher() {
  return [](const LaunchRequest& r) {
    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a forked copy of a threaded process.
    const std::string program = r.program.string();
    const std::string dir = r.working_dir.string();
    std::vector<std::string> args{program};
    for (const auto& a : r.arguments) args.push_back(a);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = r.environment;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
      throw std::runtime_error("업데이트 스크립트를 실행할 수 없습니다");
    const pid_t child = ::fork();
    if (child < 0) {
      ::close(report[0]);
      ::close(report[1]);
      throw std::runtime_error("업데이트 스크립트를 실행할 수 없습니다");
    }
    if (child == 0) {
      // A grandchild in its own session outlives this process and is nobody's zombie.
      ::setsid();
      if (::fork() != 0) ::_exit(0);
      int err = 0;
      if (::chdir(dir.c_str()) == 0) ::execve(program.c_str(), argv.data(), envp.data());
      err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    int err = 0;
    const auto n = ::read(report[0], &err, sizeof err);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err))
      throw std::runtime_error(
          fmt::format("업데이트 스크립트를 실행할 수 없습니다 ({})", std::strerror(err)));
  };
}
#endif

ProcessEnd system_process_end() {
  return [](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  };
}

bool hand_over_to_apply_script(const UpdatePaths& paths, app::Monitor* monitor,
                               const ProcessLauncher& launch, const ProcessEnd& end) {
  try {
    launch(detail::_apply_launch_request(paths, detail::_current_environment()));
  } catch (const std::exception&) {
    return false;
  }
  std::this_thread::sleep_for(kEndDelay);
  if (monitor) {
    monitor->stop();
    monitor->wait();
  }
  end(0);
  return true;
}

}  // namespace update
