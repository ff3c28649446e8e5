#pragma once
// Worker threads for the simulator's HTTP server that do not hold up its stop.
//
// The server keeps an idle keep-alive connection open until its keep-alive
// time-out (60 s here) even after it was told to stop, and its own thread pool
// waits for every such connection. These workers are detached instead: a stop
// returns at once, and a worker still serving a connection ends with it. Each
// job keeps `keep_alive` (the server and its state) alive until it is done,
// so nothing a worker touches is destroyed under it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <httplib.h>

namespace sim {

class DetachedPool : public httplib::TaskQueue {
 public:
  DetachedPool(std::size_t threads, std::shared_ptr<void> keep_alive);
  ~DetachedPool() override;
  DetachedPool(const DetachedPool&) = delete;
  DetachedPool& operator=(const DetachedPool&) = delete;

  void enqueue(std::function<void()> fn) override;
  // Queued jobs still run (a connection accepted before the stop is closed by
  // its job); then the workers end.
  void shutdown() override;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::shared_ptr<void> keep_alive;
  };
  std::shared_ptr<State> state_;
};

}  // namespace sim
