/*
 * Runs real threads against the queue and the stop event to check ordering, loss and prompt
 * wake-up.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/fifo_queue.hpp"
#include "base/stop_event.hpp"

namespace {

using namespace std::chrono_literals;

TEST(QueueConcurrency, KeepsEachProducersOrderAndLosesNothing) {
  base::FifoQueue<std::pair<int, int>> queue;
  constexpr int kProducers = 4, kEach = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) queue.push({p, i});
    });
  std::vector<int> next(kProducers, 0);
  int received = 0;
  while (received < kProducers * kEach) {
    for (auto [p, i] : queue.drain()) {
      // Each producer must be seen counting 0, 1, 2 and so on, so this one equality catches loss,
      // repeats and reordering.
      ASSERT_EQ(i, next[p]) << "producer " << p;
      ++next[p];
      ++received;
    }
  }
  for (auto& t : producers) t.join();
  EXPECT_FALSE(queue.try_pop());
}

TEST(StopEventConcurrency, SetEndsAWaitAtOnce) {
  base::StopEvent stop;
  EXPECT_FALSE(stop.wait_for(1ms));
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    stop.set();
  });
  // The minute is only a ceiling: true means the set ended the wait.
  EXPECT_TRUE(stop.wait_for(60s));
  setter.join();
  EXPECT_TRUE(stop.is_set());
  stop.clear();
  EXPECT_FALSE(stop.is_set());
}

}  // namespace
