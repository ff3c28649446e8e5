// The scripted episodes against the program's own rules: every scripted stock
// enters the candidate universe, meets the entry rule throughout its hold, and
// then reaches its take-profit levels or its stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/entry_signal.hpp"
#include "engine/scoring.hpp"
#include "engine/trades.hpp"
#include "market/operations.hpp"
#include "sim/model/daily_rows.hpp"
#include "sim/model/listing_csv.hpp"
#include "sim/model/tick_size.hpp"
#include "sim_fixture.hpp"
#include "universe/candidate_universe.hpp"
#include "universe/conditions.hpp"

namespace sim_test {
namespace {

using base::Json;

// These tests hold the clock still, so a spent budget would never refill, while each entry check
// alone sends six requests. The structured binding is a reference, so the zeros land in config
// itself and not in copies.
sim::SimConfig unlimited(const ManualClock& clock) {
  sim::SimConfig config = frozen_config(clock);
  for (auto& [group, limit] : config.rate_limits) limit = 0;
  return config;
}

// Puts the market at the close of `minute`: it is the newest finished bar, and
// the recent trades are its own, none of the next minute's yet.
void show_bar(sim::Simulator& simulator, sim::MarketMinute minute) {
  // A bar is finished when the next minute begins, hence the added 1: to show bar 100 the market
  // is set to 101.0, and the last complete minute is then 100.
  simulator.clock().set_minute(static_cast<double>(minute) + 1.0);
}

// Takes the path from market data to an entry decision: fetch, tag the trades, score, then check
// the signal. A ProgramAgainstSimulator must be alive, or the fetches would not go to the
// simulator. The market has to be frozen, so that all six answers describe the same moment.
engine::EntrySignal entry_signal_now(const sim::StockProfile& stock, base::Instant now) {
  const auto price = market::fetch_prices({stock.code});
  const auto candles = market::fetch_candles(stock.code, "1m", 200);
  const auto orderbook = market::fetch_orderbook(stock.code);
  const auto trades = market::fetch_recent_trades(stock.code, 50);
  const auto warnings = market::fetch_warnings(stock.code);
  const auto index = market::fetch_index_candles(stock.market, "1m", 30);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. The
  // error text of a failed fetch is recorded and the function goes on.
  for (const auto* r : {&price, &candles, &orderbook, &trades, &warnings, &index})
    EXPECT_TRUE(r->ok) << r->error;
  const double last = std::stod(price["items"][0]["lastPrice"].get<std::string>());
  const auto tagged = engine::classify_trades_tick_rule(trades["items"]);
  // The score needs the trades already tagged by the tick rule, and the entry check in turn needs
  // the score, so these steps cannot change places.
  const auto score = engine::score_candidate(last, candles["candles"], orderbook.data, tagged,
                                             index["candles"], now);
  return engine::check_entry_signal(last, candles["candles"], score, warnings["items"]);
}

TEST(ScriptedMarket, EveryScriptedStockMeetsTheEntryRuleThroughItsHold) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(unlimited(clock));
  const ProgramAgainstSimulator program(simulator);
  // Read once, before the loop moves the market. Each stock's hold is then searched from the same
  // minute, whatever bar the stock before it was left at.
  const sim::MarketMinute from = simulator.clock().last_complete_minute();

  for (const sim::StockProfile* stock : simulator.catalog().scripted()) {
    const sim::MarketMinute hold = simulator.model().next_hold_start(*stock, from);
    for (int k : {0, 2, 4}) {  // first, middle and last minute of the hold
      SCOPED_TRACE(stock->code + " hold minute " + std::to_string(k));
      show_bar(simulator, hold + k);
      const engine::EntrySignal entry = entry_signal_now(*stock, clock.now());
      if (stock->overheated) {
        EXPECT_FALSE(entry.signal);
        // The reason is compared in full: it names the warning state as the one condition not met,
        // so an overheated stock passes everything else and is held back by its warning alone.
        EXPECT_EQ(entry.reason, "미충족: VI·경고상태 아님");
      } else {
        EXPECT_TRUE(entry.signal) << entry.reason;
        EXPECT_EQ(entry.reason, "전략A 조건 충족");
      }
    }
  }
}

TEST(ScriptedMarket, NoEntryWhileTheStockRisesOrSlides) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(unlimited(clock));
  const ProgramAgainstSimulator program(simulator);
  const sim::MarketMinute from = simulator.clock().last_complete_minute();
  for (const sim::StockProfile* stock : simulator.catalog().scripted()) {
    // Subtracting the hold's offset within an episode gives the episode's minute 0, so the k
    // values below count from the start of the episode and not from the hold.
    const sim::MarketMinute start =
        simulator.model().next_hold_start(*stock, from) - sim::kHoldFirstMinute;
    for (int k : {3, 7, 12, 15}) {  // rising, the drop, sliding, rebounding below the old high
      SCOPED_TRACE(stock->code + " episode minute " + std::to_string(k));
      show_bar(simulator, start + k);
      EXPECT_FALSE(entry_signal_now(*stock, clock.now()).signal);
    }
  }
}

// Default exit settings of the program, in percent of the entry price.
constexpr double kTakeProfit2Pct = 1.8;
// For an entry at 10,000 the stop lies at 9,920 and the second take-profit at 10,180.
constexpr double kStopLossPct = 0.8;
// The test below applies this to the highest close and not to the entry: after a peak of 10,200
// the close must fall to 10,138.8 or lower.
constexpr double kTrailingStopPct = 0.6;

// Reads closes straight from the model and sends no requests, so neither lifted rate limits nor
// the program's client are needed. Each minute of the hold is tried as the entry, since the
// program may buy at any of them.
TEST(ScriptedMarket, AnEntryAtTheHoldEndsThroughBothTakeProfitsOrThroughTheStop) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(frozen_config(clock));
  const sim::MarketMinute from = simulator.clock().last_complete_minute();
  std::set<bool> outcomes;
  for (const sim::StockProfile* stock : simulator.catalog().scripted()) {
    SCOPED_TRACE(stock->code);
    const auto& model = simulator.model();
    const sim::MarketMinute hold = model.next_hold_start(*stock, from);
    const bool runs = model.episode_of(*stock, hold).shape.runs;
    outcomes.insert(runs);
    // The first minute after the hold. With a hold of five minutes, k running from 0 to 4, this is
    // hold + 5.
    const sim::MarketMinute outcome_start =
        hold + (sim::kHoldLastMinute - sim::kHoldFirstMinute) + 1;
    for (int k = 0; k <= sim::kHoldLastMinute - sim::kHoldFirstMinute; ++k) {
      const double entry = model.close_of(*stock, hold + k);
      // 1e18 stands for no close below the peak so far. If it is still there at the end, the
      // trailing-stop check fails.
      double peak = entry, low = entry, after_peak = 1e18;
      bool passed_peak = false;
      for (sim::MarketMinute m = outcome_start; m < outcome_start + 12; ++m) {
        const double close = model.close_of(*stock, m);
        // A new high discards the lows seen before it, so after_peak ends as the lowest close
        // after the final peak. With an entry of 100 and closes 101, 100.5, 102, 101 the peak is
        // 102 and after_peak 101; the 100.5 no longer counts.
        if (close > peak) {
          peak = close;
          passed_peak = false;
          after_peak = 1e18;
        } else if (close < peak) {
          passed_peak = true;
          after_peak = std::min(after_peak, close);
        }
        low = std::min(low, close);
      }
      if (runs) {
        EXPECT_GE(peak, entry * (1 + kTakeProfit2Pct / 100)) << "entry " << entry;
        EXPECT_TRUE(passed_peak);
        EXPECT_LE(after_peak, peak * (1 - kTrailingStopPct / 100));
      } else {
        EXPECT_LE(low, entry * (1 - kStopLossPct / 100)) << "entry " << entry;
      }
    }
  }
  // A set of bool holds at most two values, so size 2 means that both a run and a stop were
  // exercised.
  EXPECT_EQ(outcomes.size(), 2u) << "both endings occur among the scripted stocks";
}

TEST(ScriptedMarket, TheUniverseBuildTakesTheScriptedStocksFirst) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(unlimited(clock));
  const ProgramAgainstSimulator program(simulator);

  const auto universe = universe::get_candidate_universe(25, clock.now());
  ASSERT_EQ(universe.size(), 25u);
  std::set<std::string> scripted;
  for (const auto* s : simulator.catalog().scripted()) scripted.insert(s->code);
  for (const auto& c : universe) EXPECT_TRUE(scripted.contains(c.code)) << c.code << " " << c.name;
  // With a strict comparison, equal amounts next to each other still count as sorted.
  EXPECT_TRUE(std::is_sorted(universe.begin(), universe.end(),
                             [](const auto& a, const auto& b) { return a.amount > b.amount; }));
  std::set<std::string> markets;
  for (const auto& c : universe) markets.insert(c.market);
  // Equality asks for both markets to be present and for no third one to appear.
  EXPECT_EQ(markets, (std::set<std::string>{"KOSDAQ", "KOSPI"}));
}

TEST(ScriptedMarket, ScriptedStocksPassTheLiveConditionsInEveryPhase) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(unlimited(clock));
  const ProgramAgainstSimulator program(simulator);
  // The candidate's volume comes from the daily row of the trading day before, while the filter
  // meets the market at the moment set by show_bar.
  const sim::Date listing_day = sim::previous_trading_day(sim::kst_date(clock.now()));
  const sim::MarketMinute from = simulator.clock().last_complete_minute();
  for (int offset : {0, 37, 81}) {  // three moments spread over an episode period
    show_bar(simulator, from + offset);
    for (const sim::StockProfile* stock : simulator.catalog().scripted()) {
      SCOPED_TRACE(stock->code + " at +" + std::to_string(offset));
      const sim::DailyRow row = sim::daily_row(*stock, listing_day, simulator.config().seed);
      universe::Candidate candidate;
      candidate.code = stock->code;
      candidate.volume = row.volume;
      EXPECT_TRUE(universe::detail::_passes_intraday_filters(candidate));
    }
  }
}

// Both simulators share one frozen clock, so the seed is the only setting in which the third
// differs from them.
TEST(ScriptedMarket, TheSameSeedGivesTheSameMarket) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator first(frozen_config(clock));
  sim::Simulator second(frozen_config(clock));
  sim::SimConfig other_config = frozen_config(clock);
  other_config.seed = 2;
  sim::Simulator other(other_config);

  const sim::Date day = sim::kst_date(clock.now());
  EXPECT_EQ(sim::listing_csv(first.catalog(), day, 1), sim::listing_csv(second.catalog(), day, 1));
  EXPECT_NE(sim::listing_csv(first.catalog(), day, 1), sim::listing_csv(other.catalog(), day, 2));
  const ApiSession a(first), b(second);
  const std::string code = first.catalog().scripted()[3]->code;
  const base::Params query = {{"symbol", code}, {"interval", "1m"}, {"count", "200"}};
  // Raw bodies are compared, so the order of fields and the number format must match as well as
  // the values.
  EXPECT_EQ(a.get("/api/v1/candles", query).body, b.get("/api/v1/candles", query).body);
}

}  // namespace
}  // namespace sim_test
