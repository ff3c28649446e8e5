// Today's alert log: the record of an alert event, the list surviving a
// restart on the same KST day and dropping other days, an unreadable file set
// aside; and which desktop channels an alert reaches by the settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/alert_log.hpp"
#include "app/alert_notifier.hpp"
#include "app/monitor_texts.hpp"
#include "base/json_file.hpp"
#include "support/deep_json.hpp"
#include "support/temp_dir.hpp"

namespace {

using app::AlertKind;

// Checks how an event becomes a stored record, what a reopened log returns, and which desktop
// calls an alert causes. The AlertLogFile fixture opens logs on one path with a fixed clock, so a
// restart is simply a second log object on the same file. RecordingDesktop takes the place of the
// real desktop and keeps the calls for comparison. Times come from literals, and at() takes the
// parse result as present, so each literal must be valid ISO 8601.
base::Instant at(const char* iso) {
  return base::parse_iso8601(iso)->instant();
}

// Only the signal flag is set; the other fields keep their defaults, as the tests compare no
// figures from this text.
std::string entry_text(std::string_view name, std::string_view code) {
  engine::EntrySignal entry;
  entry.signal = true;
  return app::entry_alert_text(name, code, 10900, entry, {});
}

std::string exit_text(std::string_view name, std::string_view code) {
  return app::exit_alert_text(name, code, "고정 손절", 9920, 100);
}

// The event the monitor would post for one of those texts.
app::AlertEvent event_of(AlertKind kind, std::string name, std::string code, std::string text,
                         base::Instant t) {
  app::AlertEvent alert;
  alert.kind = kind;
  alert.name = std::move(name);
  alert.code = std::move(code);
  alert.text = std::move(text);
  alert.time = t;
  return alert;
}

TEST(AlertLog, RecordsTheEventsKindNameCodeAndTimeAsTheyCame) {
  // An Instant carries no offset, so the "+09:00" expected below is written by logged_alert and
  // not carried over from the literal.
  const auto logged =
      app::logged_alert(event_of(AlertKind::entry, "TIGER 미국S&P500선물(H)", "143850", "text",
                                 at("2026-03-19T09:31:02+09:00")));
  EXPECT_EQ(logged, (app::LoggedAlert{"2026-03-19T09:31:02+09:00", AlertKind::entry,
                                      "TIGER 미국S&P500선물(H)", "143850", "text"}));
  // The text is never read back for the kind, name or code: a bare headline
  // keeps the event's own fields.
  const auto bare =
      app::logged_alert(event_of(AlertKind::entry, "가나전자", "005930", "[모루새초단타] 진입 신호",
                                 at("2026-03-19T09:31:02+09:00")));
  EXPECT_EQ(bare, (app::LoggedAlert{"2026-03-19T09:31:02+09:00", AlertKind::entry, "가나전자",
                                    "005930", "[모루새초단타] 진입 신호"}));
}

class AlertLogFile : public ::testing::Test {
 protected:
  app::AlertLog log_at(const char* iso) {
    // The clock captures the instant by value, so it stays valid after this function returns and
    // gives the log the same "now" at each call.
    const base::Instant t = at(iso);
    return app::AlertLog(path_, [t] { return t; });
  }
  void add(app::AlertLog& log, const std::string& text, const char* iso) {
    // The kind is taken from the wording: a text with "청산 신호" is filed as an exit, any other as an
    // entry. The kinds expected below therefore depend on exit_text holding that phrase.
    const bool exit = text.find("청산 신호") != std::string::npos;
    log.add(app::logged_alert(
        event_of(exit ? AlertKind::exit : AlertKind::entry, "가나전자", "005930", text, at(iso))));
  }

  test_support::TempDir dir_;
  // Initialised from dir_, so it must be declared after it.
  std::filesystem::path path_ = dir_.path() / std::string(app::kAlertLogFileName);
};

TEST_F(AlertLogFile, SurvivesARestartTheSameDayAndDropsOtherDays) {
  {
    // Each block destroys its log at the end, so the next log can know earlier alerts only through
    // the file.
    auto log = log_at("2026-03-18T15:00:00+09:00");
    add(log, entry_text("어제전자", "000001"), "2026-03-18T15:00:00+09:00");
  }
  {
    auto log = log_at("2026-03-19T09:40:00+09:00");
    EXPECT_TRUE(log.today().empty()) << "yesterday's alert is not today's";
    add(log, entry_text("가나전자", "005930"), "2026-03-19T09:31:02+09:00");
    add(log, exit_text("가나전자", "005930"), "2026-03-19T09:40:00+09:00");
  }
  // The last second of the same KST day; both alerts must still be listed.
  auto restarted = log_at("2026-03-19T23:59:59+09:00");
  const auto today = restarted.today();
  ASSERT_EQ(today.size(), 2u);
  EXPECT_EQ(today[0].kind, AlertKind::exit) << "newest first";
  EXPECT_EQ(today[1].kind, AlertKind::entry);
  EXPECT_EQ(today[1].name, "가나전자");
  const auto stored = base::read_json_file(path_);
  ASSERT_TRUE(stored && stored->is_array());
  // Yesterday's record was written by the first log, so a count of 2 shows that the later adds
  // removed it from the file and not just from the list.
  EXPECT_EQ(stored->size(), 2u) << "the file holds no other day";
  EXPECT_NE(base::read_file_bytes(path_)->find("가나전자"), std::string::npos) << "Korean as is";

  // One second after the previous clock. In UTC this is still 15:00 on 19 March, so a day cut made
  // in UTC would wrongly keep both alerts.
  EXPECT_TRUE(log_at("2026-03-20T00:00:00+09:00").today().empty()) << "a new KST day";
}

TEST_F(AlertLogFile, AnUnreadableOrOversizedFileListsNothingAndIsNotDestroyed) {
  // The JSON breaks off inside a record. The temporary stream closes at the end of the statement,
  // so the bytes are on disk before a log opens the file.
  std::ofstream(path_, std::ios::binary) << "[{\"time\": ";
  {
    auto log = log_at("2026-03-19T10:00:00+09:00");
    EXPECT_TRUE(log.today().empty());
    // This add has to write the file, which is when the damaged content must already have been
    // moved aside.
    add(log, entry_text("가나전자", "005930"), "2026-03-19T10:00:00+09:00");
  }
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.path().filename().string().find(".unreadable-") != std::string::npos) {
      ++aside;
      EXPECT_EQ(*base::read_file_bytes(e.path()), "[{\"time\": ");
    }
  EXPECT_EQ(aside, 1);
  // A fresh log lists the alert just added, so the file at path_ is valid again.
  EXPECT_EQ(log_at("2026-03-19T10:00:01+09:00").today().size(), 1u);

  // One byte over the size limit.
  std::ofstream(path_, std::ios::binary | std::ios::trunc)
      << std::string(app::kMaxAlertLogBytes + 1, ' ');
  EXPECT_TRUE(log_at("2026-03-19T10:00:01+09:00").today().empty());
}

// Valid files too large or too deep to read list nothing, like a malformed
// one, and are set aside before the next alert replaces them.
TEST_F(AlertLogFile, AFileTooLargeOrTooDeepToReadIsSetAsideBeforeTheNextAlert) {
  const base::Json one =
      app::logged_alert(event_of(AlertKind::exit, "가나전자", "005930",
                                 exit_text("가나전자", "005930"), at("2026-03-19T09:40:00+09:00")));
  // Rounding down and adding one makes the copies alone exceed the limit: with a limit of 1000 and
  // a record of 300 bytes, 3 + 1 copies make 1200.
  const std::size_t count = app::kMaxAlertLogBytes / base::dump_json(one).size() + 1;
  std::vector<std::string> files = {
      base::dump_json(base::Json(std::vector<base::Json>(count, one)))};
  ASSERT_GT(files[0].size(), app::kMaxAlertLogBytes);
  // The nested member goes in right after the record's opening brace, which is position 1 of the
  // dump. The rest stays a complete alert, so depth is the only thing that can make it unreadable.
  for (const std::size_t depth : test_support::kNestingDepths)
    files.push_back(
        "[" +
        base::dump_json(one, -1).insert(1, test_support::nested_member("x", depth, 2) + ", ") +
        "]");
  for (const auto& text : files) {
    SCOPED_TRACE(text.size());
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    // Worked out from the text itself, so depths the parser accepts and depths it refuses go
    // through the same checks.
    const bool readable = text.size() <= app::kMaxAlertLogBytes && base::try_parse_json(text);
    {
      auto log = log_at("2026-03-19T10:00:00+09:00");
      // A readable file holds one record of 09:40 on the log's own day, hence 1.
      EXPECT_EQ(log.today().size(), readable ? 1u : 0u);
      add(log, entry_text("다라전자", "000002"), "2026-03-19T10:00:00+09:00");
    }
    std::vector<std::filesystem::path> sides;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      if (e.path() != path_) sides.push_back(e.path());
    // A file that could be read is updated in place and leaves nothing beside it.
    ASSERT_EQ(sides.size(), readable ? 0u : 1u);
    if (!readable) {
      EXPECT_EQ(*base::read_file_bytes(sides[0], text.size()), text);
      // Removed so that the next round counts only its own file.
      std::filesystem::remove(sides[0]);
    }
  }
}

// Puts the calls of all three channels into one list, so a comparison covers their order as well
// as which ones ran. Of a notice only the title is kept.
class RecordingDesktop : public app::DesktopAlerts {
 public:
  void show_notice(std::string_view title, std::string_view) override {
    calls.push_back("notice:" + std::string(title));
  }
  void play_sound() override { calls.push_back("sound"); }
  void flash_window() override { calls.push_back("flash"); }
  std::vector<std::string> calls;
};

TEST(AlertChannels, EveryChannelThatIsOnAndOnlyThose) {
  const auto alert = app::logged_alert(event_of(
      AlertKind::exit, "가나전자", "005930", exit_text("가나전자", "005930"), base::system_now()));
  struct Case {
    base::Json values;
    std::vector<std::string> calls;
  };
  // The title is built from the alert's kind, name and code, so it must match the event above.
  const std::string notice = "notice:청산 신호 · 가나전자(005930)";
  const Case cases[] = {
      {base::Json::object(), {notice, "sound", "flash"}},  // none stored: all on
      {{{"alert_sound", false}}, {notice, "flash"}},
      {{{"alert_desktop_notice", false}, {"alert_flash", false}}, {"sound"}},
      {{{"alert_sound", "no"}}, {notice, "sound", "flash"}},  // not a boolean: the default
  };
  for (const auto& c : cases) {
    base::AppSettings settings(c.values);
    RecordingDesktop desktop;
    app::raise_alert(desktop, alert, app::alert_channels(settings));
    // Vectors compare in order: notice, then sound, then flash, with the channels that are off
    // left out.
    EXPECT_EQ(desktop.calls, c.calls) << c.values.dump();
  }
}

}  // namespace
