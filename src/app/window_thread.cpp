/*
 * Gathers tasks in a mutex-guarded list, which run_pending empties and runs.
 */
#include "app/window_thread.hpp"

namespace app {

void QueuedWindowThread::post(Task task) {
  std::lock_guard lock(mutex_);
  if (!closed_) pending_.push_back(std::move(task));
}

std::size_t QueuedWindowThread::run_pending() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(pending_);
  }
  // Runs unlocked, so a task may post again; that one waits for the next call.
  for (auto& task : tasks) task();
  return tasks.size();
}

void QueuedWindowThread::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pending_.clear();
}

}  // namespace app
