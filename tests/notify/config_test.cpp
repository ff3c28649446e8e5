/*
 * Checks what registering a key does to the shared configuration file, and what link state the
 * notifier then reads from it. The tests put JSON or raw text into the shared or program-folder
 * copy, call the notifier, and compare the file afterwards. The fake server receives no requests
 * here, since token answers are parsed straight from strings.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_file.hpp"
#include "kakao_fixture.hpp"
#include "notify/config.hpp"
#include "notify/kakao_error.hpp"
#include "notify/token_answer.hpp"
#include "support/deep_json.hpp"

namespace notify_test {
namespace {

using base::Json;

using KakaoConfig = KakaoTest;

TEST_F(KakaoConfig, KeyRegistrationTrimsAndKeepsEverythingElse) {
  Json stored = linked_config(3600);
  stored["client_secret"] = "SECRET-1";
  stored["other_program"] = {{"port", 8879}};
  write_config(stored);

  notify::setup_rest_api_key("  KEY-2\t\n");
  // Starts as a copy of the stored JSON and takes one change per registration, so comparing whole
  // objects also catches a lost token or a lost other_program.
  Json expected = stored;
  expected["rest_api_key"] = "KEY-2";
  EXPECT_EQ(read_config(), expected) << "no secret given: the stored one and the tokens stay";

  notify::setup_rest_api_key("KEY-3", "   ");
  expected["rest_api_key"] = "KEY-3";
  EXPECT_EQ(read_config(), expected) << "a blank secret counts as none";

  notify::setup_rest_api_key("KEY-3", " SECRET-2 ");
  expected["client_secret"] = "SECRET-2";
  EXPECT_EQ(read_config(), expected);
  EXPECT_TRUE(notify::is_authorized()) << "a new key does not unlink";
}

TEST_F(KakaoConfig, LinkStateFollowsTheFile) {
  struct Case {
    const char* name;
    Json config;
    bool key_configured, authorized;
  };
  // Being authorized takes both a non-empty text key and a non-empty refresh token: the number 123
  // counts as no key, and "RT" without a key is not a link.
  const Case cases[] = {
      {"empty", Json::object(), false, false},
      {"blank key", {{"rest_api_key", ""}, {"refresh_token", "RT"}}, false, false},
      {"key not text", {{"rest_api_key", 123}}, false, false},
      {"key only", {{"rest_api_key", "K"}}, true, false},
      {"key and empty refresh token", {{"rest_api_key", "K"}, {"refresh_token", ""}}, true, false},
      {"linked", {{"rest_api_key", "K"}, {"refresh_token", "RT"}}, true, true},
      {"refresh token without key", {{"refresh_token", "RT"}}, false, false},
  };
  for (const auto& c : cases) {
    // Each case replaces the same file, so an answer remembered from the case before would fail
    // here.
    write_config(c.config);
    EXPECT_EQ(notify::is_key_configured(), c.key_configured) << c.name;
    EXPECT_EQ(notify::is_authorized(), c.authorized) << c.name;
  }
}

TEST_F(KakaoConfig, ProgramFolderCopyIsTakenOverOnce) {
  const Json old_copy = {{"rest_api_key", "K"}, {"refresh_token", "RT"}};
  base::write_json_file(notify::CONFIG_PATH(), old_copy);
  ASSERT_FALSE(std::filesystem::exists(notify::SHARED_CONFIG_PATH()));

  // This call triggers the take-over, so it must come before read_config(), which opens the shared
  // path directly and would find no file.
  EXPECT_TRUE(notify::is_authorized());
  EXPECT_EQ(read_config(), old_copy);
  EXPECT_TRUE(std::filesystem::exists(notify::CONFIG_PATH())) << "the old copy is left in place";

  notify::setup_rest_api_key("K2");
  EXPECT_EQ(base::read_json_file(notify::CONFIG_PATH()), old_copy)
      << "only the shared copy is written";
  EXPECT_EQ(read_config()["rest_api_key"], "K2");
}

// A deeply nested shared copy reads as no configuration and is kept aside
// before the next save replaces it; so is a deeply nested token answer refused.
TEST_F(KakaoConfig, DeepNestingIsRefusedInTheFileAndInTokenAnswers) {
  // Finds the copies kept aside, which lie next to the shared file and carry its name followed by
  // ".unreadable-".
  const auto side_copies = [] {
    std::vector<std::filesystem::path> out;
    const auto shared = notify::SHARED_CONFIG_PATH();
    for (const auto& e : std::filesystem::directory_iterator(shared.parent_path()))
      if (e.path().filename().string().starts_with(shared.filename().string() + ".unreadable-"))
        out.push_back(e.path());
    return out;
  };
  for (const std::size_t depth : test_support::kNestingDepths) {
    SCOPED_TRACE(depth);
    // The limit is inclusive: a depth equal to kMaxJsonDepth must still be read, and one more must
    // be refused.
    const bool fits = depth <= base::kMaxJsonDepth;
    const std::string text = R"({"rest_api_key": "K", "refresh_token": "RT", )" +
                             test_support::nested_member("other", depth) + "}";
    std::filesystem::create_directories(notify::SHARED_CONFIG_PATH().parent_path());
    // Written as raw text so that the copy kept aside can be compared byte for byte. The link
    // state has to be asked before the registration below replaces this content.
    base::write_file_atomically(notify::SHARED_CONFIG_PATH(), text);
    EXPECT_EQ(notify::is_authorized(), fits);
    notify::setup_rest_api_key("K2");
    const auto sides = side_copies();
    ASSERT_EQ(sides.size(), fits ? 0u : 1u);
    if (!fits) {
      EXPECT_EQ(*base::read_file_bytes(sides[0]), text);
      // Removed so that the next depth starts with no side copy; a leftover would break its count.
      std::filesystem::remove(sides[0]);
    }

    const std::string answer = R"({"access_token": "AT", "refresh_token": "RT", )" +
                               test_support::nested_member("scope", depth) + "}";
    if (fits) {
      EXPECT_EQ(notify::detail::_parse_token_answer(answer, true).access_token, "AT");
    } else {
      // Caught by hand because the message text is checked as well as the type; ADD_FAILURE()
      // reports a parse that wrongly succeeds.
      try {
        notify::detail::_parse_token_answer(answer, true);
        ADD_FAILURE() << "no throw";
      } catch (const notify::KakaoError& e) {
        EXPECT_STREQ(e.what(), "카카오 토큰 응답의 JSON 중첩이 100단계를 넘어 읽지 않았습니다");
      }
    }
  }
}

#ifndef _WIN32
TEST_F(KakaoConfig, FileHoldingTokensIsReadableByTheUserOnly) {
  notify::setup_rest_api_key("K");
  const auto mode = std::filesystem::status(notify::SHARED_CONFIG_PATH()).permissions();
  using std::filesystem::perms;
  // No group or others bit may be set: mode 0600 leaves nothing after the mask, while 0640 would
  // leave 0040 and fail.
  EXPECT_EQ(mode & (perms::group_all | perms::others_all), perms::none);
}
#endif

}  // namespace
}  // namespace notify_test
