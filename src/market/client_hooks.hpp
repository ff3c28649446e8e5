#pragma once
// The two things tests replace in the market-data client: the clock that token
// expiry is judged by, and the time-out of each request.
#include <chrono>

#include "base/clock.hpp"

namespace market::detail {

inline constexpr std::chrono::milliseconds kRequestTimeout{10'000};

base::ClockOverride& token_clock();

std::chrono::milliseconds request_timeout();
void set_request_timeout(std::chrono::milliseconds timeout);

}  // namespace market::detail
