#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/numbers.hpp"
#include "positions/apply_exit.hpp"
#include "positions/store.hpp"
#include "support/temp_dir.hpp"

namespace {

using positions::Position;

class PositionStoreConcurrency : public ::testing::Test {
 protected:
  test_support::TempDir temp_;
  test_support::ScopedLocations where{temp_.path()};
};

// The monitoring worker raises peaks on the copies it listed while the window
// thread records entries and confirms exits: every change must survive.
TEST_F(PositionStoreConcurrency, PeakUpdatesEntriesAndConfirmationsLoseNothing) {
  constexpr int kWatched = 4, kNewEntries = 10, kRounds = 20, kConfirmations = 5;
  std::vector<std::string> watched;
  for (int i = 0; i < kWatched; ++i)
    watched.push_back(positions::open_position("10000" + std::to_string(i), "감시", 10000).id);

  // The threads start together so that their writes interleave.
  std::atomic<int> ready{0};
  auto start_together = [&] {
    ready.fetch_add(1);
    while (ready.load() < 3) std::this_thread::yield();
  };
  std::thread entries([&] {
    start_together();
    for (int i = 0; i < kNewEntries; ++i)
      positions::open_position("20000" + std::to_string(i), "신규", 20000);
  });
  std::thread confirmations([&] {
    start_together();
    for (int round = 0; round < kConfirmations; ++round) {
      for (const auto& id : watched) {
        for (Position p : positions::list_open_positions()) {
          if (p.id != id) continue;
          positions::apply_exit(p, {"부분청산", "수동 확인", 10, std::nullopt}, 10050);
        }
      }
    }
  });
  std::thread worker([&] {
    start_together();
    for (int round = 1; round <= kRounds; ++round) {
      for (Position p : positions::list_open_positions()) {
        // The real worker fetches each price before raising its peak, so its
        // copies are older than the confirmations saved meanwhile.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        positions::update_peak_price(p, base::to_number(p.entry_price, "entry_price") + round);
      }
    }
  });
  entries.join();
  confirmations.join();
  worker.join();

  const auto all = positions::list_all_positions();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kWatched + kNewEntries));
  std::set<std::string> ids;
  for (const auto& p : all) ids.insert(p.id);
  EXPECT_EQ(ids.size(), all.size());
  for (int i = 0; i < kWatched; ++i) {
    SCOPED_TRACE(all[i].code);
    EXPECT_EQ(all[i].id, watched[i]);
    EXPECT_EQ(all[i].events.size(), static_cast<std::size_t>(kConfirmations));
    EXPECT_EQ(all[i].remaining_pct, 100 - 10 * kConfirmations);
    EXPECT_EQ(all[i].status, "open");
    EXPECT_EQ(all[i].peak_price, 10000.0 + kRounds);
  }
  for (int i = kWatched; i < kWatched + kNewEntries; ++i) {
    EXPECT_TRUE(all[i].events.empty());
    EXPECT_EQ(all[i].remaining_pct, 100);
  }
}

#ifndef _WIN32
// The window program and a console monitor on the same folder take turns
// through the file lock.
TEST_F(PositionStoreConcurrency, TwoProgramsOnOneFolderLoseNoEntry) {
  constexpr int kEach = 25;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  auto record = [](const char* name) {
    for (int i = 0; i < kEach; ++i) positions::open_position("005930", name, 72000);
  };
  if (child == 0) {
    int code = 0;
    try {
      record("자식");
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  record("부모");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(positions::list_all_positions().size(), 2u * kEach);
}
#endif

}  // namespace
