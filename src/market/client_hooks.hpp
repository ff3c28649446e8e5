#pragma once
// What tests replace in the market-data client besides the process clock
// (base/clock.hpp, which token expiry is judged by): the time-out of each request.
#include <chrono>

namespace market::detail {

inline constexpr std::chrono::milliseconds kRequestTimeout{10'000};

std::chrono::milliseconds request_timeout();
void set_request_timeout(std::chrono::milliseconds timeout);

}  // namespace market::detail
