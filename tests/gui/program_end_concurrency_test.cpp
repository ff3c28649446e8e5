// The end of the window program while another thread keeps writing a file:
// the process ends without waiting for that thread, and the file is whole, the
// old content or the new, with no write left half done.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "base/json_file.hpp"
#include "gui/app_window.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(ProgramEndConcurrency, EndsAtOnceAndLeavesNoFileHalfWritten) {
  test_support::TempDir dir;
  const auto file = dir.path() / "포지션.json";
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  base::write_file_atomically(file, a);

  EXPECT_EXIT(
      {
        std::atomic<int> writes{0};
        std::thread writer([&] {
          for (int i = 0;; ++i) {
            base::write_file_atomically(file, i % 2 ? a : b);
            ++writes;
          }
        });
        while (writes < 3) std::this_thread::yield();
        gui::end_process(0);  // the writer is never joined
      },
      ::testing::ExitedWithCode(0), "");

  const auto content = base::read_file_bytes(file);
  ASSERT_TRUE(content);
  EXPECT_TRUE(*content == a || *content == b);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path(), file) << "a write was cut short";
}

}  // namespace
