#include "market/client_hooks.hpp"

#include <algorithm>
#include <atomic>

namespace market::detail {
namespace {

std::atomic<long long> timeout_ms{kRequestTimeout.count()};
thread_local std::optional<std::chrono::milliseconds> thread_timeout;

}  // namespace

base::ClockOverride& token_clock() {
  static base::ClockOverride instance;
  return instance;
}

std::chrono::milliseconds request_timeout() {
  const std::chrono::milliseconds common(timeout_ms.load());
  return thread_timeout ? std::min(*thread_timeout, common) : common;
}

void set_request_timeout(std::chrono::milliseconds timeout) {
  timeout_ms.store(timeout.count());
}

}  // namespace market::detail

namespace market {

RequestTimeoutScope::RequestTimeoutScope(std::chrono::milliseconds timeout)
    : previous_(detail::thread_timeout) {
  detail::thread_timeout = timeout;
}

RequestTimeoutScope::~RequestTimeoutScope() {
  detail::thread_timeout = previous_;
}

}  // namespace market
