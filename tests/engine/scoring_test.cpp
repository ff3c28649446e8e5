/*
 * Tests the parts of the candidate score one by one, with inputs on either side of the edges
 * between point bands, and then the whole score. The candle helpers list the newest first, so
 * position n is the close n minutes before the latest. PerfectMarket supplies inputs that earn
 * every point, and a second call with empty inputs earns none. Absent data costs points without an
 * error, whereas unreadable data raises.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "base/numbers.hpp"
#include "engine/scoring.hpp"
#include "market_data.hpp"
#include "support/shared_fixtures.hpp"

namespace {

using base::Json;
using engine_test::candles_from_closes;
using engine_test::orderbook;
using engine_test::trade;

// The current time is passed to score_candidate, so a fixed value keeps the age of the sample
// trades the same on every run.
const base::Instant kNow = base::parse_iso8601("2026-03-25T09:40:00+09:00")->instant();

// Candles newest first, all at `fill`, with the closes at the given positions set.
Json candles_with(std::size_t count, const std::map<std::size_t, double>& closes,
                  double fill = 100) {
  std::vector<double> list(count, fill);
  // at() throws for a position outside the list, so a mistyped case fails instead of writing past
  // the end.
  for (const auto& [at, close] : closes) list.at(at) = close;
  return candles_from_closes(list);
}

// Bars whose value (volume x close) is the given number, newest first.
std::vector<engine::FiveMinuteBar> bars_of_value(const std::vector<double>& values) {
  std::vector<engine::FiveMinuteBar> bars;
  // All four prices are 1, so the volume alone is the bar's value.
  for (double v : values) bars.push_back({"2026-03-25T09:00:00+09:00", 1, 1, 1, 1, v});
  return bars;
}

TEST(ScoreComponents, AmountSurgeComparesTheNewestBarWithUpToTwentyBefore) {
  // The newest bar is followed by twenty of history averaging 1000, and 2000 is twice that, worth
  // 25 points. If the huge bar after them were counted, the average would be about 4.8e10 and the
  // points would drop to 0.
  std::vector<double> capped(21, 1000);
  capped[0] = 2000;
  capped.push_back(1e12);  // bar 21 lies outside the history
  struct Case {
    std::vector<double> values;
    double points;
  };
  // The newest value is measured against the average of the earlier ones: for {2000, 1000, 3000}
  // that is 2000 / 2000 = 1, worth 8 points. Without earlier bars, or with an average of zero,
  // there is no ratio and the score is 0.
  const std::vector<Case> cases = {
      {{2000, 1000}, 25}, {{1999, 1000}, 19},
      {{1500, 1000}, 19}, {{1200, 1000}, 13},
      {{1000, 1000}, 8},  {{800, 1000}, 4},
      {{790, 1000}, 0},   {{2000, 1000, 3000}, 8},
      {{5000}, 0},        {{}, 0},
      {{5000, 0}, 0},     {capped, 25},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::detail::_score_amount_surge(bars_of_value(c.values)), c.points)
        << testing::PrintToString(c.values);
}

TEST(ScoreComponents, BuyRatioBands) {
  // The lower edge of each band belongs to it: 0.65 earns 20, while 0.6499 falls to 15.
  const std::vector<std::pair<std::optional<double>, double>> cases = {
      {std::nullopt, 0}, {1.0, 20}, {0.65, 20},  {0.6499, 15},
      {0.58, 15},        {0.5, 8},  {0.4999, 0}, {0.0, 0}};
  for (const auto& [ratio, points] : cases)
    EXPECT_EQ(engine::detail::_score_buy_ratio(ratio), points) << testing::PrintToString(ratio);
}

TEST(ScoreComponents, ReturnOverNeedsMoreThanNCandlesAndANonZeroBase) {
  EXPECT_FALSE(engine::detail::_return_over(candles_with(5, {{0, 110}}), 5));
  // A return over five minutes compares positions 0 and 5, so six candles are the minimum: 110 /
  // 100 - 1 = 0.1.
  EXPECT_DOUBLE_EQ(*engine::detail::_return_over(candles_with(6, {{0, 110}}), 5), 0.1);
  EXPECT_FALSE(engine::detail::_return_over(candles_with(6, {{5, 0}}), 5));
  EXPECT_FALSE(engine::detail::_return_over(Json::array(), 0));
}

TEST(ScoreComponents, MomentumAveragesTheReturnsOverFiveFifteenAndThirtyMinutes) {
  struct Case {
    const char* name;
    Json candles;
    double points;
  };
  // Position 5 keeps the fill of 100, so a newest close of 103 gives +3 %. The closes at 15 and 30
  // are found by dividing 103 by the wanted ratio: 103 / (103 / 1.02) is +2 %. With ten candles
  // only the five-minute return exists and is judged alone; with sixteen, +1 % and about -2.9 %
  // average below zero.
  const std::vector<Case> cases = {
      {"+3 %, +2 %, -1 %: two positives",
       candles_with(31, {{0, 103}, {15, 103 / 1.02}, {30, 103 / 0.99}}), 9},
      {"+3 %, +2 %, 0 %: zero is not positive",
       candles_with(31, {{0, 103}, {15, 103 / 1.02}, {30, 103}}), 12},
      {"all three +2.5 %", candles_with(31, {{0, 102.5}}), 15},
      {"ten candles, +2 % alone", candles_with(10, {{0, 102}}), 15},
      {"ten candles, +1.5 % alone", candles_with(10, {{0, 101.5}}), 6},
      {"ten candles, +0.3 %", candles_with(10, {{0, 100.3}}), 3},
      {"ten candles, +0.1 %", candles_with(10, {{0, 100.1}}), 0},
      {"average below zero", candles_with(16, {{0, 101}, {15, 104}}), 0},
      {"five candles: no return", candles_with(5, {{0, 150}}), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::detail::_score_momentum(c.candles), c.points) << c.name;
}

TEST(ScoreComponents, VwapPositionBands) {
  struct Case {
    double price;
    std::optional<double> vwap;
    double points;
  };
  // 10050 is 0.5 % above the VWAP and reaches the top band, 10049 just misses it, and a price
  // equal to the VWAP still earns 10. An absent, zero or negative VWAP earns nothing.
  for (const Case& c :
       {Case{10000, 10000, 10}, Case{10050, 10000, 15}, Case{10049, 10000, 10},
        Case{9999, 10000, 0}, Case{100, std::nullopt, 0}, Case{100, 0.0, 0}, Case{100, -5.0, 0}})
    EXPECT_EQ(engine::detail::_score_vwap_position(c.price, c.vwap), c.points)
        << c.price << " vs " << testing::PrintToString(c.vwap);
}

TEST(ScoreComponents, LiquidityFromTheInsideSpread) {
  struct Case {
    std::vector<double> asks, bids;
    double points;
  };
  // The best ask is the lowest one wherever it stands in the list, as the case with the highest
  // first shows. A crossed book counts as a narrow spread, while an empty side or zero prices earn
  // nothing.
  const std::vector<Case> cases = {
      {{10010}, {10000}, 10},  // spread just under 0.001
      {{10020}, {10000}, 6},
      {{10021}, {10000}, 0},
      {{9990}, {10000}, 10},  // crossed
      {{10000}, {10000}, 10},
      {{}, {10000}, 0},
      {{10010}, {}, 0},
      {{0}, {0}, 0},
      {{10010, 10020, 10030}, {10000, 9990}, 10},
      {{10030, 10020, 10010}, {10000, 9990}, 10},  // asks listed highest first
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::detail::_score_liquidity(orderbook(c.asks, c.bids)), c.points)
        << testing::PrintToString(c.asks) << " / " << testing::PrintToString(c.bids);

  // A missing side is treated like an empty one, but a price that is present and unreadable
  // raises.
  Json no_asks = orderbook({}, {10000});
  no_asks.erase("asks");
  EXPECT_EQ(engine::detail::_score_liquidity(no_asks), 0);
  Json bad = orderbook({10010}, {10000});
  bad["bids"][0]["price"] = "-";
  EXPECT_THROW(engine::detail::_score_liquidity(bad), base::NumberError);
}

TEST(ScoreComponents, LiquidityOfTheServersSampleOrderBook) {
  std::ifstream in(test_support::shared_fixture("toss_openapi_examples.json"));
  if (!in) MORU_WITHOUT_SHARED_FIXTURE("shared fixtures absent");
  const Json book = Json::parse(in)["orderbook"]["response_200"]["result"];
  // Inside spread 72100 / 72000, about 0.14 %.
  EXPECT_EQ(engine::detail::_score_liquidity(book), 6);
}

TEST(ScoreComponents, MarketAlignmentRewardsBeatingARisingIndex) {
  // Six candles are the fewest that give a five-minute return. Only the newest differs from 100,
  // so 100.5 means +0.5 %.
  const auto six = [](double newest) { return candles_with(6, {{0, newest}}); };
  struct Case {
    const char* name;
    Json stock;
    std::optional<Json> index;
    double points;
  };
  // A falling index gives 0 even when the stock gains 10 %, and so does a flat stock. With both
  // rising, trailing the index slightly still earns 3, and a larger lead earns more: 2 % against
  // 0.5 % is 1.5 points ahead and earns 10.
  const std::vector<Case> cases = {
      {"stock +0.5 %, index +0.6 %", six(100.5), six(100.6), 3},
      {"index -0.1 %", six(110), six(99.9), 0},
      {"stock flat", six(100), six(100.5), 0},
      {"ahead by 1.5 points", six(102), six(100.5), 10},
      {"ahead by 0.5 points", six(101), six(100.5), 6},
      {"index absent", six(102), std::nullopt, 0},
      {"index empty", six(102), Json::array(), 0},
      {"index too short", six(102), candles_with(5, {{0, 101}}), 0},
      {"stock too short", candles_with(5, {{0, 101}}), six(100.5), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::detail::_score_market_alignment(c.stock, c.index), c.points) << c.name;
}

// Inputs that earn every point: a steady climb of 0.4 % a minute on tripled
// volume in the newest five minutes, a one-tick spread, only buys, and an
// index rising far less.
struct PerfectMarket {
  double price = 10000;
  Json candles = Json::array();
  Json book = orderbook({10010, 10020}, {10000, 9990});
  std::vector<engine::TaggedTrade> tagged;
  Json index;

  PerfectMarket() {
    std::vector<double> closes, index_closes;
    // The close five minutes back is 9800, a return of about 2.04 %. The index goes from 1990 to
    // 2000 over the same span, about 0.5 %, which leaves a lead of just over the 1.5 points that
    // earn full marks.
    for (int i = 0; i < 40; ++i) closes.push_back(10000 * (1 - 0.004 * i));
    for (int i = 0; i < 30; ++i) index_closes.push_back(2000 * (1 - 0.001 * i));
    candles = candles_from_closes(closes);
    // Forty candles divide evenly into eight bars, so these five are exactly the newest bar, set
    // against the default volume of 1000 in the others.
    for (int i = 0; i < 5; ++i) candles[static_cast<std::size_t>(i)]["volume"] = "3000";
    index = candles_from_closes(index_closes, 5e8);
    // The trades are one to three seconds older than kNow, so the score has to be asked for with
    // that same time.
    for (int age = 1; age <= 3; ++age)
      tagged.push_back(
          {trade(10000, 10, base::format_kst_iso(kNow - std::chrono::seconds(age))), "buy"});
  }
};

TEST(ScoreCandidate, PerfectInputsScoreTheMaximumInBreakdownOrder) {
  const PerfectMarket m;
  const auto score = engine::score_candidate(m.price, m.candles, m.book, m.tagged, m.index, kNow);
  EXPECT_EQ(score.total, engine::MAX_SCORE);
  EXPECT_EQ(score.max, 95);
  // The parts add up to the maximum: 25 + 20 + 15 + 15 + 10 + 10 = 95.
  const std::vector<std::pair<std::string, double>> expected = {
      {"거래대금증가율", 25}, {"매수체결비중", 20}, {"단기가격강도", 15},
      {"VWAP위치", 15},       {"호가유동성", 10},   {"시장동행", 10}};
  EXPECT_EQ(score.breakdown, expected);
  EXPECT_EQ(score.vwap, engine::compute_vwap(m.candles));
  EXPECT_EQ(score.buy_ratio_60s, 1.0);

  const Json j = score;
  // substr counts bytes: 37 of plain ASCII and 3 for the first Korean letter, so the cut at 40
  // falls on a character boundary. The total is written as a decimal and the maximum as an
  // integer.
  EXPECT_EQ(j.dump().substr(0, 40), R"({"total":95.0,"max":95,"breakdown":{"거)");
  EXPECT_EQ(j["breakdown"].begin().key(), "거래대금증가율");
  const auto back = j.get<engine::CandidateScore>();
  EXPECT_EQ(back.breakdown, expected);
  EXPECT_EQ(back.vwap, score.vwap);
  EXPECT_EQ(back.total, 95);
}

TEST(ScoreCandidate, MissingDataOfTheExpectedKindsScoresZeroWithoutError) {
  const auto score =
      engine::score_candidate(10000, Json::array(), orderbook({}, {}), {}, std::nullopt, kNow);
  EXPECT_EQ(score.total, 0);
  // The breakdown still lists all six parts when each of them earned nothing.
  EXPECT_EQ(score.breakdown.size(), 6u);
  EXPECT_FALSE(score.vwap);
  EXPECT_FALSE(score.buy_ratio_60s);
  const Json j = score;
  EXPECT_TRUE(j["vwap"].is_null());
  EXPECT_TRUE(j["buy_ratio_60s"].is_null());
  EXPECT_FALSE(j.get<engine::CandidateScore>().vwap);
}

TEST(ScoreCandidate, MalformedInputRaises) {
  PerfectMarket m;
  // One unreadable close in the middle of the list is enough to stop the whole score.
  m.candles[12]["closePrice"] = "";
  EXPECT_THROW(engine::score_candidate(m.price, m.candles, m.book, m.tagged, m.index, kNow),
               base::NumberError);
  // The order book must be an object; plain text in its place is an invalid argument, unlike the
  // book with two empty sides above.
  EXPECT_THROW(engine::score_candidate(1, Json::array(), Json("book"), {}, std::nullopt, kNow),
               std::invalid_argument);
  // A stored score with only its maximum is refused rather than filled up with zeros.
  EXPECT_THROW(Json({{"max", 95}}).get<engine::CandidateScore>(), base::NumberError);
}

}  // namespace
