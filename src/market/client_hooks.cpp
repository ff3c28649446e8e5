#include "market/client_hooks.hpp"

#include <atomic>
#include <mutex>

namespace market::detail {
namespace {

std::mutex clock_mutex;
base::Clock clock_in_force;  // empty: the system clock
std::atomic<long long> timeout_ms{kRequestTimeout.count()};

}  // namespace

double _now_seconds() {
  base::Instant now;
  {
    std::lock_guard lock(clock_mutex);
    now = clock_in_force ? clock_in_force() : base::system_now();
  }
  return static_cast<double>(now.time_since_epoch().count()) / 1e6;
}

void set_clock(base::Clock clock) {
  std::lock_guard lock(clock_mutex);
  clock_in_force = std::move(clock);
}

std::chrono::milliseconds request_timeout() {
  return std::chrono::milliseconds(timeout_ms.load());
}

void set_request_timeout(std::chrono::milliseconds timeout) {
  timeout_ms.store(timeout.count());
}

}  // namespace market::detail
