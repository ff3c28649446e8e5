/*
 * Holds a per-thread pointer to the stop flag in force and a process-wide flag set by console
 * signals. A StopScope saves the earlier pointer and puts it back on destruction, so scopes must
 * end in reverse order on the thread that opened them. stop_requested sees the console flag only
 * where a scope has put it in force.
 */
#include "base/stop_event.hpp"

#include <csignal>
#include <cstdlib>

namespace base {
namespace {

thread_local const std::atomic<bool>* current_flag = nullptr;

std::atomic<bool> console_stop{false};
std::atomic<int> console_signals{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void on_console_signal(int) {
  // fetch_add returns the count before this signal: 0 lets the first one go on, 1 makes the second
  // exit without running destructors.
  if (console_signals.fetch_add(1) > 0) std::_Exit(130);
  console_stop.store(true);
#ifdef _WIN32
  // The handler is reset to the default after each signal there.
  std::signal(SIGINT, on_console_signal);
  std::signal(SIGTERM, on_console_signal);
#endif
}

}  // namespace

StopScope::StopScope(const std::atomic<bool>& flag) : previous_(current_flag) {
  current_flag = &flag;
}

StopScope::~StopScope() {
  current_flag = previous_;
}

bool stop_requested() {
  return current_flag && current_flag->load();
}

void throw_if_stop_requested() {
  if (stop_requested()) throw StopRequested();
}

const std::atomic<bool>& stop_on_console_signals() {
  std::signal(SIGINT, on_console_signal);
  std::signal(SIGTERM, on_console_signal);
  return console_stop;
}

}  // namespace base
