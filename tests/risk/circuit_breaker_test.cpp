/*
 * Checks the gate that allows or blocks new entry alerts after losses, by handing it small
 * hand-made positions and a fixed clock. Helpers build positions entered at 10,000 won on one
 * Korean trading day, and tables state the verdict, its exact text, the losing streak and the
 * day's result. Later tests take the steps beneath the verdict: the result of one position, which
 * positions count as closed on a day, and how broken data and settings fail. The last one holds
 * the gate's wording of a setting against that of the exit rules. No state is shared between
 * tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/numbers.hpp"
#include "base/time.hpp"
#include "positions/exit_rules.hpp"
#include "risk/circuit_breaker.hpp"

namespace {

using base::Json;
using positions::ExitEvent;
using positions::Position;
using namespace std::chrono;

// An instant on the test day from Korean wall time, for use as the gate's clock.
base::Instant kst(int h, int m, int s) {
  return base::from_kst_wall(base::wall_of({2026, 3, 19, h, m, s, 0}));
}

// The same day as text, with the offset written out as in a stored event. It takes a full
// HH:MM:SS.
std::string today(const char* hms) {
  return std::string("2026-03-19T") + hms + "+09:00";
}

// Entered at 10,000 won; `exits` are (quantity, price, time) of its events.
Position traded(std::vector<ExitEvent> exits, const char* status = "closed") {
  Position p;
  // The id depends only on the number of exits, so many positions in one list share it and nothing
  // here may rely on ids being distinct. The count is read before the list is moved away below.
  p.id = "0000000" + std::to_string(exits.size());
  p.code = "005930";
  p.name = "삼성전자";
  p.entry_price = 10000;
  p.entry_time = today("09:30:00");
  p.peak_price = 10000;
  p.status = status;
  p.events = std::move(exits);
  // The open positions with an exit here have sold 40, which leaves 60. A test that needs another
  // remainder sets it itself.
  p.remaining_pct = p.status == "closed" ? 0 : 60;
  return p;
}

// Quantity and price are Json so that a row can hold them as integers or decimals, as stored data
// may. The kind and the reason are the same for each event, and the tests vary only time, quantity
// and price.
ExitEvent sold(Json qty, Json price, std::string time) {
  return {std::move(time), "전량청산", "수동 확인", qty, price};
}

// Closed whole at `pct` percent at `hms` today.
Position closed(double pct, const char* hms) {
  // A single exit of the full quantity; -3, for example, sells at 9,700 won.
  return traded({sold(100, 10000 * (1 + pct / 100), today(hms))});
}
// The standard loss of 1 %. A trade weighs an eighth of the capital, so each one takes 0.125 % off
// the day's result, and three make the -0.375 of the table.
Position loss(const char* hms) {
  return closed(-1, hms);
}

const char* const kPause = "연속 3회 손절 — {}분간 신규 진입 알림 일시정지";

std::string pause_text(int minutes) {
  std::string s = kPause;
  // The placeholder has to be in the text: without it find() gives npos and replace() throws.
  return s.replace(s.find("{}"), 2, std::to_string(minutes));
}

// The defaults describe a gate that lets entries through at 11:00:00, so a row names only what
// differs. The rows use designated initializers, which must follow the order of these members.
struct GateCase {
  const char* name;
  std::vector<Position> positions;
  base::Instant now = kst(11, 0, 0);
  double capital = 10000000;
  Json settings = nullptr;
  bool allow = true;
  std::string reason = "정상";
  int streak = 0;
  double daily = 0;
};

TEST(RiskGate, RowsStreakAndDayResult) {
  // Sold at a loss at 10:55, after both losses of its row. If it were counted, the streak would be
  // 3 and the gate would pause.
  Position open_with_loss = traded({sold(40, 9900, today("10:55:00"))}, "open");
  // Closed one second before midnight. Counted, it would be the third loss of its row and cause a
  // pause.
  Position yesterday = traded({sold(100, 9900, "2026-03-18T23:59:59+09:00")});
  // A pause lasts 30 minutes from the last loss: after one at 10:50 there are 20 left at 11:00.
  // The minutes shown are rounded half to even, 29.5 to 30 and 28.5 to 28, but the verdict uses
  // the exact time, so 0.4 minutes left still blocks while showing 0. Two losses of 3 % make -6 /
  // 8 = -0.75, past the default limit of 0.7, and a limit of exactly 0.75 counts as reached. With
  // a capital of 0 the day's result is 0 instead of a division by zero.
  const GateCase cases[] = {
      {.name = "no positions", .positions = {}},
      {.name = "three losses, the last 10 minutes ago",
       .positions = {loss("10:30:00"), loss("10:40:00"), loss("10:50:00")},
       .allow = false,
       .reason = pause_text(20),
       .streak = 3,
       .daily = -0.375},
      {.name = "the pause is over after exactly 30 minutes",
       .positions = {loss("10:10:00"), loss("10:20:00"), loss("10:30:00")},
       .allow = true,
       .reason = "정상",
       .streak = 3,
       .daily = -0.375},
      {.name = "29.5 minutes left",
       .positions = {loss("10:50:00"), loss("10:55:00"), loss("10:59:30")},
       .allow = false,
       .reason = pause_text(30),
       .streak = 3,
       .daily = -0.375},
      {.name = "28.5 minutes left rounds to even",
       .positions = {loss("10:50:00"), loss("10:55:00"), loss("10:58:30")},
       .allow = false,
       .reason = pause_text(28),
       .streak = 3,
       .daily = -0.375},
      {.name = "0.4 minutes left still pauses",
       .positions = {loss("10:10:00"), loss("10:20:00"), loss("10:30:24")},
       .allow = false,
       .reason = pause_text(0),
       .streak = 3,
       .daily = -0.375},
      {.name = "a fourth loss names the setting",
       .positions = {loss("10:10:00"), loss("10:20:00"), loss("10:30:00"), loss("10:45:00")},
       .allow = false,
       .reason = pause_text(15),
       .streak = 4,
       .daily = -0.5},
      {.name = "loss, loss, gain, loss, loss",
       .positions = {loss("10:10:00"), loss("10:20:00"), closed(1, "10:30:00"), loss("10:40:00"),
                     loss("10:50:00")},
       .allow = true,
       .reason = "정상",
       .streak = 2,
       .daily = -0.375},
      {.name = "a result of exactly zero ends the streak",
       .positions = {loss("10:10:00"), loss("10:20:00"), loss("10:30:00"), closed(0, "10:50:00")},
       .allow = true,
       .reason = "정상",
       .streak = 0,
       .daily = -0.375},
      {.name = "closing times decide, not list order",
       .positions = {closed(1, "10:55:00"), loss("10:30:00"), loss("10:40:00"), loss("10:50:00")},
       .allow = true,
       .reason = "정상",
       .streak = 0,
       .daily = -0.25},
      {.name = "equal closing times keep list order",
       .positions = {closed(1, "10:50:00"), loss("10:50:00")},
       .allow = true,
       .reason = "정상",
       .streak = 1,
       .daily = 0},
      {.name = "five losses stop the day",
       .positions = {loss("10:10:00"), loss("10:20:00"), loss("10:30:00"), loss("10:40:00"),
                     loss("10:50:00")},
       .allow = false,
       .reason = "연속 5회 손절 — 오늘 신규 진입 알림 중단",
       .streak = 5,
       .daily = -0.625},
      {.name = "stop setting held as a decimal",
       .positions = {loss("10:10:00"), loss("10:20:00"), loss("10:30:00"), loss("10:40:00"),
                     loss("10:50:00")},
       .settings = Json{{"consecutive_loss_stop", 5.0}, {"capital", 1}},
       .allow = false,
       .reason = "연속 5.0회 손절 — 오늘 신규 진입 알림 중단",
       .streak = 5,
       .daily = -0.625},
      {.name = "two losses of 3 % reach the daily limit",
       .positions = {closed(-3, "10:10:00"), closed(-3, "10:20:00")},
       .allow = false,
       .reason = "일일 손실한도(-0.7%) 도달 — 오늘 신규 진입 알림 중단",
       .streak = 2,
       .daily = -0.75},
      {.name = "exactly at the daily limit",
       .positions = {closed(-3, "10:10:00"), closed(-3, "10:20:00")},
       .settings = Json{{"daily_loss_limit_pct", 0.75}},
       .allow = false,
       .reason = "일일 손실한도(-0.75%) 도달 — 오늘 신규 진입 알림 중단",
       .streak = 2,
       .daily = -0.75},
      {.name = "the daily limit comes before the streak stop",
       .positions = {closed(-2, "10:10:00"), closed(-2, "10:20:00"), closed(-2, "10:30:00"),
                     closed(-2, "10:40:00"), closed(-2, "10:50:00")},
       .allow = false,
       .reason = "일일 손실한도(-0.7%) 도달 — 오늘 신규 진입 알림 중단",
       .streak = 5,
       .daily = -1.25},
      {.name = "capital 0",
       .positions = {closed(-3, "10:10:00"), closed(-3, "10:20:00")},
       .capital = 0,
       .allow = true,
       .reason = "정상",
       .streak = 2,
       .daily = 0},
      {.name = "yesterday's loss does not count",
       .positions = {yesterday, loss("10:40:00"), loss("10:50:00")},
       .allow = true,
       .reason = "정상",
       .streak = 2,
       .daily = -0.25},
      {.name = "an open position with a partial loss does not count",
       .positions = {loss("10:40:00"), loss("10:50:00"), open_with_loss},
       .allow = true,
       .reason = "정상",
       .streak = 2,
       .daily = -0.25},
  };
  // The streak and the day's result are checked even where entry is allowed, so a right verdict
  // for the wrong reason still fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const risk::RiskGate gate = risk::check_risk_gate(c.positions, c.capital, c.settings, c.now);
    EXPECT_EQ(gate.allow_entry, c.allow);
    EXPECT_EQ(gate.reason, c.reason);
    EXPECT_EQ(gate.consecutive_losses, c.streak);
    // Exit prices are computed from percentages, so the result is compared with a tiny tolerance.
    EXPECT_NEAR(gate.daily_pnl_pct, c.daily, 1e-12);
  }
}

// Each exit's percentage is weighted by its quantity and divided by the sum of the weights, not by
// 100. So 40 at +1 % and 60 at -0.5 % give 0.1, and a lone 30 at +2 % gives 2.0, not 0.6. A sum of
// zero gives no value.
TEST(RiskGate, RealizedResultIsTheQuantityWeightedAverage) {
  const struct {
    const char* name;
    Position position;
    std::optional<double> expected;
  } cases[] = {
      {"no events", traded({}, "open"), std::nullopt},
      {"weights summing to zero",
       traded({sold(0, 10100, today("10:00:00")), sold(0, 9900, today("10:05:00"))}), std::nullopt},
      {"take-profit, then a loss on the rest",
       traded({sold(40, 10100, today("10:00:00")), sold(60.0, 9950, today("10:05:00"))}), 0.1},
      {"weights that do not add up to 100", traded({sold(30, 10200, today("10:00:00"))}), 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = risk::position_realized_pnl_pct(c.position);
    // Stops the test if only one side has a value, so the dereferences below are sound.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 1e-12);
    }
  }
}

// The day of a position is the date its last event shows in the offset it was written with.
TEST(RiskGate, ClosedTodayReadsTheLastEventInItsOwnOffset) {
  // In Korea this is already 08:30 on the 20th, but the text says the 19th, and that is the day it
  // must count for.
  Position utc_evening = traded({sold(100, 9900, "2026-03-19T23:30:00+00:00")});
  // Its first exit was the day before, but only the last one decides.
  Position since_yesterday =
      traded({sold(40, 10100, "2026-03-18T14:00:00+09:00"), sold(60, 9900, today("09:10:00"))});
  // Closed but without an event, so there is no date to go by and it is left out.
  Position without_events = traded({});
  Position still_open = traded({sold(40, 10100, today("10:00:00"))}, "open");
  const std::vector<Position> all{utc_evening, since_yesterday, without_events, still_open};

  using risk::detail::_closed_today;
  EXPECT_EQ(_closed_today(all, 2026y / March / 19),
            (std::vector<Position>{utc_evening, since_yesterday}));
  // Would find the evening position if times were converted to Korean time first.
  EXPECT_TRUE(_closed_today(all, 2026y / March / 20).empty());
}

// Broken data must raise instead of being skipped, since a skipped loss could let entries through.
TEST(RiskGate, MalformedDataRaises) {
  Position bad_time = traded({sold(100, 9900, "어제 저녁")});
  Position no_status = closed(-1, "10:00:00");
  no_status.status.clear();
  Position no_entry = closed(-1, "10:00:00");
  no_entry.entry_price = nullptr;
  for (const auto& p : {bad_time, no_status, no_entry}) {
    EXPECT_THROW(risk::check_risk_gate({p}, 1e7, nullptr, kst(11, 0, 0)), std::invalid_argument);
  }
  // There are no positions to judge here, yet the unreadable setting still raises.
  EXPECT_THROW(risk::check_risk_gate({}, 1e7, Json{{"consecutive_loss_pause", "세 번"}}),
               base::NumberError);
}

// A setting held as numeric text reads the same in the gate's text as in the
// exit rules': the decimal it spells, in its shortest form.
TEST(RiskGate, ASettingHeldAsTextIsWrittenAsTheExitRulesWriteIt) {
  // Text is read as a decimal, so "1" is shown as 1.0, while the integer 1 stays 1. Blanks, a plus
  // sign and trailing zeros disappear.
  const std::vector<std::pair<Json, std::string>> cases = {
      {"0.70", "0.7"}, {" 0.7 ", "0.7"}, {"+0.70", "0.7"}, {0.7, "0.7"},
      {"1", "1.0"},    {1, "1"},         {1.0, "1.0"},     {"1.20", "1.2"}};
  // Two losses of 5 % make -10 / 8 = -1.25 %, beyond the largest limit in the table, 1.2, so each
  // row reaches the daily limit.
  const std::vector<Position> losses = {closed(-5, "10:10:00"), closed(-5, "10:20:00")};
  Position open = traded({}, "open");
  // Nothing has been sold yet, unlike the remainder of 60 the helper gives an open position.
  open.remaining_pct = 100;
  for (const auto& [held, shown] : cases) {
    SCOPED_TRACE(held.dump());
    const auto gate =
        risk::check_risk_gate(losses, 10000000, {{"daily_loss_limit_pct", held}}, kst(11, 0, 0));
    EXPECT_EQ(gate.reason, "일일 손실한도(-" + shown + "%) 도달 — 오늘 신규 진입 알림 중단");
    // 9,800 is -2 % from the entry, past each stop in the table, so the text always comes from the
    // fixed stop.
    const auto exit = positions::check_exit(open, 9800, {{"stop_loss_pct", held}}, kst(10, 0, 0));
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->reason, "고정손절(-" + shown + "%)");
  }
  // A doubled sign or a trailing percent sign must be refused by both readers, not read in part.
  for (const char* bad : {"+-0.8", "-+0.8", "++0.8", "0.8%"}) {
    EXPECT_THROW(risk::check_risk_gate(losses, 10000000, {{"daily_loss_limit_pct", bad}}),
                 base::NumberError)
        << bad;
    EXPECT_THROW(positions::check_exit(open, 9800, {{"stop_loss_pct", bad}}, kst(10, 0, 0)),
                 base::NumberError)
        << bad;
  }
}

}  // namespace
