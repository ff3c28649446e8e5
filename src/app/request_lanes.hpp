#pragma once
// Several market-data requests of a cycle in flight at once. Each rate-limit
// group has its own lane of a few threads, so the groups' budgets run side by
// side and a request that hangs holds one thread of its lane, not the cycle.
// The pacing (market/pacing.hpp) still keeps every group inside its budget:
// a lane thread waits for its place like any other caller.
//
// A RequestBatch is one cycle's requests. Its answers come back to the thread
// that waits on it, one at a time, so the cycle's own state is touched by that
// thread alone. Closing the batch (its deadline, a stop, or its end) cuts what
// is still waiting or under way short; answers that land later are dropped.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/http_client.hpp"
#include "base/stop_event.hpp"
#include "market/api_result.hpp"
#include "market/rate_group.hpp"

namespace app {

class RequestLanes {
 public:
  // Threads per lane: enough that a hang or two leave the lane going, few
  // enough that each keeps its connection open (one per thread).
  static constexpr std::array<std::size_t, market::detail::kRateGroupCount> kThreads = {4, 3, 1,
                                                                                        2, 2, 1};
  static constexpr std::size_t kAllThreads = [] {
    std::size_t all = 0;
    for (std::size_t threads : kThreads) all += threads;
    return all;
  }();

  RequestLanes() = default;
  // Waits for the lane threads; a transfer under way ends once its batch is closed.
  ~RequestLanes();
  RequestLanes(const RequestLanes&) = delete;
  RequestLanes& operator=(const RequestLanes&) = delete;

  // Runs `job` on a thread of `group`'s lane (started on first use).
  void post(market::detail::RateGroup group, std::function<void()> job);

 private:
  struct Lane {
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
  };
  void serve(Lane& lane);

  // One connection per lane thread stays open between cycles: the pool holds
  // no more than that, and a thread gets its own back.
  base::ConnectionReserve connections_{kAllThreads};
  std::mutex mutex_;
  std::condition_variable posted_;
  bool closing_ = false;
  std::array<Lane, market::detail::kRateGroupCount> lanes_;
};

class RequestBatch : public std::enable_shared_from_this<RequestBatch> {
 public:
  using Clock = std::chrono::steady_clock;
  struct Answer {
    std::size_t key = 0;
    market::ApiResult result;
    std::chrono::duration<double> took{0};  // from the job's start to its answer
  };

  static std::shared_ptr<RequestBatch> create(RequestLanes& lanes);
  ~RequestBatch();

  // Sends `fetch` on its group's lane; its answer comes back under `key`.
  void add(market::detail::RateGroup group, std::size_t key,
           std::function<market::ApiResult()> fetch);

  // The next answer; absent when none is outstanding, at `deadline`, or once
  // `stop` is set (the batch is then closed).
  std::optional<Answer> next(Clock::time_point deadline, const base::StopEvent& stop);

  // Cuts short what has not answered; later answers are dropped.
  void close();

  std::size_t outstanding() const;

 private:
  explicit RequestBatch(RequestLanes& lanes) : lanes_(lanes) {}

  RequestLanes& lanes_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<Answer> answers_;
  std::size_t outstanding_ = 0;
  bool closed_ = false;
  std::atomic<bool> cut_{false};  // the stop signal in force on the lane threads for this batch
};

}  // namespace app
