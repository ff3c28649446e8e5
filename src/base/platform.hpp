#pragma once
// The few operating-system facilities the core needs. platform_posix.cpp is
// built and tested here; platform_windows.cpp is its Windows counterpart.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace base::platform {

// Full path of the running executable.
std::filesystem::path executable_path();

// Value of an environment variable as UTF-8; absent when unset.
std::optional<std::string> env_utf8(const char* name);

// Creates `path` (which must not exist), writes `bytes` and flushes them to
// disk. `private_file` makes it readable by the user only. Throws on failure.
void write_new_file(const std::filesystem::path& path, const std::string& bytes, bool private_file);

// Renames `from` over `to`, replacing `to` in one step. Throws on failure.
// Windows: while another process holds `to` open, it retries for a moment and
// then writes the content over `to` in place rather than fail the save.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Id of the running process.
std::uint64_t current_process_id();

// False when no process with id `id` runs. Ids are reused, so true may name
// another program than the one that was meant.
bool process_running(std::uint64_t id);

#ifdef _WIN32
// The whole file, opened so that a replace by another process is not blocked by
// this read (and retried for a moment while a replace is under way); absent when
// missing, unreadable or over `max_bytes`.
std::optional<std::string> read_file_shared(const std::filesystem::path& path,
                                            std::size_t max_bytes);
#endif

// The computer's local calendar time for `t`.
std::tm local_time(std::time_t t);

// An exclusive advisory lock on a lock file, held for the object's lifetime,
// so that separate processes (the window and the console monitor) take turns.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lock_path);  // blocks; throws on failure
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Without waiting: absent while another holder (in this process or another)
  // has the lock. Throws on any other failure.
  static std::unique_ptr<FileLock> try_lock(const std::filesystem::path& lock_path);

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

#ifndef _WIN32
namespace detail {

// Flushes `fd` to disk and closes it; closed also when the flush fails. False,
// with errno of the first failure, when either step fails.
bool _sync_and_close(int fd);

}  // namespace detail
#endif

}  // namespace base::platform
