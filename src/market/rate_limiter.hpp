#pragma once
// Client-side budget of one rate-limit group.
//
// A reservation counts against the budget from before its request is sent
// until one window after its answer (or failure) came back. The server
// receives the request somewhere in between, so it never sees more than
// `limit` requests in any window of that length: this holds for a sliding
// window, for a fixed one (any fixed window is one such window) and for a
// bucket that refills `limit` per window, whatever the latency.
//
// Two lanes share the budget. A priority request (the position watch) goes
// before every waiting ordinary one, and while a priority user has claimed
// the group one place is kept for it: ordinary requests (the candidate scan)
// take what is left, so a priority request never waits behind them, not even
// behind ones that hang until their time-out.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "base/http_client.hpp"

namespace market::detail {

// What an answer told about its group's budget.
struct RateFeedback {
  std::optional<int> limit;                       // X-RateLimit-Limit
  std::optional<std::chrono::milliseconds> hold;  // send nothing of the group for this long
};

// X-RateLimit-Limit when present; a hold of Retry-After after a 429 (one
// window when the header is missing or not in seconds), or of X-RateLimit-Reset
// when X-RateLimit-Remaining is 0.
RateFeedback _rate_feedback(const base::HttpResponse& response);

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // One second plus a margin for the server's timer granularity.
  static constexpr std::chrono::milliseconds kWindow{1'050};
  // Longest hold any header can impose, so an odd header cannot stall the worker.
  static constexpr std::chrono::seconds kMaxHold{60};
  static constexpr int kMaxLimit = 1'000;

  explicit RateLimiter(int limit);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Places kept free for priority requests while the group is claimed (never
  // the whole budget: with a limit of 1 the lanes share it, priority first).
  static constexpr int kPriorityReserve = 1;

  // Blocks until one more request fits the budget, then reserves its place.
  // A stop signal in force on the calling thread ends the wait with
  // base::StopRequested, nothing reserved.
  std::uint64_t acquire(bool priority = false);

  // A priority user starts or stops keeping its reserve in this group (counted).
  void claim_reserve();
  void drop_reserve();

  // The reserved request has ended, now; applies what its answer said.
  void release(std::uint64_t reservation, const RateFeedback& feedback = {});

  // Back to `limit`, with no reservation and no hold.
  void reset(int limit);

  int limit() const;

 private:
  struct Reservation {
    std::uint64_t id;
    std::optional<Clock::time_point> ended;  // absent while the request is in flight
    bool priority = false;
  };
  void drop_expired(Clock::time_point now);
  // Free places an ordinary request must leave: the reserve, less the places
  // priority requests hold already.
  int kept_for_priority() const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int limit_;
  std::uint64_t next_id_ = 0;
  std::deque<Reservation> reservations_;
  Clock::time_point hold_until_{};
  int reserve_claims_ = 0;
  int priority_waiting_ = 0;
};

}  // namespace market::detail
