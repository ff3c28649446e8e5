// A held code's trade through its stop to the exit alert, with the live
// stream: 25 candidates and 10 held codes against the simulator with 20 ms
// added to every answer and frame, the watch's passes a minute apart (so
// only a streamed trade can raise the alert in time). Each round moves the
// stop above the market (stop_loss_pct negative) and times the exit alert
// twice: from the move, which includes the wait for the held code's next
// trade, and from the receipt of the trade frame the rule ran on (its arrival
// as the day's record holds it), which is what the program itself adds; a
// trade received before the move counts from the move. Reported: the mean and
// the longest of both, the rounds whose trade came before the move, the
// MARKET_DATA requests of the rounds, the requests of the rounds by route (in
// its label: the scan's first cycle is still taking its snapshots; the watch
// asks none), and the program's resident memory at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "app/day_record.hpp"
#include "app/monitor.hpp"
#include "base/endpoints.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "base/settings.hpp"
#include "market/credentials.hpp"
#include "market/operations.hpp"
#include "market/pacing.hpp"
#include "market/stream_frames.hpp"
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

using SystemClock = std::chrono::system_clock;

// A trade frame as the day's record holds it: when it arrived, its price.
struct Receipt {
  base::Instant arrived;
  double price = 0;
};

// The trade frames of the day's records, by code, in the order they came.
std::map<std::string, std::vector<Receipt>> recorded_trades() {
  std::map<std::string, std::vector<Receipt>> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(app::record_folder(), ec)) {
    if (entry.path().extension() != app::kRecordExtension) continue;
    for (const auto& frame : app::read_day_record(entry.path()).frames) {
      if (base::text_member(frame, "k") != "stream") continue;
      const auto parsed = market::parse_stream_frame(base::text_member(frame, "text"));
      if (const auto* trade = std::get_if<market::StreamTrade>(&parsed))
        out[trade->code].push_back(
            {base::Instant(std::chrono::microseconds(frame.at("t").get<std::int64_t>())),
             trade->price});
    }
  }
  return out;
}

struct Round {
  base::Instant moved;  // the stop moved above the market
  base::Instant seen;   // the exit alert taken from the monitor's queue
  std::string code;
  double price = 0;
};

void BM_TradeThroughStop(benchmark::State& state) {
  test_support::TempDir folder;
  test_support::ScopedLocations where(folder.path());

  for (auto _ : state) {
    sim::SimConfig config;
    config.faults.latency_ms = kLatencyMs;
    config.speed = 1;
    // The requests of the rounds by path ("GET /path STATUS" lines).
    std::mutex paths_mutex;
    std::map<std::string, int> paths_during;
    bool counting = false;
    config.request_log = [&](const std::string& line) {
      const std::lock_guard lock(paths_mutex);
      if (!counting) return;
      // One entry per route: a stock's code in the path counts as "*".
      std::string path = line.substr(0, line.rfind(' '));
      static const std::regex code("/[0-9]{6}/");
      ++paths_during[std::regex_replace(path, code, "/*/")];
    };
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
    std::vector<Round> rounds;
    const auto before = simulator.stats();
    {
      const std::lock_guard lock(paths_mutex);
      counting = true;
    }
    for (int round = 0; round < kRounds; ++round) {
      monitor.queue().drain();
      settings.set("stop_loss_pct", -20 - round);  // a new level: the rule is due again
      const auto moved = Clock::now();
      const auto moved_at = base::system_now();
      std::optional<app::AlertEvent> alert;
      while (!alert && Clock::now() - moved < std::chrono::seconds(10)) {
        for (const auto& m : monitor.queue().drain())
          if (const auto* a = std::get_if<app::AlertEvent>(&m);
              a && a->kind == app::AlertKind::exit && !alert)
            alert = *a;
        if (!alert) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (!alert) break;
      seconds.push_back(std::chrono::duration<double>(Clock::now() - moved).count());
      rounds.push_back({moved_at, base::system_now(), alert->code, alert->price});
      settings.set("stop_loss_pct", 0.8);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto after = simulator.stats();
    {
      const std::lock_guard lock(paths_mutex);
      counting = false;
    }
    const double memory = resident_mb();
    monitor.stop();
    monitor.wait();  // the recorder has written every frame
    if (seconds.size() < std::size_t(kRounds)) {
      state.SkipWithError("a round raised no exit alert within 10 s");
      break;
    }
    // From the receipt: the first trade of the alert's code received after
    // the move is the one the rule ran on, unless its price is not the
    // alert's; then the rule ran on a trade received before the move, and the
    // rule was due from the move.
    const auto trades = recorded_trades();
    std::vector<double> from_receipt;
    int before_move = 0, unmatched = 0;
    for (const auto& r : rounds) {
      const auto it = trades.find(r.code);
      std::optional<base::Instant> start;
      if (it != trades.end())
        for (const auto& t : it->second)
          if (t.arrived >= r.moved && t.arrived <= r.seen) {
            if (t.price == r.price) start = t.arrived;
            break;
          }
      if (!start) {
        // No later trade of that price: one received before the move.
        const bool earlier =
            it != trades.end() &&
            std::any_of(it->second.begin(), it->second.end(), [&](const Receipt& t) {
              return t.arrived < r.moved && t.price == r.price;
            });
        if (!earlier) {
          ++unmatched;
          continue;
        }
        ++before_move;
        start = r.moved;
      }
      from_receipt.push_back(std::chrono::duration<double>(r.seen - *start).count());
    }
    if (from_receipt.empty()) {
      state.SkipWithError("no exit alert matched a recorded trade");
      break;
    }
    double sum = 0;
    for (double s : seconds) sum += s;
    state.SetIterationTime(sum / double(seconds.size()));
    state.counters["alert_mean_s"] = sum / double(seconds.size());
    state.counters["alert_max_s"] = *std::max_element(seconds.begin(), seconds.end());
    double receipt_sum = 0;
    for (double s : from_receipt) receipt_sum += s;
    state.counters["receipt_mean_s"] = receipt_sum / double(from_receipt.size());
    state.counters["receipt_max_s"] = *std::max_element(from_receipt.begin(), from_receipt.end());
    state.counters["trade_before_move"] = before_move;
    state.counters["unmatched"] = unmatched;
    const double market_data =
        double(after.requests_of("MARKET_DATA") - before.requests_of("MARKET_DATA"));
    state.counters["market_data_requests"] = market_data;
    {
      const std::lock_guard lock(paths_mutex);
      std::string label;
      for (const auto& [path, n] : paths_during)
        label += (label.empty() ? "" : ", ") + path + " " + std::to_string(n);
      state.SetLabel("requests during the rounds: " + label);
    }
    state.counters["rss_mb"] = memory;
    state.counters["trade_frames"] = double(after.stream.trade_frames);
  }
}

BENCHMARK(BM_TradeThroughStop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
