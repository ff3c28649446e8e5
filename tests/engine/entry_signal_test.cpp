/*
 * Checks the entry decision, which tests seven conditions on a price, its candles, its score
 * record and its warnings. Scene holds inputs that satisfy all seven; a case alters some fields,
 * and check() then builds the candles and the score from them and asks for the decision. The
 * expected outcome is put together from kLabels, whose order doubles as the numbering of the
 * conditions. Other tests cover the JSON form of the answer, lists too short to judge, and
 * agreement with the bars that to_5m_candles forms.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/numbers.hpp"
#include "engine/entry_signal.hpp"
#include "engine/records.hpp"
#include "market_data.hpp"

namespace {

using base::Json;
using engine_test::candle;
using engine_test::minute_stamp;

// Condition n stands at index n - 1. The order matters, because both the checks and the list of
// failures in the reason text are compared in it.
const std::vector<std::string> kLabels = {
    "점수충족(>=57)",    "눌림폭 0.5~3.5%",    "눌림거래량<=75%", "VWAP 이상",
    "매수체결비중>=50%", "직전5분봉고점 돌파", "VI·경고상태 아님"};

Json warning(const std::string& kind) {
  return Json{{"warningType", kind}, {"exchange", "KRX"}};
}

TEST(EntryRule, LabelsAreBuiltFromTheConstants) {
  EXPECT_EQ(engine::ENTRY_SCORE_THRESHOLD, 57);
  const auto& labels = engine::entry_check_labels();
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.end()), kLabels);
  EXPECT_NE(kLabels[6].find("\xC2\xB7"), std::string::npos);  // U+00B7 MIDDLE DOT
  // A later call gives the same array, intact (one build freed a label twice here).
  EXPECT_EQ(&engine::entry_check_labels(), &labels);
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.end()), kLabels);
}

TEST(Tradability, AnyWarningBlocksAndNamesTheDistinctKindsSorted) {
  struct Case {
    std::optional<Json> warnings;
    bool tradable;
    std::string reason;
  };
  // A warning without a kind still blocks and is shown as "?", which sorts before the capital
  // letters. A null kind is treated the same way.
  Json unnamed = Json{{"exchange", "KRX"}};
  // No value, an empty list and JSON null all count as having no warnings. A kind that occurs
  // twice is named once.
  const std::vector<Case> cases = {
      {std::nullopt, true, "정상"},
      {Json::array(), true, "정상"},
      {Json(), true, "정상"},
      {Json::array({warning("OVERHEATED"), warning("INVESTMENT_WARNING")}), false,
       "경고상태: INVESTMENT_WARNING, OVERHEATED"},
      {Json::array({warning("VI_STATIC"), warning("VI_STATIC")}), false, "경고상태: VI_STATIC"},
      {Json::array({warning("OVERHEATED"), unnamed}), false, "경고상태: ?, OVERHEATED"},
      {Json::array({Json{{"warningType", nullptr}}}), false, "경고상태: ?"},
  };
  for (const Case& c : cases) {
    const auto [tradable, reason] = engine::is_tradable(c.warnings);
    EXPECT_EQ(tradable, c.tradable) << c.reason;
    EXPECT_EQ(reason, c.reason);
  }
  // An object in place of the list raises, so a wrongly shaped answer is not taken for the absence
  // of warnings.
  EXPECT_THROW(engine::is_tradable(Json{{"items", Json::array()}}), engine::DataError);
}

// One stock at one moment, shaped through the three newest five-minute bars:
// bar 2 holds the day high, bar 1 the previous five-minute high; volumes are
// per bar.
struct Scene {
  // The drawdown from the day high is (10000 - 9950) / 10000 = 0.5 %, the lower edge of the
  // allowed range.
  double price = 9950;
  double day_high = 10000;
  // 0.997 x 9970 = 9940.09, so the default price of 9950 passes the breakout condition.
  double previous_high = 9970;
  // 3750 / 5000 = 0.75, the highest volume ratio that passes.
  double newest_volume = 3750;
  double previous_volume = 5000;
  double total = 57;
  std::optional<double> vwap = 9900;
  std::optional<double> buy_ratio = 0.6;
  std::optional<Json> warnings;

  // Fifteen candles make exactly three bars with no remainder, so i / 5 is the bar number. Each
  // candle carries a fifth of its bar's volume, and the sum restores it: 5 x 750 = 3750 for the
  // newest bar.
  Json candles() const {
    Json list = Json::array();
    for (int i = 0; i < 15; ++i) {
      const int bar = i / 5;
      const double high = bar == 0 ? 9900 : bar == 1 ? previous_high : day_high;
      const double volume = bar == 0 ? newest_volume : bar == 1 ? previous_volume : 5000;
      list.push_back(candle(9850, high, 9800, 9850, volume / 5, minute_stamp(14 - i)));
    }
    return list;
  }
  // The VWAP is set here by hand and is not the one these candles would give. The entry check
  // takes it from the score, which lets a case move it without touching the candles.
  engine::CandidateScore score() const {
    engine::CandidateScore s;
    s.total = total;
    s.vwap = vwap;
    s.buy_ratio_60s = buy_ratio;
    return s;
  }
  engine::EntrySignal check() const {
    return engine::check_entry_signal(price, candles(), score(), warnings);
  }
};

TEST(EntryRule, EachConditionAtItsBoundary) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    std::vector<int> failed;  // condition numbers, 1 to 7
  };
  // A case should disturb only the conditions it lists, so some have to move several fields
  // together.
  const std::vector<Case> cases = {
      {"every condition at its passing edge", [](Scene&) {}, {}},
      {"score 56", [](Scene& s) { s.total = 56; }, {1}},
      {"9,650 under 10,000 is a hair above 3.5 %",
       [](Scene& s) {
         // At 9650 the default VWAP of 9900 and previous high of 9970 would fail conditions 4 and
         // 6 as well. Lowering both leaves the drawdown as the only failure: 0.997 x 9670 =
         // 9640.99 is still under the price.
         s.price = 9650;
         s.previous_high = 9670;
         s.vwap = 9600;
       },
       {2}},
      {"price above the day high", [](Scene& s) { s.price = 10010; }, {2}},
      {"drawdown just under 0.5 %", [](Scene& s) { s.price = 9951; }, {2}},
      {"volume ratio above 0.75", [](Scene& s) { s.newest_volume = 3755; }, {3}},
      {"previous bar without volume", [](Scene& s) { s.previous_volume = 0; }, {3}},
      {"price equal to the VWAP", [](Scene& s) { s.vwap = 9950; }, {}},
      {"price under the VWAP", [](Scene& s) { s.vwap = 9950.5; }, {4}},
      {"no VWAP", [](Scene& s) { s.vwap.reset(); }, {4}},
      {"buy share exactly 0.5", [](Scene& s) { s.buy_ratio = 0.5; }, {}},
      {"buy share under 0.5", [](Scene& s) { s.buy_ratio = 0.4999; }, {5}},
      {"no buy share", [](Scene& s) { s.buy_ratio.reset(); }, {5}},
      {"exactly 0.997 of the previous high",
       [](Scene& s) {
         // With the day high left at 10000, a price of 9970 would be down only 0.3 % and fail
         // condition 2. Against 10050 it is down about 0.8 %.
         s.day_high = 10050;
         s.previous_high = 10000;
         s.price = 10000 * engine::BREAKOUT_TOLERANCE;
       },
       {}},
      {"just under 0.997 of the previous high",
       [](Scene& s) {
         s.day_high = 10050;
         s.previous_high = 10000;
         s.price = 9969.99;
       },
       {6}},
      {"warnings present",
       [](Scene& s) { s.warnings = Json::array({warning("OVERHEATED")}); },
       {7}},
      {"everything wrong",
       [](Scene& s) {
         s.total = 0;
         s.price = 5000;
         s.previous_volume = 0;
         s.vwap.reset();
         s.buy_ratio.reset();
         s.warnings = Json::array({warning("VI_DYNAMIC")});
       },
       {1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Scene for each case keeps one case's changes out of the next.
    Scene scene;
    c.change(scene);
    const auto entry = scene.check();
    ASSERT_TRUE(entry.detail);
    std::vector<std::string> failed;
    // For failures {1, 2} the expected reason is "미충족: " followed by the first two labels, joined
    // by a comma and a space.
    for (int n : c.failed) failed.push_back(kLabels[static_cast<std::size_t>(n - 1)]);
    std::string expected_reason = "전략A 조건 충족";
    if (!failed.empty()) {
      expected_reason = "미충족: " + failed[0];
      for (std::size_t i = 1; i < failed.size(); ++i) expected_reason += ", " + failed[i];
    }
    EXPECT_EQ(entry.signal, failed.empty());
    EXPECT_EQ(entry.reason, expected_reason);
    ASSERT_EQ(entry.detail->checks.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(entry.detail->checks[i].first, kLabels[i]);
      // All seven results are compared, so a condition that fails without being listed is caught
      // as well as one that wrongly passes.
      const bool should_fail =
          std::find(c.failed.begin(), c.failed.end(), static_cast<int>(i + 1)) != c.failed.end();
      EXPECT_EQ(entry.detail->checks[i].second, !should_fail) << kLabels[i];
    }
  }
}

TEST(EntryRule, DetailCarriesTheFiguresInKeyOrder) {
  Scene scene;
  // Only condition 7 fails here; the figures checked below are those of the default Scene.
  scene.warnings = Json::array({warning("OVERHEATED"), warning("INVESTMENT_WARNING")});
  const auto entry = scene.check();
  EXPECT_FALSE(entry.signal);
  EXPECT_EQ(entry.reason, "미충족: VI·경고상태 아님");
  const auto& d = *entry.detail;
  EXPECT_EQ(d.tradable_reason, "경고상태: INVESTMENT_WARNING, OVERHEATED");
  EXPECT_EQ(d.score, 57);
  EXPECT_DOUBLE_EQ(d.drawdown_pct, 0.5);
  EXPECT_EQ(d.pullback_volume_ratio, 0.75);
  EXPECT_EQ(d.previous_5m_high, 9970);
  EXPECT_EQ(d.vwap, 9900);
  EXPECT_EQ(d.buy_ratio_60s, 0.6);

  const Json j = entry;
  std::vector<std::string> keys;
  // The keys are collected in the order they are stored, so this comparison fails if a member
  // moves, not just if one is lost.
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"signal", "reason", "detail"}));
  keys.clear();
  for (const auto& [key, value] : j["detail"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"score", "drawdown_pct", "pullback_volume_ratio",
                                            "previous_5m_high", "vwap", "buy_ratio_60s",
                                            "tradable_reason", "checks"}));
  EXPECT_EQ(j["detail"]["checks"].begin().key(), kLabels[0]);
  EXPECT_EQ(j["detail"]["checks"][kLabels[6]], false);

  Scene bare;
  // A previous bar without volume leaves no ratio to compute. The ratio and the VWAP are then
  // written as null, and the null VWAP reads back as absent, not as zero.
  bare.previous_volume = 0;
  bare.vwap.reset();
  const Json absent = bare.check();
  EXPECT_TRUE(absent["detail"]["pullback_volume_ratio"].is_null());
  EXPECT_TRUE(absent["detail"]["vwap"].is_null());
  const auto back = absent.get<engine::EntrySignal>();
  EXPECT_FALSE(back.detail->vwap);
  EXPECT_EQ(back.detail->checks, bare.check().detail->checks);
}

TEST(EntryRule, TooFewCandlesAnswerDataShortageWarningsOrNot) {
  Scene scene;
  const Json fifteen = scene.candles();
  // Nine candles form one full bar and a remainder of four, while the rule compares two bars and
  // so needs at least ten.
  const Json nine(fifteen.begin(), fifteen.begin() + 9);
  for (const Json& candles : {nine, Json::array(), Json()}) {
    // The answer is the same with a warning present, so the shortage takes precedence over the
    // warning in the reason.
    for (const auto& warnings :
         {std::optional<Json>(), std::optional<Json>(Json::array({warning("OVERHEATED")}))}) {
      const auto entry = engine::check_entry_signal(9950, candles, scene.score(), warnings);
      EXPECT_FALSE(entry.signal);
      EXPECT_EQ(entry.reason, "데이터 부족");
      EXPECT_FALSE(entry.detail);
      // An absent detail is written as an empty object, and reading that object gives an absent
      // detail again.
      EXPECT_EQ(Json(entry)["detail"], Json::object());
      EXPECT_FALSE(Json(entry).get<engine::EntrySignal>().detail);
    }
  }
}

TEST(EntryRule, ReadsTheSameTwoNewestBarsThatTheBarBuilderForms) {
  // The counts leave remainders of 0, 1, 4, 0, 2 and 0, so the two newest bars do not always start
  // at candle 0.
  for (int count : {10, 11, 14, 15, 47, 200}) {
    SCOPED_TRACE(count);
    Json candles = Json::array();
    for (int i = 0; i < count; ++i) {
      // 37 and 101 share no factor, so the highs repeat only after 101 candles, and a bar taken
      // from shifted candles would show a different high.
      const double high = 9000 + (i * 37) % 101 + 0.5;
      candles.push_back(candle(9000, high, 8900, 9000, 100.1 + (i * 53) % 17 / 10.0,
                               minute_stamp(count - 1 - i)));
    }
    const auto bars = engine::to_5m_candles(candles);
    double high = 0;
    // The day high runs over every candle, including the newest ones that belong to no full bar.
    for (const Json& c : candles) high = std::max(high, base::number_member(c, "highPrice"));
    const auto entry = engine::check_entry_signal(9000, candles, Scene().score());
    ASSERT_TRUE(entry.detail);
    EXPECT_EQ(entry.detail->previous_5m_high, bars[1].high);
    // The equality is exact although the volumes are fractions, so both sides must add them up to
    // the same rounding.
    EXPECT_EQ(entry.detail->pullback_volume_ratio, bars[0].volume / bars[1].volume);
    EXPECT_EQ(entry.detail->drawdown_pct, (high - 9000) / high * 100);
  }
}

TEST(EntryRule, MalformedCandlesRaise) {
  Json candles = Scene().candles();
  // Candle 7 lies in the second newest bar, the one that supplies the previous five-minute high.
  candles[7].erase("highPrice");
  EXPECT_THROW(engine::check_entry_signal(9950, candles, Scene().score()), base::NumberError);
}

}  // namespace
