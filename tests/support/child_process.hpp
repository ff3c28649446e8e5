#pragma once
// Another process of a test program, for what must hold between processes (the
// window and the console monitor share one program folder), and the
// environment variables a test sets for it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Sets (or, without a value, removes) an environment variable of this process,
// which child processes inherit; UTF-8, through the platform's wide API where
// it has one. Restores the previous value when the object goes.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Starts `program` with `args` (UTF-8); the destructor waits for it.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;

  // Waits for the end; the exit code.
  int wait();

  // The operating system's id of the process; it stays known after the end.
  std::uint64_t id() const { return id_; }

 private:
  std::intptr_t handle_ = -1;  // -1 once waited for or moved from
  std::uint64_t id_ = 0;
  std::optional<int> exit_code_;
};

// Runs one disabled test of the running test program in a child process:
// `test` is "Suite.DISABLED_Name". Child tests read their task from the
// environment (ScopedEnv) and are disabled so that a plain run leaves them out.
ChildProcess start_child_test(const std::string& test, const std::filesystem::path& program = {});

}  // namespace test_support
