// The position watch against the simulator (20 ms added to every answer, its
// rate limits and the client's pacing on, 25 candidates, default settings):
// - start to the first exit alert of a position already past its stop;
// - a stop crossing at a random moment to its exit alert (the crossing is a
//   position past its stop recorded at that moment: the watch sees either on
//   its next pass alike), and at the worst moment, just after a pass;
// each with healthy sources, 5 % of market-data requests hanging, and 20 %
// failing (server errors, malformed bodies, dropped connections), and with
// or without another position held meanwhile (a stop is crossed by a
// position the watch is already watching); and the steady cycle's length
// with none, one and ten held positions.
// Figures are printed and set as counters; nothing is asserted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

#include "app/monitor.hpp"
#include "base/endpoints.hpp"
#include "base/http_client.hpp"
#include "base/locations.hpp"
#include "base/random.hpp"
#include "market/credentials.hpp"
#include "market/pacing.hpp"
#include "positions/apply_exit.hpp"
#include "positions/exit_rules.hpp"
#include "positions/store.hpp"
#include "sim/server/simulator.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr int kLatencyMs = 20;
constexpr int kCandidates = 25;
constexpr int kStartRuns = 4;
constexpr int kCrossings = 16;
constexpr int kCrossingsAfterAPass = 12;
constexpr int kSteadyCycles = 6;

enum Faults { kHealthy = 0, kHanging = 1, kFailing = 2 };

const char* faults_name(int faults) {
  return faults == kHanging ? "5% hanging" : faults == kFailing ? "20% failing" : "healthy";
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

class Scene {
 public:
  explicit Scene(int faults)
      : folder_(std::filesystem::temp_directory_path() / ("moru_watch_bench_" + base::uuid4())) {
    std::filesystem::create_directories(folder_ / "program");
    base::set_locations(
        base::compute_locations(folder_ / "program", base::path_utf8(folder_ / "local")));
    sim::SimConfig config;
    config.faults.latency_ms = kLatencyMs;
    config.faults.services = {sim::Service::Api};
    if (faults == kHanging) config.faults.timeout_rate = 0.05;
    if (faults == kFailing) {
      config.faults.fail_rate = 0.2;
      config.faults.fail_kinds = {sim::FailureKind::ServerError, sim::FailureKind::MalformedJson,
                                  sim::FailureKind::DroppedConnection};
    }
    config.speed = 1;
    simulator_ = std::make_unique<sim::Simulator>(config);
    base::set_endpoints(simulator_->endpoints());
    market::set_pacing_enabled(true);
    market::setup_credentials(simulator_->client_id(), simulator_->client_secret());
    const base::Json market = base::parse_json(
        base::HttpClient::get(simulator_->base_url() + "/sim/market").body)["scripted_stocks"][0];
    code_ = market["code"];
    name_ = market["name"];
    price_ = market["price"].get<double>();
    settings_.set("universe_size", kCandidates);
    settings_.set("universe_refresh_minutes", 600);
  }
  ~Scene() {
    simulator_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // A position bought 5 % above the market: past its stop at once.
  positions::Position open_losing() {
    return positions::open_position(code_, name_, price_ * 1.05, nullptr);
  }
  positions::Position open_at_market() {
    return positions::open_position(code_, name_, price_, nullptr);
  }
  void close(positions::Position& p) {
    positions::apply_exit(p, {std::string(positions::kFullExit), "정리", 100, std::nullopt},
                          price_);
  }

  // Reads events until an exit alert for `id` (true) or the time is up.
  static bool wait_for_exit_alert(app::Monitor& monitor, const std::string& id,
                                  Clock::duration limit) {
    const auto give_up = Clock::now() + limit;
    while (Clock::now() < give_up)
      if (auto e = monitor.queue().pop_for(milliseconds(1)))
        if (const auto* a = std::get_if<app::AlertEvent>(&*e);
            a && a->kind == app::AlertKind::exit && a->position_id == id)
          return true;
    return false;
  }
  // Reads events until a status line that starts with `prefix`; its time.
  static std::optional<Clock::time_point> wait_for_status(app::Monitor& monitor,
                                                          std::string_view prefix,
                                                          Clock::duration limit) {
    const auto give_up = Clock::now() + limit;
    while (Clock::now() < give_up)
      if (auto e = monitor.queue().pop_for(milliseconds(1)))
        if (const auto* s = std::get_if<app::StatusEvent>(&*e); s && s->text.starts_with(prefix))
          return Clock::now();
    return std::nullopt;
  }

  base::AppSettings settings_;
  std::unique_ptr<sim::Simulator> simulator_;

 private:
  std::filesystem::path folder_;
  std::string code_, name_;
  double price_ = 0;
};

struct Spread {
  double min = 0, median = 0, max = 0;
  int missed = 0;
};

Spread spread(std::vector<double> v, int missed) {
  Spread s;
  s.missed = missed;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.median = v[v.size() / 2];
  s.max = v.back();
  return s;
}

void report(benchmark::State& state, const char* what, const Spread& s) {
  state.counters[std::string(what) + "_min_s"] = s.min;
  state.counters[std::string(what) + "_median_s"] = s.median;
  state.counters[std::string(what) + "_max_s"] = s.max;
  state.counters[std::string(what) + "_missed"] = s.missed;
}

void BM_PositionWatch(benchmark::State& state) {
  const int faults = static_cast<int>(state.range(0));
  const bool watching = state.range(1) != 0;
  for (auto _ : state) {
    Scene scene(faults);
    std::mt19937 random(12345 + faults);

    // Start to the first exit alert; each start on a fresh monitor, whose
    // first pass comes before its universe build.
    std::vector<double> starts;
    int start_missed = 0;
    for (int run = 0; run < kStartRuns; ++run) {
      auto position = scene.open_losing();
      app::Monitor monitor(scene.settings_);
      const auto t0 = Clock::now();
      monitor.start();
      if (Scene::wait_for_exit_alert(monitor, position.id, std::chrono::seconds(30)))
        starts.push_back(seconds(Clock::now() - t0));
      else
        ++start_missed;
      monitor.stop();
      monitor.wait();
      scene.close(position);
    }

    // Crossings at random moments of a running monitor, after its universe.
    std::vector<double> crossings, after_pass;
    int crossing_missed = 0, after_pass_missed = 0;
    {
      app::Monitor monitor(scene.settings_);
      monitor.start();
      Scene::wait_for_status(monitor, "후보 ", std::chrono::minutes(3));
      // Bought at the market: watched all along, its own alerts ignored.
      std::optional<positions::Position> held;
      if (watching) held = scene.open_at_market();
      const auto cross = [&](std::vector<double>& into, int& missed) {
        monitor.queue().drain();
        const auto t0 = Clock::now();
        auto position = scene.open_losing();
        if (Scene::wait_for_exit_alert(monitor, position.id, std::chrono::seconds(30)))
          into.push_back(seconds(Clock::now() - t0));
        else
          ++missed;
        scene.close(position);
      };
      std::uniform_int_distribution<int> pause_ms(300, 4000);
      for (int i = 0; i < kCrossings; ++i) {
        std::this_thread::sleep_for(milliseconds(pause_ms(random)));
        cross(crossings, crossing_missed);
      }
      // Each right after the pass that alerted the last: a whole period to
      // wait, then whatever the next pass's requests take.
      for (int i = 0; i < kCrossingsAfterAPass; ++i) cross(after_pass, after_pass_missed);
      monitor.stop();
      monitor.wait();
      if (held) scene.close(*held);
    }

    const auto start_spread = spread(starts, start_missed);
    const auto crossing_spread = spread(crossings, crossing_missed);
    const auto after_pass_spread = spread(after_pass, after_pass_missed);
    report(state, "start_to_alert", start_spread);
    report(state, "crossing_to_alert", crossing_spread);
    report(state, "after_pass_to_alert", after_pass_spread);
    state.SetIterationTime(std::max(crossing_spread.max, after_pass_spread.max));
    const std::string label =
        std::string(faults_name(faults)) + (watching ? ", one held" : ", none held");
    state.SetLabel(label);
    std::printf(
        "%s: start -> alert %.2f / %.2f / %.2f s (min/median/max of %zu, %d missed); "
        "crossing -> alert %.2f / %.2f / %.2f s (of %zu, %d missed); "
        "just after a pass %.2f / %.2f / %.2f s (of %zu, %d missed)\n",
        label.c_str(), start_spread.min, start_spread.median, start_spread.max, starts.size(),
        start_missed, crossing_spread.min, crossing_spread.median, crossing_spread.max,
        crossings.size(), crossing_missed, after_pass_spread.min, after_pass_spread.median,
        after_pass_spread.max, after_pass.size(), after_pass_missed);
  }
}

// Steady cycles with `held` positions (0: the watch sends nothing), poll
// 2 s, so the watch keeps its default period: the work of a cycle is the time
// between two "마지막 확인" lines less the wait.
void BM_CycleWithWatch(benchmark::State& state) {
  const int held = static_cast<int>(state.range(0));
  constexpr double kPoll = 2;
  for (auto _ : state) {
    Scene scene(kHealthy);
    scene.settings_.set("poll_seconds", kPoll);
    std::vector<positions::Position> positions;
    for (int i = 0; i < held; ++i) positions.push_back(scene.open_losing());
    const auto before = scene.simulator_->stats();
    app::Monitor monitor(scene.settings_);
    monitor.start();
    std::vector<Clock::time_point> ends;
    for (int i = 0; i < kSteadyCycles + 1; ++i)
      if (auto at = Scene::wait_for_status(monitor, "마지막 확인", std::chrono::minutes(3)))
        ends.push_back(*at);
    monitor.stop();
    monitor.wait();
    const auto after = scene.simulator_->stats();
    if (ends.size() < kSteadyCycles + 1) {
      state.SkipWithError("too few cycles");
      break;
    }
    // All but the first are steady (the first builds the universe).
    std::vector<double> works;
    for (std::size_t i = 1; i < ends.size(); ++i)
      works.push_back(seconds(ends[i] - ends[i - 1]) - kPoll);
    const auto s = spread(works, 0);
    state.SetIterationTime(s.median);
    state.counters["cycle_work_min_s"] = s.min;
    state.counters["cycle_work_median_s"] = s.median;
    state.counters["cycle_work_max_s"] = s.max;
    state.counters["market_data_requests"] =
        double(after.requests_of("MARKET_DATA") - before.requests_of("MARKET_DATA"));
    state.counters["rate_limited_429"] = double(after.rate_limited - before.rate_limited);
    state.SetLabel(held ? "watch on" : "watch idle (none held)");
    std::printf(
        "cycle work with %d held: %.2f / %.2f / %.2f s (min/median/max of %zu steady cycles), "
        "%d market-data requests, %d refused\n",
        held, s.min, s.median, s.max, works.size(),
        static_cast<int>(after.requests_of("MARKET_DATA") - before.requests_of("MARKET_DATA")),
        static_cast<int>(after.rate_limited - before.rate_limited));
    for (auto& p : positions) scene.close(p);
  }
}

BENCHMARK(BM_PositionWatch)
    ->ArgNames({"faults", "held"})
    ->Args({kHealthy, 1})
    ->Args({kHanging, 1})
    ->Args({kFailing, 1})
    ->Args({kFailing, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK(BM_CycleWithWatch)
    ->ArgName("held")
    ->Arg(0)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
