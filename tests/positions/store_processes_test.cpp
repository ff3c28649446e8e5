// The window and the console monitor record into one positions file from two
// processes; the store's file lock keeps each read-modify-write whole.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/locations.hpp"
#include "base/platform.hpp"
#include "positions/store.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

// With two writers the file must end at 2 * 40 = 80 records.
constexpr int kEach = 40;

// The writer's label and the index make each of the 80 names distinct, so a set of names shows a
// record saved twice in place of another.
void record(const std::string& who) {
  for (int i = 0; i < kEach; ++i)
    positions::open_position("005930", who + " 삼성전자 " + std::to_string(i), 72000 + i);
}

TEST(StoreProcesses, TwoProcessesRecordingAtOnceLoseNothing) {
  test_support::TempDir dir;
  const auto root = dir.path() / base::utf8_path("모루 폴더");
  test_support::ScopedLocations where(root);
  // Set before the child starts, because a process gets its environment at its start and shares
  // none of this one's scoped locations.
  test_support::ScopedEnv root_env("MORU_CHILD_ROOT", base::path_utf8(root));
  {
    auto child = test_support::start_child_test("StoreChild.DISABLED_Record");
    record("창");
    // The list is read only after the child has ended; earlier, its last records could still be on
    // their way.
    ASSERT_EQ(child.wait(), 0);
  }
  const auto all = positions::list_all_positions();
  ASSERT_EQ(all.size(), 2u * kEach) << "a record of one process was overwritten by the other";
  std::set<std::string> names;
  for (const auto& p : all) names.insert(p.name);
  EXPECT_EQ(names.size(), 2u * kEach);
  EXPECT_TRUE(names.count("콘솔 삼성전자 0") && names.count("창 삼성전자 39"));
}

// GoogleTest skips a DISABLED_ test in a normal run, so this body runs only when asked for, as the
// test above does.
TEST(StoreChild, DISABLED_Record) {
  const auto root = base::platform::env_utf8("MORU_CHILD_ROOT");
  ASSERT_TRUE(root);
  test_support::ScopedLocations where(base::utf8_path(*root));
  record("콘솔");
}

}  // namespace
