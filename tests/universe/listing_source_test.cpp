/*
 * Checks how the listing fetch walks back through calendar dates until a file can be used, and
 * which failures end that walk early. The plain tests fill a ListingHost by date, let Environment
 * point the listing address at it, then look at the table, the error or the dates the host was
 * asked for. The ListingOutage cases serve from a second server whose newest date fails in a
 * chosen way, and hand one ListingHostState to successive calls to see that a recorded outage
 * stops further requests. Environment sets the listing address itself, so a test that needs
 * another address must change it afterwards.
 */
#include "universe/listing_source.hpp"

#include <gtest/gtest.h>

#include "base/http_client.hpp"
#include "base/stop_event.hpp"
#include "universe/volume_history.hpp"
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
  // Weekend dates are asked for like any other: Monday the 23rd, Sunday the 22nd and Saturday the
  // 21st answer 404 before Friday's file is found.
  EXPECT_EQ(host.dates_requested(),
            (std::vector<std::string>{"2026-03-23", "2026-03-22", "2026-03-21", "2026-03-20"}));
}

TEST(ListingFetch, UnparseableAnswersFallThroughToOlderDates) {
  ListingHost host;
  Environment env(host);
  // The host answers this date normally, but the quote is never closed, so the body cannot be
  // parsed as CSV.
  host.put("2026-03-23", "\"unterminated,quote\n");
  // The header alone: built by appending, since GCC 12 at -O2 warns falsely
  // (array-bounds) on a temporary string plus a literal here.
  std::string header_only(universe_test::kListingHeader);
  header_only += '\n';
  // A file that parses but holds no rows is passed over as well, so the walk goes on to the 21st.
  host.put("2026-03-22", header_only);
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
    // The walk covers the 23rd back to the 19th, five dates that all answer 404. The error that
    // surfaces is the one for the oldest date, not the first one met.
    EXPECT_STREQ(e.what(), "상장목록 2026-03-19: HTTP 404");
  }
  EXPECT_EQ(host.dates_requested().size(), 5u);
}

TEST(ListingFetch, UnreachableHostIsATransportFailure) {
  std::string closed;
  {
    // The server lives only inside this block while its address is kept, which leaves an address
    // where nothing listens.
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
  // Month and day are padded to two digits, so 5 January becomes 2026-01-05.
  EXPECT_EQ(
      detail::_krx_csv_url(std::chrono::year_month_day{std::chrono::year{2026} / 1 / 5}),
      host.server.base_url() +
          "/FinanceData/fdr_krx_data_cache/refs/heads/master/data/listing/krx/2026-01-05.csv");
}

// How the listing host fails on the newest date; older dates answer normally.
enum class Failure { Hangs, Refuses, ResetsMidBody, NotFound };

struct TransportCase {
  const char* name;
  Failure failure;
  // True when the failure must surface as base::HttpError at once, false when the next older date
  // must be tried.
  bool ends_walk;
};

// Runs the fetch against odd_, a server that misbehaves on the newest date. host_ is needed to
// build env_; serve() then moves the listing address away from it.
class ListingOutage : public ::testing::TestWithParam<TransportCase> {
 protected:
  // With a limit of 300 ms the Hangs case gives up quickly. The setting outlives the fixture
  // object, so the destructor puts the normal limit back.
  ListingOutage() { detail::set_listing_first_byte_timeout(std::chrono::milliseconds(300)); }
  ~ListingOutage() override {
    // Releasing comes before stopping: a handler may still be blocked on release_, and the server
    // could otherwise have to sit out its 30-second wait.
    release_.set();
    odd_.stop();
    detail::set_listing_first_byte_timeout(detail::_KRX_FIRST_BYTE_TIMEOUT);
  }

  // Points the listing host at a server failing as the case says on 2026-03-23.
  void serve(Failure failure) {
    const std::string good = listing_csv({good_row("005930")});
    // The handler runs after serve() has returned, so it holds its own copies of failure and good.
    odd_.get(
        ".*\\.csv", [this, failure, good](const httplib::Request& req, httplib::Response& res) {
          if (req.path.find("2026-03-23") == std::string::npos) {
            res.set_content(good, "text/csv");
          } else if (failure == Failure::Hangs) {
            release_.wait_for(std::chrono::seconds(30));
          } else if (failure == Failure::ResetsMidBody) {
            // The full length is announced but half of it is sent, so the client sees a broken
            // transfer and not a shorter, complete file.
            res.set_content_provider(good.size(), "text/csv",
                                     [good](std::size_t, std::size_t, httplib::DataSink& sink) {
                                       sink.write(good.data(), good.size() / 2);
                                       return false;  // the connection drops half-way
                                     });
          } else {
            res.status = 404;
          }
        });
    std::string base = odd_.base_url();
    // For a refused connection the address of a server that is already gone replaces that of odd_,
    // which therefore receives no request in this case.
    if (failure == Failure::Refuses) {
      test_support::FakeServer gone;
      base = gone.base_url();
    }
    auto endpoints = base::endpoints();
    endpoints.listing_base = base;
    base::set_endpoints(endpoints);
  }

  ListingHost host_;
  Environment env_{host_};
  // Declared before odd_, so it outlives the server whose handler waits on it.
  base::StopEvent release_;
  test_support::FakeServer odd_;
};

TEST_P(ListingOutage, ATransportFailureEndsTheWalkAndA404DoesNot) {
  serve(GetParam().failure);
  // The same state goes into each call below; it is what carries the outage from one walk to the
  // next.
  detail::ListingHostState state;
  if (GetParam().ends_walk) {
    EXPECT_THROW(detail::_fetch_krx_listing_df(kMonday, &state), base::HttpError);
    ASSERT_TRUE(state.outage.has_value());
    // Later walks of the same build ask the host nothing and read nothing.
    const auto requests = odd_.request_count();
    EXPECT_THROW(detail::_fetch_krx_listing_df(kMonday, &state), base::HttpError);
    // The listing fetch throws again on a known outage, while the volume history returns an empty
    // list for the code.
    EXPECT_EQ(detail::_fetch_volume_history({"005930"}, kMonday, &state).at("005930").size(), 0u);
    EXPECT_EQ(odd_.request_count(), requests);
    // At most one, since a refused connection never reaches odd_ and the other failures end the
    // walk at the first date.
    EXPECT_LE(requests, 1u);
  } else {
    EXPECT_EQ(detail::_fetch_krx_listing_df(kMonday, &state).size(), 1u);
    EXPECT_FALSE(state.outage.has_value());
    // One request for the 23rd, answered with 404, and one for the 22nd, which brings the file.
    EXPECT_EQ(odd_.request_count(), 2u);
  }
}

// GoogleTest builds the test names from these case names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Failures, ListingOutage,
                         ::testing::Values(TransportCase{"Hangs", Failure::Hangs, true},
                                           TransportCase{"Refuses", Failure::Refuses, true},
                                           TransportCase{"ResetsMidBody", Failure::ResetsMidBody,
                                                         true},
                                           TransportCase{"NotFound", Failure::NotFound, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace universe
