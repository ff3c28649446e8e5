/*
 * Runs queued jobs on detached threads that share the queue state by shared_ptr, so the state
 * outlives the pool object for as long as a worker needs it.
 */
#include "sim/server/detached_pool.hpp"

#include <thread>

namespace sim {

DetachedPool::DetachedPool(std::size_t threads, std::shared_ptr<void> keep_alive)
    : state_(std::make_shared<State>()) {
  state_->keep_alive = std::move(keep_alive);
  for (std::size_t i = 0; i < threads; ++i)
    std::thread([state = state_] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(state->mutex);
          state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
          // Stopping alone doesn't end a worker; the queue must be empty too.
          if (state->jobs.empty()) return;
          job = std::move(state->jobs.front());
          state->jobs.pop_front();
        }
        job();
      }
    }).detach();
}

DetachedPool::~DetachedPool() {
  shutdown();
}

void DetachedPool::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mutex);
    // Each job carries its own reference, so the reset in shutdown can't release the server under
    // a queued or running job.
    state_->jobs.emplace_back([fn = std::move(fn), keep = state_->keep_alive] { fn(); });
  }
  state_->wake.notify_one();
}

void DetachedPool::shutdown() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->keep_alive.reset();
  }
  state_->wake.notify_all();
}

}  // namespace sim
