// Steady monitoring cycles (25 candidates, no open position) against the
// simulator with 20 ms added to every answer and its per-group rate limits on:
// at the default limits, at the newest published ones, with 5 % of requests
// hanging past the time-out and with 20 % of answers failing (both from the
// second cycle on). Reported: the cycles' mean and longest wall time, the
// mean over its floor (the larger of requests x latency and requests of the
// busiest group / that group's limit; 1.0 is the floor), requests per group
// and cycle, the 429 answers, the fewest rows a cycle kept, the connections
// opened, and the cycles measured and those over 1.5 s. Each runs with the
// live stream (trades and order books streamed, candles asked only when a
// minute has closed) and without it (every trades and order-book read a
// request); the default limits run once more without pacing, both ways.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "app/monitor.hpp"
#include "base/endpoints.hpp"
#include "base/locations.hpp"
#include "base/settings.hpp"
#include "market/credentials.hpp"
#include "market/pacing.hpp"
#include "sim/server/simulator.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLatencyMs = 20;
constexpr int kCandidates = 25;
// Streamed cycles are measured over this long at least (market speed 1).
constexpr auto kStreamedSpan = std::chrono::seconds(130);

struct CycleMark {
  Clock::time_point at;
  std::size_t rows = 0;
};

// Drains the monitor until `count` cycles have ended and, past the cycle
// `from`, `span` has passed; the end of a cycle is its "마지막 확인" line,
// which follows its rows.
std::vector<CycleMark> watch_cycles(app::Monitor& monitor, std::size_t count, std::size_t from,
                                    Clock::duration span,
                                    const std::function<void(std::size_t)>& on_cycle_end) {
  std::vector<CycleMark> marks;
  std::size_t last_rows = 0;
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  const auto done = [&] {
    return marks.size() >= count && marks.size() >= from &&
           Clock::now() - marks[from - 1].at >= span;
  };
  while (!done() && Clock::now() < deadline) {
    for (const auto& m : monitor.queue().drain()) {
      if (const auto* rows = std::get_if<app::RowsEvent>(&m)) last_rows = rows->rows.size();
      const auto* status = std::get_if<app::StatusEvent>(&m);
      if (status && status->text.starts_with("마지막 확인")) {
        marks.push_back({Clock::now(), last_rows});
        on_cycle_end(marks.size());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return marks;
}

// What a run of the benchmark sets up: the server's limits and its faults.
enum Scenario : int64_t { kDefaultLimits, kNewestLimits, kHangs, kErrors };

const char* scenario_label(int64_t scenario) {
  switch (scenario) {
    case kNewestLimits:
      return "MARKET_DATA=15 MARKET_DATA_CHART=20";
    case kHangs:
      return "default limits, 5% of requests hang";
    case kErrors:
      return "default limits, 20% of answers fail";
    default:
      return "default limits";
  }
}

void BM_SteadyCycle(benchmark::State& state) {
  const bool pacing = state.range(0) != 0;
  const int64_t scenario = state.range(1);
  const bool streamed = state.range(2) != 0;
  const bool faulty = scenario == kHangs || scenario == kErrors;
  // Steady cycles measured after the first ones (universe and index candles,
  // and with the stream the snapshots of its first cycles). Streamed cycles
  // ask for candles only in the cycle after a minute has closed, so they are
  // measured over two minutes and more: the longest is such a cycle.
  const std::size_t fewest = faulty ? 8 : (streamed ? 10 : 3);
  const std::size_t warm_up = streamed ? 3 : 1;
  const Clock::duration span = streamed ? kStreamedSpan : Clock::duration::zero();
  test_support::TempDir folder;
  test_support::ScopedLocations where(folder.path());

  for (auto _ : state) {
    sim::SimConfig config;
    config.faults.latency_ms = kLatencyMs;
    config.speed = 1;
    if (scenario == kNewestLimits) {
      config.rate_limits["MARKET_DATA"] = 15;
      config.rate_limits["MARKET_DATA_CHART"] = 20;
    }
    sim::Simulator simulator(config);
    base::set_endpoints(simulator.endpoints());
    market::set_pacing_enabled(pacing);
    market::setup_credentials(simulator.client_id(), simulator.client_secret());

    base::AppSettings settings;
    settings.set("poll_seconds", 0);
    settings.set("universe_size", kCandidates);
    settings.set("universe_refresh_minutes", 600);
    settings.set(base::kStreamEnabledKey, streamed);
    app::Monitor monitor(settings);
    monitor.start();

    std::vector<sim::StatsSnapshot> at_end;
    auto marks = watch_cycles(monitor, fewest + warm_up, warm_up, span, [&](std::size_t n) {
      if (n >= warm_up) at_end.push_back(simulator.stats());
      if (n == 1 && faulty) {
        sim::FaultSettings faults = simulator.faults();
        faults.services = {sim::Service::Api};
        if (scenario == kHangs) faults.timeout_rate = 0.05;
        if (scenario == kErrors) faults.fail_rate = 0.2;
        simulator.set_faults(faults);
      }
    });
    monitor.stop();
    monitor.wait();
    if (marks.size() < fewest + warm_up) {
      state.SkipWithError("the monitor did not finish its cycles");
      break;
    }
    marks.erase(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(warm_up - 1));
    const std::size_t measured = marks.size() - 1;

    const sim::StatsSnapshot& before = at_end.front();
    const sim::StatsSnapshot& after = at_end.back();
    double wall_sum = 0, wall_max = 0;
    std::size_t rows_min = kCandidates, over_target = 0;
    for (std::size_t i = 1; i < marks.size(); ++i) {
      const double wall = std::chrono::duration<double>(marks[i].at - marks[i - 1].at).count();
      wall_sum += wall;
      wall_max = std::max(wall_max, wall);
      if (wall > 1.5) ++over_target;
      rows_min = std::min(rows_min, marks[i].rows);
    }
    const double wall = wall_sum / double(measured);
    // The floor of the cycle's own request pattern: the busiest group's
    // requests over its limit, as the answers announced it.
    std::size_t requests = 0;
    double busiest = 0;
    std::string busiest_group;
    for (const auto& [group, limit] : simulator.config().rate_limits) {
      const double n = double(after.requests_of(group) - before.requests_of(group)) / measured;
      requests += std::size_t(n);
      state.counters["req_" + group] = n;
      if (limit > 0 && n / limit > busiest) {
        busiest = n / limit;
        busiest_group = group;
      }
    }
    const double floor = std::max(requests * kLatencyMs / 1000.0, busiest);
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["wall_max_s"] = wall_max;
    state.counters["cycles"] = double(measured);
    state.counters["cycles_over_1_5s"] = double(over_target);
    state.counters["floor_s"] = floor;
    state.counters["wall_over_floor"] = wall / floor;
    state.counters["requests"] = double(requests);
    state.counters["rate_limited_429"] = double(after.rate_limited - before.rate_limited);
    state.counters["rows_min"] = double(rows_min);
    state.counters["connections_in_cycles"] =
        double(after.connections_opened - before.connections_opened);
    state.counters["connections_total"] = double(after.connections_opened);
    state.SetLabel(std::string(pacing ? "pacing on, " : "pacing off, ") +
                   (streamed ? "stream, " : "no stream, ") + scenario_label(scenario) +
                   ", busiest " + busiest_group);
  }
  market::set_pacing_enabled(true);
}

BENCHMARK(BM_SteadyCycle)
    ->ArgNames({"pacing", "scenario", "stream"})
    ->ArgsProduct({{1}, {kDefaultLimits, kNewestLimits, kHangs, kErrors}, {1, 0}})
    ->Args({0, kDefaultLimits, 1})
    ->Args({0, kDefaultLimits, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Universe builds, one every cycle: the first healthy, the later ones with
// 20 % of market-data answers failing (or 5 % hanging). Reported: the members
// each faulty build kept (fewest and mean; the healthy build's count for
// reference), the builds' mean and longest wall time and their requests by group.
void BM_UniverseRebuild(benchmark::State& state) {
  const int64_t scenario = state.range(0);
  constexpr std::size_t kRebuilds = 4;
  test_support::TempDir folder;
  test_support::ScopedLocations where(folder.path());

  for (auto _ : state) {
    sim::SimConfig config;
    config.faults.latency_ms = kLatencyMs;
    config.speed = 1;
    sim::Simulator simulator(config);
    base::set_endpoints(simulator.endpoints());
    market::set_pacing_enabled(true);
    market::setup_credentials(simulator.client_id(), simulator.client_secret());

    base::AppSettings settings;
    settings.set("poll_seconds", 0);
    settings.set("universe_size", kCandidates);
    settings.set("universe_refresh_minutes", 0);
    app::Monitor monitor(settings);
    monitor.start();

    // Each build: from "후보 선정 중…" to "후보 N개 갱신됨".
    std::vector<std::size_t> sizes;
    std::vector<double> walls;
    std::vector<sim::StatsSnapshot> at_start, at_end;
    // A flag beside the time rather than an optional: GCC 12 at -O2 warns
    // falsely that the optional's value may be read uninitialised.
    Clock::time_point began{};
    bool timing = false;
    const auto deadline = Clock::now() + std::chrono::minutes(8);
    while (sizes.size() < kRebuilds + 1 && Clock::now() < deadline) {
      for (const auto& m : monitor.queue().drain()) {
        const auto* status = std::get_if<app::StatusEvent>(&m);
        if (!status) continue;
        if (status->text == "후보 선정 중…") {
          began = Clock::now();
          timing = true;
          at_start.push_back(simulator.stats());
        } else if (status->text.starts_with("후보 ") && timing &&
                   status->text.find("개 갱신됨") != std::string::npos) {
          walls.push_back(std::chrono::duration<double>(Clock::now() - began).count());
          at_end.push_back(simulator.stats());
          sizes.push_back(std::stoul(status->text.substr(std::string("후보 ").size())));
          timing = false;
          if (sizes.size() == 1) {
            sim::FaultSettings faults = simulator.faults();
            faults.services = {sim::Service::Api};
            if (scenario == kHangs) faults.timeout_rate = 0.05;
            if (scenario == kErrors) faults.fail_rate = 0.2;
            simulator.set_faults(faults);
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    monitor.stop();
    monitor.wait();
    if (sizes.size() < kRebuilds + 1) {
      state.SkipWithError("the monitor did not finish its builds");
      break;
    }
    double wall_sum = 0, wall_max = 0, size_sum = 0;
    std::size_t size_min = kCandidates;
    for (std::size_t i = 1; i < sizes.size(); ++i) {
      wall_sum += walls[i];
      wall_max = std::max(wall_max, walls[i]);
      size_sum += double(sizes[i]);
      size_min = std::min(size_min, sizes[i]);
    }
    for (const auto& [group, limit] : simulator.config().rate_limits) {
      double n = 0;
      for (std::size_t i = 1; i < sizes.size(); ++i)
        n += double(at_end[i].requests_of(group) - at_start[i].requests_of(group));
      state.counters["req_" + group] = n / kRebuilds;
    }
    state.SetIterationTime(wall_sum / kRebuilds);
    state.counters["healthy_size"] = double(sizes.front());
    state.counters["healthy_wall_s"] = walls.front();
    state.counters["size_min"] = double(size_min);
    state.counters["size_mean"] = size_sum / kRebuilds;
    state.counters["wall_s"] = wall_sum / kRebuilds;
    state.counters["wall_max_s"] = wall_max;
    state.SetLabel(scenario_label(scenario));
  }
}

BENCHMARK(BM_UniverseRebuild)
    ->ArgNames({"scenario"})
    ->Args({kErrors})
    ->Args({kHangs})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
