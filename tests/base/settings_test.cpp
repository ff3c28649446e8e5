/*
 * Exercises loading and saving the settings file in a temporary folder, then the computation of
 * folders and concurrent use of the live record. A load lays the file's values over the defaults,
 * and a file that cannot be used gives the defaults alone. The noting variant of the load also
 * returns a message holding the path of such a file. The next save then keeps the unusable bytes
 * in a second file beside the new one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/settings.hpp"
#include "support/deep_json.hpp"
#include "support/temp_dir.hpp"

namespace {

using base::Json;

// Binary mode keeps the bytes exactly as given, which the later byte comparisons need. The
// temporary stream closes at the end of the statement, so the file is complete before the next
// read.
void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// The order matters, since the tests compare whole key lists and not sets.
const std::vector<std::string> kDefaultKeys = {"capital",
                                               "poll_seconds",
                                               "universe_refresh_minutes",
                                               "universe_size",
                                               "stop_loss_pct",
                                               "take_profit_1_pct",
                                               "take_profit_1_qty_pct",
                                               "take_profit_2_pct",
                                               "take_profit_2_qty_pct",
                                               "trailing_stop_pct",
                                               "no_progress_minutes",
                                               "no_progress_min_gain_pct",
                                               "max_holding_minutes",
                                               "force_exit_time",
                                               "consecutive_loss_pause",
                                               "consecutive_loss_pause_minutes",
                                               "consecutive_loss_stop",
                                               "daily_loss_limit_pct"};

class Settings : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  test_support::ScopedLocations locations{dir_.path()};
  // Members are initialised in the order they are declared, so this must stay last: the path has
  // to be computed after the locations point at the temporary folder.
  std::filesystem::path path = base::SETTINGS_PATH();
};

TEST_F(Settings, NoFileGivesTheDefaultsInOrder) {
  const Json s = base::detail::_load_settings();
  EXPECT_EQ(keys_of(s), kDefaultKeys);
  // The exact text also pins the kind of each default: take_profit_1_pct must be written 1.0 and
  // max_holding_minutes 60.
  EXPECT_EQ(base::dump_json(s, -1),
            R"({"capital":10000000,"poll_seconds":20,"universe_refresh_minutes":7,)"
            R"("universe_size":25,"stop_loss_pct":0.8,"take_profit_1_pct":1.0,)"
            R"("take_profit_1_qty_pct":40,"take_profit_2_pct":1.8,"take_profit_2_qty_pct":30,)"
            R"("trailing_stop_pct":0.6,"no_progress_minutes":20,"no_progress_min_gain_pct":0.3,)"
            R"("max_holding_minutes":60,"force_exit_time":"15:00:00","consecutive_loss_pause":3,)"
            R"("consecutive_loss_pause_minutes":30,"consecutive_loss_stop":5,)"
            R"("daily_loss_limit_pct":0.7})");
  EXPECT_FALSE(std::filesystem::exists(path)) << "loading never creates the file";
}

TEST_F(Settings, SavedValuesOverlayTheDefaultsAndExtraKeysFollowInFileOrder) {
  // The file puts zeta before poll_seconds, yet poll_seconds must keep its place among the
  // defaults; only keys unknown to the defaults are appended. The value 60.0 replaces a whole 60,
  // to show that the file's kind wins.
  write_text(path,
             R"({"zeta": 1, "poll_seconds": 5, "메모": "한글", "max_holding_minutes": 60.0})");
  Json s = base::detail::_load_settings();
  EXPECT_EQ(s["poll_seconds"], 5);
  EXPECT_EQ(s["capital"], 10000000);
  EXPECT_TRUE(s["max_holding_minutes"].is_number_float()) << "a decimal stays a decimal";
  auto expected = kDefaultKeys;
  expected.push_back("zeta");
  expected.push_back("메모");
  EXPECT_EQ(keys_of(s), expected);

  base::AppSettings live(s);
  // No path is passed, so this also checks that the save goes by default to the file named by
  // `path`, from which the text is read back.
  base::detail::_save_settings(live);
  const std::string text = *base::read_file_bytes(path);
  EXPECT_NE(text.find("\n  \"capital\": 10000000,"), std::string::npos) << "indent 2";
  EXPECT_NE(text.find("\"메모\": \"한글\""), std::string::npos) << "Korean written as is";
  EXPECT_NE(text.find("\"max_holding_minutes\": 60.0"), std::string::npos);
  EXPECT_EQ(base::detail::_load_settings(), s) << "round trip keeps every key and value";
}

TEST_F(Settings, BrokenFilesGiveTheDefaultsAndStayUntouched) {
  // The array and the quoted string are valid JSON but not objects, so they are refused like the
  // malformed, empty and truncated texts.
  for (const std::string text : {"{not json", "[1, 2, 3]", "\"text\"", "", "{\"a\": 1"}) {
    write_text(path, text);
    EXPECT_EQ(base::detail::_load_settings(), base::DEFAULT_APP_SETTINGS()) << text;
    EXPECT_EQ(*base::read_file_bytes(path), text);
  }
}

TEST_F(Settings, UnusableFileIsNotedAtStartAndKeptAsideByTheFirstSave) {
  EXPECT_FALSE(base::detail::_load_settings_noting().notice) << "no file: nothing to say";
  const auto side_files = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(path.parent_path()))
      if (e.path() != path) out.push_back(e.path());
    return out;
  };
  // An existing empty file counts as unusable and earns a notice, unlike an absent file.
  for (const std::string text : {"{\"poll_seconds\": 5,", "[1, 2, 3]", ""}) {
    SCOPED_TRACE(text);
    write_text(path, text);
    const auto loaded = base::detail::_load_settings_noting();
    EXPECT_EQ(loaded.values, base::DEFAULT_APP_SETTINGS());
    ASSERT_TRUE(loaded.notice);
    EXPECT_NE(loaded.notice->find(base::path_utf8(path)), std::string::npos) << *loaded.notice;

    base::detail::_save_settings(loaded.values, path);
    // The second save must not add another copy: by then the file holds the good settings written
    // by the first.
    base::detail::_save_settings(loaded.values, path);
    const auto sides = side_files();
    ASSERT_EQ(sides.size(), 1u) << "kept once, before the first save";
    EXPECT_EQ(*base::read_file_bytes(sides[0]), text);
    EXPECT_EQ(base::detail::_load_settings_noting().notice, std::nullopt) << "the saved file reads";
    // Clearing the kept copy lets the next round expect exactly one again.
    std::filesystem::remove(sides[0]);
  }

  write_text(path, R"({"poll_seconds": 5})");
  EXPECT_FALSE(base::detail::_load_settings_noting().notice);
}

TEST_F(Settings, ADeeplyNestedFileIsNotedAndKeptAsideLikeAnUnusableOne) {
  for (const std::size_t depth : test_support::kNestingDepths) {
    SCOPED_TRACE(depth);
    const std::string text = "{" + test_support::nested_member("extra", depth) + "}";
    write_text(path, text);
    const auto loaded = base::detail::_load_settings_noting();
    // The limit itself is still accepted. Up to it the extra member must load and survive a save;
    // beyond it the whole file is treated as unusable, though its syntax may be sound.
    if (depth <= base::kMaxJsonDepth) {
      EXPECT_FALSE(loaded.notice);
      EXPECT_TRUE(loaded.values.contains("extra"));
      base::detail::_save_settings(loaded.values, path);
      EXPECT_EQ(base::detail::_load_settings_noting().values, loaded.values) << "written back";
      continue;
    }
    EXPECT_EQ(loaded.values, base::DEFAULT_APP_SETTINGS());
    ASSERT_TRUE(loaded.notice);
    EXPECT_NE(loaded.notice->find(base::path_utf8(path)), std::string::npos) << *loaded.notice;
    base::detail::_save_settings(loaded.values, path);
    std::size_t kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(path.parent_path()))
      if (e.path() != path) {
        // The copy must hold the original text byte for byte, since the save has put the defaults
        // in the file itself.
        EXPECT_EQ(*base::read_file_bytes(e.path()), text);
        std::filesystem::remove(e.path());
        ++kept;
      }
    EXPECT_EQ(kept, 1u);
  }
}

TEST(Locations, SharedFolderFallsBackToTheProgramFolder) {
  const std::filesystem::path program = "/opt/moru";
  // An unset value and an empty one must act alike, so that an empty variable does not yield a
  // path without a base folder.
  for (const auto& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const auto l = base::compute_locations(program, value);
    EXPECT_EQ(l.shared_dir, program / base::utf8_path("모루새인베스트"));
    EXPECT_EQ(l.password_dir, program / base::utf8_path("모루새인베스트") / "dud");
  }
  const auto l = base::compute_locations(program, std::string("/home/u/AppData/Local"));
  EXPECT_EQ(l.shared_dir, base::utf8_path("/home/u/AppData/Local/모루새인베스트"));
}

TEST(SettingsConcurrency, WorkerReadsNeverSeeATornRecord) {
  base::AppSettings live;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 5000; ++i) {
      live.set("poll_seconds", i);
      // The remainder gives the keys extra_0 to extra_6: the first seven passes insert keys and
      // the later ones overwrite them, so the reader meets both kinds of change.
      live.set("extra_" + std::to_string(i % 7), "값");
    }
    done = true;
  });
  while (!done) {
    const Json v = live.get("poll_seconds");
    ASSERT_TRUE(v.is_number_integer());
    // Eighteen is the number of default keys. The writer only adds to them, so a smaller snapshot
    // would mean an incomplete record.
    ASSERT_GE(live.snapshot().size(), 18u);
  }
  writer.join();
  // The loop ends with i at 4999, and the join before this line ensures that the last write is
  // visible.
  EXPECT_EQ(live.get("poll_seconds"), 4999);
}

}  // namespace
