/*
 * Decides whether a request fits its client's budget. take refills the bucket for the time passed,
 * spends one token if a whole one is there, and reports what is left.
 */
#include "sim/services/rate_limiter.hpp"

#include <algorithm>
#include <cmath>

namespace sim {

RateLimiter::RateLimiter(base::Clock clock) : clock_(std::move(clock)) {}

RateDecision RateLimiter::take(const std::string& client, const std::string& group, int limit) {
  RateDecision d;
  d.limit = limit;
  if (limit <= 0) return d;
  const base::Instant now = clock_();
  std::lock_guard lock(mutex_);
  auto [it, fresh] = buckets_.try_emplace({client, group});
  Bucket& b = it->second;
  if (fresh) {
    b.tokens = limit;
  } else {
    const std::chrono::duration<double> elapsed = now - b.updated;
    // With a limit of 5, an empty bucket holds 1.5 tokens after 0.3 seconds: one request passes
    // and 0.5 stays. A clock that steps back adds nothing.
    b.tokens = std::min<double>(limit, b.tokens + std::max(0.0, elapsed.count()) * limit);
  }
  b.updated = now;
  d.allowed = b.tokens >= 1.0;
  if (d.allowed) b.tokens -= 1.0;
  d.remaining = static_cast<int>(std::floor(b.tokens));
  // Until the bucket gains its next whole token; 0 while it is full.
  if (b.tokens < limit) {
    // At 0.5 tokens and a limit of 5 the wait is 0.1 seconds, rounded up to 1.
    const double missing = 1.0 - (b.tokens - std::floor(b.tokens));
    d.reset_seconds = std::max(1, static_cast<int>(std::ceil(missing / limit)));
  }
  return d;
}

void RateLimiter::reset() {
  std::lock_guard lock(mutex_);
  buckets_.clear();
}

}  // namespace sim
