/*
 * Implements the platform functions with POSIX calls, compiled only where _WIN32 is absent.
 * Failures that throw go through one helper that reads errno, so cleanup between a failed call and
 * that helper puts errno back. A FileLock owns a descriptor whose flock stands until destruction.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/platform.hpp"

namespace base::platform {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::runtime_error(what + " 실패: " + path.string() + " (" + std::strerror(errno) + ")");
}

}  // namespace

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a readable /proc entry the result is only a guess: a file of that name in the current
  // directory, not checked to exist.
  if (ec) return std::filesystem::current_path() / "moru";
  return p;
}

std::optional<std::string> env_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void write_new_file(const std::filesystem::path& path, const std::string& bytes,
                    bool private_file) {
  const mode_t mode = private_file ? 0600 : 0666;
  // O_EXCL refuses an existing path and leaves that file alone; the later failures unlink only
  // what this call created. The mode applies from creation, so a private file has no moment of
  // wider access.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) fail("파일 만들기", path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      ::unlink(path.c_str());
      errno = saved;
      fail("파일 쓰기", path);
    }
    // write may take fewer bytes than asked: of 10 bytes with 4 accepted, the next turn offers the
    // 6 from offset 4.
    done += static_cast<std::size_t>(n);
  }
  if (!detail::_sync_and_close(fd)) {
    int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
    fail("파일 쓰기", path);
  }
}

namespace detail {

bool _sync_and_close(int fd) {
  const bool synced = ::fsync(fd) == 0;
  // close may overwrite errno, so the flush error is kept and wins.
  const int sync_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced) errno = sync_errno;
  return synced && closed;
}

}  // namespace detail

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail("파일 바꾸기", to);
}

std::uint64_t current_process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

bool process_running(std::uint64_t id) {
  const auto pid = static_cast<pid_t>(id);
  // kill treats 0 and negative ids as process groups, and a 32-bit pid_t would turn 4294967297
  // into 1; the comparison with `id` rejects such values.
  if (pid <= 0 || static_cast<std::uint64_t>(pid) != id) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;  // EPERM: it runs, as another user
}

std::tm local_time(std::time_t t) {
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

FileLock::FileLock(const std::filesystem::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail("잠금 파일 열기", lock_path);
  // flock belongs to the open file, not the process, so two FileLocks in one process exclude each
  // other as well. A signal only restarts the wait.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int saved = errno;
    ::close(fd);
    errno = saved;
    fail("파일 잠금", lock_path);
  }
  handle_ = fd;
}

std::unique_ptr<FileLock> FileLock::try_lock(const std::filesystem::path& lock_path) {
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail("잠금 파일 열기", lock_path);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int saved = errno;
    ::close(fd);
    if (saved == EWOULDBLOCK) return nullptr;
    errno = saved;
    fail("파일 잠금", lock_path);
  }
  return std::unique_ptr<FileLock>(new FileLock(static_cast<std::intptr_t>(fd)));
}

FileLock::~FileLock() {
  int fd = static_cast<int>(handle_);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace base::platform
#endif
