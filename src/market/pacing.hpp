#pragma once
// Client-side pacing of market-data requests, one budget per rate-limit group,
// so that a monitoring cycle stays inside the server's limits. Pacing waits
// before a request is sent; it never retries, and a failed request is still
// reported as failed.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/http_client.hpp"
#include "market/rate_group.hpp"

namespace market {

// Per-group client-side pacing of requests (on by default). Tests of other modules
// that send many requests to a fake server switch it off.
void set_pacing_enabled(bool enabled);

// Marks the market-data requests of the calling thread, for the scope's life,
// as the position watch's: in each group they go before any other waiting
// request, and a group this thread has sent to keeps places of its budget
// free for it, so other threads' requests take only what is left. The
// innermost scope holds; the other threads (the candidate scan) need none.
class PriorityScope {
 public:
  PriorityScope();
  ~PriorityScope();
  PriorityScope(const PriorityScope&) = delete;
  PriorityScope& operator=(const PriorityScope&) = delete;

  // Gives the kept places back until this thread's next request: for a watch
  // that has nothing to watch for now.
  void drop_reserves();

  // This thread's next requests come at `at` and need `places` kept for
  // them (one, or two to ask again at once after a failure): until shortly
  // before then, the other threads may use the kept places (see
  // market/rate_limiter.hpp).
  void next_request_at(std::chrono::steady_clock::time_point at, int places);

  // Internal: the group a request of this thread is about to use.
  void claim(detail::RateGroup group);

 private:
  std::array<bool, detail::kRateGroupCount> claimed_{};
  std::optional<std::chrono::steady_clock::time_point> next_at_;
  int next_places_ = 0;
  PriorityScope* previous_;
};

namespace detail {

bool pacing_enabled();

// The priority scope in force on the calling thread, if any.
PriorityScope* current_priority_scope();

// Every group back to its default budget, with no reservation and no hold.
void reset_pacing();

// The current budget of a group (requests per window).
int pacing_limit(RateGroup group);

// One request's place in its group's budget: taken (waiting as needed) when
// constructed, given back when the answer is noted or the ticket is dropped.
class PaceTicket {
 public:
  explicit PaceTicket(RateGroup group);
  ~PaceTicket();
  PaceTicket(const PaceTicket&) = delete;
  PaceTicket& operator=(const PaceTicket&) = delete;

  // The request was answered; the answer's rate-limit headers update the group.
  void answered(const base::HttpResponse& response);

 private:
  RateGroup group_;
  std::optional<std::uint64_t> reservation_;
};

}  // namespace detail
}  // namespace market
