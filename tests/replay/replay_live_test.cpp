// A monitored stretch of a simulated day, recorded as it runs, played back
// with its own settings: the alerts raised live come again, in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fmt/format.h>

#include "app/day_record.hpp"
#include "app/monitor.hpp"
#include "base/http_client.hpp"
#include "base/settings.hpp"
#include "market/credentials.hpp"
#include "market/pacing.hpp"
#include "positions/store.hpp"
#include "replay/replay_day.hpp"
#include "sim/server/simulator.hpp"
#include "support/fast_clock.hpp"
#include "support/scoped_endpoints.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// One line per alert, for a readable failure: the name and the price.
std::string short_list(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) {
    const auto first = text.substr(0, text.find('\n'));
    const auto price = text.find("현재가");
    out += first + " | " + text.substr(price, text.find(' ', price + 10) - price) + "\n";
  }
  return out;
}

class ReplayLive : public ::testing::Test {
 protected:
  ReplayLive() = default;
  explicit ReplayLive(int clock_speed) : clock_{start_, clock_speed} {}
  void SetUp() override {
    market::set_pacing_enabled(false);
    market::setup_credentials(simulator_.client_id(), simulator_.client_secret());
    settings_.set("poll_seconds", 0);
    settings_.set("universe_size", 5);
    settings_.set("universe_refresh_minutes", 24 * 60);
    settings_.set(base::kStreamEnabledKey, false);
  }
  void TearDown() override { market::set_pacing_enabled(true); }

  std::filesystem::path record_path() const { return app::day_record_path(app::kst_day(start_)); }
  std::vector<std::string> monitor_a_stretch(std::chrono::minutes at_least,
                                             std::size_t cycles_at_least = 1);
  void expect_replayed_as_live(const std::vector<std::string>& live);

  // Monday 2026-12-21 09:30 KST.
  const base::Instant start_ = base::parse_iso8601("2026-12-21T09:30:00+09:00")->instant();
  test_support::TempDir dir_;
  test_support::ScopedLocations where_{dir_.path()};
  test_support::FastClock clock_{start_};
  sim::Simulator simulator_{test_support::fast_day_config(clock_)};
  test_support::ScopedEndpoints endpoints_{simulator_.endpoints()};
  base::AppSettings settings_;
};

// The byte offsets where the record's blocks end (each: two lengths, then its bytes).
std::vector<std::size_t> block_ends(const std::string& bytes) {
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint32_t length = 0;
    for (int b = 3; b >= 0; --b) length = (length << 8) | static_cast<unsigned char>(bytes[at + b]);
    at += 8 + length;
    ends.push_back(std::min(at, bytes.size()));
  }
  return ends;
}

std::vector<std::string> texts_of(const std::vector<replay::ReplayAlert>& alerts) {
  std::vector<std::string> texts;
  for (const auto& alert : alerts) texts.push_back(alert.text);
  return texts;
}

// The simulated market, monitored until an entry and a few exits were alerted
// (the scripted stocks hold their entry windows every two market hours,
// staggered), with a position bought far above the market: its fixed stop is
// alerted on every pass. Gives the alerts posted live, in their order.
std::vector<std::string> ReplayLive::monitor_a_stretch(std::chrono::minutes at_least,
                                                       std::size_t cycles_at_least) {
  const base::Json market = base::parse_json(
      base::HttpClient::get(simulator_.base_url() + "/sim/market").body)["scripted_stocks"][0];
  positions::open_position(market["code"], market["name"], market["price"].get<double>() * 1.2,
                           nullptr, start_);
  std::vector<std::string> live;
  std::size_t entries = 0, exits = 0, cycles = 0;
  {
    app::Monitor monitor(settings_, clock_.clock());
    EXPECT_TRUE(monitor.start().started);
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (std::chrono::steady_clock::now() < deadline &&
           !(entries >= 1 && exits >= 3 && cycles >= cycles_at_least &&
             clock_.now() >= start_ + at_least)) {
      for (const auto& event : monitor.queue().drain()) {
        cycles += std::holds_alternative<app::RowsEvent>(event);
        if (const auto* alert = std::get_if<app::AlertEvent>(&event)) {
          live.push_back(alert->text);
          (alert->kind == app::AlertKind::entry ? entries : exits) += 1;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    monitor.stop();
    monitor.wait();
    for (const auto& event : monitor.queue().drain())
      if (const auto* alert = std::get_if<app::AlertEvent>(&event)) live.push_back(alert->text);
  }  // the recorder has written everything once the monitor is gone
  EXPECT_GE(entries, 1u) << "the simulated market gave no entry signal";
  EXPECT_GE(exits, 3u);
  return live;
}

void ReplayLive::expect_replayed_as_live(const std::vector<std::string>& live) {
  const app::DayFrames day = app::read_day_record(record_path());
  EXPECT_FALSE(day.cut);
  replay::Options options;
  options.mode = replay::Mode::recorded;
  options.work_dir = dir_.path() / "replay";
  const auto again = replay::replay_day(day, options);
  const auto replayed = texts_of(again.alerts);
  EXPECT_EQ(texts_of(again.live_alerts), live);
  EXPECT_EQ(replayed, live) << "\nlive:\n"
                            << short_list(live) << "replayed:\n"
                            << short_list(replayed);
  // The codes evaluated side by side give what one thread gives.
  options.threads = 1;
  EXPECT_EQ(replay::replay_day(day, options).alerts, again.alerts);
}

TEST_F(ReplayLive, TheDaysOwnSettingsGiveTheLiveAlertsAgainInTheirOrder) {
  const auto live = monitor_a_stretch(40min);
  ASSERT_FALSE(HasFailure());
  expect_replayed_as_live(live);

  // The program says so, and plays the day simulated: every allowed entry a trade.
  std::ostringstream out, err;
  const auto csv = dir_.path() / "day.csv";
  EXPECT_EQ(replay::run_replay_program({"2026-12-21", "--csv", base::path_utf8(csv)}, out, err), 0)
      << err.str();
  EXPECT_NE(out.str().find("모두 일치"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("합계: 거래 "), std::string::npos) << out.str();
  std::ifstream in(csv, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF진입시각,")) << bytes.substr(0, 40);
}

// With the stream, the scan reads streamed codes from its store and the
// watch checks each streamed trade of a held code: the record's frames,
// fed back in their order, give the same alerts. A file cut inside a block of
// stream frames replays up to its last whole block.
// The stream's stretch on a slower clock: on a busy machine a scan at the
// usual speed can miss the scripted stock's first entry and run on for hours
// of market time, and the day then takes minutes to replay.
class ReplayLiveStreamed : public ReplayLive {
 protected:
  ReplayLiveStreamed() : ReplayLive(60) {}
};

TEST_F(ReplayLiveStreamed, AStreamedDayGivesTheLiveAlertsAgainAndACutOneItsFirstOnes) {
  settings_.set(base::kStreamEnabledKey, true);
  settings_.set("poll_seconds", 0.1);
  const auto live = monitor_a_stretch(10min, 3);
  ASSERT_FALSE(HasFailure());
  expect_replayed_as_live(live);
  // The scan read its candidates' trades from the stream once it had them.
  std::size_t cycles = 0, trades_asked = 0;
  for (const auto& frame : app::read_day_record(record_path()).frames) {
    cycles += frame["k"] == "stream_read";
    trades_asked += frame["k"] == "answer" && frame["path"] == "/api/v1/trades";
  }
  EXPECT_GE(cycles, 3u);
  EXPECT_LT(trades_asked, cycles * 5);

  std::ifstream in(record_path(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto ends = block_ends(bytes);
  const auto path = dir_.path() / "cut.moruday";
  const auto read_cut = [&](std::size_t cut) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(cut));
    return app::read_day_record(path);
  };
  std::size_t tried = 0;
  for (std::size_t b = 1; b < ends.size() && tried < 3; ++b) {
    const std::size_t whole = read_cut(ends[b - 1]).frames.size();
    const auto next = read_cut(ends[b]);
    if (std::none_of(next.frames.begin() + std::ptrdiff_t(whole), next.frames.end(),
                     [](const base::Json& frame) { return frame["k"] == "stream"; }))
      continue;
    ++tried;
    app::DayFrames day;
    for (const std::size_t quarter : {1, 2, 3}) {
      const std::size_t cut = ends[b - 1] + (ends[b] - ends[b - 1]) * quarter / 4;
      SCOPED_TRACE(testing::Message() << "cut at byte " << cut << " of " << bytes.size());
      day = read_cut(cut);
      EXPECT_TRUE(day.cut);
      EXPECT_EQ(day.frames.size(), whole);
    }
    replay::Options options;
    options.mode = replay::Mode::recorded;
    options.work_dir = dir_.path() / fmt::format("cut{}", b);
    const auto replayed = texts_of(replay::replay_day(day, options).alerts);
    ASSERT_LE(replayed.size(), live.size());
    EXPECT_TRUE(std::equal(replayed.begin(), replayed.end(), live.begin()));
  }
  EXPECT_GE(tried, 1u);
}

TEST_F(ReplayLive, RecordingFollowsItsSettingsAndOldDaysGoAtStart) {
  namespace fs = std::filesystem;
  fs::create_directories(app::record_folder());
  const auto touch = [](const fs::path& path) { std::ofstream(path) << "x"; };
  const fs::path old_day = app::record_folder() / "2026-11-30.moruday";   // 21 days before
  const fs::path kept_day = app::record_folder() / "2026-12-01.moruday";  // 20 days before
  const fs::path other = app::record_folder() / "메모.txt";
  for (const auto& path : {old_day, kept_day, other}) touch(path);

  settings_.set("record_enabled", false);
  {
    app::Monitor monitor(settings_, clock_.clock());
    ASSERT_TRUE(monitor.start().started);
    std::this_thread::sleep_for(300ms);
    monitor.stop();
  }
  EXPECT_FALSE(fs::exists(record_path()));
  EXPECT_TRUE(fs::exists(old_day));  // nothing is touched while recording is off

  settings_.set("record_enabled", true);
  {
    app::Monitor monitor(settings_, clock_.clock());
    ASSERT_TRUE(monitor.start().started);
    std::this_thread::sleep_for(300ms);
    monitor.stop();
  }
  EXPECT_TRUE(fs::exists(record_path()));
  EXPECT_FALSE(fs::exists(old_day));
  EXPECT_TRUE(fs::exists(kept_day));
  EXPECT_TRUE(fs::exists(other));
  const auto day = app::read_day_record(record_path());
  ASSERT_FALSE(day.frames.empty());
  EXPECT_EQ(day.frames.front()["k"], "start");
  EXPECT_EQ(day.frames.front()["settings"]["universe_size"], 5);
}

}  // namespace

namespace {

TEST(DayRecordConcurrency, FramesFromSeveralThreadsReadBackWithTheirBodiesAsReceived) {
  test_support::TempDir dir;
  const base::Instant t = base::parse_iso8601("2026-12-21T10:00:00+09:00")->instant();
  {
    app::DayRecorder recorder(dir.path());
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n)
      threads.emplace_back([&, n] {
        for (int i = 0; i < 50; ++i) {
          // A body of any bytes: line ends, quotes, text that is no JSON.
          recorder.record({{"k", "answer"},
                           {"t", app::frame_time(t + std::chrono::seconds(i))},
                           {"c", std::to_string(n)},
                           {"body", fmt::format("{{\"a\":\n{}}}\n\"끝\r\n", i)}});
        }
      });
    for (auto& thread : threads) thread.join();
    recorder.record({{"k", "alert"}, {"t", app::frame_time(t)}, {"text", "줄\n바꿈"}});
  }  // written whole when the recorder goes
  const auto day = app::read_day_record(dir.path() / "2026-12-21.moruday");
  EXPECT_FALSE(day.cut);
  ASSERT_EQ(day.frames.size(), 201u);
  std::map<std::string, int> next;  // each thread's frames keep their order
  for (std::size_t i = 0; i < 200; ++i) {
    const auto& frame = day.frames[i];
    const int at = next[frame["c"].get<std::string>()]++;
    EXPECT_EQ(frame["body"], fmt::format("{{\"a\":\n{}}}\n\"끝\r\n", at));
    EXPECT_FALSE(frame.contains("b"));
  }
  EXPECT_EQ(day.frames.back()["text"], "줄\n바꿈");
}

}  // namespace

#ifndef _WIN32
namespace {

// A disk that stops taking writes: the day's file is a pipe that nobody reads
// yet, so the writer stalls opening it while frames keep coming. What waits is
// held to the cap, the rest dropped and counted, an alert is kept all the
// same, and once the disk is back the record marks each gap where it was:
// before the frame that follows it, or at the end when none does.
TEST(DayRecordConcurrency, AStalledDiskDropsFramesPastTheCapAndMarksTheGaps) {
  test_support::TempDir dir;
  const base::Instant t = base::parse_iso8601("2026-12-21T10:00:00+09:00")->instant();
  const auto pipe = dir.path() / "2026-12-21.moruday";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string body(64 * 1024, 'x');
  constexpr std::uint64_t kFrames = 400;  // 25 MB, three times what may wait
  constexpr std::uint64_t kAlertAfter = 300;
  std::string written;
  std::thread reader;
  std::uint64_t dropped = 0;
  {
    app::DayRecorder recorder(dir.path());
    for (std::uint64_t i = 0; i < kFrames; ++i) {
      if (i == kAlertAfter)
        recorder.record({{"k", "alert"},
                         {"t", app::frame_time(t + std::chrono::milliseconds(i))},
                         {"text", "멈춘 사이"}});
      recorder.record({{"k", "answer"},
                       {"t", app::frame_time(t + std::chrono::milliseconds(i))},
                       {"i", i},
                       {"body", body}});
    }
    dropped = recorder.dropped();
    // Let in: what waits, and at most one batch that the writer took before it stalled.
    const std::uint64_t most_kept = 2 * app::DayRecorder::kMostWaitingBytes / body.size() + 2;
    EXPECT_GE(dropped, kFrames - most_kept);
    EXPECT_TRUE(recorder.failure().has_value());

    reader = std::thread([&] {
      std::ifstream in(pipe, std::ios::binary);
      written.assign(std::istreambuf_iterator<char>(in), {});
    });
  }
  reader.join();
  const auto copy = dir.path() / "copy.moruday";
  std::ofstream(copy, std::ios::binary) << written;
  const auto day = app::read_day_record(copy);
  EXPECT_FALSE(day.cut);
  ASSERT_FALSE(day.frames.empty());
  EXPECT_EQ(day.frames.back()["k"], "lost") << "the drops at the end are marked";
  // The frames kept in their order, every gap marked at its first frame's time.
  std::uint64_t answers = 0, lost = 0, next = 0, alerts = 0;
  for (const auto& frame : day.frames) {
    if (frame["k"] == "answer") {
      EXPECT_GE(frame["i"].get<std::uint64_t>(), next);
      EXPECT_EQ(frame["body"], body);
      next = frame["i"].get<std::uint64_t>() + 1;
      ++answers;
    } else if (frame["k"] == "lost") {
      EXPECT_EQ(frame["t"], app::frame_time(t + std::chrono::milliseconds(next)));
      next += frame["n"].get<std::uint64_t>();
      lost += frame["n"].get<std::uint64_t>();
    } else if (frame["k"] == "alert") {
      EXPECT_EQ(frame["text"], "멈춘 사이");
      EXPECT_EQ(next, kAlertAfter) << "the alert in its place among the answers";
      ++alerts;
    }
  }
  EXPECT_EQ(alerts, 1u);
  EXPECT_EQ(next, kFrames);
  EXPECT_EQ(lost, dropped);
  EXPECT_EQ(answers, kFrames - dropped);
  // The reader hands the gaps on, the first at the first dropped frame's time.
  ASSERT_FALSE(day.gaps.empty());
  std::uint64_t in_gaps = 0;
  for (const auto& gap : day.gaps) in_gaps += gap.frames;
  EXPECT_EQ(in_gaps, dropped);
  const auto first_lost =
      std::find_if(day.frames.begin(), day.frames.end(),
                   [](const base::Json& frame) { return frame["k"] == "lost"; });
  ASSERT_NE(first_lost, day.frames.end());
  EXPECT_EQ(day.gaps.front().from, app::frame_instant(*first_lost));
}

}  // namespace
#endif
