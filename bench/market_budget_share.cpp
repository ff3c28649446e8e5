// How much of one rate-limit group's budget the position watch takes from
// the candidate scan. Four scan threads (as many as the prices group's lane)
// take places as fast as the limiter lets them; each request takes 20 ms.
// The watch sends one request every 2 s, its default period:
// - none: no watch, the whole budget is the scan's;
// - kept: the watch keeps its two places free all the time;
// - lent 2: the watch says when its next request comes, and its two places
//   (its request's and one to ask again at once) serve the scan until then,
//   as after a failed request;
// - lent 1: the same with one place, as while its requests get through.
// Printed: the scan's requests a second, what each watch request cost the
// scan (in scan requests; one is its own place), and the watch's longest wait.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "market/rate_limiter.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using market::detail::RateLimiter;
using std::chrono::milliseconds;

constexpr int kLimit = 10;
constexpr int kScanThreads = 4;
constexpr milliseconds kLatency{20};
constexpr milliseconds kWatchPeriod{2'000};
constexpr std::chrono::seconds kRun{16};

enum Mode { kNone = 0, kKept = 1, kLentTwo = 2, kLentOne = 3 };

const char* mode_name(int mode) {
  switch (mode) {
    case kKept:
      return "kept";
    case kLentTwo:
      return "lent 2";
    case kLentOne:
      return "lent 1";
    default:
      return "none";
  }
}

struct Share {
  double scan_per_second = 0;
  int watch_requests = 0;
  double watch_longest_wait_ms = 0;
};

Share run(int mode) {
  RateLimiter limiter(kLimit);
  std::atomic<bool> running{true};
  std::atomic<long> scan_requests{0};
  const auto start = Clock::now();
  std::vector<std::thread> scan;
  for (int i = 0; i < kScanThreads; ++i)
    scan.emplace_back([&] {
      while (running) {
        const auto id = limiter.acquire();
        std::this_thread::sleep_for(kLatency);
        limiter.release(id);
        ++scan_requests;
      }
    });
  Share share;
  if (mode != kNone) {
    limiter.claim_reserve();
    for (auto pass = start; pass < start + kRun; pass += kWatchPeriod) {
      std::this_thread::sleep_until(pass);
      const auto asked = Clock::now();
      const auto id = limiter.acquire(true);
      share.watch_longest_wait_ms =
          std::max(share.watch_longest_wait_ms,
                   std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      std::this_thread::sleep_for(kLatency);
      limiter.release(id);
      ++share.watch_requests;
      if (mode == kLentTwo || mode == kLentOne)
        limiter.priority_due(pass + kWatchPeriod, mode == kLentTwo ? 2 : 1);
    }
  }
  std::this_thread::sleep_until(start + kRun);
  running = false;
  for (auto& t : scan) t.join();
  share.scan_per_second =
      double(scan_requests.load()) / std::chrono::duration<double>(Clock::now() - start).count();
  return share;
}

void BM_WatchShareOfTheBudget(benchmark::State& state) {
  static double alone = 0;  // the scan's rate without a watch, from the first run
  const int mode = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const Share share = run(mode);
    if (mode == kNone) alone = share.scan_per_second;
    const double run_seconds = std::chrono::duration<double>(kRun).count();
    const double cost = alone > 0 && share.watch_requests > 0
                            ? (alone - share.scan_per_second) * run_seconds / share.watch_requests
                            : 0;
    state.SetIterationTime(run_seconds);
    state.counters["scan_per_second"] = share.scan_per_second;
    state.counters["cost_per_watch_request"] = cost;
    state.counters["watch_longest_wait_ms"] = share.watch_longest_wait_ms;
    state.SetLabel(mode_name(mode));
    std::printf(
        "%s: scan %.2f requests/s; each watch request costs the scan %.2f requests; "
        "watch's longest wait %.1f ms over %d requests\n",
        mode_name(mode), share.scan_per_second, cost, share.watch_longest_wait_ms,
        share.watch_requests);
  }
}

BENCHMARK(BM_WatchShareOfTheBudget)
    ->ArgName("mode")
    ->Arg(kNone)
    ->Arg(kKept)
    ->Arg(kLentTwo)
    ->Arg(kLentOne)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
