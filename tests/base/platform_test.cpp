// What the operating system decides: paths and environment variables with
// Korean letters, replacing a file that another handle is reading, the lock
// between the window and the console monitor, the console's code page. The
// same tests run on Linux and, cross-built, on Windows (under Wine here).
#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/console.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/platform.hpp"
#include "base/settings.hpp"
#include "base/shared_config_file.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

using base::Json;
using base::utf8_path;
using namespace std::chrono_literals;

// A child test's task, handed over in the environment.
std::filesystem::path child_path(const char* name) {
  auto value = base::platform::env_utf8(name);
  return value ? utf8_path(*value) : std::filesystem::path();
}

// False when the child has not made `path` within a minute (it failed to start).
bool wait_for_file(const std::filesystem::path& path) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A document big enough that reading it takes a while, with Korean text that a
// wrong code page would garble; `n` tells the versions apart.
Json document(int n) {
  return {{"n", n}, {"name", "삼성전자"}, {"pad", std::string(64 * 1024, 'x')}};
}

bool is_whole_document(const std::optional<Json>& v) {
  return v && v->is_object() && v->contains("n") && v->value("name", "") == "삼성전자" &&
         v->value("pad", "").size() == 64 * 1024;
}

TEST(PlatformEnv, ReadsValuesAsUtf8) {
  const struct {
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"MORU_TEST_PLAIN", "C:\\Users\\moru"},
      {"MORU_TEST_KOREAN", "C:\\Users\\김모루\\AppData\\Local"},
      {"MORU_TEST_UNSET", std::nullopt},
  };
  for (const auto& c : cases) {
    test_support::ScopedEnv env(c.name, c.value);
    EXPECT_EQ(base::platform::env_utf8(c.name), c.value) << c.name;
  }
}

// The executable in a folder with Korean letters and a blank, LOCALAPPDATA under
// a Korean user name: the locations computed in that process, and the files it
// stores there, read back here.
TEST(PlatformProcesses, KoreanProgramFolderAndLocalAppData) {
  test_support::TempDir dir;
  const auto program_dir = dir.path() / utf8_path("모루 프로그램");
  const auto local = dir.path() / utf8_path("사용자") / utf8_path("김모루") / "AppData" / "Local";
  std::filesystem::create_directories(program_dir);
  const auto self = base::platform::executable_path();
  const auto copy = program_dir / self.filename();
  std::filesystem::copy_file(self, copy);

  test_support::ScopedEnv local_env("LOCALAPPDATA", base::path_utf8(local));
  test_support::ScopedEnv user("USERNAME", "김모루");
  test_support::ScopedEnv task("MORU_CHILD_TASK", "store");
  ASSERT_EQ(test_support::start_child_test("PlatformChild.DISABLED_StoreInLocations", copy).wait(),
            0);

  const auto settings = base::read_json_file(program_dir / utf8_path(base::kSettingsFileName));
  ASSERT_TRUE(settings) << "the settings file lies beside the executable";
  EXPECT_EQ(settings->value("memo", ""), "모루새 메모");
  const auto shared = base::read_json_file(local / utf8_path(base::kSharedFolderName) /
                                           utf8_path("토스api_설정.json"));
  ASSERT_TRUE(shared) << "the shared file lies under LOCALAPPDATA";
  EXPECT_EQ(shared->value("program_dir", ""), base::path_utf8(program_dir));
  EXPECT_EQ(shared->value("account", ""), "김모루의 계좌");
}

TEST(PlatformChild, DISABLED_StoreInLocations) {
  ASSERT_EQ(base::platform::env_utf8("MORU_CHILD_TASK"), "store");
  const base::Locations where = base::locations();  // computed, not set
  Json values = base::DEFAULT_APP_SETTINGS();
  values["memo"] = "모루새 메모";
  base::detail::_save_settings(values, base::SETTINGS_PATH());
  EXPECT_EQ(base::detail::_load_settings()["memo"], "모루새 메모");
  base::SharedConfigFile file("토스api_설정.json");
  file.save({{"program_dir", base::path_utf8(where.program_dir)}, {"account", "김모루의 계좌"}});
  EXPECT_EQ(file.load()["account"], "김모루의 계좌");
}

// The window and the console monitor take turns on the positions file.
TEST(PlatformProcesses, LockHoldsBetweenProcesses) {
  test_support::TempDir dir;
  const auto folder = dir.path() / utf8_path("잠금 폴더");
  std::filesystem::create_directories(folder);
  const auto lock_path = folder / utf8_path("포지션.json.lock");
  const auto waiting = folder / "waiting";
  const auto locked = folder / "locked";
  test_support::ScopedEnv lock_env("MORU_CHILD_LOCK", base::path_utf8(lock_path));
  test_support::ScopedEnv waiting_env("MORU_CHILD_WAITING", base::path_utf8(waiting));
  test_support::ScopedEnv locked_env("MORU_CHILD_LOCKED", base::path_utf8(locked));
  std::optional<test_support::ChildProcess> child;
  {
    base::platform::FileLock lock(lock_path);
    child.emplace(test_support::start_child_test("PlatformChild.DISABLED_TakeLock"));
    ASSERT_TRUE(wait_for_file(waiting));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::filesystem::exists(locked)) << "the child got the lock this process holds";
  }
  EXPECT_EQ(child->wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(locked));
}

// One run per program folder: a second try finds the lock taken, in this
// process or another, and a run that died holding it leaves it free.
TEST(PlatformProcesses, ATryFindsTheLockTakenAndACrashedHolderLeavesItFree) {
  test_support::TempDir dir;
  const auto lock_path = dir.path() / utf8_path("실행중.lock");
  {
    const auto first = base::platform::FileLock::try_lock(lock_path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(base::platform::FileLock::try_lock(lock_path));
  }
  const auto locked = dir.path() / "locked";
  test_support::ScopedEnv lock_env("MORU_CHILD_LOCK", base::path_utf8(lock_path));
  test_support::ScopedEnv locked_env("MORU_CHILD_LOCKED", base::path_utf8(locked));
  auto child = test_support::start_child_test("PlatformChild.DISABLED_TakeLockAndDie");
  ASSERT_TRUE(wait_for_file(locked));
  EXPECT_FALSE(base::platform::FileLock::try_lock(lock_path)) << "the child holds it";
  EXPECT_EQ(child.wait(), 3);
  EXPECT_TRUE(base::platform::FileLock::try_lock(lock_path))
      << "the lock of a process that died stayed taken";
}

// Takes the lock and ends without releasing it, as a crash would.
TEST(PlatformChild, DISABLED_TakeLockAndDie) {
  const auto lock = base::platform::FileLock::try_lock(child_path("MORU_CHILD_LOCK"));
  if (!lock) std::_Exit(1);
  base::write_file_atomically(child_path("MORU_CHILD_LOCKED"), "");
  std::this_thread::sleep_for(1500ms);
  std::_Exit(3);
}

TEST(PlatformChild, DISABLED_TakeLock) {
  const auto lock_path = child_path("MORU_CHILD_LOCK");
  ASSERT_FALSE(lock_path.empty());
  base::write_file_atomically(child_path("MORU_CHILD_WAITING"), "");
  base::platform::FileLock lock(lock_path);
  base::write_file_atomically(child_path("MORU_CHILD_LOCKED"), "");
}

// Every save succeeds while another process keeps reading the file, and every
// read gives a whole version, old or new.
TEST(PlatformProcesses, ReplaceWhileAnotherProcessReads) {
  test_support::TempDir dir;
  const auto path = dir.path() / utf8_path("포지션.json");
  const auto ready = dir.path() / "ready";
  const auto stop = dir.path() / "stop";
  base::write_json_file(path, document(0));
  test_support::ScopedEnv file_env("MORU_CHILD_FILE", base::path_utf8(path));
  test_support::ScopedEnv ready_env("MORU_CHILD_READY", base::path_utf8(ready));
  test_support::ScopedEnv stop_env("MORU_CHILD_STOP", base::path_utf8(stop));
  auto child = test_support::start_child_test("PlatformChild.DISABLED_KeepReading");
  const bool started = wait_for_file(ready);
  int failed = 0;
  for (int n = 1; started && n <= 200; ++n) {
    try {
      base::write_json_file(path, document(n));
    } catch (const std::exception& e) {
      if (++failed == 1) ADD_FAILURE() << "save " << n << ": " << e.what();
    }
  }
  base::write_file_atomically(stop, "");
  ASSERT_TRUE(started);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(child.wait(), 0) << "the reader saw a missing or partial file";
  EXPECT_EQ(base::read_json_file(path).value_or(Json())["n"], 200);
}

TEST(PlatformChild, DISABLED_KeepReading) {
  const auto path = child_path("MORU_CHILD_FILE");
  ASSERT_FALSE(path.empty());
  base::write_file_atomically(child_path("MORU_CHILD_READY"), "");
  const auto stop = child_path("MORU_CHILD_STOP");
  int reads = 0, bad = 0;
  while (!std::filesystem::exists(stop)) {
    ++reads;
    if (!is_whole_document(base::read_json_file(path))) ++bad;
  }
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

// Another program (the maker's others share the per-user files) reads with a
// plain open, which on Windows does not share deletion: the save waits for it
// briefly and, when it holds on longer, writes over the file in place rather
// than fail.
TEST(PlatformConcurrency, ReplaceWhileAPlainReaderHoldsTheFile) {
  for (const auto hold : {300ms, 2500ms}) {
    SCOPED_TRACE(hold.count());
    test_support::TempDir dir;
    const auto path = dir.path() / utf8_path("카카오_설정.json");
    base::write_json_file(path, document(1));
    std::atomic<bool> open{false};
    std::thread reader([&] {
      std::ifstream in(path, std::ios::binary);
      open = true;
      std::this_thread::sleep_for(hold);
    });
    while (!open) std::this_thread::sleep_for(1ms);
    EXPECT_NO_THROW(base::write_json_file(path, document(2)));
    reader.join();
    EXPECT_EQ(base::read_json_file(path).value_or(Json())["n"], 2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";
  }
}

TEST(PlatformConsole, OutputIsUtf8) {
#ifdef _WIN32
  // Under the test runner output goes to a pipe; Wine without a display cannot
  // make a console either.
  if (GetConsoleWindow() == nullptr && !AllocConsole())
    GTEST_SKIP() << "no console to set: output is redirected and none can be made";
  base::use_utf8_console();
  EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
#else
  GTEST_SKIP() << "a POSIX terminal takes the bytes as written: there is no console code page";
#endif
}

}  // namespace
