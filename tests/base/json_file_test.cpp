#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include <fmt/format.h>

#include "base/json_file.hpp"
#include "base/platform.hpp"
#include "base/shared_config_file.hpp"
#include "support/temp_dir.hpp"

namespace {

using base::Json;

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The id of a process that has ended.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(JsonFile, WritesAtomicallyAndReadsBack) {
  test_support::TempDir dir;
  const auto path = dir.path() / base::utf8_path("포지션.json");
  const Json value = Json::array({{{"name", "삼성전자"}, {"qty", 60.0}}});
  base::write_json_file(path, value);
  EXPECT_EQ(*base::read_file_bytes(path),
            "[\n  {\n    \"name\": \"삼성전자\",\n    \"qty\": 60.0\n  }\n]");
  EXPECT_EQ(*base::read_json_file(path), value);
  base::write_json_file(path, {{"a", 1}}, {.indent = -1});
  EXPECT_EQ(*base::read_file_bytes(path), "{\"a\":1}");
  EXPECT_EQ(files_in(dir.path()).size(), 1u) << "no temporary file is left behind";
}

TEST(JsonFile, MissingOrMalformedReadsAsAbsent) {
  test_support::TempDir dir;
  EXPECT_FALSE(base::read_json_file(dir.path() / "none.json"));
  std::ofstream(dir.path() / "bad.json") << "{\"a\": ";
  EXPECT_FALSE(base::read_json_file(dir.path() / "bad.json"));
  EXPECT_FALSE(base::read_json_file(dir.path()));  // a folder
}

TEST(JsonFile, WriteIntoAMissingFolderFailsLoudly) {
  test_support::TempDir dir;
  EXPECT_THROW(base::write_json_file(dir.path() / "no" / "such.json", Json::object()),
               std::runtime_error);
}

TEST(JsonFile, UnparseableFileIsKeptAsideOnceAndPrivately) {
  test_support::TempDir dir;
  const auto path = dir.path() / "p.json";
  std::ofstream(path) << "[{\"half\": ";
  ::chmod(path.c_str(), 0644);
  const auto side = base::keep_unparseable_aside(path);
  ASSERT_TRUE(side);
  EXPECT_EQ(*base::read_file_bytes(*side), "[{\"half\": ");
  EXPECT_EQ(mode_of(*side), 0600u) << "the file may hold secrets";
  const auto second = base::keep_unparseable_aside(path);
  ASSERT_TRUE(second) << "a second copy in the same second takes the next free name";
  EXPECT_NE(*second, *side);
  EXPECT_EQ(*base::read_file_bytes(*side), "[{\"half\": ") << "the first copy is kept";

  base::write_json_file(path, Json::array());
  EXPECT_FALSE(base::keep_unparseable_aside(path)) << "a good file is not copied";
  const auto is_object = [](const Json& v) { return v.is_object(); };
  EXPECT_TRUE(base::keep_unparseable_aside(path, is_object)) << "nor one the caller accepts";
}

TEST(JsonFile, TemporaryFilesOfEndedWritersAreRemovedByTheNextWrite) {
  test_support::TempDir dir;
  const auto path = dir.path() / base::utf8_path("포지션.json");
  const auto temp_of = [&](std::string_view file, long long writer) {
    return dir.path() / base::utf8_path(fmt::format("{}.tmp-{}-123-0", file, writer));
  };
  const auto self = static_cast<long long>(base::platform::current_process_id());
  const long long killed = ended_process();
  for (const auto& p : {temp_of("포지션.json", killed), temp_of("포지션.json", self),
                        temp_of("포지션.json", 1), temp_of("other.json", killed)})
    std::ofstream(p) << "[half";

  base::write_json_file(path, Json::array());
  std::vector<std::filesystem::path> expected = {
      temp_of("other.json", killed).filename(), path.filename(),
      temp_of("포지션.json", 1).filename(), temp_of("포지션.json", self).filename()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files_in(dir.path()), expected)
      << "only the ended writer's temporary file of this file goes; a running writer's stays";
}

TEST(JsonFile, FailedFlushStillClosesTheFile) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  // A pipe cannot be flushed to disk, so the flush fails.
  EXPECT_FALSE(base::platform::detail::_sync_and_close(fds[0]));
  EXPECT_EQ(errno, EINVAL) << "the flush's failure is the one reported";
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(errno, EBADF) << "closed even so";
}

TEST(SharedConfigFile, TakesOverTheProgramCopyOnceAndWritesPrivately) {
  test_support::TempDir dir;
  test_support::ScopedLocations where(dir.path());
  base::SharedConfigFile file("토스api_설정.json");
  EXPECT_EQ(file.load(), Json::object());

  base::write_json_file(file.program_path(), {{"client_id", "a"}, {"other", "keep"}});
  EXPECT_EQ(file.load()["client_id"], "a");
  ASSERT_TRUE(std::filesystem::exists(file.shared_path()));
  std::filesystem::remove(file.program_path());
  EXPECT_EQ(file.load()["other"], "keep") << "the shared copy is in force from now on";

  file.update([](Json& c) { c["client_id"] = "b"; });
  EXPECT_EQ(file.load(), Json({{"client_id", "b"}, {"other", "keep"}}));
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no mode bits; the per-user folder's ACL keeps them private";
#else
  struct stat st {};
  ASSERT_EQ(::stat(file.shared_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
}

TEST(SharedConfigFile, UnreadableSharedCopyReadsEmptyAndIsKeptBeforeReplacing) {
  test_support::TempDir dir;
  test_support::ScopedLocations where(dir.path());
  base::SharedConfigFile file("카카오_설정.json");
  base::write_json_file(file.program_path(), {{"rest_api_key", "from-program"}});
  std::filesystem::create_directories(file.shared_dir());
  std::ofstream(file.shared_path()) << "{broken";
  EXPECT_EQ(file.load(), Json::object()) << "the program copy is not consulted";
  file.update([](Json& c) { c["rest_api_key"] = "new"; });
  int kept = 0;
  for (const auto& name : files_in(file.shared_dir()))
    if (base::path_utf8(name).find(".unreadable-") != std::string::npos) ++kept;
  EXPECT_EQ(kept, 1);
}

}  // namespace
