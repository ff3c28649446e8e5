// A restore of the positions file while the monitoring worker keeps raising a
// peak: the restore waits for the store's lock, so neither the restored records
// nor the peaks raised before and after it are lost.
#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <thread>

#include "app/backup_archive.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "positions/store.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

void make_zip(const fs::path& path, const std::string& name, const std::string& bytes) {
  int code = 0;
  zip_t* zip = zip_open(base::path_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr);
  zip_file_add(zip, name.c_str(), zip_source_buffer(zip, bytes.data(), bytes.size(), 0),
               ZIP_FL_ENC_UTF_8);
  ASSERT_EQ(zip_close(zip), 0);
}

double peak_of(const base::Json& list, const std::string& id) {
  for (const auto& record : list)
    if (record.value("id", "") == id) return record["peak_price"].get<double>();
  return -1;
}

TEST(BackupConcurrency, RestoreWhileTheWorkerRaisesAPeakLosesNothingOfEither) {
  test_support::TempDir dir;
  test_support::ScopedLocations where(dir.path());
  positions::Position watched = positions::open_position("005930", "가나전자", 10000);

  // The archive: the watched position at its entry peak and one recorded elsewhere.
  base::Json carried = *base::read_json_file(positions::POSITIONS_PATH());
  base::Json other = carried[0];
  other["id"] = "b2c3d4e5";
  other["code"] = "000660";
  carried.push_back(other);
  const fs::path archive = dir.path() / "carry.zip";
  make_zip(archive, std::string(app::BACKUP_FILES[3]), base::dump_json(carried));
  const auto members = app::read_backup(archive);
  ASSERT_EQ(members.size(), 1u);

  std::atomic<bool> stop{false};
  std::atomic<int> last{10000};
  std::thread worker([&] {
    positions::Position p = watched;
    for (int price = 10001; !stop; ++price) {
      positions::update_peak_price(p, price);
      last = price;
    }
  });
  auto wait_past = [&](int price) {
    while (last < price) std::this_thread::yield();
  };
  wait_past(10020);
  const auto outcome = app::restore_backup(members);
  const int at_restore = last;
  wait_past(at_restore + 20);
  stop = true;
  worker.join();

  ASSERT_EQ(outcome.failure, "");
  ASSERT_EQ(outcome.restored.size(), 1u);
  const base::Json now = *base::read_json_file(positions::POSITIONS_PATH());
  EXPECT_EQ(now.size(), 2u) << "the restored record was written over";
  EXPECT_EQ(peak_of(now, "b2c3d4e5"), 10000);
  EXPECT_EQ(peak_of(now, watched.id), last.load()) << "a peak raised after the restore was lost";
  // The replaced file, kept aside, is whole and holds the peaks raised before the restore.
  const auto kept = base::read_json_file(outcome.restored[0].kept_as);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_GE(peak_of(*kept, watched.id), 10020);
  EXPECT_LE(peak_of(*kept, watched.id), at_restore + 1);
}

}  // namespace
