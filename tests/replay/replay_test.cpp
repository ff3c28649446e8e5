// A small hand-made day played through the rules with other settings, a record
// cut at any byte, and the CSV of a day as bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "app/day_record.hpp"
#include "app/incremental_candles.hpp"
#include "base/locations.hpp"
#include "base/random.hpp"
#include "base/settings.hpp"
#include "hand_day.hpp"
#include "replay/replay_day.hpp"
#include "replay/replay_run.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace replay_test;

// Gives each test its own temporary folder and one way to play a day with chosen settings. gtest
// builds a fresh fixture per test, but a table test calls play() many times on one fixture, so
// play() itself has to wipe what the last call left.
class Replay : public ::testing::Test {
 protected:
  // Returns the outcome of one replay. The mode defaults to simulated, and null settings stand for
  // the case where the caller overrides nothing.
  replay::DayResult play(const app::DayFrames& day, replay::Mode mode = replay::Mode::simulated,
                         base::Json settings = nullptr) {
    replay::Options options;
    options.mode = mode;
    options.settings = std::move(settings);
    options.work_dir = dir_.path() / "work";
    // Positions and other state of an earlier call would otherwise leak into this one. Removing a
    // folder that does not exist yet is no error, so the first call needs no special case.
    std::filesystem::remove_all(options.work_dir);
    return replay::replay_day(day, options);
  }

  // Must stay above where_, which is built from its path: members are constructed in this order
  // and destroyed in reverse, so the folder outlives the locations that point into it.
  test_support::TempDir dir_;
  test_support::ScopedLocations where_{dir_.path()};
};

// One watch cycle of a hand-made day: seconds after kOpen, and the price in won seen then.
struct Step {
  int second;
  double price;
};

// An exit as the trade must report it. The time is again in seconds after kOpen, and qty_pct is
// the share of the original quantity, so the exits of a fully sold trade add up to 100.
struct ExpectedExit {
  int second;
  std::string reason;
  double price;
  base::Json qty_pct;
};

// Each row plays a short price path through one set of settings and pins the first trade's exits,
// the number of trades and the number of pauses. Comparing rows that share a path shows that a
// result comes from the setting and not from the prices.
TEST_F(Replay, OtherSettingsGiveTheirOwnExitsOnAHandMadeDay) {
  struct Case {
    const char* name;
    base::Json settings;
    std::vector<Step> steps;
    std::vector<ExpectedExit> exits;  // of the first trade
    int trades;
    int pauses;
  };
  // From an entry at 10,900, 10,850 is -0.46 % and 10,800 is -0.92 %. A stop of 0.8 therefore
  // sells at 40 s, and one of 0.4 already at 20 s.
  const std::vector<Step> slide = {{0, 10900}, {20, 10850}, {40, 10800}};
  // 11,010 is +1.01 % and 11,100 is +1.83 %, just past the two take-profit steps. 11,030 is -0.63
  // % from the peak of 11,100, just past the trailing distance of 0.6, while still a gain on the
  // entry.
  const std::vector<Step> run_up = {{0, 10900}, {20, 11010}, {40, 11100}, {60, 11030}};
  // -0.09 % reaches neither a stop nor a take-profit, so only the clock can end this trade: the
  // holding time at 60 s or the forced exit at 30 s.
  const std::vector<Step> flat = {{0, 10900}, {30, 10890}, {60, 10890}};
  // A loss, then the entry rule holding again after the alert's suppression.
  const std::vector<Step> loss_then_signal = {{0, 10900}, {20, 10800}, {320, 10900}};
  const Case cases[] = {
      {"the day's stop", base::Json::object(), slide, {{40, "고정손절(-0.8%)", 10800, 100}}, 1, 0},
      {"a tighter stop sells a cycle earlier",
       {{"stop_loss_pct", 0.4}},
       slide,
       {{20, "고정손절(-0.4%)", 10850, 100}},
       1,
       0},
      {"the take-profit ladder, then the trailing stop",
       base::Json::object(),
       run_up,
       {{20, "1차익절(+1.0%)", 11010, 40},
        {40, "2차익절(+1.8%)", 11100, 30},
        {60, "추적청산(고점 대비 -0.6%)", 11030, 30}},
       1,
       0},
      {"a shorter holding time",
       {{"max_holding_minutes", 1}},
       flat,
       {{60, "최대보유시간(1분) 경과", 10890, 100}},
       1,
       0},
      {"the day's forced exit",
       {{"force_exit_time", "10:40:30"}},
       flat,
       {{30, "장마감청산(15:00)", 10890, 100}},
       1,
       0},
      {"no pause: the second signal is a second trade",
       base::Json::object(),
       loss_then_signal,
       {{20, "고정손절(-0.8%)", 10800, 100}},
       2,
       0},
      {"a pause after one loss holds the second signal back",
       {{"consecutive_loss_pause", 1}},
       loss_then_signal,
       {{20, "고정손절(-0.8%)", 10800, 100}},
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new day per row, since cycles add up in the object.
    HandDay day(base::DEFAULT_APP_SETTINGS());
    for (const auto& step : c.steps) day.cycle(std::chrono::seconds(step.second), step.price);
    const auto result = play(day.day(), replay::Mode::simulated, settings_with(c.settings));
    // Has to be an ASSERT: front() on an empty list below would be undefined behaviour.
    ASSERT_EQ(result.trades.size(), std::size_t(c.trades));
    const auto& trade = result.trades.front();
    EXPECT_EQ(trade.entry_time, kOpen);
    EXPECT_EQ(trade.entry_price, 10900);
    EXPECT_EQ(trade.code, kCode);
    EXPECT_GT(trade.score, 0);
    // Also an ASSERT, because the loop indexes both lists by the length of the expected one.
    ASSERT_EQ(trade.exits.size(), c.exits.size());
    for (std::size_t i = 0; i < c.exits.size(); ++i) {
      EXPECT_EQ(trade.exits[i].time, kOpen + std::chrono::seconds(c.exits[i].second)) << i;
      EXPECT_EQ(trade.exits[i].reason, c.exits[i].reason) << i;
      EXPECT_EQ(trade.exits[i].price, c.exits[i].price) << i;
      EXPECT_EQ(trade.exits[i].qty_pct, c.exits[i].qty_pct) << i;
    }
    EXPECT_TRUE(trade.closed);
    // Only the last row sets consecutive_loss_pause to 1. There the loss at 20 s blocks the signal
    // at 320 s, which turns the two trades of the row before into one trade and one pause.
    EXPECT_EQ(result.totals.pauses, c.pauses);
    // Every exit was also alerted, after the entry.
    ASSERT_EQ(result.alerts.size(), c.exits.size() + std::size_t(c.trades) +
                                        (c.trades > 1 ? result.trades[1].exits.size() : 0));
    EXPECT_NE(result.alerts.front().text.find("진입 신호"), std::string::npos);
  }
}

// The report has to be honest about what a replay can show: candidates come from the record, so
// settings that would have changed what was recorded are listed as having no effect.
TEST_F(Replay, TheReportSaysTheCandidatesAreTheRecordsAndWhichSettingsCannotAct) {
  HandDay day(base::DEFAULT_APP_SETTINGS());
  day.cycle(0s, 10900);
  day.cycle(20s, 10900);
  day.cycle(40s, 10900, "100002");  // the universe rebuilt with another member
  const std::string candidates =
      "후보 종목: 기록된 각 감시 주기의 후보를 그대로 씁니다(후보를 다시 선정하지 않음, 이날 "
      "후보가 바뀐 주기 1회).";
  const std::string not_played = "재생에 반영되지 않은 설정: ";
  // A row's settings and the names the report must list for them, in the order the report writes
  // them.
  struct Case {
    const char* name;
    base::Json settings;
    std::string listed;  // empty: no such line
  };
  const Case cases[] = {
      {"the day's own settings", nullptr, ""},
      {"a stop of its own acts", settings_with({{"stop_loss_pct", 0.4}}), ""},
      {"a universe and a watch period of their own cannot",
       settings_with({{"stop_loss_pct", 0.4},
                      {"universe_size", 3},
                      {"position_watch_seconds", 5},
                      {"stream_enabled", false}}),
       "universe_size, position_watch_seconds, stream_enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = play(day.day(), replay::Mode::simulated, c.settings);
    // Three cycles but one change: the second has the same candidates as the first, and the first
    // cycle itself does not count as a change.
    EXPECT_EQ(result.universe_changes, 1);
    const std::string report = replay::report_text(result, "제목");
    EXPECT_NE(report.find(candidates), std::string::npos) << report;
    const auto at = report.find(not_played);
    if (c.listed.empty()) {
      EXPECT_EQ(at, std::string::npos) << report;
    } else {
      ASSERT_NE(at, std::string::npos) << report;
      // The comparison takes one character more than the list so that the newline is included.
      // Without it a further name after the expected ones would go unnoticed, such as
      // stop_loss_pct, which is set in the same row but does act.
      EXPECT_EQ(report.substr(at + not_played.size(), c.listed.size() + 1), c.listed + "\n");
    }
  }
}

// On a streamed day a simulated trade is checked on each streamed trade of
// its code, as the watch checks a held code: sold at the trade through its
// stop, not at the next cycle's price.
TEST_F(Replay, AStreamedTradeThroughTheStopSellsTheSimulatedTradeAtOnce) {
  // Each streamed price rules out one wrong way to sell. 10,700 would be through the stop but
  // comes before the entry, 10,880 belongs to another code, 10,870 is only -0.28 %, and 10,790 is
  // -1.01 % and must sell. The cycle at 20 s shows 10,850, or -0.46 %, so a check made at cycles
  // alone would find no exit.
  HandDay day(base::DEFAULT_APP_SETTINGS());
  day.streamed_trade(-5s, 10700);  // before the entry: no trade to sell
  day.cycle(0s, 10900);
  day.streamed_trade(5s, 10880, "100002");  // another code's
  day.streamed_trade(8s, 10870);
  day.streamed_trade(12s, 10790);
  day.cycle(20s, 10850);
  const auto result = play(day.day());
  ASSERT_EQ(result.trades.size(), 1u);
  const auto& exits = result.trades[0].exits;
  ASSERT_EQ(exits.size(), 1u);
  // The time and price are those of the streamed trade, not of the cycle 8 seconds later.
  EXPECT_EQ(exits[0].time, kOpen + 12s);
  EXPECT_EQ(exits[0].price, 10790);
  EXPECT_EQ(exits[0].reason, "고정손절(-0.8%)");
  EXPECT_TRUE(result.trades[0].closed);
}

// Checks how partial exits become one result, and how that percentage becomes won. With the
// default capital the weight of a trade is 1,250,000 won.
TEST_F(Replay, ResultsAndTotalsAreWeighedAtAnEighthOfTheCapital) {
  HandDay day(base::DEFAULT_APP_SETTINGS());
  for (const Step& step : {Step{0, 10900}, Step{20, 11010}, Step{40, 11100}, Step{60, 11030}})
    day.cycle(std::chrono::seconds(step.second), step.price);
  const auto result = play(day.day());
  ASSERT_EQ(result.trades.size(), 1u);
  // (1.0092 x 40 + 1.8349 x 30 + 1.1927 x 30) / 100, on 1,250,000 won.
  const double pct =
      (11010.0 / 10900 - 1) * 40 + (11100.0 / 10900 - 1) * 30 + (11030.0 / 10900 - 1) * 30;
  // The result is optional, so it is asserted before being dereferenced.
  ASSERT_TRUE(result.trades[0].result_pct);
  EXPECT_NEAR(*result.trades[0].result_pct, pct, 1e-9);
  // The weighted result is about 1.3119 %, which makes about 16,399 won.
  EXPECT_NEAR(result.totals.result_won, 1'250'000 * pct / 100, 1e-6);
  EXPECT_EQ(result.totals.wins, 1);
  EXPECT_EQ(result.totals.losses, 0);
  // Without a losing trade the largest loss is zero, not the smallest gain.
  EXPECT_EQ(result.totals.largest_loss_won, 0);
}

// Compares the whole export byte for byte, including the byte order mark, the CRLF line ends, the
// empty lines between the three tables and the rounding.
TEST_F(Replay, TheCsvOfADay) {
  HandDay day(base::DEFAULT_APP_SETTINGS());
  for (const Step& step :
       {Step{0, 10900}, Step{20, 11010}, Step{40, 10800}, Step{320, 10900}, Step{340, 10850}})
    day.cycle(std::chrono::seconds(step.second), step.price);
  // A capital of 8,000,000 makes a trade weigh 1,000,000 won, which is easy to check by hand. The
  // pause after one loss fills the third table.
  const auto result = play(day.day(), replay::Mode::simulated,
                           settings_with({{"consecutive_loss_pause", 1}, {"capital", 8000000}}));
  // The result is 1.0092 x 0.4 - 0.9174 x 0.6 = -0.1468 %, written as -0.15, and -1,468 won, which
  // is -0.02 % of the capital. It stands only in the row of the last exit. The pause is dated from
  // the signal it held back at 10:45:20, 4 min 40 s after the loss, hence 25 minutes left. Its end
  // stays empty because the day stops before it is over.
  const std::string expected =
      "\xEF\xBB\xBF"
      "진입시각,코드,종목,점수,진입가,청산시각,사유,청산가,청산비중(%),청산수익률(%),결과(%),"
      "결과(원)\r\n"
      "2026-03-25T10:40:00+09:00,100001,가나전자,SCORE,10900,2026-03-25T10:40:20+09:00,"
      "1차익절(+1.0%),11010,40,1.01,,\r\n"
      "2026-03-25T10:40:00+09:00,100001,가나전자,SCORE,10900,2026-03-25T10:40:40+09:00,"
      "고정손절(-0.8%),10800,60,-0.92,-0.15,-1468\r\n"
      "\r\n"
      "거래,수익,손실,미청산,손익(원),손익(%),최대손실(원),정지\r\n"
      "1,0,1,0,-1468,-0.02,-1468,1\r\n"
      "\r\n"
      "정지 시작,정지 끝,사유\r\n"
      "2026-03-25T10:45:20+09:00,,연속 1회 손절 — 25분간 신규 진입 알림 일시정지\r\n";
  ASSERT_EQ(result.trades.size(), 1u);
  ASSERT_EQ(result.pauses.size(), 1u);
  std::string want = expected;
  // The score is not what this test pins, so the computed one is filled in. There is one
  // placeholder per exit row, and each pass finds the first one still left.
  for (int i = 0; i < 2; ++i)
    want.replace(want.find("SCORE"), 5, std::to_string(result.trades[0].score));
  EXPECT_EQ(replay::trades_csv(result), want);
}

// Cuts the same record at many byte positions and derives from the block ends what must survive.
// The alerts of a cut day must be a prefix of those of the whole day.
TEST_F(Replay, ACutRecordReadsAndReplaysUpToItsLastWholeBlock) {
  HandDay hand(base::DEFAULT_APP_SETTINGS());
  for (const Step& step : {Step{0, 10900}, Step{20, 11010}, Step{40, 11100}, Step{60, 11030}})
    hand.cycle(std::chrono::seconds(step.second), step.price);
  const auto& frames = hand.day().frames;
  // Blocks of three frames, as the recorder writes several at a time.
  std::string bytes;
  std::vector<std::size_t> ends;  // where each block ends
  // The last block may hold fewer than three frames, which is why the inner loop and the later
  // count are both capped by frames.size().
  for (std::size_t i = 0; i < frames.size(); i += 3) {
    std::string text;
    for (std::size_t j = i; j < std::min(frames.size(), i + 3); ++j)
      text += (j > i ? "\n" : "") + base::dump_json(frames[j], -1);
    bytes += app::encode_block(text);
    ends.push_back(bytes.size());
  }
  const auto path = dir_.path() / "cut.moruday";
  // The yardstick is played from the frames in memory, so it does not depend on the reader under
  // test. Its four alerts are the entry and three exits.
  const auto whole = play(hand.day());
  ASSERT_EQ(whole.alerts.size(), 4u);

  // A fixed seed makes the cuts the same on each run, so a failure can be repeated.
  std::mt19937 random(20260325);
  // The edges are chosen by hand: an empty file, cuts within the first bytes, exactly one whole
  // block, one byte short, and nothing cut at all.
  std::vector<std::size_t> cuts = {0, 3, 8, ends.front(), bytes.size() - 1, bytes.size()};
  for (int i = 0; i < 12; ++i) cuts.push_back(random() % bytes.size());
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE(testing::Message() << "cut at byte " << cut << " of " << bytes.size());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(cut));
    const auto read = app::read_day_record(path);
    // Counts the blocks that end at or before the cut. upper_bound is needed rather than
    // lower_bound: a cut exactly at ends.front() leaves one whole block, not none.
    const auto blocks = std::size_t(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
    const std::size_t kept = std::min(frames.size(), blocks * 3);
    // Must hold before the comparison below, which walks the recorded frames by the length of the
    // frames read.
    ASSERT_EQ(read.frames.size(), kept);
    // An empty file and a file ending exactly at a block's end do not look cut. The test for zero
    // blocks comes first so that ends is not indexed at -1.
    EXPECT_EQ(read.cut, cut != 0 && (blocks == 0 || ends[blocks - 1] != cut));
    EXPECT_TRUE(std::equal(read.frames.begin(), read.frames.end(), frames.begin()));
    if (kept == 0) continue;  // nothing to play: not even the start
    const auto result = play(read);
    ASSERT_LE(result.alerts.size(), whole.alerts.size());
    EXPECT_TRUE(std::equal(result.alerts.begin(), result.alerts.end(), whole.alerts.begin()));
  }
  // A block whose bytes are damaged ends the reading there, like a cut.
  std::string damaged = bytes;
  // Changes a byte inside the fourth block, so the three blocks before it, nine frames, stay
  // readable. The later blocks are intact but are not read either.
  damaged[ends[2] + 10] ^= 0x5a;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(damaged.data(), std::streamsize(damaged.size()));
  const auto read = app::read_day_record(path);
  EXPECT_EQ(read.frames.size(), 9u);
  EXPECT_TRUE(read.cut);
}

// Frames the recorder dropped: the console program says so once, with the
// first gap's time and the frames missing in all, and when the live alerts
// are not given again it says whether that began after the first gap.
TEST_F(Replay, ARecordWithGapsIsSaidOnceAndNamedWhenTheLiveAlertsDiffer) {
  const std::string notice = "기록에 빠진 부분이 있습니다: ";
  // A row's gaps are pairs of a time after kOpen and a number of lost frames, split by where they
  // fall among the cycles so that the day is built in time order.
  struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>> gaps;   // before cycle 0
    std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>> later;  // after cycle 20 s
    std::string said;                                                        // empty: nothing said
    std::string cause;
  };
  // The two gaps of the second row add up to 1,000 + 204 = 1,204 frames, the number the third row
  // loses at once. The gap at -500 ms is shown as 10:39:59, the second it falls in. In the third
  // row the alerts already differ at 10:40:00, before the gap at 10:40:30, so the gap must not be
  // blamed.
  const Case cases[] = {
      {"whole", {}, {}, "", ""},
      {"two gaps, the first before the replay's first alert (none was recorded live)",
       {{-500ms, 1'000}},
       {{30'000ms, 204}},
       "10:39:59부터 2곳에서 모두 프레임 1,204개가 기록되지 않았습니다(디스크 쓰기 지연). 이 "
       "시각 이후의 결과는 실시간과 다를 수 있습니다.",
       " — 10:39:59부터 기록에 빠진 부분이 있어 그 때문일 가능성이 큽니다"},
      {"a gap after the first difference",
       {},
       {{30'000ms, 1'204}},
       "10:40:30부터 프레임 1,204개가 기록되지 않았습니다(디스크 쓰기 지연). 이 시각 이후의 "
       "결과는 실시간과 다를 수 있습니다.",
       " — 기록에 빠진 부분(10:40:30부터)보다 앞인 10:40:00에 이미 달라졌습니다"},
  };
  // Comparing with a second set of settings gives the program another result to report, and with
  // it a chance to repeat the notice.
  const auto compare = dir_.path() / "손절0.4.json";
  std::ofstream(compare) << R"({"stop_loss_pct": 0.4})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandDay day(base::DEFAULT_APP_SETTINGS());
    for (const auto& [at, n] : c.gaps) day.lost(at, n);
    day.cycle(0s, 10900);
    day.cycle(20s, 11010);
    for (const auto& [at, n] : c.later) day.lost(at, n);
    day.cycle(40s, 10800);
    const auto file = dir_.path() / "gaps.moruday";
    day.write(file);
    // The gaps must survive the trip through the file before the program's words about them mean
    // anything.
    EXPECT_EQ(app::read_day_record(file).gaps, day.day().gaps);

    std::ostringstream out, err;
    ASSERT_EQ(replay::run_replay_program(
                  {base::path_utf8(file), "--compare", base::path_utf8(compare)}, out, err),
              0)
        << err.str();
    const std::string text = out.str();
    const auto at = text.find(notice);
    if (c.said.empty()) {
      EXPECT_EQ(at, std::string::npos) << text;
      // A shorter phrase than the notice, which also occurs in both texts naming a gap as the
      // cause, so neither may appear for a whole record.
      EXPECT_EQ(text.find("기록에 빠진"), std::string::npos) << text;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at + notice.size(), c.said.size()), c.said);
    EXPECT_EQ(text.find(notice, at + 1), std::string::npos) << "said twice:\n" << text;
    // The comparison with the live alerts is the first line of the output, and the cause must be
    // its very end.
    const std::string live_line = text.substr(0, text.find('\n'));
    ASSERT_NE(live_line.find("불일치"), std::string::npos) << live_line;
    EXPECT_TRUE(live_line.ends_with(c.cause)) << live_line;
  }
}

// A run killed midway leaves its scratch folder; the next run clears such
// folders, never one a replay still uses (its lock is held) nor anything that
// may not be a dead run's.
TEST_F(Replay, ARunClearsTheScratchFoldersOfRunsThatAreGoneAndNoOther) {
  namespace fs = std::filesystem;
  const fs::path root = dir_.path() / "임시";
  fs::create_directories(root);
  // A folder left in the work root, and whether it must still be there after a run.
  struct Case {
    const char* name;
    std::string folder;
    bool lock_file;  // a lock file nobody holds
    std::chrono::minutes age;
    bool kept;
  };
  // A fresh identifier for each call keeps the rows from sharing a folder.
  const auto ours = [] { return std::string(replay::kWorkFolderPrefix) + base::uuid4(); };
  // With a free lock file, two minutes of age are enough for removal, but a folder just made is
  // spared. Without a lock file nothing shows whether a run is alive, so 3 hours is too young and
  // 25 hours is old enough. The last row has a lock file and the age, but its name does not fit.
  const Case cases[] = {
      {"a killed run's", ours(), true, 2min, false},
      {"a killed run's, just made", ours(), true, 0min, true},
      {"an older version's, a day old", ours(), false, 25h, false},
      {"an older version's, today's", ours(), false, 3h, true},
      {"not a scratch folder's name", "moru_replay_메모", true, 25h, true},
  };
  for (const auto& c : cases) {
    fs::create_directories(root / c.folder / "local");
    std::ofstream(root / c.folder / "local" / "positions.json") << "[]";
    if (c.lock_file) std::ofstream(root / c.folder / replay::kWorkLockName);
    // Has to come last: creating the files and the subfolder above updates the folder's own
    // modification time.
    fs::last_write_time(root / c.folder, fs::file_time_type::clock::now() - c.age);
  }
  // A replay under way elsewhere, its folder long unchanged.
  std::optional<replay::WorkFolder> running(std::in_place, root);
  // By age alone this folder would be cleared, so only the held lock can save it.
  fs::last_write_time(running->path(), fs::file_time_type::clock::now() - 10h);

  HandDay day(base::DEFAULT_APP_SETTINGS());
  day.cycle(0s, 10900);
  day.cycle(20s, 10800);
  const auto file = dir_.path() / "day.moruday";
  day.write(file);
  replay::DayRequest request;
  request.file = file;
  request.work_root = root;
  // One trade shows that the run did its real work as well as the clearing.
  ASSERT_EQ(replay::run_day(request).result.trades.size(), 1u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(root / c.folder), c.kept) << c.name;
  EXPECT_TRUE(fs::exists(running->path() / replay::kWorkLockName));
  // The run's own folders went with it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root)) ++entries;
  // The three rows marked as kept and the folder of the running replay. The day file lies outside
  // this root and is not counted.
  EXPECT_EQ(entries, 4u);
  // Copied first, because the object is gone after the reset. Destroying it must remove its
  // folder.
  const fs::path was = running->path();
  running.reset();
  EXPECT_FALSE(fs::exists(was));
}

// Wrong arguments end with 64 and name the culprit, while a well-formed request for a day with no
// record ends with 1. Scripts can tell the two apart by the status.
TEST_F(Replay, ProgramRefusesBadArgumentsAndMissingRecords) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {{}, 64, "재생할 날짜"},
      {{"2026-03-25", "--speed", "0"}, 64, "--speed"},
      {{"2026-03-25", "--settings"}, 64, "--settings 뒤에"},
      {{"2026-03-25", "--what"}, 64, "알 수 없는 인자"},
      {{"2026-03-25"}, 1, "기록 파일을 열 수 없습니다"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(replay::run_replay_program(c.args, out, err), c.status);
    EXPECT_NE(err.str().find(c.error), std::string::npos) << err.str();
  }
}

}  // namespace
