/*
 * Checks how past volumes are collected from dated listing files: how far back the walk goes, when
 * it stops, and what it makes of blank, repeated and non-numeric cells. Tests put small files on
 * the fixture's host, fetch backwards from kMonday, and compare the values or the number of
 * requests with what the dates should give.
 */
#include "universe/volume_history.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/numbers.hpp"
#include "universe_env.hpp"

namespace universe {
namespace {

using universe_test::Environment;
using universe_test::good_row;
using universe_test::listing_csv;
using universe_test::ListingHost;
using universe_test::local_noon;
using universe_test::Row;

using universe_test::kMonday;

Row with_volume(std::string code, std::string volume) {
  Row r = good_row(std::move(code));
  r.volume = std::move(volume);
  return r;
}

class VolumeHistoryFetch : public ::testing::Test {
 protected:
  ListingHost host_;
  // Built from the address of host_, so host_ must stay declared first.
  Environment env_{host_};
};

TEST_F(VolumeHistoryFetch, ThreeFilesInNineDatesGiveAtMostThreeValuesNewestFirst) {
  host_.put("2026-03-20", listing_csv({with_volume("005930", "300"), with_volume("000660", "30")}));
  // The blank volume of 000660 adds no value, not a zero, so its list ends up as {30}.
  host_.put("2026-03-18", listing_csv({with_volume("005930", "200"), with_volume("000660", "")}));
  host_.put("2026-03-16", listing_csv({with_volume("005930", "100"), with_volume("999999", "1")}));

  const auto history = detail::_fetch_volume_history({"005930", "000660", "123456"}, kMonday);
  // 123456 is in no file and still gets an empty entry, while 999999 is in a file but was not
  // requested and gets none.
  EXPECT_EQ(history,
            (VolumeHistory{{"000660", {30}}, {"005930", {300, 200, 100}}, {"123456", {}}}));
  // Three files are too few to end the walk early, so it runs through all nine dates, the 23rd
  // back to the 15th.
  EXPECT_EQ(host_.dates_requested().size(), 9u);
}

TEST_F(VolumeHistoryFetch, StopsAfterFiveFilesRead) {
  for (int day = 15; day <= 23; ++day)
    host_.put(fmt::format("2026-03-{}", day),
              listing_csv({with_volume("005930", std::to_string(day))}));
  host_.put("2026-03-22", "\"broken\n");  // unreadable: skipped, not counted

  const auto history = detail::_fetch_volume_history({"005930"}, kMonday);
  EXPECT_EQ(history.at("005930"), (std::vector<double>{23, 21, 20, 19, 18}));
  // Six requests for five files read: the 23rd, the broken 22nd, then the 21st to the 18th. The
  // 17th and older are never asked for.
  EXPECT_EQ(host_.dates_requested().size(), 6u);
}

TEST_F(VolumeHistoryFetch, TheLastRowWithAVolumeCountsForARepeatedCode) {
  // The second row replaces the first, and the blank third one does not erase it, which leaves 2.
  host_.put("2026-03-23", listing_csv({with_volume("005930", "1"), with_volume("005930", "2"),
                                       with_volume("005930", "")}));
  EXPECT_EQ(detail::_fetch_volume_history({"005930"}, kMonday).at("005930").front(), 2);
}

TEST_F(VolumeHistoryFetch, NonNumericVolumeOfARequestedCodeRaises) {
  host_.put("2026-03-20", listing_csv({with_volume("005930", "many"), with_volume("000660", "5")}));
  // The same file serves 000660 without an error, because a bad cell matters only for a code that
  // was asked for.
  EXPECT_EQ(detail::_fetch_volume_history({"000660"}, kMonday).at("000660"),
            std::vector<double>{5});
  try {
    detail::_fetch_volume_history({"005930"}, kMonday);
    FAIL() << "a non-numeric volume passed";
  } catch (const base::NumberError& e) {
    // The message has to carry the date and the code, so the bad cell can be found among several
    // files.
    EXPECT_NE(std::string(e.what()).find("2026-03-20 005930"), std::string::npos) << e.what();
  }
}

TEST_F(VolumeHistoryFetch, NoCodesFetchNothing) {
  EXPECT_TRUE(detail::_fetch_volume_history({}, kMonday).empty());
  // An empty set of codes must return before the host is contacted at all.
  EXPECT_EQ(host_.request_count(), 0u);
}

}  // namespace
}  // namespace universe
