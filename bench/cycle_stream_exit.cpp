// A held code's trade through its stop to the exit alert, with the live
// stream: 25 candidates and 10 held codes against the simulator with 20 ms
// added to every answer and frame, the watch's passes a minute apart (so
// only a streamed trade can raise the alert in time). Each round moves the
// stop above the market (stop_loss_pct negative) and times the exit alert;
// the time includes the wait for the held code's next trade after the move.
// Reported: the mean and the longest of the rounds, the MARKET_DATA requests
// of the rounds (the scan's prices requests only: the watch asks none), and
// the program's resident memory at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/monitor.hpp"
#include "base/endpoints.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "base/settings.hpp"
#include "market/credentials.hpp"
#include "market/operations.hpp"
#include "market/pacing.hpp"
#include "positions/store.hpp"
#include "sim/server/simulator.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLatencyMs = 20;
constexpr int kCandidates = 25;
constexpr std::size_t kHeld = 10;
constexpr int kRounds = 10;

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_TradeThroughStop(benchmark::State& state) {
  test_support::TempDir folder;
  test_support::ScopedLocations where(folder.path());

  for (auto _ : state) {
    sim::SimConfig config;
    config.faults.latency_ms = kLatencyMs;
    config.speed = 1;
    sim::Simulator simulator(config);
    base::set_endpoints(simulator.endpoints());
    market::setup_credentials(simulator.client_id(), simulator.client_secret());

    std::vector<std::string> codes;
    for (std::size_t i = 0; i < kHeld; ++i) codes.push_back(simulator.catalog().all().at(i).code);
    const auto prices = market::fetch_prices(codes);
    if (!prices.ok) {
      state.SkipWithError(prices.error.c_str());
      break;
    }
    for (const auto& item : prices["items"])
      positions::open_position(base::text_member(item, "symbol"), "보유",
                               base::number_member(item, "lastPrice"));

    base::AppSettings settings;
    settings.set("poll_seconds", 60);
    settings.set("position_watch_seconds", 60);
    settings.set("universe_size", kCandidates);
    settings.set("universe_refresh_minutes", 600);
    // Take-profits out of reach and no forced exit at any hour: the stop is
    // the rule that holds.
    settings.set("force_exit_time", "23:59:59");
    settings.set("take_profit_1_pct", 50);
    settings.set("take_profit_2_pct", 60);
    app::Monitor monitor(settings);
    monitor.start();
    // Streaming, with a price streamed for every held code.
    const auto ready_by = Clock::now() + std::chrono::minutes(2);
    while (Clock::now() < ready_by) {
      const auto stream = monitor.stream();
      if (stream && std::all_of(codes.begin(), codes.end(), [&](const std::string& code) {
            return stream->held_price(code, Clock::now()).has_value();
          }))
        break;
      monitor.queue().drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::vector<double> seconds;
    const auto before = simulator.stats();
    for (int round = 0; round < kRounds; ++round) {
      monitor.queue().drain();
      settings.set("stop_loss_pct", -20 - round);  // a new level: the rule is due again
      const auto moved = Clock::now();
      bool alerted = false;
      while (!alerted && Clock::now() - moved < std::chrono::seconds(10)) {
        for (const auto& m : monitor.queue().drain())
          if (const auto* a = std::get_if<app::AlertEvent>(&m);
              a && a->kind == app::AlertKind::exit)
            alerted = true;
        if (!alerted) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (!alerted) break;
      seconds.push_back(std::chrono::duration<double>(Clock::now() - moved).count());
      settings.set("stop_loss_pct", 0.8);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto after = simulator.stats();
    const double memory = resident_mb();
    monitor.stop();
    monitor.wait();
    if (seconds.size() < std::size_t(kRounds)) {
      state.SkipWithError("a round raised no exit alert within 10 s");
      break;
    }
    double sum = 0;
    for (double s : seconds) sum += s;
    state.SetIterationTime(sum / double(seconds.size()));
    state.counters["alert_mean_s"] = sum / double(seconds.size());
    state.counters["alert_max_s"] = *std::max_element(seconds.begin(), seconds.end());
    state.counters["market_data_requests"] =
        double(after.requests_of("MARKET_DATA") - before.requests_of("MARKET_DATA"));
    state.counters["rss_mb"] = memory;
    state.counters["trade_frames"] = double(after.stream.trade_frames);
  }
}

BENCHMARK(BM_TradeThroughStop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
