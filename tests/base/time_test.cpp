/*
 * Pins the ISO 8601 parser and the KST formatters to instants that a helper builds from UTC
 * calendar fields, so the expected values never pass through the code under test. Parsing meets
 * accepted and refused texts; formatting meets fixed strings and a round trip.
 */
#include <gtest/gtest.h>

#include "base/time.hpp"

namespace {

using namespace std::chrono;

base::Instant utc(int y, int mo, int d, int h, int mi, int s, int us = 0) {
  return base::Instant{sys_days{year{y} / mo / d}.time_since_epoch() + hours{h} + minutes{mi} +
                       seconds{s} + microseconds{us}};
}

TEST(Time, ParsesTheFormsTheServersAndFilesUse) {
  struct Case {
    std::string text;
    base::Instant expected;
  };
  // Digits past the microsecond are cut, not rounded: .1234567 gives 123456. A bare date is KST
  // midnight, 15:00 UTC the day before.
  const std::vector<Case> cases = {
      {"2026-03-19T09:05:00+09:00", utc(2026, 3, 19, 0, 5, 0)},
      {"2026-03-19 09:05:00+09:00", utc(2026, 3, 19, 0, 5, 0)},
      {"2026-03-19T09:05:00.123+09:00", utc(2026, 3, 19, 0, 5, 0, 123000)},
      {"2026-03-19T09:05:00.1234567+09:00", utc(2026, 3, 19, 0, 5, 0, 123456)},
      {"2026-03-19T00:05:00Z", utc(2026, 3, 19, 0, 5, 0)},
      {"2026-03-19T09:05:00+0900", utc(2026, 3, 19, 0, 5, 0)},
      {"2026-03-19T02:05:00-01:00", utc(2026, 3, 19, 3, 5, 0)},
      {"2026-03-19T09:05:00", utc(2026, 3, 19, 0, 5, 0)},  // no offset: taken as KST
      {"2026-03-19T09:05", utc(2026, 3, 19, 0, 5, 0)},
      {"2026-03-19", utc(2026, 3, 18, 15, 0, 0)},
  };
  for (const auto& c : cases) {
    auto parsed = base::parse_iso8601(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->instant(), c.expected) << c.text;
  }
  EXPECT_FALSE(base::parse_iso8601("2026-03-19T09:05:00+09:00")->offset->count() != 540);
  // The KST default shows in the instant alone; the offset stays empty.
  EXPECT_FALSE(base::parse_iso8601("2026-03-19T09:05:00")->offset.has_value());
  for (const char* bad :
       {"", "2026-3-19", "2026-02-30T09:00:00", "2026-03-19X09:00", "2026-03-19T25:00:00",
        "2026-03-19T09:05:00+9", "yesterday", "2026-03-19T09:05:00+09:00junk"})
    EXPECT_FALSE(base::parse_iso8601(bad)) << bad;
}

TEST(Time, KstFormatLeavesOutZeroFractions) {
  EXPECT_EQ(base::format_kst_iso(utc(2026, 3, 19, 0, 5, 0)), "2026-03-19T09:05:00+09:00");
  // 15:00 UTC is midnight KST, so the date moves to the 20th, and 42 microseconds needs its
  // leading zeros.
  EXPECT_EQ(base::format_kst_iso(utc(2026, 3, 19, 15, 0, 0, 42)),
            "2026-03-20T00:00:00.000042+09:00");
  EXPECT_EQ(base::format_kst_hms(utc(2026, 3, 19, 5, 59, 59)), "14:59:59");
  // In KST this is already 1 January, 08:59:59.999999.
  const auto t = utc(2026, 12, 31, 23, 59, 59, 999999);
  EXPECT_EQ(base::parse_iso8601(base::format_kst_iso(t))->instant(), t);
}

}  // namespace
