// One steady monitoring cycle (25 candidates, no open position) against the
// simulator with 20 ms added to every answer and its per-group rate limits on.
// Reported: the cycle's wall time over its floor, the larger of
// (requests x latency) and (requests of the busiest group / that group's
// limit); 1.0 is the floor. Also the 429 answers, the rows the cycle kept and
// the connections opened. Run once with pacing and once without.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/monitor.hpp"
#include "base/endpoints.hpp"
#include "base/locations.hpp"
#include "base/random.hpp"
#include "market/credentials.hpp"
#include "market/pacing.hpp"
#include "sim/server/simulator.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLatencyMs = 20;
constexpr int kCandidates = 25;

struct CycleMark {
  Clock::time_point at;
  std::size_t rows = 0;
};

// Drains the monitor until `count` cycles have ended; the end of a cycle is
// its "마지막 확인" line, which follows its rows.
std::vector<CycleMark> watch_cycles(app::Monitor& monitor, std::size_t count,
                                    const std::function<void(std::size_t)>& on_cycle_end) {
  std::vector<CycleMark> marks;
  std::size_t last_rows = 0;
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  while (marks.size() < count && Clock::now() < deadline) {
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

void BM_SteadyCycle(benchmark::State& state) {
  const bool pacing = state.range(0) != 0;
  const auto folder =
      std::filesystem::temp_directory_path() / ("moru_cycle_bench_" + base::uuid4());
  std::filesystem::create_directories(folder / "program");
  base::set_locations(
      base::compute_locations(folder / "program", base::path_utf8(folder / "local")));

  for (auto _ : state) {
    sim::SimConfig config;
    config.faults.latency_ms = kLatencyMs;
    config.speed = 1;
    sim::Simulator simulator(config);
    base::set_endpoints(simulator.endpoints());
    market::set_pacing_enabled(pacing);
    market::setup_credentials(simulator.client_id(), simulator.client_secret());

    base::AppSettings settings;
    settings.set("poll_seconds", 0);
    settings.set("universe_size", kCandidates);
    settings.set("universe_refresh_minutes", 600);
    app::Monitor monitor(settings);
    monitor.start();

    // Cycle 1 builds the universe and fetches the index candles; cycle 2 is
    // the steady one that is measured.
    sim::StatsSnapshot before, after;
    const auto marks = watch_cycles(monitor, 2, [&](std::size_t n) {
      if (n == 1) before = simulator.stats();
      if (n == 2) after = simulator.stats();
    });
    monitor.stop();
    monitor.wait();
    if (marks.size() < 2) {
      state.SkipWithError("the monitor did not finish two cycles");
      break;
    }

    const double wall = std::chrono::duration<double>(marks[1].at - marks[0].at).count();
    std::size_t requests = 0;
    double busiest = 0;
    std::string busiest_group;
    for (const auto& [group, limit] : simulator.config().rate_limits) {
      const double n = double(after.requests_of(group) - before.requests_of(group));
      requests += std::size_t(n);
      if (limit > 0 && n / limit > busiest) {
        busiest = n / limit;
        busiest_group = group;
      }
    }
    const double floor = std::max(requests * kLatencyMs / 1000.0, busiest);
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["floor_s"] = floor;
    state.counters["wall_over_floor"] = wall / floor;
    state.counters["requests"] = double(requests);
    state.counters["rate_limited_429"] = double(after.rate_limited - before.rate_limited);
    state.counters["rows"] = double(marks[1].rows);
    state.counters["connections_in_cycle"] =
        double(after.connections_opened - before.connections_opened);
    state.counters["connections_total"] = double(after.connections_opened);
    state.SetLabel((pacing ? "pacing on, busiest " : "pacing off, busiest ") + busiest_group);
  }
  market::set_pacing_enabled(true);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

BENCHMARK(BM_SteadyCycle)
    ->ArgName("pacing")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
