/*
 * Holds the replaceable parts of the market-data client: clock, time-out and the two answer hooks.
 * Settings may change on one thread while requests read them on others, so the common time-out is
 * atomic and each hook sits in a locked slot that hands out shared ownership. A
 * RequestTimeoutScope sets a limit for its own thread, which request_timeout combines with the
 * common one.
 */
#include "market/client_hooks.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace market::detail {
namespace {

std::atomic<long long> timeout_ms{kRequestTimeout.count()};
thread_local std::optional<std::chrono::milliseconds> thread_timeout;

// A hook set from one thread and read on the requesting ones: a reader keeps
// the copy it took, so a hook replaced mid-request lasts until that request
// is done.
template <class Hook>
class HookSlot {
 public:
  void set(Hook hook) {
    // An empty function is kept as a null pointer, so a reader needs to test just the pointer.
    auto held = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
    const std::lock_guard lock(mutex_);
    held_ = std::move(held);
  }
  std::shared_ptr<const Hook> get() const {
    const std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Hook> held_;
};

HookSlot<AnswerObserver> observer_hook;
HookSlot<AnswerSource> source_hook;

}  // namespace

base::ClockOverride& token_clock() {
  static base::ClockOverride instance;
  return instance;
}

std::chrono::milliseconds request_timeout() {
  const std::chrono::milliseconds common(timeout_ms.load());
  // The shorter one wins: with 10 s in common, a scope of 3 s gives 3 s and a scope of 20 s still
  // gives 10 s.
  return thread_timeout ? std::min(*thread_timeout, common) : common;
}

void set_request_timeout(std::chrono::milliseconds timeout) {
  timeout_ms.store(timeout.count());
}

void set_answer_observer(AnswerObserver observer) {
  observer_hook.set(std::move(observer));
}

std::shared_ptr<const AnswerObserver> answer_observer() {
  return observer_hook.get();
}

void set_answer_source(AnswerSource source) {
  source_hook.set(std::move(source));
}

std::shared_ptr<const AnswerSource> answer_source() {
  return source_hook.get();
}

}  // namespace market::detail

namespace market {

RequestTimeoutScope::RequestTimeoutScope(std::chrono::milliseconds timeout)
    : previous_(detail::thread_timeout) {
  // Replaces an outer scope's limit without comparing the two: 5 s inside a scope of 3 s gives 5 s
  // until the inner one ends.
  detail::thread_timeout = timeout;
}

// Puts back what the constructor found, so scopes must end in reverse order and on the thread that
// made them.
RequestTimeoutScope::~RequestTimeoutScope() {
  detail::thread_timeout = previous_;
}

}  // namespace market
