/*
 * Implements the platform functions with Win32 calls, compiled only where _WIN32 is defined. Text
 * crosses between UTF-8 and UTF-16 through two converters. Replacing and shared reading run under
 * one retry loop that judges each failure by GetLastError, and a replace that stays blocked falls
 * back to rewriting the target. A FileLock keeps its file handle, as an integer, until it is
 * destroyed.
 */
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.hpp"

namespace base::platform {
namespace {

// Takes the code from GetLastError itself, so replace_file and try_lock set their saved error
// again before calling it.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::runtime_error(what +
                           " 실패: " + reinterpret_cast<const char*>(path.u8string().c_str()) +
                           " (오류 " + std::to_string(GetLastError()) + ")");
}

std::string narrow(const std::wstring& w) {
  // A length of 0 is an error to WideCharToMultiByte, so empty text returns early. The first call
  // below gives the size, the second fills it.
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring widen(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  // With length -1 the count includes the terminator: "PATH" gives n = 5 and a string of 4, whose
  // own end slot takes the terminator. A failed conversion gives 0 and so an empty string.
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  return out;
}

// Another process's open handle makes a replace or an open fail for a moment:
// a reader that does not share deletion (the maker's other programs, a virus
// scanner) blocks the rename, and a rename under way blocks an open.
bool is_transient(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

// Runs `attempt` until it succeeds, fails for good, or `patience` has passed.
template <typename F>
bool retry_transient(F attempt, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (attempt()) return true;
    // `attempt` must leave its error in GetLastError, which is read right after it. The deadline
    // is tested only after a try, so at least one is made even with no patience.
    if (!is_transient(GetLastError()) || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(pause);
    // The waits run 1, 2, 4, 8, 16, 32 and then 50 ms each, as 64 is capped.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

constexpr std::chrono::milliseconds kReplacePatience{2000};
constexpr std::chrono::milliseconds kOpenPatience{1000};

// Writes all of `bytes` to `h` and flushes them.
bool write_all(HANDLE h, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size() && FlushFileBuffers(h);
}

// Last resort of a replace whose target stays open without delete sharing:
// the new content written over the old in place, which such readers allow
// (they share writing). Not atomic, but the save is neither failed nor lost.
bool overwrite_in_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  HANDLE src = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (src == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  std::string bytes;
  DWORD got = 0;
  bool ok = GetFileSizeEx(src, &size) && size.QuadPart < (LONGLONG{1} << 31);
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    ok = ReadFile(src, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
         got == bytes.size();
  }
  CloseHandle(src);
  // The source is wholly in memory before TRUNCATE_EXISTING empties the target, so a failed read
  // leaves the old content standing.
  if (!ok) return false;
  HANDLE dst = CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (dst == INVALID_HANDLE_VALUE) return false;
  ok = write_all(dst, bytes);
  CloseHandle(dst);
  // The source goes only after a full write and flush; on failure it still holds the new content.
  if (ok) DeleteFileW(from.c_str());
  return ok;
}

}  // namespace

std::filesystem::path executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A result equal to the buffer size means the path was cut, so the buffer doubles, from 260 to
    // 520 and on. A failure returns 0 and so gives an empty path.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> env_utf8(const char* name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  // The size query counts the terminator, the second call does not: "ab" gives 3, then 2, and the
  // resize drops the spare unit.
  value.resize(n);
  return narrow(value);
}

void write_new_file(const std::filesystem::path& path, const std::string& bytes, bool) {
  // Files under %LOCALAPPDATA% inherit a per-user ACL, which is the private form here.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("파일 만들기", path);
  const bool ok = write_all(h, bytes);
  CloseHandle(h);
  if (!ok) {
    DeleteFileW(path.c_str());
    fail("파일 쓰기", path);
  }
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto rename = [&] {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  };
  if (retry_transient(rename, kReplacePatience)) return;
  const DWORD error = GetLastError();
  // Only a blocked target is worth overwriting; a missing source, for one, fails at once. The
  // rename's error is restored below because the fallback's own calls may change it, and the
  // message is to name the first cause.
  if (is_transient(error) && overwrite_in_place(from, to)) return;
  SetLastError(error);
  fail("파일 바꾸기", to);
}

std::optional<std::string> read_file_shared(const std::filesystem::path& path,
                                            std::size_t max_bytes) {
  // Sharing deletion lets a writer rename a new version over the file meanwhile.
  HANDLE h = INVALID_HANDLE_VALUE;
  const auto open = [&] {
    h = CreateFileW(path.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    return h != INVALID_HANDLE_VALUE;
  };
  if (!retry_transient(open, kOpenPatience)) return std::nullopt;
  std::string out;
  char buf[65536];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    out.append(buf, got);
    // Checked after each block of up to 64 KiB, so a file of exactly `max_bytes` passes and at
    // most one block is read past the limit.
    if (out.size() > max_bytes) {
      ok = false;
      break;
    }
  }
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return out;
}

std::uint64_t current_process_id() {
  return GetCurrentProcessId();
}

bool process_running(std::uint64_t id) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // it runs, as another user
  DWORD code = 0;
  // A process that has ended can still be opened while others hold a handle to it, so the exit
  // code decides.
  const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
}

std::tm local_time(std::time_t t) {
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

FileLock::FileLock(const std::filesystem::path& lock_path) {
  HANDLE h = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("잠금 파일 열기", lock_path);
  OVERLAPPED ov{};
  // The zeroed OVERLAPPED starts the range at offset 0 and the MAXDWORD pair stretches it past any
  // real size, so an empty lock file serves too. Without the immediate flag the call waits.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov)) {
    CloseHandle(h);
    fail("파일 잠금", lock_path);
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
}

std::unique_ptr<FileLock> FileLock::try_lock(const std::filesystem::path& lock_path) {
  HANDLE h = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("잠금 파일 열기", lock_path);
  OVERLAPPED ov{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                  &ov)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    // Both codes mean that another handle holds the lock, which may be one of this process, as
    // locks belong to handles.
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return nullptr;
    SetLastError(error);
    fail("파일 잠금", lock_path);
  }
  return std::unique_ptr<FileLock>(new FileLock(reinterpret_cast<std::intptr_t>(h)));
}

FileLock::~FileLock() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED ov{};
  // Must name the same range that was locked.
  UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &ov);
  CloseHandle(h);
}

}  // namespace base::platform
#endif
