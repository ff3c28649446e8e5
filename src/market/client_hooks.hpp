#pragma once
// The two things tests replace in the market-data client: the clock that token
// expiry is judged by, and the time-out of each request.
#include <chrono>

#include "base/time.hpp"

namespace market::detail {

inline constexpr std::chrono::milliseconds kRequestTimeout{10'000};

// Seconds since the Unix epoch by the clock in force.
double _now_seconds();

// Replaces the clock; an empty one restores the system clock.
void set_clock(base::Clock clock);

std::chrono::milliseconds request_timeout();
void set_request_timeout(std::chrono::milliseconds timeout);

}  // namespace market::detail
