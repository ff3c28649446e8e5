#include "universe/listing_source.hpp"

#include <gtest/gtest.h>

#include "base/http_client.hpp"
#include "universe_env.hpp"

namespace universe {
namespace {

using universe_test::Environment;
using universe_test::good_row;
using universe_test::listing_csv;
using universe_test::ListingHost;
using universe_test::local_noon;

using universe_test::kMonday;

TEST(ListingFetch, MondayBeforeItsFileFallsBackToFriday) {
  ListingHost host;
  Environment env(host);
  host.put("2026-03-20", listing_csv({good_row("005930"), good_row("000660")}));
  const auto table = detail::_fetch_krx_listing_df(kMonday);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.rows[0][*table.column("Code")], "005930");
  EXPECT_EQ(host.dates_requested(),
            (std::vector<std::string>{"2026-03-23", "2026-03-22", "2026-03-21", "2026-03-20"}));
}

TEST(ListingFetch, UnparseableAnswersFallThroughToOlderDates) {
  ListingHost host;
  Environment env(host);
  host.put("2026-03-23", "\"unterminated,quote\n");
  host.put("2026-03-22", std::string(universe_test::kListingHeader) + "\n");
  host.put("2026-03-21", listing_csv({good_row("000120")}));
  const auto table = detail::_fetch_krx_listing_df(kMonday);
  EXPECT_EQ(table.rows.at(0)[*table.column("Code")], "000120");
}

TEST(ListingFetch, RaisesTheFailureOfTheLastDateTried) {
  ListingHost host;
  Environment env(host);
  try {
    detail::_fetch_krx_listing_df(kMonday);
    FAIL() << "no listing, yet no failure";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "상장목록 2026-03-19: HTTP 404");
  }
  EXPECT_EQ(host.dates_requested().size(), 5u);
}

TEST(ListingFetch, UnreachableHostIsATransportFailure) {
  std::string closed;
  {
    test_support::FakeServer gone;
    closed = gone.base_url();
  }
  ListingHost host;
  Environment env(host);
  auto endpoints = base::endpoints();
  endpoints.listing_base = closed;
  base::set_endpoints(endpoints);
  EXPECT_THROW(detail::_fetch_krx_listing_df(kMonday), base::HttpError);
}

TEST(ListingFetch, AddressFollowsTheListingHostSetting) {
  ListingHost host;
  Environment env(host);
  EXPECT_EQ(
      detail::_krx_csv_url(std::chrono::year_month_day{std::chrono::year{2026} / 1 / 5}),
      host.server.base_url() +
          "/FinanceData/fdr_krx_data_cache/refs/heads/master/data/listing/krx/2026-01-05.csv");
}

}  // namespace
}  // namespace universe
