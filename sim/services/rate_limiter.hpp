#pragma once
// Per-client, per-group request budgets of the market-data API: a token
// bucket per (client, group) holding at most `limit` requests and refilling
// `limit` a second, read against the injected real clock.
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/time.hpp"

namespace sim {

struct RateDecision {
  bool allowed = true;
  int limit = 0;
  int remaining = 0;
  int reset_seconds = 0;  // until one more request is allowed (the X-RateLimit-Reset value)
};

class RateLimiter {
 public:
  explicit RateLimiter(base::Clock clock);

  // `limit` requests a second; 0 or less lets everything through.
  RateDecision take(const std::string& client, const std::string& group, int limit);
  void reset();

 private:
  struct Bucket {
    double tokens = 0;
    base::Instant updated;
  };
  base::Clock clock_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Bucket> buckets_;
};

}  // namespace sim
