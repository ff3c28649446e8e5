/*
 * Drives the market-data operations against the fake API and checks both directions: the path and
 * query each call sends, and the members a caller gets back. MarketTest has already stored
 * credentials and redirected the API address, so a test registers its answers and then calls
 * market::fetch_*. Every call gives an ApiResult, with ok and either data or an error text. Lists
 * reach the caller under "items", whichever form the server chose.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "market/operations.hpp"
#include "market_fixture.hpp"
#include "support/shared_fixtures.hpp"

namespace {

using base::Json;
using market::ApiResult;
using market_test::MarketTest;

class Operations : public MarketTest {};

// A count above an operation's cap is lowered without an error: 80 trades become 50, 500 candles
// 200, 201 index candles 200 and 150 program trades 100. A count below the cap, such as 2 for
// investor trading, goes out unchanged. The default cases pin what is sent when the caller names
// no count: 50 trades, or 30 one-minute candles.
TEST_F(Operations, EachOperationSendsItsPathAndQueryInOrderWithCaps) {
  market_.serve_all({{"result", Json::array()}});
  struct Case {
    const char* name;
    std::function<ApiResult()> call;
    std::string path;
    base::Params query;
  };
  const Case cases[] = {
      {"prices",
       [] {
         return market::fetch_prices({"005930", "000660"});
       },
       "/api/v1/prices",
       {{"symbols", "005930,000660"}}},
      {"orderbook",
       [] { return market::fetch_orderbook("005930"); },
       "/api/v1/orderbook",
       {{"symbol", "005930"}}},
      {"trades default",
       [] { return market::fetch_recent_trades("005930"); },
       "/api/v1/trades",
       {{"symbol", "005930"}, {"count", "50"}}},
      {"trades capped",
       [] { return market::fetch_recent_trades("005930", 80); },
       "/api/v1/trades",
       {{"symbol", "005930"}, {"count", "50"}}},
      {"candles default",
       [] { return market::fetch_candles("005930"); },
       "/api/v1/candles",
       {{"symbol", "005930"}, {"interval", "1m"}, {"count", "30"}}},
      {"candles capped",
       [] { return market::fetch_candles("005930", "1d", 500); },
       "/api/v1/candles",
       {{"symbol", "005930"}, {"interval", "1d"}, {"count", "200"}}},
      {"index candles",
       [] { return market::fetch_index_candles("KOSDAQ", "1m", 201); },
       "/api/v1/market-indicators/KOSDAQ/candles",
       {{"interval", "1m"}, {"count", "200"}}},
      {"program trades capped",
       [] { return market::fetch_program_trades("005930", 150); },
       "/api/v1/stocks/005930/program-trades",
       {{"count", "100"}}},
      {"investor trading",
       [] { return market::fetch_investor_trading("005930", 2); },
       "/api/v1/stocks/005930/investor-trading",
       {{"count", "2"}}},
      {"warnings",
       [] { return market::fetch_warnings("005930"); },
       "/api/v1/stocks/005930/warnings",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops what earlier cases sent, so that the single request expected below belongs to this
    // call.
    server_.clear_requests();
    EXPECT_TRUE(c.call().ok);
    // The first call also has to obtain a token; data_requests() is expected to leave that request
    // out.
    const auto sent = market_.data_requests();
    // Ends the test when nothing was sent, because sent[0] would then be out of range.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].query, c.query);
  }
}

TEST_F(Operations, CodeFromOutsideStaysOnePathSegment) {
  market_.serve_all({{"result", Json::array()}});
  // Sent as it stands, the "?" would start a query and the "../" could lead to another endpoint.
  // The code has to be percent-encoded as one segment.
  EXPECT_TRUE(market::fetch_warnings("005930?count=1&x=../../oauth2").ok);
  const auto sent = market_.data_requests();
  ASSERT_EQ(sent.size(), 1u);
  // The server shows the path after decoding. The "?" and the slashes appear inside it, and
  // "/warnings" still comes last, so they arrived as data and the query stayed empty.
  EXPECT_EQ(sent[0].path, "/api/v1/stocks/005930?count=1&x=../../oauth2/warnings");
  EXPECT_TRUE(sent[0].query.empty());
}

// Pins how "result" is unwrapped. A list goes under "items", and an object gives its own members,
// which keeps the "nextBefore" of candles. Program and investor trading differ: they give "items"
// alone, taken from "items" if it has entries and otherwise from "records", and drop the rest. So
// an empty "items" beside one record yields that record, and with both filled "items" wins.
TEST_F(Operations, AnswersArriveAsTheirMembers) {
  struct Case {
    const char* name;
    std::function<ApiResult()> call;
    const char* answer;
    const char* members;
  };
  const Case cases[] = {
      {"list under result", [] { return market::fetch_prices({"005930"}); },
       R"({"result":[{"symbol":"005930","lastPrice":"72000"}]})",
       R"({"items":[{"symbol":"005930","lastPrice":"72000"}]})"},
      {"object under result", [] { return market::fetch_orderbook("005930"); },
       R"({"result":{"timestamp":"t","currency":"KRW","asks":[{"price":"72100","volume":"1"}],"bids":[]}})",
       R"({"timestamp":"t","currency":"KRW","asks":[{"price":"72100","volume":"1"}],"bids":[]})"},
      {"candles keep their cursor", [] { return market::fetch_candles("005930"); },
       R"({"result":{"candles":[],"nextBefore":null}})", R"({"candles":[],"nextBefore":null})"},
      {"empty warnings", [] { return market::fetch_warnings("005930"); }, R"({"result":[]})",
       R"({"items":[]})"},
      {"records become items", [] { return market::fetch_program_trades("005930"); },
       R"({"result":{"nextUntil":"2026-07-15","items":[],"records":[{"date":"2026-07-17"}]}})",
       R"({"items":[{"date":"2026-07-17"}]})"},
      {"items win over records", [] { return market::fetch_investor_trading("005930"); },
       R"({"result":{"items":[{"date":"a"}],"records":[{"date":"b"}]}})",
       R"({"items":[{"date":"a"}]})"},
      {"neither gives an empty list", [] { return market::fetch_program_trades("005930"); },
       R"({"result":{"nextUntil":null,"records":[]}})", R"({"items":[]})"},
      {"a plain list is items", [] { return market::fetch_investor_trading("005930"); },
       R"({"result":[{"date":"a"}]})", R"({"items":[{"date":"a"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case puts its own answer in place of the previous one, so the order of the cases does
    // not matter.
    market_.serve_all(200, c.answer);
    const auto result = c.call();
    // The data is worth comparing only after a success; on a failure the error text is printed and
    // the remaining cases are not run.
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.data, Json::parse(c.members));
  }
}

// The client keeps no list of known indices: NASDAQ is sent like KOSPI, and the server's refusal
// comes back as a failed result. Its text joins the status, the code and the message, here "HTTP
// 400 invalid-request: " and the Korean sentence.
TEST_F(Operations, UnknownIndexIsRefusedByTheServer) {
  server_.get("/api/v1/market-indicators/.*", [](const httplib::Request& req,
                                                 httplib::Response& res) {
    if (req.path == "/api/v1/market-indicators/KOSPI/candles") {
      test_support::reply_json(res, {{"result", {{"candles", Json::array()}}}});
      return;
    }
    test_support::reply_json(
        res, {{"error", {{"code", "invalid-request"}, {"message", "지원하지 않는 지표입니다."}}}},
        400);
  });
  EXPECT_TRUE(market::fetch_index_candles("KOSPI").ok);
  const auto refused = market::fetch_index_candles("NASDAQ");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "HTTP 400 invalid-request: 지원하지 않는 지표입니다.");
}

TEST(ApiResult, MembersAndJsonForm) {
  // The payload carries an "ok" of its own, to show that it cannot override the result's flag: the
  // JSON form has a single "ok", set to true and placed first.
  const auto ok = ApiResult::success({{"items", Json::array({1})}, {"ok", "server's"}});
  EXPECT_EQ(ok["items"], Json::array({1}));
  // A missing member reads as null and does not throw, and the same holds for a failed result, so
  // callers can look up a member before they check ok.
  EXPECT_TRUE(ok["missing"].is_null());
  EXPECT_EQ(ok.to_json().dump(), R"({"ok":true,"items":[1]})");
  const auto failed = ApiResult::failed("HTTP 500");
  EXPECT_TRUE(failed["items"].is_null());
  EXPECT_EQ(failed.to_json().dump(), R"({"ok":false,"error":"HTTP 500"})");
}

// The API's published example answers, played back by the fake server.
TEST_F(Operations, RealExampleAnswersGiveWhatCallersRead) {
  const auto path = test_support::shared_fixture("toss_openapi_examples.json");
  std::ifstream in(path);
  // Checked before the parse, which would have no text to read from a file that did not open.
  if (!in) MORU_WITHOUT_SHARED_FIXTURE("no shared fixtures at " << path);
  const Json examples = Json::parse(in);
  const auto serve = [&](const std::string& route, const Json& body) {
    // The body is captured by value, because the handler stays registered after this lambda has
    // returned and its reference parameter is gone.
    server_.get(route, [body](const httplib::Request&, httplib::Response& res) {
      test_support::reply_json(res, body);
    });
  };
  serve("/api/v1/prices", examples["prices"]["response_200"]);
  serve("/api/v1/orderbook", examples["orderbook"]["response_200"]);
  serve("/api/v1/trades", examples["trades"]["response_200"]);
  serve("/api/v1/candles", examples["candles"]["response_200_1m"]);
  // Routes match on the path alone, so this daily example also answers the call below that passes
  // no interval.
  serve("/api/v1/market-indicators/KOSPI/candles",
        examples["market_indicator_candles"]["response_200_1d"]);
  serve("/api/v1/stocks/005930/program-trades", examples["program_trades"]["response_200"]);
  serve("/api/v1/stocks/005930/investor-trading", examples["investor_trading"]["response_200"]);
  serve("/api/v1/stocks/005930/warnings", examples["warnings"]["response_200"]);

  EXPECT_EQ(market::fetch_prices({"005930"})["items"][0]["lastPrice"], "72000");
  const auto book = market::fetch_orderbook("005930");
  EXPECT_EQ(book["asks"].size(), 3u);
  EXPECT_EQ(book["bids"][0]["price"], "72000");
  EXPECT_EQ(market::fetch_recent_trades("005930")["items"].size(), 3u);
  // The count of 200 sits exactly at the cap. The fake server ignores it and plays back the whole
  // example, so the checks below look at the content, not at how many entries were asked for.
  const auto candles = market::fetch_candles("005930", "1m", 200);
  EXPECT_EQ(candles["candles"][0]["timestamp"], "2026-03-25T09:32:00+09:00");
  EXPECT_EQ(market::fetch_index_candles("KOSPI")["candles"].size(), 2u);
  const auto program = market::fetch_program_trades("005930", 2);
  // One member, "items", is left: whatever else the example holds beside its list does not reach
  // the caller.
  EXPECT_EQ(program.data.size(), 1u);
  // Volumes arrive as strings and stay strings, sign included; turning them into numbers is left
  // to the caller.
  EXPECT_EQ(program["items"][1]["arbitrage"]["netBuyVolume"], "-21700");
  EXPECT_EQ(market::fetch_investor_trading("005930", 2)["items"][0]["foreigner"]["netBuyVolume"],
            "119900");
  EXPECT_EQ(market::fetch_warnings("005930")["items"][0]["warningType"], "OVERHEATED");
}

}  // namespace
