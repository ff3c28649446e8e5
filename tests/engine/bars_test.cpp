/*
 * Builds lists of one-minute candles, newest first, and checks the five-minute bars and the
 * volume-weighted price worked out from them. The expected figures follow from each candle's
 * position in the list, so the order in which a list is filled matters as much as its values.
 * Damaged lists come last: an unreadable or missing number raises base::NumberError, while a wrong
 * timestamp type or a wrong container raises engine::DataError.
 */
#include <gtest/gtest.h>

#include "base/numbers.hpp"
#include "engine/bars.hpp"
#include "engine/records.hpp"
#include "market_data.hpp"

namespace {

using base::Json;
using engine_test::candle;
using engine_test::minute_stamp;

// Candle i (newest first) carries its own index in every price, so a bar shows
// which candles went into it: open 1000+i, close i, volume 1.
Json indexed_candles(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i)
    list.push_back(candle(1000 + i, 2000 + i, 500 - i, i, 1, minute_stamp(count - 1 - i)));
  return list;
}

TEST(FiveMinuteBars, GroupFromTheOldestCandleAndDropTheNewestRemainder) {
  struct Case {
    int candles;
    std::size_t bars;
  };
  for (const Case& c : {Case{0, 0}, Case{4, 0}, Case{5, 1}, Case{9, 1}, Case{10, 2}, Case{12, 2},
                        Case{47, 9}, Case{200, 40}}) {
    SCOPED_TRACE(c.candles);
    const Json list = indexed_candles(c.candles);
    const auto bars = engine::to_5m_candles(list);
    // The loop below indexes the list from the bar number, so a wrong count must stop the test
    // here.
    ASSERT_EQ(bars.size(), c.bars);
    // With 12 candles, 2 are dropped: bar 0 covers candles 2 to 6 (close 2, open 1006) and bar 1
    // covers 7 to 11. Candles 0 and 1 belong to no bar.
    const int dropped = c.candles % 5;
    for (std::size_t b = 0; b < bars.size(); ++b) {
      const int newest = dropped + 5 * static_cast<int>(b);
      const int oldest = newest + 4;
      EXPECT_EQ(bars[b].close, newest);
      EXPECT_EQ(bars[b].open, 1000 + oldest);
      EXPECT_EQ(bars[b].timestamp, list[static_cast<std::size_t>(oldest)]["timestamp"]);
      EXPECT_EQ(bars[b].volume, 5);
    }
  }
}

TEST(FiveMinuteBars, TakeExtremesOfTheGroupAndEndsFromItsOldestAndNewestMinute) {
  // Newest first; the extremes sit inside the group, not at its ends.
  const Json list = Json::array({
      candle(101, 104, 100, 103, 10, "2026-03-25 09:04:00"),
      candle(102, 108, 101, 101, 20, "2026-03-25 09:03:00"),
      candle(99, 103, 95, 102, 30, "2026-03-25 09:02:00"),
      candle(100, 101, 98, 99, 40, "2026-03-25 09:01:00"),
      candle(98.5, 100, 97, 100, 50.5, "2026-03-25 09:00:00"),
  });
  const auto bars = engine::to_5m_candles(list);
  ASSERT_EQ(bars.size(), 1u);
  const Json expected = {{"timestamp", "2026-03-25 09:00:00"},
                         {"open", 98.5},
                         {"high", 108.0},
                         {"low", 95.0},
                         {"close", 103.0},
                         {"volume", 150.5}};
  // Comparing the dumped text also pins the order of the members and the way numbers are written,
  // such as 108.0 rather than 108.
  EXPECT_EQ(Json(bars[0]).dump(), expected.dump());
  EXPECT_EQ(Json(bars[0]).get<engine::FiveMinuteBar>().volume, 150.5);
}

TEST(Vwap, WeighsTypicalPriceByVolumeOverEveryCandle) {
  // Typical prices 10 and 20 with volumes 100 and 300; numbers as JSON numbers
  // or numeric text alike.
  Json list =
      Json::array({candle(9, 12, 9, 9, 100, minute_stamp(1)), Json{{"timestamp", minute_stamp(0)},
                                                                   {"openPrice", 20},
                                                                   {"highPrice", 21},
                                                                   {"lowPrice", "18"},
                                                                   {"closePrice", 21.0},
                                                                   {"volume", "300"}}});
  // The typical price is (high + low + close) / 3 and leaves the open out: (12 + 9 + 9) / 3 = 10
  // and (21 + 18 + 21) / 3 = 20. Weighted, (10 x 100 + 20 x 300) / 400 = 17.5.
  EXPECT_DOUBLE_EQ(*engine::compute_vwap(list), 17.5);
}

TEST(Vwap, IsAbsentWithoutVolume) {
  EXPECT_FALSE(engine::compute_vwap(Json::array()));
  EXPECT_FALSE(engine::compute_vwap(Json()));
  // Candles are present here but their volumes add up to zero, which gives no value rather than a
  // division by zero.
  Json zero = engine_test::candles_from_closes({100, 101, 102}, 0);
  EXPECT_FALSE(engine::compute_vwap(zero));
}

TEST(CandleAnalytics, MalformedCandlesRaiseNamingTheProblem) {
  Json list = indexed_candles(5);
  list[3]["highPrice"] = "12,000";
  try {
    engine::to_5m_candles(list);
    FAIL() << "no error";
  } catch (const base::NumberError& e) {
    EXPECT_NE(std::string(e.what()).find("highPrice"), std::string::npos) << e.what();
  }
  list = indexed_candles(5);
  list[0].erase("volume");
  EXPECT_THROW(engine::compute_vwap(list), base::NumberError);
  list = indexed_candles(5);
  // Candle 4 is the oldest of the five, the one that supplies the bar's open.
  list[4].erase("openPrice");
  EXPECT_THROW(engine::to_5m_candles(list), base::NumberError);
  list = indexed_candles(5);
  list[4]["timestamp"] = 20260325;
  EXPECT_THROW(engine::to_5m_candles(list), engine::DataError);
  EXPECT_THROW(engine::to_5m_candles(Json{{"candles", Json::array()}}), engine::DataError);
}

}  // namespace
