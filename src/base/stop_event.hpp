#pragma once
// A waitable stop signal: a worker waits on it instead of sleeping, so a stop
// request ends the wait at once.
//
// A thread can also put a stop signal in force for everything it calls
// (StopScope): the HTTP client and the request pacing test it while they wait,
// so a stop ends a transfer or a pacing wait under way without every caller
// passing the signal down. Code that runs without a scope is never stopped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace base {

class StopEvent {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
      flag_.store(true);
    }
    cv_.notify_all();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
    flag_.store(false);
  }
  bool is_set() const { return flag_.load(); }
  // Waits until set or until `timeout` passes; true when set.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return set_; });
  }
  // The flag alone, readable from anywhere without a lock.
  const std::atomic<bool>& flag() const { return flag_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
  std::atomic<bool> flag_{false};
};

// Raised by a wait or a transfer that a stop request ended.
class StopRequested : public std::runtime_error {
 public:
  StopRequested() : std::runtime_error("중지 요청으로 중단되었습니다") {}
};

// Puts `flag` in force for the calling thread until the scope ends (scopes nest;
// the innermost holds). A plain atomic flag serves a signal handler.
class StopScope {
 public:
  explicit StopScope(const std::atomic<bool>& flag);
  explicit StopScope(const StopEvent& event) : StopScope(event.flag()) {}
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// True when the stop signal in force on this thread is set.
bool stop_requested();
// Throws StopRequested when stop_requested().
void throw_if_stop_requested();

// For a console program: from the call on, Ctrl-C (SIGINT) or SIGTERM sets
// the returned flag; a second one ends the program at once (status 130).
const std::atomic<bool>& stop_on_console_signals();

// Longest slice of any wait that must notice a stop: well inside the one
// second a stop may take.
inline constexpr std::chrono::milliseconds kStopCheckInterval{100};

}  // namespace base
