#pragma once
// "Run this on the window thread": how a background thread (the update check)
// hands work to the window. Posting is safe from any thread; once the window is
// gone, work posted later, or still waiting, is dropped instead of running
// against a window that no longer exists.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace app {

class WindowThread {
 public:
  using Task = std::function<void()>;
  virtual ~WindowThread() = default;
  // Any thread. Never blocks on the window.
  virtual void post(Task task) = 0;
};

// For window-free tests: tasks wait until the test runs them on its own thread.
class QueuedWindowThread : public WindowThread {
 public:
  void post(Task task) override;
  // Runs what was posted so far, in order; gives how many ran.
  std::size_t run_pending();
  // The window is gone: pending and later tasks are dropped.
  void close();

 private:
  std::mutex mutex_;
  std::vector<Task> pending_;
  bool closed_ = false;
};

}  // namespace app
