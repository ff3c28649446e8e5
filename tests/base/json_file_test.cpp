#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/json_file.hpp"
#include "base/shared_config_file.hpp"
#include "support/temp_dir.hpp"

namespace {

using base::Json;

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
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

TEST(JsonFile, UnparseableFileIsKeptAsideOnce) {
  test_support::TempDir dir;
  const auto path = dir.path() / "p.json";
  std::ofstream(path) << "[{\"half\": ";
  const auto side = base::keep_unparseable_aside(path);
  ASSERT_TRUE(side);
  EXPECT_EQ(*base::read_file_bytes(*side), "[{\"half\": ");
  base::write_json_file(path, Json::array());
  EXPECT_FALSE(base::keep_unparseable_aside(path)) << "a good file is not copied";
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
