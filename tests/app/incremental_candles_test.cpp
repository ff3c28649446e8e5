// Candles fetched since the newest kept minute and laid over the kept ones
// equal a full fetch at the same moment, over a simulated day.
#include <gtest/gtest.h>

#include "app/incremental_candles.hpp"
#include "base/endpoints.hpp"
#include "market/credentials.hpp"
#include "market/operations.hpp"
#include "market/pacing.hpp"
#include "sim/server/simulator.hpp"
#include "support/scoped_endpoints.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr int kFull = 200;

base::Json bar(const std::string& time, double close) {
  return {{"timestamp", "2026-03-25T" + time + ":00"}, {"closePrice", close}};
}

TEST(IncrementalCandles, MergeLaysFreshBarsOverKeptOnesOrRefuses) {
  const base::Json kept = {bar("10:02", 3), bar("10:01", 2), bar("10:00", 1)};
  struct Case {
    const char* name;
    base::Json fresh;
    int full;
    std::optional<base::Json> merged;
  };
  const Case cases[] = {
      {"the forming minute again, and one more",
       {bar("10:03", 5), bar("10:02", 4)},
       kFull,
       base::Json{bar("10:03", 5), bar("10:02", 4), bar("10:01", 2), bar("10:00", 1)}},
      {"capped at the full count",
       {bar("10:03", 5), bar("10:02", 4)},
       3,
       base::Json{bar("10:03", 5), bar("10:02", 4), bar("10:01", 2)}},
      {"reaching further back than needed",
       {bar("10:02", 4), bar("10:01", 7)},
       kFull,
       base::Json{bar("10:02", 4), bar("10:01", 7), bar("10:00", 1)}},
      {"a gap: the newest kept minute is not in the answer",
       {bar("10:05", 5), bar("10:04", 4)},
       kFull,
       std::nullopt},
      {"an empty answer", base::Json::array(), kFull, std::nullopt},
      {"a time that does not read", base::Json::array({base::Json{{"timestamp", "어제"}}}), kFull,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::merged_candles(kept, c.fresh, c.full), c.merged);
  }
}

TEST(IncrementalCandles, StreamedTradesExtendTheFormingMinuteOrBuildTheNextOneWhileARefetchWaits) {
  const auto full_bar = [](const char* time, const char* o, const char* h, const char* l,
                           const char* c, const char* v) {
    return base::Json{{"timestamp", std::string("2026-03-25T") + time + ":00+09:00"},
                      {"openPrice", o},
                      {"highPrice", h},
                      {"lowPrice", l},
                      {"closePrice", c},
                      {"volume", v},
                      {"currency", "KRW"}};
  };
  const base::Json kept = {full_bar("10:02", "100", "102", "99", "101", "500"),
                           full_bar("10:01", "98", "100", "97", "100", "800")};
  const auto minute = [](int m, double o, double h, double l, double c, double v) {
    const auto at = base::from_kst_wall(base::wall_of({2026, 3, 25, 10, m, 0, 0}));
    return market::StreamMinute{at, at, o, h, l, c, v, 3};
  };
  struct Case {
    const char* name;
    market::StreamMinute streamed;
    int full;
    base::Json expected;
  };
  const Case cases[] = {
      {"the same minute: high, low, close and volume on top of REST's",
       minute(2, 101, 104, 100, 103, 40),
       kFull,
       {full_bar("10:02", "100", "104", "99", "103", "540"), kept[1]}},
      {"a minute REST showed no bar of: the bars stay REST's", minute(3, 103, 105, 103, 104, 7),
       kFull, kept},
      {"a late minute changes nothing", minute(1, 1, 1, 1, 1, 1), kFull, kept},
      {"capped at the full count", minute(2, 101, 104, 100, 103, 40), 1,
       base::Json::array({full_bar("10:02", "100", "104", "99", "103", "540")})},
  };
  // Laid over in place, the kept bars read the same, and are as fetched again after.
  const auto laid_in_place = [&](const auto& c, app::StreamedBars::Minute which) {
    base::Json own = kept;
    {
      const app::StreamedBars laid(own, c.streamed, c.full, which);
      EXPECT_EQ(laid.bars(), c.expected);
    }
    EXPECT_EQ(own, kept);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::with_streamed_minute(kept, c.streamed, c.full), c.expected);
    laid_in_place(c, app::StreamedBars::Minute::forming);
  }
  {
    // A newest bar whose numbers do not read is left whole for the cycle to judge.
    base::Json odd = kept;
    odd[0]["volume"] = "많음";
    const base::Json before = odd;
    EXPECT_EQ(app::with_streamed_minute(odd, cases[0].streamed, kFull), before);
    {
      const app::StreamedBars laid(odd, cases[0].streamed, kFull,
                                   app::StreamedBars::Minute::forming);
      EXPECT_EQ(laid.bars(), before);
    }
    EXPECT_EQ(odd, before);
  }

  // A refetch that waits after a minute close: the minute after the newest
  // kept bar comes from the stream alone; others as above.
  const Case waiting[] = {
      {"the next minute: a bar of the streamed trades on top",
       minute(3, 103, 105, 102, 104, 7),
       kFull,
       {full_bar("10:03", "103", "105", "102", "104", "7"), kept[0], kept[1]}},
      {"capped at the full count",
       minute(3, 103, 105, 102, 104, 7),
       2,
       {full_bar("10:03", "103", "105", "102", "104", "7"), kept[0]}},
      {"the same minute is merged as before",
       minute(2, 101, 104, 100, 103, 40),
       kFull,
       {full_bar("10:02", "100", "104", "99", "103", "540"), kept[1]}},
      {"a minute past the next: no bar made up for the gap", minute(4, 1, 1, 1, 1, 1), kFull, kept},
  };
  for (const auto& c : waiting) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::with_next_streamed_minute(kept, c.streamed, c.full), c.expected);
    laid_in_place(c, app::StreamedBars::Minute::next);
  }
}

TEST(IncrementalCandles, AskedCountCoversTheMinutesSinceTheNewestKeptBar) {
  // Json::array: a braced list of one object is that object under clang.
  const base::Json kept = base::Json::array({bar("10:02", 3)});
  const auto at = [](int hour, int minute, int second) {
    return base::from_kst_wall(base::wall_of({2026, 3, 25, hour, minute, second, 0}));
  };
  EXPECT_EQ(app::candles_to_ask(nullptr, at(10, 2, 30), kFull), kFull);
  EXPECT_EQ(app::candles_to_ask(&kept, at(10, 2, 30), kFull), 2);  // still forming
  EXPECT_EQ(app::candles_to_ask(&kept, at(10, 3, 0), kFull), 3);
  EXPECT_EQ(app::candles_to_ask(&kept, at(10, 1, 0), kFull), 2);  // a clock behind
  EXPECT_EQ(app::candles_to_ask(&kept, at(14, 0, 0), kFull), kFull);
}

class IncrementalCandlesSim : public ::testing::Test {
 protected:
  static sim::SimConfig frozen() {
    sim::SimConfig config;
    config.speed = 0;  // the test moves market time itself
    config.start_minute = 0;
    config.rate_limits.clear();
    return config;
  }
  void SetUp() override {
    market::set_pacing_enabled(false);
    market::setup_credentials(simulator_.client_id(), simulator_.client_secret());
  }
  void TearDown() override { market::set_pacing_enabled(true); }

  test_support::TempDir dir_;
  test_support::ScopedLocations where_{dir_.path()};
  sim::Simulator simulator_{frozen()};
  // Put back before the simulator goes: a later test in the same process
  // would otherwise reach its closed stream address.
  test_support::ScopedEndpoints endpoints_{simulator_.endpoints()};
};

TEST_F(IncrementalCandlesSim, TheMergedSeriesEqualsAFullFetchThroughTheDay) {
  const std::string code = simulator_.catalog().all().front().code;
  // Market minutes after 09:00 at which a cycle fetches, and the offset of the
  // monitor's clock from the server's, in seconds.
  struct Moment {
    double minute;
    int clock_offset;
    std::size_t requests;  // candle requests of the cycle: 1, or 2 when it could not merge
  };
  const Moment moments[] = {
      {0.2, 0, 1},      // the day's first minute: the rest of a full fetch is yesterday's
      {0.7, 0, 1},      // the same forming minute, later
      {1.0, 0, 1},      // on the minute boundary
      {1.5, 0, 1},      // mid-minute
      {7.4, 0, 1},      // cycles six minutes apart
      {12.3, -300, 2},  // a clock five minutes behind: the short answer leaves a gap
      {95.0, 0, 1},     // the lunch hours
      {330.5, 0, 1},    // past the full count since the last fetch
      {331.1, 20, 1},   // a clock ahead
  };
  std::optional<base::Json> kept;
  for (const auto& m : moments) {
    SCOPED_TRACE(testing::Message() << "minute " << m.minute);
    simulator_.clock().set_minute(m.minute);
    const base::Instant now = base::from_kst_wall(simulator_.clock().market_wall()) +
                              std::chrono::seconds(m.clock_offset);
    const auto before = simulator_.stats().requests_of("MARKET_DATA_CHART");
    const auto merged = app::fetch_candles_since(code, kept ? &*kept : nullptr, now, kFull);
    EXPECT_EQ(simulator_.stats().requests_of("MARKET_DATA_CHART") - before, m.requests);
    const auto full = market::fetch_candles(code, "1m", kFull);
    ASSERT_TRUE(merged.ok) << merged.error;
    ASSERT_TRUE(full.ok) << full.error;
    ASSERT_EQ(merged["candles"].size(), full["candles"].size());
    EXPECT_EQ(merged["candles"], full["candles"]);
    kept = merged["candles"];
  }
}

}  // namespace
