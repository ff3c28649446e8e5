// The simulator's market calendar and the clock that maps real time onto it.
#include <gtest/gtest.h>

#include "sim/model/market_clock.hpp"
#include "sim/model/trading_calendar.hpp"
#include "sim_fixture.hpp"

namespace sim_test {
namespace {

using namespace std::chrono;

sim::Date date(int y, unsigned m, unsigned d) {
  return sim::Date{year{y} / m / d};
}

TEST(SimCalendar, TradingDaysSkipWeekendsBothWays) {
  for (sim::Date d = date(2026, 2, 23); d < date(2026, 4, 6); d += days{1}) {
    if (!sim::is_weekday(d)) continue;
    EXPECT_EQ(sim::trading_day_at(sim::trading_day_index(d)), d) << sim::format_date(d);
  }
  EXPECT_EQ(sim::previous_trading_day(date(2026, 3, 23)), date(2026, 3, 20));  // Monday -> Friday
  EXPECT_EQ(sim::trading_day_on_or_before(date(2026, 3, 22)), date(2026, 3, 20));
  EXPECT_EQ(sim::trading_day_index(date(2026, 3, 23)) - sim::trading_day_index(date(2026, 3, 20)),
            1);
}

TEST(SimCalendar, SessionsJoinEndToEnd) {
  const sim::MarketMinute friday_close = sim::first_minute_of(date(2026, 3, 20)) + 389;
  EXPECT_EQ(sim::minute_stamp(friday_close), "2026-03-20T15:29:00+09:00");
  EXPECT_EQ(sim::minute_stamp(friday_close + 1), "2026-03-23T09:00:00+09:00");
  const base::WallTime at_0905 = base::to_kst_wall(kst(2026, 3, 23, 9, 5, 30));
  EXPECT_EQ(sim::minute_of_wall(at_0905), friday_close + 6);
  EXPECT_FALSE(sim::minute_of_wall(base::to_kst_wall(kst(2026, 3, 23, 15, 30))));
  EXPECT_FALSE(sim::minute_of_wall(base::to_kst_wall(kst(2026, 3, 23, 8, 59))));
  EXPECT_FALSE(sim::minute_of_wall(base::to_kst_wall(kst(2026, 3, 21, 10, 0))));  // Saturday
  EXPECT_EQ(sim::millis_stamp(kst(2026, 3, 19, 9, 5, 7) + milliseconds(250)),
            "2026-03-19T09:05:07.250+09:00");
}

TEST(SimMarketClock, RunsAtItsSpeedAndStopsAtZero) {
  ManualClock real(kst(2026, 3, 19, 2, 0));  // the market ignores the real hour
  const double start = static_cast<double>(sim::first_minute_of(date(2026, 3, 19)) + 45);
  sim::MarketClock clock(real.clock(), 4, start);
  EXPECT_EQ(clock.last_complete_minute(), static_cast<sim::MarketMinute>(start) - 1);

  real.advance(seconds(15));  // a quarter of a real minute at 4x: one market minute
  EXPECT_DOUBLE_EQ(clock.minute_now(), start + 1);
  EXPECT_EQ(sim::minute_stamp(clock.last_complete_minute()), "2026-03-19T09:45:00+09:00");

  clock.set_speed(0);
  real.advance(hours(3));
  EXPECT_DOUBLE_EQ(clock.minute_now(), start + 1);
  clock.advance(2.5);
  EXPECT_DOUBLE_EQ(clock.minute_now(), start + 3.5);

  clock.set_speed(60);  // from the present market time on, an hour a minute
  real.advance(minutes(1));
  EXPECT_DOUBLE_EQ(clock.minute_now(), start + 63.5);
  EXPECT_THROW(clock.set_speed(-1), std::invalid_argument);
}

TEST(SimMarketClock, StartsInsideTheSessionOfTheLatestWeekday) {
  ManualClock real(kst(2026, 3, 22, 23, 0));  // a Sunday night
  sim::Simulator simulator(frozen_config(real));
  EXPECT_EQ(base::format_kst_iso(base::from_kst_wall(simulator.clock().market_wall())),
            "2026-03-20T09:45:00+09:00");
  EXPECT_THROW(simulator.set_market_time(base::to_kst_wall(kst(2026, 3, 20, 16, 0))),
               std::invalid_argument);
}

// Trade stamps read this: a moment of market time keeps the real instant it
// was reached at when the speed changes or the market freezes later.
TEST(SimMarketClock, TheInstantAMinuteWasReachedOutlastsChangesOfSpeed) {
  const base::Instant t0 = kst(2026, 3, 19, 2, 0);
  ManualClock real(t0);
  const double start = static_cast<double>(sim::first_minute_of(date(2026, 3, 19)) + 45);
  sim::MarketClock clock(real.clock(), 4, start);
  real.advance(seconds(30));  // start + 2
  clock.set_speed(20);
  real.advance(seconds(6));  // start + 4
  clock.set_speed(0);
  real.advance(minutes(5));
  clock.advance(1);  // start + 5, never run through
  const struct {
    double minute;
    base::Instant reached;
  } cases[] = {
      {start + 1, t0 + seconds(15)},            // at 4x
      {start + 3, t0 + seconds(33)},            // at 20x
      {start + 4.5, real.now() - seconds(30)},  // jumped over: before the present
      {start + 5, real.now()},                  // the frozen present
  };
  for (const auto& c : cases) EXPECT_EQ(clock.real_of(c.minute), c.reached) << c.minute - start;
}

}  // namespace
}  // namespace sim_test
