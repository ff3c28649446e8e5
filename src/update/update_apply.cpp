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
    "set \"STAGED=%~6\"",
    "set \"STAGED_NAME=%~nx6\"",
    "set \"EXE_BAK=%~1.bak\"",
    "set \"INTERNAL_BAK=%~3_bak\"",
    "set \"STATE=%~dp1_update_swap.state\"",
    "set \"PID_FILE=%~dp1_update_apply.pid\"",
    "set \"SCRIPT_PID=\"",
    "if exist \"%PID_FILE%\" for /f \"usebackq delims=\" %%P in (\"%PID_FILE%\") do set /a "
    "\"SCRIPT_PID=%%P\" >nul 2>&1",
    "set \"REPAIRING=\"",
    "set /a ATTEMPTS=0",
    "set /a ATTEMPTS2=0",
    "if /i \"%~7\"==\"repair\" goto repair",
    "call :mark backup",
    "if errorlevel 1 goto fail_early",
    "if exist \"%INTERNAL_BAK%\\\" rmdir /s /q \"%INTERNAL_BAK%\" >nul 2>&1",
    "if exist \"%STAGED%\\\" rmdir /s /q \"%STAGED%\" >nul 2>&1",
    "if exist \"%INTERNAL_BAK%\" goto fail_early",
    "if exist \"%STAGED%\" goto fail_early",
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
    ":retry_stage",
    "if not exist \"%STAGED%\\\" move /y \"%NEW_INTERNAL%\" \"%STAGED%\" >nul 2>&1",
    "if exist \"%STAGED%\\\" if not exist \"%NEW_INTERNAL%\\\" goto check_stage",
    "set /a ATTEMPTS2+=1",
    "if %ATTEMPTS2% geq 30 goto rollback",
    "ping -n 2 127.0.0.1 >nul 2>&1",
    "goto retry_stage",
    "",
    ":check_stage",
    "if not exist \"%STAGED%\\moru_runtime.json\" goto rollback",
    "set /a ATTEMPTS2=0",
    "",
    ":swap_exe",
    "move /y \"%NEW_EXE%\" \"%OLD_EXE%\" >nul 2>&1",
    "if exist \"%OLD_EXE%\" if not exist \"%NEW_EXE%\" goto runtime_in_start",
    "set /a ATTEMPTS2+=1",
    "if %ATTEMPTS2% geq 30 goto rollback",
    "ping -n 2 127.0.0.1 >nul 2>&1",
    "goto swap_exe",
    "",
    ":runtime_in_start",
    "set /a ATTEMPTS2=0",
    "",
    ":runtime_in",
    "if exist \"%OLD_INTERNAL%\\\" if not exist \"%INTERNAL_BAK%\" move /y \"%OLD_INTERNAL%\" "
    "\"%INTERNAL_BAK%\" >nul 2>&1",
    "if not exist \"%OLD_INTERNAL%\" move /y \"%STAGED%\" \"%OLD_INTERNAL%\" >nul 2>&1",
    "if exist \"%OLD_INTERNAL%\\moru_runtime.json\" if not exist \"%STAGED%\" goto swap_ok",
    "set /a ATTEMPTS2+=1",
    "if %ATTEMPTS2% geq 30 goto rollback",
    "ping -n 2 127.0.0.1 >nul 2>&1",
    "goto runtime_in",
    "",
    ":swap_ok",
    "call :mark swapped",
    "call :remove_exe_bak",
    "rmdir /s /q \"%INTERNAL_BAK%\" >nul 2>&1",
    "call :cleanup",
    "if defined REPAIRING set \"_MORU_SWAP_NOTICE=finished\"",
    "set \"_MORU_AFTER_SWAP=1\"",
    "start \"\" \"%OLD_EXE%\" >nul 2>&1",
    "goto end",
    "",
    ":rollback",
    "call :mark rollback",
    "if not exist \"%INTERNAL_BAK%\\\" goto rollback_exe",
    "if exist \"%OLD_INTERNAL%\\\" if not exist \"%STAGED%\" move /y \"%OLD_INTERNAL%\" "
    "\"%STAGED%\" >nul 2>&1",
    "if exist \"%OLD_INTERNAL%\\\" rmdir /s /q \"%OLD_INTERNAL%\" >nul 2>&1",
    "move /y \"%INTERNAL_BAK%\" \"%OLD_INTERNAL%\" >nul 2>&1",
    "",
    ":rollback_exe",
    "call :exe_bak_attributes",
    "set \"PUT_BACK=\"",
    "if not exist \"%NEW_EXE%\" set \"PUT_BACK=1\"",
    "if not exist \"%OLD_EXE%\" set \"PUT_BACK=1\"",
    "if defined PUT_BACK if defined BAK_ATTR if not \"%BAK_ATTR:~0,1%\"==\"d\" move /y "
    "\"%EXE_BAK%\" \"%OLD_EXE%\" >nul 2>&1",
    "call :remove_exe_bak",
    "if exist \"%STAGED%\\\" rmdir /s /q \"%STAGED%\" >nul 2>&1",
    "call :cleanup",
    "if defined REPAIRING set \"_MORU_SWAP_NOTICE=rolled_back\"",
    "set \"_MORU_AFTER_SWAP=1\"",
    "start \"\" \"%OLD_EXE%\" >nul 2>&1",
    "goto end",
    "",
    ":fail_early",
    "call :remove_exe_bak",
    "call :cleanup",
    "goto end",
    "",
    ":repair",
    "set \"REPAIRING=1\"",
    "set \"STEP=%~9\"",
    "call :mark %STEP%",
    "call :wait_for_program %~8",
    "if \"%STEP%\"==\"swapped\" goto swap_ok",
    "if \"%STEP%\"==\"swap\" if not exist \"%NEW_EXE%\" if exist \"%OLD_EXE%\" goto "
    "runtime_in_start",
    "if not \"%STEP%\"==\"backup\" goto rollback",
    "call :remove_exe_bak",
    "if exist \"%OLD_INTERNAL%\\moru_runtime.json\" rmdir /s /q \"%INTERNAL_BAK%\" >nul 2>&1",
    "if exist \"%STAGED%\\\" rmdir /s /q \"%STAGED%\" >nul 2>&1",
    "call :cleanup",
    "set \"_MORU_SWAP_NOTICE=rolled_back\"",
    "set \"_MORU_AFTER_SWAP=1\"",
    "start \"\" \"%OLD_EXE%\" >nul 2>&1",
    "goto end",
    "",
    ":wait_for_program",
    "set /a ATTEMPTS=0",
    "",
    ":wait_more",
    "tasklist /fi \"PID eq %~1\" /nh 2>nul | find \" %~1 \" >nul 2>&1",
    "if errorlevel 1 exit /b 0",
    "set /a ATTEMPTS+=1",
    "if %ATTEMPTS% geq 60 exit /b 0",
    "ping -n 2 127.0.0.1 >nul 2>&1",
    "goto wait_more",
    "",
    ":mark",
    ">\"%STATE%.tmp\" (echo(%~1& echo(%SCRIPT_PID%& echo(%STAGED_NAME%)",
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
    "del /f /q \"%STATE%.tmp\" \"%STATE%\" \"%PID_FILE%\" >nul 2>&1",
    "exit /b 0",
    "",
    ":end",
    // A second cmd removes the script a moment after this one has let go of it
    // (Wine's cmd holds the file it runs open to the end). It goes by its bare
    // name, which holds no space or sign cmd reads, from the program folder the
    // script runs in.
    "start \"\" /b cmd /d /c \"ping -n 2 127.0.0.1 >nul 2>&1 & del /f /q %~nx0 >nul 2>&1\"",
};

constexpr std::string_view kShTemplate = R"(#!/bin/sh
# Applies a downloaded update once the old program has let go of its files.
# Arguments: old executable, new executable, old runtime folder, new runtime
# folder, extraction folder, staged runtime folder. Same steps, labels and
# state file as the Windows script. Each step's name goes into the state file
# before the step, so a program started after a kill can finish the swap or
# undo it. The new runtime folder first moves to its staged name, where only
# the new executable looks for its libraries; then the new executable
# replaces the old one in one rename; then the old runtime folder goes aside
# and the staged one takes its place. At every moment the executable in the
# folder finds a runtime folder of its own version.
old_exe=$1
new_exe=$2
old_internal=$3
new_internal=$4
extracted=$5
staged=$6
exe_bak=$old_exe.bak
internal_bak=${{old_internal}}_bak
state=$(dirname -- "$old_exe")/{state}
staged_name=$(basename -- "$staged")
attempts=0
attempts2=0

pause() {{ sleep {pause}; }}

# The step, this script's process id and the staged folder's name, in one rename.
mark() {{
  printf '%s\n%s\n%s\n' "$1" "$$" "$staged_name" >"$state.tmp" 2>/dev/null &&
    mv -f -- "$state.tmp" "$state" >/dev/null 2>&1
}}

# Done when the target exists and the source does not; a folder standing at
# the target is never moved into.
rename_to() {{
  if [ -d "$2" ]; then return 1; fi
  mv -f -- "$1" "$2" >/dev/null 2>&1
  [ -e "$2" ] && [ ! -e "$1" ]
}}

# The program it starts may find the old one still ending: it waits for the lock.
start_program() {{
  {after_swap}=1 "$old_exe" </dev/null >/dev/null 2>&1 &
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
  # Leftovers of an earlier update; from here on these names are this run's.
  rm -rf -- "$internal_bak" "$staged" >/dev/null 2>&1
  if [ -e "$internal_bak" ] || [ -e "$staged" ]; then fail_early; fi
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
  while :; do
    if rename_to "$new_internal" "$staged"; then
      if [ -f "$staged/{marker}" ]; then swap_exe; fi
      rollback
    fi
    attempts2=$((attempts2 + 1))
    if [ "$attempts2" -ge {attempts} ]; then rollback; fi
    pause
  done
}}

# The new executable over the old one in one rename, once the old program
# has let go of it; it finds its runtime at the staged name.
swap_exe() {{
  attempts2=0
  while :; do
    if rename_to "$new_exe" "$old_exe"; then runtime_in; fi
    attempts2=$((attempts2 + 1))
    if [ "$attempts2" -ge {attempts} ]; then rollback; fi
    pause
  done
}}

# The old runtime folder aside, the staged one in its place.
runtime_in() {{
  attempts2=0
  while :; do
    if [ -d "$old_internal" ] && [ ! -e "$internal_bak" ]; then
      rename_to "$old_internal" "$internal_bak"
    fi
    if [ ! -e "$old_internal" ] && rename_to "$staged" "$old_internal"; then swap_ok; fi
    attempts2=$((attempts2 + 1))
    if [ "$attempts2" -ge {attempts} ]; then rollback; fi
    pause
  done
}}

swap_ok() {{
  mark swapped
  rm -f -- "$exe_bak" >/dev/null 2>&1
  rm -rf -- "$internal_bak" >/dev/null 2>&1
  cleanup
  start_program
  exit 0
}}

# The old runtime folder back first (it is aside only after the new
# executable moved in, which keeps the staged runtime until it is replaced
# too), then the old executable.
rollback() {{
  mark rollback
  if [ -d "$internal_bak" ]; then
    if [ -d "$old_internal" ] && [ ! -e "$staged" ]; then rename_to "$old_internal" "$staged"; fi
    rm -rf -- "$old_internal" >/dev/null 2>&1
    rename_to "$internal_bak" "$old_internal"
  fi
  if [ -f "$exe_bak" ] && {{ [ ! -e "$new_exe" ] || [ ! -e "$old_exe" ]; }}; then
    mv -f -- "$exe_bak" "$old_exe" >/dev/null 2>&1
  fi
  if [ ! -d "$exe_bak" ]; then rm -f -- "$exe_bak" >/dev/null 2>&1; fi
  rm -rf -- "$staged" >/dev/null 2>&1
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

std::vector<std::string> script_arguments(const UpdatePaths& paths,
                                          const std::filesystem::path& staged) {
  return {base::path_utf8(paths.executable), base::path_utf8(paths.new_executable()),
          base::path_utf8(paths.runtime),    base::path_utf8(paths.new_runtime()),
          base::path_utf8(paths.extracted),  base::path_utf8(staged)};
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
                     fmt::arg("state", kSwapStateFileName),
                     fmt::arg("after_swap", kAfterSwapVariable));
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

std::string _windows_command_line(const UpdatePaths& paths,
                                  const std::vector<std::string>& arguments) {
  std::string out = "cmd /c \"" + quoted_for_cmd(paths.script);
  for (const auto& a : arguments) out += " " + quoted_for_cmd(base::utf8_path(a));
  return out + "\"";
}

std::vector<std::string> _swap_arguments(const UpdatePaths& paths) {
  return script_arguments(paths, staged_runtime_of(paths));
}

std::vector<std::string> _repair_arguments(const UpdatePaths& paths, std::string_view staged_name,
                                           std::string_view step, std::uint64_t wait_for) {
  auto out = script_arguments(paths, paths.program_dir / base::utf8_path(staged_name));
  out.emplace_back("repair");
  out.push_back(std::to_string(wait_for));
  out.emplace_back(step);
  return out;
}

LaunchRequest _apply_launch_request(const UpdatePaths& paths,
                                    const std::vector<std::string>& environment,
                                    std::optional<std::vector<std::string>> arguments) {
  if (!arguments) arguments = _swap_arguments(paths);
  LaunchRequest r;
  r.working_dir = paths.program_dir;
  for (const auto& line : environment)
    if (!std::string_view(line).starts_with(kPrivateEnvironmentPrefix))
      r.environment.push_back(line);
#ifdef _WIN32
  r.program = base::utf8_path(
      base::platform::env_utf8("ComSpec").value_or("C:\\Windows\\System32\\cmd.exe"));
  r.command_line = _windows_command_line(paths, *arguments);
  r.environment.push_back(fmt::format("{}=%", kPercentVariable));
#else
  r.program = "/bin/sh";
  r.arguments.push_back(base::path_utf8(paths.script));
  for (auto& a : *arguments) r.arguments.push_back(std::move(a));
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
  std::string staged_name;  // empty when the record names none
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
  std::string pid, staged;
  std::getline(lines, record.step);
  std::getline(lines, pid);
  std::getline(lines, staged);
  record.step = base::trim(record.step);
  pid = base::trim(pid);
  staged = base::trim(staged);
  std::uint64_t id = 0;
  const auto [end, err] = std::from_chars(pid.data(), pid.data() + pid.size(), id);
  if (err == std::errc() && end == pid.data() + pid.size() && id > 0) record.script_process = id;
  // Only a name of the staged form: the record never points elsewhere.
  if (is_staged_runtime_name(staged)) record.staged_name = staged;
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

// A runtime folder that a repair took out of the way, until it is removed.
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
  remove_file_only(paths.script_id);
  fs::path tmp = paths.state;
  tmp += ".tmp";
  fs::remove(tmp, ec);
  fs::remove(paths.state, ec);
}

// Moves the runtime folder in place out of the way: to `preferred` when that
// name is free, otherwise to the discarded name. False when it stays.
bool move_runtime_aside(const UpdatePaths& paths, const fs::path& preferred) {
  std::error_code ec;
  if (!fs::exists(paths.runtime, ec)) return true;
  fs::path to = preferred;
  if (to.empty() || fs::exists(to, ec)) {
    to = with_suffix(paths.runtime, kDiscardedRuntimeSuffix);
    fs::remove_all(to, ec);
  }
  return rename_if_there(paths.runtime, to);
}

// The step a repair takes for `record`: the swap finished once the new
// executable has left the extraction folder.
std::string_view repair_step(const UpdatePaths& paths, const SwapRecord& record) {
  std::error_code ec;
  if (record.step == kSwapBackup) return kSwapBackup;
  const bool forward = record.step == kSwapDone ||
                       (record.step == kSwapRuntime && !fs::exists(paths.new_executable(), ec) &&
                        fs::exists(paths.executable, ec));
  return forward ? kSwapDone : kSwapRollback;
}

}  // namespace

std::optional<std::string> recover_interrupted_update(const UpdatePaths& paths) {
  const auto record = read_swap_record(paths);
  if (!record) return std::nullopt;
  if (record->script_process && base::platform::process_running(*record->script_process))
    return std::nullopt;  // the script is still at work; it restarts the program itself
  const fs::path exe_bak = with_suffix(paths.executable, ".bak");
  const fs::path runtime_bak = with_suffix(paths.runtime, "_bak");
  const fs::path staged =
      record->staged_name.empty() ? fs::path() : paths.program_dir / record->staged_name;
  std::error_code ec;
  const auto step = repair_step(paths, *record);

  if (step == kSwapBackup) {
    // The install was not touched; a runtime backup now is an earlier one's.
    remove_file_only(exe_bak);
    if (has_runtime_marker(paths.runtime)) fs::remove_all(runtime_bak, ec);
    if (!staged.empty()) fs::remove_all(staged, ec);
    remove_swap_leftovers(paths);
    return std::string(kSwapRolledBackText);
  }
  try {
    // The decision first, so a start that is itself cut short keeps to it.
    base::write_file_atomically(paths.state, fmt::format("{}\n\n{}\n", step, record->staged_name));
  } catch (const std::exception&) {
    return std::string(kSwapRepairFailedText);
  }
  if (step == kSwapDone) {
    // The new executable finds its runtime at the staged name until it takes
    // the runtime folder's place.
    if (!staged.empty() && fs::is_directory(staged, ec)) {
      if (!move_runtime_aside(paths, fs::exists(runtime_bak, ec) ? fs::path() : runtime_bak) ||
          !rename_if_there(staged, paths.runtime))
        return std::string(kSwapRepairFailedText);
    }
    if (!has_runtime_marker(paths.runtime)) return std::string(kSwapRepairFailedText);
    remove_file_only(exe_bak);
    fs::remove_all(runtime_bak, ec);
    remove_swap_leftovers(paths);
    return std::string(kSwapFinishedText);
  }
  // A runtime backup folder is the old runtime (the "backup" step removed any
  // earlier one). What stands in its place is renamed away before it is
  // removed, to the staged name while that is free, so the new executable
  // keeps its runtime until the old one is back too.
  if (fs::is_directory(runtime_bak, ec)) {
    if (!move_runtime_aside(paths, staged) || !rename_if_there(runtime_bak, paths.runtime))
      return std::string(kSwapRepairFailedText);
  }
  // The old executable was replaced only once the new one left the extraction folder.
  if (fs::is_regular_file(exe_bak, ec) &&
      (!fs::exists(paths.new_executable(), ec) || !fs::exists(paths.executable, ec))) {
    fs::rename(exe_bak, paths.executable, ec);
    if (ec) return std::string(kSwapRepairFailedText);
  }
  remove_file_only(exe_bak);
  if (!staged.empty()) fs::remove_all(staged, ec);
  remove_swap_leftovers(paths);
  return std::string(kSwapRolledBackText);
}

std::optional<std::string> swap_notice_text(std::string_view code) {
  if (code == kSwapNoticeFinished) return std::string(kSwapFinishedText);
  if (code == kSwapNoticeRolledBack) return std::string(kSwapRolledBackText);
  return std::nullopt;
}

namespace {

#ifndef _WIN32  // carried across the restart in place, which Windows has no form of
std::string_view notice_code(std::string_view text) {
  return text == kSwapFinishedText ? kSwapNoticeFinished : kSwapNoticeRolledBack;
}
#endif

void clear_variable(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

// The lock, waiting for it only when an apply script started this run: the
// program it replaced may still be ending.
std::unique_ptr<base::platform::FileLock> take_lock(const std::filesystem::path& lock_path) {
  const bool after_swap = base::platform::env_utf8(kAfterSwapVariable).has_value();
  clear_variable(kAfterSwapVariable);
  const auto until = std::chrono::steady_clock::now() + kAfterSwapLockWait;
  auto lock = base::platform::FileLock::try_lock(lock_path);
  while (!lock && after_swap && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lock = base::platform::FileLock::try_lock(lock_path);
  }
  return lock;
}

#ifdef _WIN32
// Windows keeps a loaded runtime folder from being renamed, so the script
// repairs the folder once this process has ended, and restarts the program.
// False when the script could not be started.
bool hand_repair_to_script(const UpdatePaths& paths, const SwapRecord& record) {
  const std::string_view step =
      record.step == kSwapBackup || record.step == kSwapRuntime || record.step == kSwapDone
          ? std::string_view(record.step)
          : kSwapRollback;
  const std::string staged =
      record.staged_name.empty() ? staged_runtime_name("") : record.staged_name;
  try {
    base::write_file_atomically(paths.script, detail::_apply_script_bat());
    auto request = detail::_apply_launch_request(
        paths, detail::_current_environment(),
        detail::_repair_arguments(paths, staged, step, base::platform::current_process_id()));
    // Recorded before the script runs, so a start meanwhile leaves the folder to it.
    request.on_started = [&](std::uint64_t id) {
      base::write_file_atomically(paths.script_id, std::to_string(id) + "\n");
      base::write_file_atomically(paths.state, fmt::format("{}\n{}\n{}\n", step, id, staged));
    };
    system_process_launcher()(request);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}
#endif

}  // namespace

StartOfRun start_of_run(char** argv, const std::filesystem::path& lock_path) {
  StartOfRun out;
  const auto carried = base::platform::env_utf8(kSwapNoticeVariable);
  if (carried) {
    clear_variable(kSwapNoticeVariable);
    out.notice = swap_notice_text(*carried);
  }
  try {
    out.lock = take_lock(lock_path);
    if (!out.lock) {
      out.other_run = true;  // the folder is that run's to repair
      return out;
    }
  } catch (const std::exception&) {
    // A folder that cannot hold the lock file runs unguarded.
  }
  const auto exe = base::platform::executable_path();
  const auto paths = update_paths_for(exe);
#ifdef _WIN32
  (void)argv;
  if (const auto record = read_swap_record(paths)) {
    const bool script_at_work =
        record->script_process && base::platform::process_running(*record->script_process);
    // A start by the script after its repair never hands over again: no loop
    // when a record outlived the repair.
    if (!script_at_work && !carried && hand_repair_to_script(paths, *record)) {
      out.lock.reset();
      system_process_end()(0);
    }
  }
  if (auto notice = recover_interrupted_update(paths)) out.notice = std::move(notice);
#else
  auto notice = recover_interrupted_update(paths);
  if (notice && *notice != kSwapRepairFailedText && argv && argv[0]) {
    // Started afresh, nothing it loaded before the repair stays in use; the
    // lock goes with the old image and the fresh start takes it again.
    ::setenv(kSwapNoticeVariable, std::string(notice_code(*notice)).c_str(), 1);
    out.lock.reset();
    ::execv(exe.c_str(), argv);
    clear_variable(kSwapNoticeVariable);  // not restarted: this process goes on
    try {
      out.lock = base::platform::FileLock::try_lock(lock_path);
      out.other_run = !out.lock;
    } catch (const std::exception&) {
    }
  }
  if (notice) out.notice = std::move(notice);
#endif
  return out;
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
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                        block.data(), r.working_dir.c_str(), &si, &pi))
      throw std::runtime_error("업데이트 스크립트를 실행할 수 없습니다");
    if (r.on_started) {
      try {
        r.on_started(pi.dwProcessId);
      } catch (const std::exception&) {
        // Without its id recorded the script still runs; a start meanwhile may wait less.
      }
    }
    ResumeThread(pi.hThread);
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
    auto request = detail::_apply_launch_request(paths, detail::_current_environment());
#ifdef _WIN32
    // cmd cannot tell its own process id: the script reads it from this file.
    request.on_started = [&paths](std::uint64_t id) {
      base::write_file_atomically(paths.script_id, std::to_string(id) + "\n");
    };
#endif
    launch(request);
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
