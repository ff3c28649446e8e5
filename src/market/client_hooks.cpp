#include "market/client_hooks.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace market::detail {
namespace {

std::atomic<long long> timeout_ms{kRequestTimeout.count()};
thread_local std::optional<std::chrono::milliseconds> thread_timeout;

std::mutex hooks_mutex;
std::shared_ptr<const AnswerObserver> observer_hook;
std::shared_ptr<const AnswerSource> source_hook;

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

void set_answer_observer(AnswerObserver observer) {
  auto hook = observer ? std::make_shared<const AnswerObserver>(std::move(observer)) : nullptr;
  const std::lock_guard lock(hooks_mutex);
  observer_hook = std::move(hook);
}

std::shared_ptr<const AnswerObserver> answer_observer() {
  const std::lock_guard lock(hooks_mutex);
  return observer_hook;
}

void set_answer_source(AnswerSource source) {
  auto hook = source ? std::make_shared<const AnswerSource>(std::move(source)) : nullptr;
  const std::lock_guard lock(hooks_mutex);
  source_hook = std::move(hook);
}

std::shared_ptr<const AnswerSource> answer_source() {
  const std::lock_guard lock(hooks_mutex);
  return source_hook;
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
