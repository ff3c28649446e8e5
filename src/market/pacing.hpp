#pragma once
// Client-side pacing of market-data requests, one budget per rate-limit group,
// so that a monitoring cycle stays inside the server's limits. Pacing waits
// before a request is sent; it never retries, and a failed request is still
// reported as failed.
#include <cstdint>
#include <optional>

#include "base/http_client.hpp"
#include "market/rate_group.hpp"

namespace market {

// Per-group client-side pacing of requests (on by default). Tests of other modules
// that send many requests to a fake server switch it off.
void set_pacing_enabled(bool enabled);

namespace detail {

bool pacing_enabled();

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
