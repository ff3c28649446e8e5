#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "app/chart_series.hpp"
#include "base/numbers.hpp"
#include "engine/bars.hpp"

namespace {

using app::build_chart_series;
using base::Json;

struct Minute {
  double open, high, low, close, volume;
};

// Oldest first: a rise to 113, a first test of 115 (09:05), a pullback to 105,
// a second test of 115 (09:08), a dip to 106 and a minute without volume.
const std::vector<Minute> kMinutes{
    {100, 102, 99, 101, 10},  {101, 105, 100, 104, 20}, {104, 110, 103, 109, 30},
    {109, 112, 108, 111, 40}, {111, 113, 110, 112, 50}, {112, 115, 109, 110, 20},
    {110, 111, 106, 107, 10}, {107, 108, 105, 106, 10}, {106, 115, 106, 114, 10},
    {114, 114, 107, 108, 20}, {108, 110, 107, 109, 0},  {109, 111, 108, 110, 5},
};

// As the server sends them: newest first, numbers as text.
Json candles_of(const std::vector<Minute>& minutes) {
  Json out = Json::array();
  for (std::size_t i = minutes.size(); i-- > 0;) {
    const auto& m = minutes[i];
    auto text = [](double v) { return fmt::format("{}", v); };
    out.push_back({{"timestamp", fmt::format("2026-03-25T09:{:02}:00+09:00", i)},
                   {"openPrice", text(m.open)},
                   {"highPrice", text(m.high)},
                   {"lowPrice", text(m.low)},
                   {"closePrice", text(m.close)},
                   {"volume", text(m.volume)},
                   {"currency", "KRW"}});
  }
  return out;
}

TEST(ChartSeries, CandlesOldestFirstWithRunningVwapAndTheEntryRuleLevels) {
  const Json candles = candles_of(kMinutes);
  const auto s = build_chart_series("111110", "알파", candles, 110);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->code, "111110");
  EXPECT_EQ(s->name, "알파");
  EXPECT_EQ(s->price, 110);
  ASSERT_EQ(s->candles.size(), 12u);
  EXPECT_EQ(s->candles.front().time, "09:00");
  EXPECT_EQ(s->candles.back().time, "09:11");
  EXPECT_EQ(s->candles[8].high, 115);
  EXPECT_EQ(s->candles[8].open, 106);
  EXPECT_EQ(s->candles[8].close, 114);
  EXPECT_EQ(s->candles[9].volume, 20);

  // (302/3 x 10) / 10, then (302/3 x 10 + 103 x 20) / 30.
  EXPECT_NEAR(*s->candles[0].vwap, 302.0 / 3, 1e-9);
  EXPECT_NEAR(*s->candles[1].vwap, 920.0 / 9, 1e-9);
  EXPECT_EQ(*s->candles[10].vwap, *s->candles[9].vwap) << "a minute without volume moves nothing";
  EXPECT_EQ(*s->candles.back().vwap, *engine::compute_vwap(candles))
      << "the line ends at the entry rule's VWAP";

  EXPECT_EQ(s->day_high, 115);
  EXPECT_EQ(s->pullback_low, 106) << "the low after the newest test of the high (09:08), not 105";
  EXPECT_EQ(s->previous_5m_high, 113) << "bar 1 is 09:00-09:04; 09:10 and 09:11 belong to no bar";
}

TEST(ChartSeries, ShortOddAndBrokenInput) {
  // Fewer than ten minutes: candles and the day's levels, no previous bar.
  const auto short_run =
      build_chart_series("1", "a", candles_of({kMinutes.begin(), kMinutes.begin() + 6}), 111);
  ASSERT_TRUE(short_run);
  EXPECT_EQ(short_run->day_high, 115);
  EXPECT_EQ(short_run->pullback_low, 109);
  EXPECT_FALSE(short_run->previous_5m_high);

  // No volume yet: no VWAP point until the first traded minute.
  auto quiet = candles_of({{100, 101, 99, 100, 0}, {100, 102, 100, 101, 10}});
  const auto q = build_chart_series("1", "a", quiet, 101);
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->candles[0].vwap);
  EXPECT_NEAR(*q->candles[1].vwap, 101, 1e-9);

  // Times in another offset read in KST; an unreadable one leaves the label empty.
  quiet[0]["timestamp"] = "2026-03-25T00:05:00Z";
  quiet[1]["timestamp"] = "어제";
  const auto t = build_chart_series("1", "a", quiet, 101);
  EXPECT_EQ(t->candles[1].time, "09:05");
  EXPECT_EQ(t->candles[0].time, "");

  // Yesterday's last minutes before today's open: the first of today carries its date.
  auto two_days = candles_of({kMinutes.begin(), kMinutes.begin() + 3});  // newest first
  two_days[2]["timestamp"] = "2026-03-24T15:29:00+09:00";
  two_days[1]["timestamp"] = "2026-03-24T15:30:00+09:00";
  two_days[0]["timestamp"] = "2026-03-25T09:00:00+09:00";
  const auto d = build_chart_series("1", "a", two_days, 101);
  ASSERT_TRUE(d);
  EXPECT_THAT((std::vector{d->candles[0].day, d->candles[1].day, d->candles[2].day}),
              ::testing::ElementsAre("", "", "03/25"));
  EXPECT_EQ(t->candles[1].day, "") << "no day before it to tell apart";

  const auto none = build_chart_series("1", "a", Json::array(), 101);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->candles.empty());
  EXPECT_FALSE(none->day_high);
  EXPECT_FALSE(none->pullback_low);

  for (const char* member : {"openPrice", "volume"}) {
    Json broken = candles_of(kMinutes);
    broken[3][member] = "abc";
    EXPECT_FALSE(build_chart_series("1", "a", broken, 101)) << member;
    broken[3].erase(member);
    EXPECT_FALSE(build_chart_series("1", "a", broken, 101)) << member << " missing";
  }
}

}  // namespace
