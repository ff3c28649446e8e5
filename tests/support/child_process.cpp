/*
 * Starts a child process, waits for its end and keeps its exit code, through CreateProcessW on
 * Windows and posix_spawn elsewhere. The child gets this process's environment as it stands at the
 * start, so a ScopedEnv must be set before the ChildProcess is made. The first wait() uses up the
 * handle and stores the code for later calls. The destructor also waits, so leaving the scope
 * blocks until the child ends.
 */
#include "support/child_process.hpp"

#include <stdexcept>
#include <utility>

#include "base/locations.hpp"
#include "base/platform.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
extern char** environ;
#endif

namespace test_support {
namespace {

#ifdef _WIN32
std::wstring wide(const std::string& s) {
  return base::utf8_path(s).wstring();
}
#endif

void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

}  // namespace

// saved_ is filled before the body runs, so it holds the value from before set_env. Nested objects
// for one name unwind in reverse order and end at the outermost saved value.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), saved_(base::platform::env_utf8(name_.c_str())) {
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() {
  set_env(name_, saved_);
}

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args) {
#ifdef _WIN32
  // Each argument quoted; the tests pass none with quotes or a trailing backslash.
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const auto& a : args) line += L" \"" + wide(a) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the mutable buffer of `line`.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi))
    throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
  CloseHandle(pi.hThread);
  handle_ = reinterpret_cast<std::intptr_t>(pi.hProcess);
  id_ = pi.dwProcessId;
#else
  std::string path = program.string();
  std::vector<std::string> all = {path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of `all`, which must stay unchanged until posix_spawn
  // returns.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("posix_spawn failed: " + path);
  handle_ = pid;
  id_ = static_cast<std::uint64_t>(pid);
#endif
}

// The source is left with handle -1, so its destructor returns at once and the new object alone
// waits for the child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), id_(other.id_), exit_code_(other.exit_code_) {}

int ChildProcess::wait() {
  if (exit_code_ || handle_ == -1) return exit_code_.value_or(-1);
#ifdef _WIN32
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  WaitForSingleObject(h, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  exit_code_ = static_cast<int>(code);
#else
  int status = 0;
  while (::waitpid(static_cast<pid_t>(handle_), &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by signal 9 gives 128 + 9 = 137, the way shells report it.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  handle_ = -1;
  return *exit_code_;
}

ChildProcess::~ChildProcess() {
  wait();
}

ChildProcess start_child_test(const std::string& test, const std::filesystem::path& program) {
  return ChildProcess(program.empty() ? base::platform::executable_path() : program,
                      {"--gtest_filter=" + test, "--gtest_also_run_disabled_tests"});
}

}  // namespace test_support
