#include "notify/clock.hpp"

#include <mutex>

namespace notify::detail {
namespace {

std::mutex g_mutex;
base::Clock g_clock;

}  // namespace

base::Instant _now() {
  base::Clock clock;
  {
    std::lock_guard lock(g_mutex);
    clock = g_clock;
  }
  return clock ? clock() : base::system_now();
}

double _now_epoch_seconds() {
  return std::chrono::duration<double>(_now().time_since_epoch()).count();
}

base::Clock set_clock(base::Clock clock) {
  std::lock_guard lock(g_mutex);
  std::swap(g_clock, clock);
  return clock;
}

}  // namespace notify::detail
