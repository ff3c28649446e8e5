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
// the group places are kept for it: ordinary requests (the candidate scan)
// take what is left, so a priority request never waits behind them, not even
// behind ones that hang until their time-out.
//
// A kept place must be free when the priority user sends, not all the time.
// When it has said when its next request comes, an ordinary request may take
// a kept place so long as the places will be free again by then: a request in
// flight is counted as still holding its place at that moment (it may hang),
// an ended one exactly, one window after its end. Without that moment, or once
// it is reached, the places are kept free from now on.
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

  // Places kept free for priority requests while the group is claimed: one for
  // the request, one for asking again at once when it fails (never the whole
  // budget: with a limit of 1 the lanes share it, priority first).
  static constexpr int kPriorityReserve = 2;

  // Blocks until one more request fits the budget, then reserves its place.
  // A stop signal in force on the calling thread ends the wait with
  // base::StopRequested, nothing reserved.
  std::uint64_t acquire(bool priority = false);

  // A priority user starts or stops keeping its reserve in this group (counted).
  void claim_reserve();
  void drop_reserve();
  // The claiming priority user's next request comes at `at` and needs
  // `places` of the reserve, 1 to kPriorityReserve (with several claims, the
  // moment is not trusted and the places are kept from now on).
  void priority_due(Clock::time_point at, int places = kPriorityReserve);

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
  // Whether one more ordinary request leaves the reserve free at the moment
  // the priority user sends (now, when that is not known or has come): the
  // reserve, less the places priority requests still hold then.
  bool leaves_reserve(Clock::time_point now) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int limit_;
  std::uint64_t next_id_ = 0;
  std::deque<Reservation> reservations_;
  Clock::time_point hold_until_{};
  int reserve_claims_ = 0;
  std::optional<Clock::time_point> priority_due_;
  int priority_places_ = kPriorityReserve;
  int priority_waiting_ = 0;
};

}  // namespace market::detail
