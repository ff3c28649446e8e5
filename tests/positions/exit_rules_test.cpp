/*
 * Checks when a held position must be sold, how much of it, and what a confirmed sale leaves in
 * the store. check_exit turns a position, a price, settings and a time into an ExitAction or
 * nothing; apply_exit books an action on the stored record and brings the caller's copy up to
 * date; exit_levels gives the prices where the price rules start to hold. The rule tests build
 * positions in memory, while the ApplyExit tests write a file in a temporary folder. Quantities
 * are JSON values, so 60 and 60.0 are equal but print differently, and several tests check both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "base/json_file.hpp"
#include "base/numbers.hpp"
#include "base/time.hpp"
#include "positions/apply_exit.hpp"
#include "positions/exit_rules.hpp"
#include "positions/store.hpp"
#include "support/temp_dir.hpp"

namespace {

using base::Json;
using positions::ExitAction;
using positions::Position;

// The times share the day of the entry at 10:00:00, so kst(11, 0, 0) is exactly 60 minutes held.
base::Instant kst(int h, int m, int s) {
  return base::from_kst_wall(base::wall_of({2026, 3, 19, h, m, s, 0}));
}

// Entry at 10,000 won at 10:00:00 KST, as the store records it.
Position entered() {
  Position p;
  p.id = "1a2b3c4d";
  p.code = "005930";
  p.name = "삼성전자";
  p.entry_price = 10000;
  p.entry_time = "2026-03-19T10:00:00+09:00";
  p.peak_price = 10000;
  return p;
}

const std::map<std::string, bool> kTp1{{"tp1_done", true}};
const std::map<std::string, bool> kTp2{{"tp2_done", true}};

// The rows are filled by position, so a field inserted in the middle shifts them. Left at their
// defaults, the fields mean a peak at the entry price, the whole position held, no structural
// stop, default settings and no exit expected.
struct ExitCase {
  const char* name;
  base::Instant at;
  Json price;
  Json peak = 10000;
  bool tp1 = false, tp2 = false;
  Json remaining = 100;
  Json stop = nullptr;
  Json settings = nullptr;
  std::optional<ExitAction> expected = std::nullopt;
};

ExitAction full(const char* reason, Json qty) {
  return {"전량청산", reason, qty, std::nullopt};
}
ExitAction partial(const char* reason, Json qty, std::map<std::string, bool> marks) {
  return {"부분청산", reason, qty, marks};
}

TEST(ExitRules, FirstRuleThatHoldsDecides) {
  // From the 10,000 entry the stop is 10000 x 0.992 = 9920 and the first take-profit 10000 x 1.01
  // = 10100; a peak of 10,100 puts the trailing level at 10100 x 0.994 = 10039.4. Where two rules
  // hold, the row fixes their order: 9,900 at 15:00:00 is the forced exit and not the stop, the
  // stop goes before the holding time, and 10,200 after a peak of 10,300 trails out although it is
  // past the second take-profit at 10,180.
  const ExitCase cases[] = {
      {"stop at 9,920", kst(10, 5, 0), 9920, 10000, false, false, 100, nullptr, nullptr,
       full("고정손절(-0.8%)", 100)},
      {"no stop at 9,921", kst(10, 5, 0), 9921},
      {"structural stop at its level", kst(10, 5, 0), 9950, 10000, false, false, 100, 9950, nullptr,
       full("구조손절(눌림 저점 이탈)", 100)},
      {"structural stop of 0 never holds", kst(10, 5, 0), 9950, 10000, false, false, 100, 0},
      {"structural stop just below", kst(10, 5, 0), 9950, 10000, false, false, 100, 9949.5},
      {"60 minutes held", kst(11, 0, 0), 10050, 10100, false, false, 100, nullptr, nullptr,
       full("최대보유시간(60분) 경과", 100)},
      {"59:59 held", kst(10, 59, 59), 10050, 10100},
      {"stop before the holding time", kst(11, 30, 0), 9900, 10000, false, false, 100, nullptr,
       nullptr, full("고정손절(-0.8%)", 100)},
      {"peak gain 0.29 %", kst(10, 20, 0), 10000, 10029, false, false, 100, nullptr, nullptr,
       full("무반응청산(20분 내 +0.3% 미도달)", 100)},
      {"peak gain exactly 0.3 %", kst(10, 20, 0), 10000, 10030},
      {"peak gain 0.29 % before 20 minutes", kst(10, 19, 59), 10000, 10029},
      {"first take-profit", kst(10, 5, 0), 10100, 10100, false, false, 100, nullptr, nullptr,
       partial("1차익절(+1.0%)", 40, kTp1)},
      {"just below the first take-profit", kst(10, 5, 0), 10099.9, 10099.9},
      {"trailing at 10,039.4", kst(10, 10, 0), 10039.4, 10100, true, false, 60, nullptr, nullptr,
       full("추적청산(고점 대비 -0.6%)", 60)},
      {"no trailing before the first take-profit", kst(10, 10, 0), 10039.4, 10100, false},
      {"trailing before the second take-profit", kst(10, 10, 0), 10200, 10300, true, false, 60,
       nullptr, nullptr, full("추적청산(고점 대비 -0.6%)", 60)},
      {"second take-profit", kst(10, 10, 0), 10180, 10200, true, false, 60, nullptr, nullptr,
       partial("2차익절(+1.8%)", 30, kTp2)},
      {"both take-profits done", kst(10, 10, 0), 10250, 10250, true, true, 30},
      {"forced exit at 15:00:00", kst(15, 0, 0), 9900, 10000, false, false, 100, nullptr, nullptr,
       full("장마감청산(15:00)", 100)},
      {"stop at 14:59:59", kst(14, 59, 59), 9900, 10000, false, false, 100, nullptr, nullptr,
       full("고정손절(-0.8%)", 100)},
      {"forced exit text ignores the setting", kst(14, 30, 0), 10000, 10100, false, false, 100,
       nullptr, Json{{"force_exit_time", "14:30:00"}}, full("장마감청산(15:00)", 100)},
      {"full exit sells the remaining share as held", kst(10, 5, 0), 9900, 10100, true, false, 60.0,
       nullptr, nullptr, full("고정손절(-0.8%)", 60.0)},
      {"settings saved as decimals", kst(11, 0, 0), 10050, 10100, false, false, 100, nullptr,
       Json{{"max_holding_minutes", 60.0}, {"capital", 5000000}},
       full("최대보유시간(60.0분) 경과", 100)},
      {"whole stop setting", kst(10, 5, 0), 9900, 10000, false, false, 100, nullptr,
       Json{{"stop_loss_pct", 1}}, full("고정손절(-1%)", 100)},
      {"quantity setting as held", kst(10, 5, 0), 10100, 10100, false, false, 100, nullptr,
       Json{{"take_profit_1_qty_pct", 50.0}}, partial("1차익절(+1.0%)", 50.0, kTp1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Position p = entered();
    p.peak_price = c.peak;
    p.tp1_done = c.tp1;
    p.tp2_done = c.tp2;
    p.remaining_pct = c.remaining;
    p.structural_stop_price = c.stop;
    const auto got = positions::check_exit(p, c.price, c.settings, c.at);
    EXPECT_EQ(got, c.expected);
    if (got && c.expected) {
      // The equality above takes 50 and 50.0 as the same; the printed form tells whether the
      // quantity kept its integer or decimal type.
      EXPECT_EQ(base::format_as_held(got->qty_pct), base::format_as_held(c.expected->qty_pct));
    }
  }
}

TEST(ExitRules, MalformedInputRaises) {
  // Bad settings, entry times and prices raise instead of being skipped, so a position is not
  // silently left without its rules. Apart from the odd value, each row is a plain case at 10:05
  // with nothing to sell.
  const struct {
    const char* name;
    Json settings;
    const char* entry_time;
    Json price;
  } cases[] = {
      {"time of day without seconds", Json{{"force_exit_time", "15:00"}},
       "2026-03-19T10:00:00+09:00", 10000},
      {"hour 25", Json{{"force_exit_time", "25:00:00"}}, "2026-03-19T10:00:00+09:00", 10000},
      {"time of day as a number", Json{{"force_exit_time", 150000}}, "2026-03-19T10:00:00+09:00",
       10000},
      {"setting that is not a number", Json{{"stop_loss_pct", "많이"}}, "2026-03-19T10:00:00+09:00",
       10000},
      {"unreadable entry time", nullptr, "오늘 아침", 10000},
      {"price that is not a number", nullptr, "2026-03-19T10:00:00+09:00", "시장가"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Position p = entered();
    p.entry_time = c.entry_time;
    EXPECT_THROW(positions::check_exit(p, c.price, c.settings, kst(10, 5, 0)),
                 std::invalid_argument);
  }
  Position zero = entered();
  // Gains are percentages of the entry price, so an entry of 0 has no answer. With the normal
  // entry, 9,000 would simply give the stop.
  zero.entry_price = 0;
  EXPECT_THROW(positions::check_exit(zero, 9000, nullptr, kst(10, 5, 0)), base::NumberError);
}

class ApplyExit : public ::testing::Test {
 protected:
  // The order of these members matters: the folder exists before where takes its path, and where
  // is in place before open_position writes the first record.
  test_support::TempDir temp_;
  test_support::ScopedLocations where{temp_.path()};
  Position p = positions::open_position("005930", "삼성전자", 10000, nullptr, kst(10, 0, 0));

  std::string file_text() { return base::read_file_bytes(positions::POSITIONS_PATH()).value(); }
};

TEST_F(ApplyExit, TakeProfitActionRecordsTheEventAndItsMark) {
  const auto action = positions::check_exit(p, 10100, nullptr, kst(10, 5, 0));
  ASSERT_TRUE(action);
  // The alert is from 10:05 and the confirmation from 10:06:30, and the event has to carry the
  // later time. 40 of 100 are sold, so 60 remain and the position stays open.
  positions::apply_exit(p, *action, 10100, kst(10, 6, 30));

  EXPECT_EQ(p.remaining_pct, 60);
  EXPECT_TRUE(p.tp1_done);
  EXPECT_FALSE(p.tp2_done);
  EXPECT_EQ(p.status, "open");
  EXPECT_EQ(positions::list_all_positions().at(0), p);
  // Compared as text because the member order, the indentation and 40 rather than 40.0 are part of
  // what is checked.
  const std::string event = R"x(    "events": [
      {
        "time": "2026-03-19T10:06:30+09:00",
        "type": "부분청산",
        "reason": "1차익절(+1.0%)",
        "qty_pct": 40,
        "price": 10100
      }
    ])x";
  EXPECT_NE(file_text().find(event), std::string::npos) << file_text();
}

TEST_F(ApplyExit, ConfirmedQuantityOfFortyPointZeroLeavesSixtyPointZero) {
  // 100 - 40.0 gives a decimal, and the file keeps it as 60.0. Comparing values alone would miss a
  // change to 60.
  positions::apply_exit(p, {"부분청산", "수동 확인", 40.0, std::nullopt}, 10050.0);
  EXPECT_NE(file_text().find(R"("remaining_pct": 60.0,)"), std::string::npos) << file_text();
  EXPECT_EQ(base::format_as_held(positions::list_open_positions().at(0).remaining_pct), "60.0");
}

TEST_F(ApplyExit, RemainingShareAndStatus) {
  // A full exit empties the position even with a quantity of 30. A partial of 70 on the remaining
  // 60 stops at 0 instead of -10, and reaching 0 closes. Subtracting 33.3, 33.3 and 33.4 need not
  // give an exact zero in binary, so a tiny rest has to count as nothing and be stored as a plain
  // 0.
  const struct {
    const char* name;
    std::vector<ExitAction> actions;
    Json remaining;
    const char* status;
  } cases[] = {
      {"full exit whatever its quantity",
       {{"전량청산", "수동 확인", 30, std::nullopt}},
       0,
       "closed"},
      {"partial of 30 on 60",
       {{"부분청산", "1차익절(+1.0%)", 40, kTp1}, {"부분청산", "수동 확인", 30, std::nullopt}},
       30,
       "open"},
      {"partial of 70 on 60",
       {{"부분청산", "1차익절(+1.0%)", 40, kTp1}, {"부분청산", "수동 확인", 70, std::nullopt}},
       0,
       "closed"},
      {"decimal parts that add up to the whole",
       {{"부분청산", "수동 확인", 33.3, std::nullopt},
        {"부분청산", "수동 확인", 33.3, std::nullopt},
        {"부분청산", "수동 확인", 33.4, std::nullopt}},
       0,
       "closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Position q = positions::open_position("005930", "삼성전자", 10000);
    for (const auto& a : c.actions) positions::apply_exit(q, a, 10000);
    // The fixture's own position and those of earlier cases are in the same file; the newest
    // record is the last.
    const Position stored = positions::list_all_positions().back();
    EXPECT_EQ(stored.remaining_pct, c.remaining);
    EXPECT_EQ(base::format_as_held(stored.remaining_pct), base::format_as_held(c.remaining));
    EXPECT_EQ(stored.status, c.status);
    ASSERT_EQ(stored.events.size(), c.actions.size());
    EXPECT_EQ(stored.events.back().qty_pct, c.actions.back().qty_pct)
        << "the event keeps the confirmed quantity";
  }
}

TEST_F(ApplyExit, ActionWithoutMarksLeavesTheFlags) {
  for (bool done : {false, true}) {
    Position q = positions::open_position("005930", "삼성전자", 10000);
    q.tp1_done = q.tp2_done = done;
    // apply_exit starts from the stored record, so flags set on q alone would be lost and the
    // round with true would fail. _update puts them in the file first.
    positions::detail::_update(q);
    positions::apply_exit(q, {"부분청산", "수동 확인", 10, std::nullopt}, 10000);
    EXPECT_EQ(q.tp1_done, done);
    EXPECT_EQ(q.tp2_done, done);
  }
}

TEST_F(ApplyExit, WorksOnTheStoredRecordSoNoChangeIsLost) {
  // Two dialogs opened on the same position, and a peak raised by the worker.
  Position first = p, second = p, worker = p;
  // The three copies date from before these changes. Each call has to build on the file and not on
  // its copy, or a later writer would put back the old peak or the old share. Done right, 100 - 30
  // - 30 leaves 40 with the peak at 10,200.
  positions::update_peak_price(worker, 10200);
  positions::apply_exit(first, {"부분청산", "수동 확인", 30, std::nullopt}, 10150);
  positions::apply_exit(second, {"부분청산", "수동 확인", 30, std::nullopt}, 10180);

  const Position stored = positions::list_all_positions().at(0);
  EXPECT_EQ(second, stored);
  EXPECT_EQ(stored.remaining_pct, 40);
  EXPECT_EQ(stored.peak_price, 10200);
  ASSERT_EQ(stored.events.size(), 2u);
  EXPECT_EQ(stored.events[0].price, 10150);
  EXPECT_EQ(stored.events[1].price, 10180);
}

TEST_F(ApplyExit, ASecondConfirmationOfAClosedPositionIsRefused) {
  // Two dialogs opened on the same open position: the one confirmed second
  // still holds an open record, so the refusal must come from the stored one.
  Position first = p, second = p;
  positions::apply_exit(first, {"전량청산", "고정손절(-0.8%)", 100, std::nullopt}, 9900,
                        kst(10, 5, 0));
  const std::string closed = file_text();

  for (const ExitAction& again : {ExitAction{"전량청산", "수동 확인", 100, std::nullopt},
                                  ExitAction{"부분청산", "수동 확인", 10, std::nullopt}}) {
    // Caught by hand rather than with EXPECT_THROW, so that the whole message can be compared; an
    // exception of an unrelated type escapes and fails the test.
    try {
      positions::apply_exit(second, again, 9800, kst(10, 6, 0));
      ADD_FAILURE() << "a closed position took another exit";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(
          std::string(e.what()),
          "이미 청산이 끝난 포지션이라 다시 확인 처리할 수 없습니다: 삼성전자(005930) id " + p.id);
    }
  }
  EXPECT_EQ(file_text(), closed);
  EXPECT_EQ(second.status, "open") << "a refused confirmation leaves the caller's record as it was";
}

TEST_F(ApplyExit, RefusesWhatItCannotStore) {
  const std::string before = file_text();
  Position stranger = p;
  // Three refusals follow: an id the store does not hold, a quantity that is text, and a mark
  // naming a member other than the two take-profit flags. The file is compared after them, so none
  // may leave a partial change behind.
  stranger.id = "ffffffff";
  EXPECT_THROW(positions::apply_exit(stranger, {"전량청산", "수동 확인", 100, std::nullopt}, 10000),
               std::runtime_error);
  EXPECT_THROW(positions::apply_exit(p, {"전량청산", "수동 확인", "전부", std::nullopt}, 10000),
               base::NumberError);
  EXPECT_THROW(positions::apply_exit(p, {"부분청산", "수동 확인", 10, {{{"status", true}}}}, 10000),
               std::invalid_argument);
  EXPECT_EQ(file_text(), before);
}

positions::Position held(Json structural_stop = nullptr, bool tp1_done = false) {
  positions::Position p;
  p.id = "1a2b3c4d";
  p.code = "005930";
  p.name = "삼성전자";
  p.entry_price = 10000;
  p.entry_time = "2026-03-19T10:00:00+09:00";
  p.peak_price = 10300;
  p.structural_stop_price = std::move(structural_stop);
  p.tp1_done = tp1_done;
  return p;
}

TEST(ExitLevels, TheExitRulesThresholds) {
  const auto d = positions::exit_levels(held());
  EXPECT_EQ(d.entry, 10000);
  // The stop and the take-profits are taken from the entry: -0.8 %, +1.0 % and +1.8 % of 10,000.
  // The trailing level comes from the peak, 10300 x 0.994 = 10238.2, and is given even while
  // trailing_active is false, before the first take-profit.
  EXPECT_NEAR(d.fixed_stop, 9920, 1e-9);
  EXPECT_NEAR(d.take_profit_1, 10100, 1e-9);
  EXPECT_NEAR(d.take_profit_2, 10180, 1e-9);
  EXPECT_NEAR(d.trailing, 10238.2, 1e-9);
  EXPECT_FALSE(d.structural_stop);
  EXPECT_FALSE(d.trailing_active);

  // 0 means no structural stop, just as it does not fire in check_exit. Text such as "9,950"
  // raises rather than dropping the stop.
  EXPECT_FALSE(positions::exit_levels(held(0)).structural_stop);
  EXPECT_THROW(positions::exit_levels(held("9,950")), base::NumberError);
}

// The levels a chart draws are check_exit's own thresholds.
TEST(ExitLevels, EachLevelIsWhereItsRuleStartsToHold) {
  // The rules compare at or beyond the level: at it the rule holds, a hair
  // inside it does not. 10:05, so no time rule interferes.
  const auto at = base::from_kst_wall(base::wall_of({2026, 3, 19, 10, 5, 0, 0}));
  // Values other than the defaults show that both functions read the same settings: 9850 for the
  // stop, 10070 for the first take-profit and 10197 for trailing from 10,300. The second
  // take-profit is left out and stays at 1.8 %.
  const Json settings = {
      {"stop_loss_pct", 1.5}, {"take_profit_1_pct", 0.7}, {"trailing_stop_pct", 1}};
  struct Case {
    const char* name;
    positions::Position position;
    double level;
    double inside;  // direction of "not yet"
    const char* reason;
  };
  const auto tp1 = held(nullptr, true);
  // With a peak of 10,300 the trailing level of 10197 is above the second take-profit at 10180 and
  // would decide first. A peak of 10,000 lowers it to 9900.
  auto tp1_low_peak = tp1;
  tp1_low_peak.peak_price = 10000;  // the trailing level below the second take-profit
  const std::vector<Case> cases{
      {"fixed stop", held(), positions::exit_levels(held(), settings).fixed_stop, +1,
       "고정손절(-1.5%)"},
      {"structural stop", held(9950.5),
       *positions::exit_levels(held(9950.5), settings).structural_stop, +1,
       "구조손절(눌림 저점 이탈)"},
      {"first take-profit", held(), positions::exit_levels(held(), settings).take_profit_1, -1,
       "1차익절(+0.7%)"},
      {"trailing", tp1, positions::exit_levels(tp1, settings).trailing, +1,
       "추적청산(고점 대비 -1%)"},
      {"second take-profit", tp1_low_peak,
       positions::exit_levels(tp1_low_peak, settings).take_profit_2, -1, "2차익절(+1.8%)"},
  };
  for (const auto& c : cases) {
    const auto hit = positions::check_exit(c.position, Json(c.level), settings, at);
    ASSERT_TRUE(hit) << c.name;
    EXPECT_EQ(hit->reason, c.reason) << c.name;
    // This is the very next double after the level; the 1000 gives just the direction. exit_levels
    // and check_exit therefore have to agree to the last bit, or the rule would switch at another
    // price.
    const double inside = std::nextafter(c.level, c.level + c.inside * 1000);
    const auto miss = positions::check_exit(c.position, Json(inside), settings, at);
    // Another rule may hold there: just above the trailing level of 10197 the price is past 10180,
    // so the second take-profit is reported instead of nothing.
    EXPECT_TRUE(!miss || miss->reason != c.reason) << c.name;
  }
  EXPECT_TRUE(positions::exit_levels(tp1, settings).trailing_active);
}

// What a confirmation records, on a position holding 60 % after a first take-profit.
TEST(ConfirmedExit, FullOrPartialAndWhichTakeProfitItMarks) {
  Position p = entered();
  p.remaining_pct = 60.0;
  const ExitAction tp2{"부분청산", "2차익절(+1.8%)", 30, kTp2};
  struct Case {
    const char* name;
    Json sold;
    std::optional<ExitAction> alert;
    ExitAction recorded;
  };
  // Selling the remaining share or more is a full exit, with 150 cut to the 60.0 held. Anything
  // less is partial and takes over the alert's marks, so confirming a take-profit alert sets its
  // flag; without an alert there are none. The reason is the manual one in each row, not the
  // alert's.
  const Case cases[] = {
      {"all that remains", 60.0, tp2, {"전량청산", "수동 확인", 60.0, std::nullopt}},
      {"more than remains", 150, std::nullopt, {"전량청산", "수동 확인", 60.0, std::nullopt}},
      {"part after a take-profit alert", 30.0, tp2, {"부분청산", "수동 확인", 30.0, kTp2}},
      {"part without one", 30, std::nullopt, {"부분청산", "수동 확인", 30, std::nullopt}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(positions::confirmed_exit(p, c.sold, c.alert), c.recorded) << c.name;
}

}  // namespace
