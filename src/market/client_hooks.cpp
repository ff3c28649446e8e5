#include "market/client_hooks.hpp"

#include <atomic>

namespace market::detail {
namespace {

std::atomic<long long> timeout_ms{kRequestTimeout.count()};

}  // namespace

base::ClockOverride& token_clock() {
  static base::ClockOverride instance;
  return instance;
}

std::chrono::milliseconds request_timeout() {
  return std::chrono::milliseconds(timeout_ms.load());
}

void set_request_timeout(std::chrono::milliseconds timeout) {
  timeout_ms.store(timeout.count());
}

}  // namespace market::detail
