#pragma once
// The outside world of the health check and the monitoring cycle, in process:
// one fake server plays the market-data API (test_support::FakeMarketApi), one the
// listing host, one Kakao; files live in a temporary program folder and
// per-user folder. Used by the health tests and the monitor tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/fake_market.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_endpoints.hpp"
#include "support/temp_dir.hpp"

namespace sources_test {

inline constexpr const char* kKakaoSendPath = "/v2/api/talk/memo/default/send";

// {"result": payload}, the market-data API's success envelope.
base::Json envelope(base::Json payload);

// A listing file with the header the host publishes and one line per row,
// each row given as its cells after the row label, in header order:
// Code, ISU_CD, Name, Market, Dept, Close, ChangeCode, Changes, ChagesRatio,
// Open, High, Low, Volume, Amount, Marcap, Stocks, MarketId.
std::string listing_csv(const std::vector<std::string>& rows);

class FakeSources : public ::testing::Test {
 protected:
  FakeSources();
  ~FakeSources() override;

  // Market-data credentials in the shared file (the token cache emptied).
  void store_credentials();
  // A KakaoTalk link whose access token stays valid for the whole test.
  void link_kakao();
  // Answers every GET of `path` (exact) on the market-data API with `body`.
  void serve(const std::string& path, const base::Json& body);
  // Every listing date answers with `csv`.
  void serve_listing(const std::string& csv);
  // KakaoTalk messages received, in order.
  std::vector<std::string> kakao_texts() const;

  test_support::TempDir temp_;
  test_support::ScopedLocations locations_{temp_.path()};
  test_support::FakeServer api_;
  test_support::FakeServer listing_;
  test_support::FakeServer kakao_;
  test_support::FakeMarketApi market_{api_};
  test_support::ScopedEndpoints endpoints_;
};

}  // namespace sources_test
