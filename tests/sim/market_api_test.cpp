// The simulator's market-data API as the program's client meets it over HTTP.
#include <gtest/gtest.h>

#include <functional>

#include "sim_fixture.hpp"

namespace sim_test {
namespace {

using base::Json;

// Passes only a JSON string that std::stod reads to its last character. "70500" passes; the bare
// number 70500, an empty string and "12abc" do not. stod also takes signs, exponents and leading
// blanks, so this tests that the text reads as a number, not that it has one exact format.
bool is_number_text(const Json& v) {
  if (!v.is_string() || v.get<std::string>().empty()) return false;
  std::size_t used = 0;
  try {
    std::stod(v.get<std::string>(), &used);
  } catch (...) {
    // stod throws when no number can be read or the value is out of range. Turning that into false
    // lets the calling EXPECT report the failure instead of the exception ending the test.
    return false;
  }
  // stod stops quietly at the first character it cannot use: for "12.5x" it sets used to 4 while
  // the size is 5, so the text is refused.
  return used == v.get<std::string>().size();
}

// Looks at the offset only, not at the date and time before it. The shared offset matters because
// these tests order stamps by comparing them as text, which would go wrong between different
// offsets.
bool is_kst_stamp(const Json& v) {
  return v.is_string() && v.get<std::string>().ends_with("+09:00");
}

// The clock stands still until the last step, so the 401 for the old token can only come from its
// being replaced and the later one only from age. The four token requests also stay within the
// five that the endpoint grants at one instant.
TEST(SimTokenGrant, ChecksCredentialsAndKeepsOneValidTokenPerClient) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(frozen_config(clock));

  const auto wrong = request_token(simulator, simulator.client_id(), "not-the-secret");
  EXPECT_EQ(wrong.status, 401);
  // The token endpoint puts its error code directly under "error" as a string, while the API
  // routes put an object there with the code inside. That is why the checks further down read one
  // level deeper.
  EXPECT_EQ(json_of(wrong).value("error", ""), "invalid_client");
  EXPECT_FALSE(json_of(wrong).value("error_description", "").empty());

  const auto missing = base::HttpClient::post_form(simulator.base_url() + "/oauth2/token",
                                                   {{"grant_type", "client_credentials"}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(json_of(missing).value("error", ""), "invalid_request");

  const auto first = request_token(simulator, simulator.client_id(), simulator.client_secret());
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(json_of(first).value("token_type", ""), "Bearer");
  EXPECT_EQ(json_of(first).value("expires_in", 0), 86'400);
  const std::string old_token = json_of(first)["access_token"];

  const ApiSession session(simulator);  // issues a second token: the first one is revoked
  base::RequestOptions with_old;
  with_old.headers = {{"Authorization", "Bearer " + old_token}};
  const auto revoked = base::HttpClient::get(simulator.base_url() + "/api/v1/prices",
                                             {{"symbols", "005930"}}, with_old);
  EXPECT_EQ(revoked.status, 401);
  EXPECT_EQ(json_of(revoked)["error"].value("code", ""), "invalid-token");
  // The newer token still works at the same instant, so issuing it revoked its predecessor and
  // nothing else.
  EXPECT_EQ(session.get("/api/v1/prices", {{"symbols", "005930"}}).status, 200);

  // Moves the clock by exactly the announced lifetime. The session's token was issued at the
  // starting instant, so it is now 86,400 seconds old and must already be refused: the end of the
  // lifetime is exclusive.
  clock.advance(std::chrono::seconds(86'400));
  const auto expired = session.get("/api/v1/prices", {{"symbols", "005930"}});
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(json_of(expired)["error"].value("code", ""), "expired-token");
}

// One row of the table below. The check receives the value under "result", not the whole body.
struct OperationCase {
  const char* name;
  std::string path;
  base::Params query;
  std::function<void(const Json& result)> check;
};

// Runs every row against one simulator and one session. The clock never moves, so no request
// budget refills between rows, and an added row spends from what the earlier ones in its
// rate-limit group have left.
TEST(SimOperations, EachAnswersInsideResultWithNumbersAsText) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(frozen_config(clock));
  const ApiSession session(simulator);
  const std::string code = simulator.catalog().scripted().front()->code;

  // Builds a check for one side of the flow records. The returned lambda keeps only the pointer,
  // which stays valid because the callers pass string literals.
  auto check_flows = [](const char* side) {
    return [side](const Json& r) {
      ASSERT_EQ(r["records"].size(), 2u);
      EXPECT_TRUE(r["records"][0].contains("date"));
      EXPECT_TRUE(is_number_text(r["records"][0][side]["netBuyVolume"]));
      EXPECT_GT(r["records"][0].value("date", ""),
                r["records"][1].value("date", ""));  // newest first
    };
  };
  // Builds a check for a candle page of the given size. The count must be at least 2, because the
  // order is tested by comparing the first two bars.
  auto check_candles = [](std::size_t count) {
    return [count](const Json& r) {
      ASSERT_EQ(r["candles"].size(), count);
      for (const char* m : {"openPrice", "highPrice", "lowPrice", "closePrice", "volume"})
        EXPECT_TRUE(is_number_text(r["candles"][0][m])) << m;
      EXPECT_TRUE(is_kst_stamp(r["candles"][0]["timestamp"]));
      EXPECT_GT(r["candles"][0].value("timestamp", ""), r["candles"][1].value("timestamp", ""));
      // The cursor is the stamp of the oldest bar on the page. Since "before" is exclusive,
      // passing it back continues with the next older bar, without repeating or skipping one.
      EXPECT_EQ(r["nextBefore"], r["candles"].back()["timestamp"]);
    };
  };
  const std::vector<OperationCase> cases = {
      {"prices",
       "/api/v1/prices",
       {{"symbols", code + ",005930,999999"}},
       [&](const Json& r) {
         // Three codes are asked for and two come back: an unknown code shortens the list and does
         // not turn the whole answer into an error.
         ASSERT_EQ(r.size(), 2u);  // the unknown code is left out
         EXPECT_EQ(r[0].value("symbol", ""), code);
         EXPECT_TRUE(is_number_text(r[0]["lastPrice"]));
         EXPECT_TRUE(is_kst_stamp(r[0]["timestamp"]));
       }},
      {"orderbook",
       "/api/v1/orderbook",
       {{"symbol", code}},
       [](const Json& r) {
         ASSERT_EQ(r["asks"].size(), 10u);
         ASSERT_EQ(r["bids"].size(), 10u);
         // Prices are text and must be converted before comparing: as strings "9990" would sort
         // above "10000". The best ask has to lie above the best bid, or the book would be
         // crossed.
         EXPECT_GT(std::stod(r["asks"][0]["price"].get<std::string>()),
                   std::stod(r["bids"][0]["price"].get<std::string>()));
         EXPECT_LT(std::stod(r["asks"][0]["price"].get<std::string>()),
                   std::stod(r["asks"][1]["price"].get<std::string>()));  // best first
         EXPECT_TRUE(is_number_text(r["bids"][9]["volume"]));
       }},
      {"trades",
       "/api/v1/trades",
       {{"symbol", code}, {"count", "50"}},
       [](const Json& r) {
         ASSERT_EQ(r.size(), 50u);
         EXPECT_TRUE(is_number_text(r[0]["price"]));
         EXPECT_EQ(r[0].value("currency", ""), "KRW");
         // Index 49 exists because the ASSERT above has already fixed the size at 50. The
         // comparison is strict, so the newest and the oldest trade cannot share a stamp.
         EXPECT_GT(r[0].value("timestamp", ""), r[49].value("timestamp", ""));
       }},
      {"candles",
       "/api/v1/candles",
       {{"symbol", code}, {"interval", "1m"}, {"count", "200"}},
       check_candles(200)},
      {"daily candles",
       "/api/v1/candles",
       {{"symbol", code}, {"interval", "1d"}, {"count", "3"}},
       check_candles(3)},
      {"index candles",
       "/api/v1/market-indicators/KOSDAQ/candles",
       {{"interval", "1m"}, {"count", "30"}},
       check_candles(30)},
      {"program trades",
       "/api/v1/stocks/" + code + "/program-trades",
       {{"count", "2"}},
       check_flows("nonArbitrage")},
      {"investor trading",
       "/api/v1/stocks/" + code + "/investor-trading",
       {{"count", "2"}},
       check_flows("foreigner")},
      {"warnings",
       "/api/v1/stocks/005930/warnings",
       {},
       [](const Json& r) { EXPECT_TRUE(r.is_array()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = session.get(c.path, c.query);
    // An answer other than 200 ends the whole test here and prints its body. A failed ASSERT
    // inside a check leaves only that lambda, so the following rows still run.
    ASSERT_EQ(answer.status, 200) << answer.body;
    const Json body = json_of(answer);
    ASSERT_TRUE(body.contains("result"));
    c.check(body["result"]);
  }
}

// The three bars are chosen to cross a session boundary. 09:02 itself is excluded, so the page
// holds 09:01 and 09:00 and then steps to 15:29 of the previous trading day, with no bars for the
// night between.
TEST(SimOperations, CandlesBeforeAPointEndStrictlyBeforeIt) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(frozen_config(clock));
  const ApiSession session(simulator);
  const auto page =
      json_of(session.get("/api/v1/candles", {{"symbol", "005930"},
                                              {"interval", "1m"},
                                              {"count", "3"},
                                              {"before", "2026-03-19T09:02:00+09:00"}}));
  // This refers into page, so page has to stay a named variable for as long as the candles are
  // read.
  const Json& candles = page["result"]["candles"];
  ASSERT_EQ(candles.size(), 3u);
  EXPECT_EQ(candles[0]["timestamp"], "2026-03-19T09:01:00+09:00");
  EXPECT_EQ(candles[1]["timestamp"], "2026-03-19T09:00:00+09:00");
  EXPECT_EQ(candles[2]["timestamp"], "2026-03-18T15:29:00+09:00");  // the day before's last bar
}

// Status and code are both expected, because the status alone does not tell the cases apart: 404
// covers an unknown stock as well as an unknown operation.
struct RefusalCase {
  const char* name;
  std::string path;
  base::Params query;
  long status;
  const char* code;
};

// The caps are tested one step outside: 51 trades and 201 candles, where the table above gets 50
// and 200 accepted. A refusal therefore shows the exact limit and not merely that large counts
// fail.
TEST(SimOperations, RefusesWhatTheServiceRefuses) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(frozen_config(clock));
  const ApiSession session(simulator);
  const std::vector<RefusalCase> cases = {
      {"trades over the cap",
       "/api/v1/trades",
       {{"symbol", "005930"}, {"count", "51"}},
       400,
       "invalid-request"},
      {"candles over the cap",
       "/api/v1/candles",
       {{"symbol", "005930"}, {"interval", "1m"}, {"count", "201"}},
       400,
       "invalid-request"},
      {"no 5-minute bars",
       "/api/v1/candles",
       {{"symbol", "005930"}, {"interval", "5m"}},
       400,
       "invalid-request"},
      {"program trades over the cap",
       "/api/v1/stocks/005930/program-trades",
       {{"count", "101"}},
       400,
       "invalid-request"},
      {"count of zero",
       "/api/v1/stocks/005930/investor-trading",
       {{"count", "0"}},
       400,
       "invalid-request"},
      {"unknown index",
       "/api/v1/market-indicators/NIKKEI/candles",
       {{"interval", "1m"}},
       400,
       "invalid-request"},
      {"no symbols", "/api/v1/prices", {}, 400, "invalid-request"},
      {"unknown stock", "/api/v1/orderbook", {{"symbol", "999999"}}, 404, "stock-not-found"},
      {"unknown stock in the path", "/api/v1/stocks/12345X/warnings", {}, 404, "stock-not-found"},
      {"unknown operation", "/api/v1/accounts", {}, 404, "edge-blocked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = session.get(c.path, c.query);
    EXPECT_EQ(answer.status, c.status);
    const Json error = json_of(answer)["error"];
    EXPECT_EQ(error.value("code", ""), c.code);
    // Only the length of the request id is checked. The next line asks for the keys "message" and
    // "data" to be present, which also holds when their value is null.
    EXPECT_EQ(error.value("requestId", "").size(), 26u);
    EXPECT_TRUE(error.contains("message") && error.contains("data"));
  }
  // A request without an Authorization header is told apart from one with a revoked token: both
  // are 401, but the code here is "edge-blocked" and not "invalid-token".
  const auto no_token = session.get_without_token("/api/v1/prices", {{"symbols", "005930"}});
  EXPECT_EQ(no_token.status, 401);
  EXPECT_EQ(json_of(no_token)["error"].value("code", ""), "edge-blocked");
}

// Time stands still except for one step of 250 ms, so the budget can be followed request by
// request.
TEST(SimRateLimits, A429WithRetryAfterOnceAGroupsBudgetIsSpent) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(frozen_config(clock));
  const ApiSession session(simulator);
  const base::Params query = {{"symbols", "005930"}};

  // The remaining count is taken after the request itself: the first answer says 9 and the tenth
  // says 0.
  for (int i = 0; i < 10; ++i) {
    const auto ok = session.get("/api/v1/prices", query);
    ASSERT_EQ(ok.status, 200) << i;
    EXPECT_EQ(ok.header("X-RateLimit-Limit"), "10");
    EXPECT_EQ(ok.header("X-RateLimit-Remaining"), std::to_string(9 - i));
  }
  const auto refused = session.get("/api/v1/orderbook", {{"symbol", "005930"}});  // same group
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.header("Retry-After"), "1");
  EXPECT_EQ(json_of(refused)["error"].value("code", ""), "rate-limit-exceeded");
  EXPECT_EQ(session.get("/api/v1/stocks/005930/warnings").status, 200);  // another group's budget

  // Ten requests a second make 0.25 s worth 2.5 requests. Two pass, and the half that is left does
  // not pay for the third.
  clock.advance(std::chrono::milliseconds(250));  // 2.5 requests' worth refills
  EXPECT_EQ(session.get("/api/v1/prices", query).status, 200);
  EXPECT_EQ(session.get("/api/v1/prices", query).status, 200);
  EXPECT_EQ(session.get("/api/v1/prices", query).status, 429);

  const sim::StatsSnapshot stats = simulator.stats();
  // The two refusals are the order book request and the last price request.
  EXPECT_EQ(stats.rate_limited, 2u);
  // Refused requests are counted too: ten prices, one order book and three more prices make 14.
  EXPECT_EQ(stats.requests_of("MARKET_DATA"), 14u);
  EXPECT_EQ(stats.requests_of("STOCK"), 1u);
  // The single AUTH request is the token that ApiSession fetched in its constructor.
  EXPECT_EQ(stats.requests_of("AUTH"), 1u);
  EXPECT_EQ(stats.connections_opened, 1u);  // one client thread keeps one connection
}

// No ApiSession is made here, because its constructor would spend one of the five grants. With the
// clock still, the sixth request finds the budget empty.
TEST(SimRateLimits, TheTokenEndpointHasItsOwnBudget) {
  ManualClock clock(kThursdayMorning);
  sim::Simulator simulator(frozen_config(clock));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(request_token(simulator, simulator.client_id(), simulator.client_secret()).status,
              200);
  const auto refused = request_token(simulator, simulator.client_id(), simulator.client_secret());
  EXPECT_EQ(refused.status, 429);
  EXPECT_TRUE(refused.header("Retry-After").has_value());
}

}  // namespace
}  // namespace sim_test
