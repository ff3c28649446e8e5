/*
 * Checks where the API keys are stored, how they are read and what happens when a file is damaged
 * or cannot be written. Two places matter: a shared file in the per-user folder, and a copy in the
 * program folder that is read while no shared file exists. Both paths follow base::locations(), so
 * the tests steer the code by swapping the locations. Reading reports trouble as "not configured",
 * while setup_credentials() throws when it cannot write.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/locations.hpp"
#include "market/credentials.hpp"
#include "market/operations.hpp"
#include "market_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using market_test::read_text;
using market_test::write_text;

// Credentials files in a temporary program folder and per-user folder; no
// credentials are stored beforehand.
class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locations are shared by the whole process, so they are saved here and put back in
    // TearDown() for the tests that follow.
    saved_ = base::locations();
    base::set_locations(
        base::compute_locations(program(), base::path_utf8(folder_.path() / "local")));
    // The "local" folder is deliberately not made: setup_credentials() has to create the missing
    // folders itself.
    fs::create_directories(program());
  }
  void TearDown() override { base::set_locations(saved_); }

  fs::path program() const { return folder_.path() / "program"; }

  market_test::TempFolder folder_;
  base::Locations saved_;
};

TEST_F(Credentials, PathsFollowTheLocations) {
  // The Korean names go through utf8_path() because a path built from a plain char string is read
  // in the local code page on Windows.
  EXPECT_EQ(market::SHARED_CONFIG_DIR(),
            folder_.path() / "local" / base::utf8_path("모루새인베스트"));
  EXPECT_EQ(market::SHARED_CONFIG_PATH(),
            market::SHARED_CONFIG_DIR() / base::utf8_path("토스api_설정.json"));
  EXPECT_EQ(market::CONFIG_PATH(), program() / base::utf8_path("토스api_설정.json"));
}

TEST_F(Credentials, NothingStoredIsNotConfigured) {
  EXPECT_FALSE(market::is_configured());
  EXPECT_EQ(market::detail::_load_config(), Json::object());
  // Asking for the configuration must not leave an empty file behind, since an existing shared
  // file would shut out the program-folder copy.
  EXPECT_FALSE(fs::exists(market::SHARED_CONFIG_PATH()));
}

// is_configured() does more than look: with no shared file present it copies the program-folder
// file there, extra keys such as "memo" included. Afterwards the program copy can be deleted or
// rewritten without effect.
TEST_F(Credentials, ProgramFolderCopyIsTakenOverOnce) {
  write_text(market::CONFIG_PATH(), R"({"client_id": "a", "client_secret": "b", "memo": "메모"})");
  EXPECT_TRUE(market::is_configured());
  ASSERT_TRUE(fs::exists(market::SHARED_CONFIG_PATH()));
  EXPECT_EQ(Json::parse(read_text(market::SHARED_CONFIG_PATH())),
            Json::parse(R"({"client_id": "a", "client_secret": "b", "memo": "메모"})"));
  EXPECT_TRUE(fs::exists(market::CONFIG_PATH()));  // left in place

  fs::remove(market::CONFIG_PATH());
  EXPECT_TRUE(market::is_configured());
  write_text(market::CONFIG_PATH(), R"({"client_id": "", "client_secret": ""})");
  EXPECT_TRUE(market::is_configured());  // the shared copy is in force now
}

TEST_F(Credentials, WithoutLocalAppDataTheSharedFolderIsInTheProgramFolder) {
  base::set_locations(base::compute_locations(program(), std::nullopt));
  market::setup_credentials("id", "secret");
  const fs::path expected =
      program() / base::utf8_path("모루새인베스트") / base::utf8_path("토스api_설정.json");
  EXPECT_EQ(market::SHARED_CONFIG_PATH(), expected);
  EXPECT_TRUE(fs::exists(expected));
  EXPECT_TRUE(market::is_configured());
}

TEST_F(Credentials, SetupTrimsBothKeysAndKeepsEveryOtherKeyInPlace) {
  write_text(market::SHARED_CONFIG_PATH(),
             R"({"memo": "다른 프로그램", "client_id": "old", "nested": {"n": 1.50}})");
  market::setup_credentials("  new-id \t", "\nnew-secret  ");
  // "client_id" keeps its second place, and "client_secret", absent before, is added at the end.
  // The file is parsed and written anew, so 1.50 comes back as 1.5, with an indent of 2 and no
  // final newline.
  EXPECT_EQ(read_text(market::SHARED_CONFIG_PATH()),
            "{\n"
            "  \"memo\": \"다른 프로그램\",\n"
            "  \"client_id\": \"new-id\",\n"
            "  \"nested\": {\n"
            "    \"n\": 1.5\n"
            "  },\n"
            "  \"client_secret\": \"new-secret\"\n"
            "}");
  EXPECT_TRUE(market::is_configured());
}

TEST_F(Credentials, FileHoldingTheSecretIsReadableByTheUserOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX file modes";
#endif
  market::setup_credentials("id", "secret");
  // The mask leaves the nine read, write and execute bits, so the mode must be exactly 0600.
  EXPECT_EQ(fs::status(market::SHARED_CONFIG_PATH()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Credentials, UnparseableSharedCopyReadsEmptyAndIsKeptAsideWhenReplaced) {
  write_text(market::CONFIG_PATH(), R"({"client_id": "a", "client_secret": "b"})");
  // Cut off in the middle of a key, as an interrupted write would leave it.
  write_text(market::SHARED_CONFIG_PATH(), R"({"client_id": "a", "client_secr)");
  EXPECT_FALSE(market::is_configured());  // the program copy is not consulted
  const auto result = market::fetch_prices({"005930"});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "토스증권 API 키가 설정되지 않았습니다.");

  market::setup_credentials("id", "secret");
  EXPECT_EQ(Json::parse(read_text(market::SHARED_CONFIG_PATH())),
            Json::parse(R"({"client_id": "id", "client_secret": "secret"})"));
  // The name of the set-aside file is left open: the test looks for one other file in the folder
  // and compares its bytes with the damaged text.
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(market::SHARED_CONFIG_DIR()))
    if (entry.path() != market::SHARED_CONFIG_PATH()) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), R"({"client_id": "a", "client_secr)");
}

TEST_F(Credentials, SharedCopyThatCannotBeReadNeverCrashes) {
  // The path exists but cannot be opened as a file, so readers must answer "not configured" and
  // the writer must throw.
  fs::create_directories(market::SHARED_CONFIG_PATH());  // a folder where the file belongs
  EXPECT_FALSE(market::is_configured());
  EXPECT_FALSE(market::fetch_orderbook("005930").ok);
  EXPECT_ANY_THROW(market::setup_credentials("id", "secret"));
}

// A failed write is reported to the caller, and the token in use is kept.
class CredentialsWrite : public market_test::MarketTest {};

TEST_F(CredentialsWrite, FailedWriteIsRaisedAndKeepsTheToken) {
  market_.serve_all({{"result", Json::array()}});
  // Fetches the first token, which the count at the end relies on.
  ASSERT_TRUE(market::fetch_warnings("005930").ok);
  auto blocked = base::locations();
  write_text(folder_.path() / "plain-file", "x");
  // A folder cannot be created below a regular file, so this write fails even for a user whom file
  // permissions would not stop.
  blocked.shared_dir = folder_.path() / "plain-file" / "shared";
  base::set_locations(blocked);
  EXPECT_ANY_THROW(market::setup_credentials("other", "keys"));

  // Back to the folders of SetUp(), where the first credentials still lie. One token issued in
  // total shows that the failed write left the cached token alone; a cache emptied before the
  // write would have led to a second.
  base::set_locations(base::compute_locations(program_dir(), base::path_utf8(local_dir())));
  ASSERT_TRUE(market::fetch_warnings("005930").ok);
  EXPECT_EQ(market_.tokens_issued(), 1);
}

}  // namespace
