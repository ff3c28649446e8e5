// Version sequences, their order and the change summary.
#include <gtest/gtest.h>

#include "update/update_version.hpp"

namespace {

using update::detail::_change_lines;
using update::detail::_is_newer;
using update::detail::_ver;

TEST(UpdateVersion, SequencesAreTheRunsOfDigits) {
  // Elements are compared as numbers by the vector equality, so 10 is one element, not the digits
  // 1 and 0.
  EXPECT_EQ(_ver("1.3.10"), (std::vector<std::uint64_t>{1, 3, 10}));
  // Letters, spaces and hyphens only separate the runs, and a leading zero is lost: "07" gives 7.
  EXPECT_EQ(_ver("v2 build-07"), (std::vector<std::uint64_t>{2, 7}));
  EXPECT_TRUE(_ver("beta").empty());
  EXPECT_TRUE(_ver(std::nullopt).empty());
  // A run too large for 64 bits stops at the maximum instead of wrapping round to a small,
  // older-looking number.
  EXPECT_EQ(_ver("99999999999999999999999.1").front(), UINT64_MAX);
}

TEST(UpdateVersion, NewerIsElementByElementAndAPrefixIsOlder) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // The first differing element decides, so 1.4 beats 1.3.10 at 4 > 3 despite being shorter;
  // length counts only when the shared elements are equal. Text without digits is an empty
  // sequence, older than 1.0 and equal to another empty one.
  const Case cases[] = {
      {"1.3.10", "1.3.9", true},
      {"1.3.9", "1.3.10", false},
      {"1.3.10", "1.3.10", false},
      {"1.4", "1.3.10", true},
      {"1.3.10.1", "1.3.10", true},
      {"1.3.10", "1.3.10.1", false},
      {"v1.3.11", "1.3.10", true},
      {"abc", "1.3.10", false},
      {"1.0", "", true},
      {"", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(UpdateVersion, TheSummaryListsNewerEntriesCutAtSix) {
  base::Json changes = base::Json::array();
  // Gives 1.3.11 to 1.3.18, eight newer entries: six are listed and the last line counts the other
  // 8 - 6 = 2.
  for (int i = 1; i <= 8; ++i)
    changes.push_back({{"v", "1.3." + std::to_string(10 + i)}, {"t", "변경 " + std::to_string(i)}});
  // Neither the current version nor the non-object below may be listed or raise that count of 2.
  changes.push_back({{"v", "1.3.10"}, {"t", "현재 버전"}});
  changes.push_back("not an object");
  const base::Json info = {{"changes", changes}, {"notice", "공지"}};
  EXPECT_EQ(_change_lines(info, "1.3.10"),
            "[바뀐 내용]\n• v1.3.11: 변경 1\n• v1.3.12: 변경 2\n• v1.3.13: 변경 3\n"
            "• v1.3.14: 변경 4\n• v1.3.15: 변경 5\n• v1.3.16: 변경 6\n  …외 2건");
  // An entry without "t" keeps its line, with nothing after the colon and space.
  EXPECT_EQ(_change_lines({{"changes", {{{"v", "1.4"}}}}}, "1.3.10"), "[바뀐 내용]\n• v1.4: ");
}

TEST(UpdateVersion, WithoutNewerEntriesTheNoticeOrNothing) {
  // 1.3.9 is older than 1.3.10, so no entry remains and the notice stands alone, without the
  // heading.
  EXPECT_EQ(
      _change_lines({{"changes", {{{"v", "1.3.9"}, {"t", "옛"}}}}, {"notice", "공지"}}, "1.3.10"),
      "공지");
  // A null list and a missing one both count as no entries.
  EXPECT_EQ(_change_lines({{"changes", nullptr}}, "1.3.10"), "");
  EXPECT_EQ(_change_lines(base::Json::object(), "1.3.10"), "");
}

}  // namespace
