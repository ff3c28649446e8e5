#include "notify/clock.hpp"

#include <mutex>

namespace notify::detail {
namespace {

std::mutex g_mutex;
base::Clock g_clock;

}  // namespace

double _now_epoch_seconds() {
  base::Clock clock;
  {
    std::lock_guard lock(g_mutex);
    clock = g_clock;
  }
  const base::Instant now = clock ? clock() : base::system_now();
  return std::chrono::duration<double>(now.time_since_epoch()).count();
}

base::Clock set_clock(base::Clock clock) {
  std::lock_guard lock(g_mutex);
  std::swap(g_clock, clock);
  return clock;
}

}  // namespace notify::detail
