// The monitor with the live stream against the simulator: streamed codes
// cost no trades or order-book requests and candles only when a minute
// closed, the requests come back while the stream stalls and go again when
// it recovers, the engine's closed minutes are REST's, and a held code's
// trade through its stop raises the exit alert without a price request.
#ifdef MORU_TEST_STREAM
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "app/chart_series.hpp"
#include "app/monitor.hpp"
#include "app/monitor_texts.hpp"
#include "base/http_client.hpp"
#include "base/numbers.hpp"
#include "market/credentials.hpp"
#include "market/operations.hpp"
#include "market/pacing.hpp"
#include "positions/store.hpp"
#include "sim/server/simulator.hpp"
#include "support/scoped_endpoints.hpp"
#include "support/seen_event.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::Seen;

class StreamMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    market::set_pacing_enabled(false);
    market::setup_credentials(simulator_.client_id(), simulator_.client_secret());
    settings_.set("poll_seconds", 1);
    settings_.set("universe_size", 5);
  }
  void TearDown() override { market::set_pacing_enabled(true); }

  // Events until `done` holds over everything seen since the last call.
  bool wait_until(app::Monitor& monitor, const std::function<bool()>& done,
                  std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto& m : monitor.queue().drain()) seen_.emplace_back(std::move(m));
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::size_t count(test_support::Kind kind, std::string_view containing = "") const {
    std::size_t n = 0;
    for (const auto& m : seen_)
      if (m.kind == kind && m.text().find(containing) != std::string::npos) ++n;
    return n;
  }
  // Waits for `cycles` more finished cycles.
  bool cycles(app::Monitor& monitor, std::size_t cycles) {
    const std::size_t from = count(test_support::kKindUpdate, "마지막 확인");
    return wait_until(
        monitor, [&] { return count(test_support::kKindUpdate, "마지막 확인") >= from + cycles; });
  }
  std::size_t market_data_requests() const { return simulator_.stats().requests_of("MARKET_DATA"); }
  // The newest bar of every chart of the last rows seen.
  std::vector<std::string> newest_bars() const {
    std::vector<std::string> times;
    for (auto m = seen_.rbegin(); m != seen_.rend(); ++m) {
      const auto* rows = std::get_if<app::RowsEvent>(&m->event);
      if (!rows || !rows->charts || rows->charts->empty()) continue;
      for (const auto& [code, chart] : *rows->charts)
        times.push_back(chart.candles.empty() ? "" : chart.candles.back().time);
      break;
    }
    return times;
  }
  // Moves the simulator's market a minute ahead; gives its last closed bar (HH:MM).
  std::string advance_market_minute() {
    const auto jumped =
        base::parse_json(base::HttpClient::post_form(simulator_.base_url() + "/sim/clock",
                                                     {{"json", R"({"advance_minutes": 1})"}})
                             .body);
    return jumped["last_bar"].get<std::string>().substr(11, 5);
  }

  test_support::TempDir dir_;
  test_support::ScopedLocations where_{dir_.path()};
  sim::Simulator simulator_;
  test_support::ScopedEndpoints endpoints_{simulator_.endpoints()};
  base::AppSettings settings_;
  std::vector<Seen> seen_;
};

TEST_F(StreamMonitor, StreamedCodesCostNoRequestsUntilTheStreamStallsAndAgainOnceItRecovers) {
  app::Monitor monitor(settings_);
  app::StreamFeedOptions options;
  options.stale_after = 1'500ms;
  options.client.silence_probe = 60s;  // the stall is met by the codes going stale
  monitor.set_stream_options(options);
  ASSERT_TRUE(monitor.start().started);
  ASSERT_TRUE(
      wait_until(monitor, [&] { return count(test_support::Kind::stream, "실시간 연결됨") > 0; }));
  ASSERT_TRUE(cycles(monitor, 3));  // the snapshots taken

  // Streamed: the prices request alone, every cycle.
  simulator_.reset_stats();
  ASSERT_TRUE(cycles(monitor, 3));
  const std::size_t streamed = market_data_requests();
  EXPECT_LE(streamed, 3u + 1u) << "more than the prices request per cycle";
  EXPECT_LE(simulator_.stats().requests_of("MARKET_DATA_CHART"), 5u) << "candles asked every cycle";

  // Stalled: every candidate's trades and order book are asked again.
  auto faults = simulator_.faults();
  faults.stream_stall = true;
  simulator_.set_faults(faults);
  std::this_thread::sleep_for(options.stale_after + 200ms);
  ASSERT_TRUE(cycles(monitor, 1));
  simulator_.reset_stats();
  ASSERT_TRUE(cycles(monitor, 2));
  EXPECT_GE(market_data_requests(), 2u * (1 + 2 * 5)) << "the stall was not met by requests";

  // Recovered: one snapshot each, then the stream again.
  faults.stream_stall = false;
  simulator_.set_faults(faults);
  ASSERT_TRUE(cycles(monitor, 3));
  simulator_.reset_stats();
  ASSERT_TRUE(cycles(monitor, 3));
  EXPECT_LE(market_data_requests(), 3u + 1u);

  // The closed minutes the engine read are REST's at the same moment.
  const app::RowsEvent* last_rows = nullptr;
  for (const auto& m : seen_)
    if (const auto* rows = std::get_if<app::RowsEvent>(&m.event); rows && !rows->rows.empty())
      last_rows = rows;
  ASSERT_TRUE(last_rows && last_rows->charts);
  monitor.stop();
  monitor.wait();
  // Closed minutes do not change: REST a moment later has them as they were.
  const auto& [code, chart] = *last_rows->charts->begin();
  // The run's last cycle may have used the chart group's second in full.
  std::this_thread::sleep_for(1100ms);
  market::set_pacing_enabled(true);
  const auto rest = market::fetch_candles(code, "1m", 200);
  ASSERT_TRUE(rest.ok) << rest.error;
  const auto full = app::build_chart_series(code, chart.name, rest["candles"], chart.price);
  ASSERT_TRUE(full);
  ASSERT_GE(chart.candles.size(), 2u);
  std::size_t compared = 0;
  for (std::size_t i = 0; i + 1 < chart.candles.size(); ++i) {
    const auto& mine = chart.candles[i];
    for (const auto& theirs : full->candles) {
      if (theirs.time != mine.time || theirs.day != mine.day) continue;
      EXPECT_EQ(
          (std::vector<double>{mine.open, mine.high, mine.low, mine.close, mine.volume}),
          (std::vector<double>{theirs.open, theirs.high, theirs.low, theirs.close, theirs.volume}))
          << code << " " << mine.time;
      ++compared;
    }
  }
  EXPECT_GE(compared, chart.candles.size() - 2) << "closed minutes missing from REST's";
}

// The server's minutes, not this computer's: a market that jumps a minute
// ahead (as a clock that runs faster or is set apart would have it) has its
// closed minutes in the charts within two cycles, while streamed candidates
// still ask no trades or order books.
TEST_F(StreamMonitor, AMinuteClosedOnTheServersClockIsFetchedInTheNextCycle) {
  app::Monitor monitor(settings_);
  ASSERT_TRUE(monitor.start().started);
  ASSERT_TRUE(cycles(monitor, 3));  // live, and the snapshots taken
  ASSERT_FALSE(newest_bars().empty());

  simulator_.reset_stats();
  const std::string last_bar = advance_market_minute();
  ASSERT_TRUE(cycles(monitor, 2));
  for (const auto& time : newest_bars()) EXPECT_GE(time, last_bar) << "a closed minute missed";
  EXPECT_LE(market_data_requests(), 3u) << "the stream was not in use";
  monitor.stop();
  monitor.wait();
}

// More candidates than the chart group allows in a second: after a minute
// close their refetches are spread over the next cycles, none asking more
// than the group's second holds, and every chart has the closed minute within
// a few cycles.
TEST_F(StreamMonitor, RefetchesAfterAMinuteCloseAreSpreadOverCyclesWithinTheChartBudget) {
  settings_.set("universe_size", 12);
  market::set_pacing_enabled(true);  // as the program runs: no candidate lost to a 429
  app::Monitor monitor(settings_);
  ASSERT_TRUE(monitor.start().started);
  const auto budget = static_cast<std::size_t>(
      market::detail::pacing_limit(market::detail::RateGroup::MARKET_DATA_CHART));
  // Every candidate with its chart, and its snapshots taken.
  ASSERT_TRUE(wait_until(monitor, [&] { return newest_bars().size() > budget; }))
      << "the spread is not exercised";
  ASSERT_TRUE(cycles(monitor, 2));
  const std::size_t n = newest_bars().size();

  simulator_.reset_stats();
  const std::string last_bar = advance_market_minute();
  // A fetch is one request, or two when the short answer does not reach back
  // to the kept bars (as after this jump).
  const std::size_t most = (n + budget - 1) / budget + 2;
  const std::size_t first = count(test_support::kKindUpdate, "마지막 확인");
  std::size_t asked = 0, ran = 0, cycles_to_all = 0;
  while (ran < most + 2 && cycles_to_all == 0) {
    ASSERT_TRUE(cycles(monitor, 1));
    const std::size_t now_ran = count(test_support::kKindUpdate, "마지막 확인") - first;
    const std::size_t now_asked = simulator_.stats().requests_of("MARKET_DATA_CHART");
    EXPECT_LE(now_asked - asked, 2 * budget * (now_ran - ran)) << "cycle " << now_ran;
    asked = now_asked;
    ran = now_ran;
    const auto times = newest_bars();
    if (times.size() == n &&
        std::all_of(times.begin(), times.end(), [&](const auto& t) { return t >= last_bar; }))
      cycles_to_all = ran;
  }
  EXPECT_GE(asked, n) << "a candidate's closed minute came without its refetch";
  EXPECT_NE(cycles_to_all, 0u) << "a chart still lacks the closed minute";
  EXPECT_LE(cycles_to_all, most);
  monitor.stop();
  monitor.wait();
}

TEST_F(StreamMonitor, AHeldCodesTradeThroughItsStopRaisesTheExitAlertWithoutAPriceRequest) {
  // No candidates, and passes of the watch far apart: only a streamed trade
  // can raise the alert in time.
  settings_.set("universe_size", 0);
  settings_.set("poll_seconds", 60);
  settings_.set("position_watch_seconds", 60);
  // Take-profits out of reach and no forced exit at any hour: the stop is the
  // rule that holds.
  settings_.set("take_profit_1_pct", 50);
  settings_.set("take_profit_2_pct", 60);
  settings_.set("force_exit_time", "23:59:59");
  const std::string code = simulator_.catalog().all().front().code;
  const auto prices = market::fetch_prices({code});
  ASSERT_TRUE(prices.ok) << prices.error;
  const double price = base::number_member(prices["items"][0], "lastPrice");
  positions::open_position(code, "테스트", price);

  app::Monitor monitor(settings_);
  ASSERT_TRUE(monitor.start().started);
  ASSERT_TRUE(wait_until(monitor, [&] {
    return monitor.stream() && monitor.stream()->held_price(code, std::chrono::steady_clock::now());
  })) << "no streamed price of the held code";
  simulator_.reset_stats();

  // The stop moves above the market: the next trade is through it.
  settings_.set("stop_loss_pct", -20);
  const auto moved = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until(
      monitor, [&] { return count(test_support::kKindAlert, "고정손절(--20%)") > 0; }, 10s));
  EXPECT_EQ(count(test_support::kKindAlert), 1u) << "an alert before the stop moved";
  EXPECT_LT(std::chrono::steady_clock::now() - moved, 5s);
  EXPECT_EQ(market_data_requests(), 0u) << "a price was asked";
  monitor.stop();
  monitor.wait();
}

// A held code the stream will not take is told once among the stream's words
// and is watched by requests, while the other held code streams.
TEST_F(StreamMonitor, AHeldCodeTheStreamRejectsIsToldAndWatchedByRequests) {
  settings_.set("universe_size", 0);
  settings_.set("poll_seconds", 60);
  settings_.set("position_watch_seconds", 1);
  const std::string code = simulator_.catalog().all().front().code;
  positions::open_position(code, "테스트", 1000);
  positions::open_position("999999", "없는종목", 1000);

  app::Monitor monitor(settings_);
  ASSERT_TRUE(monitor.start().started);
  const auto rejected_told = [&] {
    std::size_t n = 0;
    for (const auto& m : seen_)
      if (const auto* e = std::get_if<app::StreamEvent>(&m.event);
          e && e->live && e->detail.find("trade:kr:999999(stock-not-found)") != std::string::npos)
        ++n;
    return n;
  };
  ASSERT_TRUE(wait_until(monitor, [&] {
    return rejected_told() > 0 &&
           monitor.stream()->held_price(code, std::chrono::steady_clock::now());
  })) << "no word of the rejected code, or no streamed price of the other";
  simulator_.reset_stats();
  ASSERT_TRUE(wait_until(
      monitor, [&] { return market_data_requests() >= 2; }, 5s))
      << "the rejected code was not asked by requests";
  EXPECT_FALSE(monitor.stream()->held_price("999999", std::chrono::steady_clock::now()));
  EXPECT_EQ(rejected_told(), 1u) << "told again at every declaration";
  monitor.stop();
  monitor.wait();
}

// poll_seconds 0 asks for every repeat, yet a rule checked on each streamed
// trade is alerted again at most once a watch period: a busy stock would
// otherwise raise the same alert with each of its many trades a second.
TEST_F(StreamMonitor, WithPollSecondsZeroAHoldingRuleRepeatsOncePerWatchPeriodNotPerTrade) {
  market::set_pacing_enabled(true);  // poll_seconds 0: the scan goes as fast as the budget lets
  settings_.set("universe_size", 0);
  settings_.set("poll_seconds", 0);  // the watch period is then its shortest, a second
  settings_.set("force_exit_time", "23:59:59");
  simulator_.clock().set_speed(20);  // many trades a second
  const std::string code = simulator_.catalog().all().front().code;
  const auto prices = market::fetch_prices({code});
  ASSERT_TRUE(prices.ok) << prices.error;
  // Bought far above the market: the fixed stop holds on every trade.
  positions::open_position(code, "테스트",
                           base::number_member(prices["items"][0], "lastPrice") * 1.2);

  app::Monitor monitor(settings_);
  ASSERT_TRUE(monitor.start().started);
  const auto stops = [&] { return count(test_support::kKindAlert, "고정손절"); };
  ASSERT_TRUE(wait_until(monitor, [&] {
    return stops() > 0 && monitor.stream() &&
           monitor.stream()->held_price(code, std::chrono::steady_clock::now());
  })) << "no streamed price of the held code";
  const std::size_t before = stops();
  const auto trades_before = simulator_.stats().stream.trade_frames;
  constexpr auto kWindow = 3s;
  wait_until(
      monitor, [] { return false; }, kWindow);
  const auto trades = simulator_.stats().stream.trade_frames - trades_before;
  monitor.stop();
  monitor.wait();
  ASSERT_GE(trades, 20u) << "too few trades to tell a repeat per trade from one per period";
  // A pass each second alerts, and a streamed trade may once between two
  // passes that came late.
  EXPECT_LE(stops() - before, 2 * 3u + 2) << trades << " trades";
  EXPECT_GE(stops() - before, 2u) << "the rule was not repeated";
}

// The window and the console monitor on the same keys: the second is refused
// by the monitor lock, so the account's two stream connections are never
// both taken by this program (the health check does not stream).
TEST_F(StreamMonitor, OneStreamConnectionWhateverRunsOnTheSameKeys) {
  app::Monitor window(settings_);
  ASSERT_TRUE(window.start().started);
  ASSERT_TRUE(
      wait_until(window, [&] { return count(test_support::Kind::stream, "실시간 연결됨") > 0; }));
  // The client is live once it reads the upgrade; the server counts the
  // connection when its own accept completes, which may come a moment later.
  ASSERT_TRUE(wait_until(window, [&] { return simulator_.stats().stream.open >= 1; }));
  app::Monitor console(settings_);
  const auto second = console.start();
  EXPECT_FALSE(second.started);
  ASSERT_TRUE(second.warning);
  EXPECT_EQ(second.warning->title, app::kAlreadyMonitoringTitle);
  EXPECT_EQ(simulator_.stats().stream.open, 1u);
  // Stopped and started again at once: the last run's connection closes as
  // the new one opens, within the account's two.
  window.stop();
  ASSERT_TRUE(window.start().started);
  ASSERT_TRUE(
      wait_until(window, [&] { return count(test_support::Kind::stream, "실시간 연결됨") > 1; }));
  EXPECT_EQ(simulator_.stats().stream.refused, 0u);
  window.stop();
  window.wait();
}

}  // namespace
#endif
