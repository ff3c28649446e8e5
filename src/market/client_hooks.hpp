#pragma once
// The two things tests replace in the market-data client: the clock that token
// expiry is judged by, and the time-out of each request.
#include <chrono>
#include <optional>

#include "base/clock.hpp"

namespace market::detail {

inline constexpr std::chrono::milliseconds kRequestTimeout{10'000};

base::ClockOverride& token_clock();

// The time-out of a request sent now on the calling thread.
std::chrono::milliseconds request_timeout();
void set_request_timeout(std::chrono::milliseconds timeout);

}  // namespace market::detail

namespace market {

// For the calling thread, while the scope lives, market-data requests time out
// after `timeout` at most (the innermost scope holds): the position watch gives up on
// a hanging answer in time to ask again within its period.
class RequestTimeoutScope {
 public:
  explicit RequestTimeoutScope(std::chrono::milliseconds timeout);
  ~RequestTimeoutScope();
  RequestTimeoutScope(const RequestTimeoutScope&) = delete;
  RequestTimeoutScope& operator=(const RequestTimeoutScope&) = delete;

 private:
  std::optional<std::chrono::milliseconds> previous_;
};

}  // namespace market
