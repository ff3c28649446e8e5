/*
 * Checks how market requests turn answers and failures into results. One test compares body
 * unwrapping directly; the fixture tests script a local server, call a fetch function and look at
 * `ok` and the error text. Fetch functions report a failure inside the returned result, while
 * fetching the access token throws ApiError, so the nesting test handles the two differently.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/stop_event.hpp"
#include "market/access_token.hpp"
#include "market/api_error.hpp"
#include "market/client_hooks.hpp"
#include "market/operations.hpp"
#include "market/request.hpp"
#include "market/shared_token.hpp"
#include "market/token_cache.hpp"
#include "market_fixture.hpp"
#include "support/deep_json.hpp"

namespace {

using base::Json;
using market_test::MarketTest;

// The outer "result" is removed first, then whatever is not an object is wrapped: arrays under
// "items", numbers and null under "value". So {"result": 5} and a bare 5 both end as {"value": 5}.
TEST(Unwrap, GivesOneObjectForEveryShapeOfBody) {
  struct Case {
    const char* body;
    const char* unwrapped;
  };
  const Case cases[] = {
      {R"({"result": [1, 2]})", R"({"items": [1, 2]})"},
      {R"({"result": {"asks": []}})", R"({"asks": []})"},
      {R"({"asks": []})", R"({"asks": []})"},
      {R"([1, 2])", R"({"items": [1, 2]})"},
      {R"({"result": 5})", R"({"value": 5})"},
      {R"(5)", R"({"value": 5})"},
      {R"({"result": null})", R"({"value": null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(market::detail::_unwrap(Json::parse(c.body)), Json::parse(c.unwrapped));
  }
}

class Request : public MarketTest {};

// Code and message are added only when "error" is an object holding them. Without a message the
// colon goes too, and an HTML page, a plain string "error" or a top-level "message" leaves just
// the status.
TEST_F(Request, FailedStatusesNameTheStatusAndTheServersCodeAndMessage) {
  struct Case {
    int status;
    std::string body, error;
  };
  const Case cases[] = {
      {403,
       R"({"error":{"requestId":"01HX","code":"edge-blocked","message":"허용되지 않은 IP입니다.","data":null}})",
       "HTTP 403 edge-blocked: 허용되지 않은 IP입니다."},
      {429, R"({"error":{"code":"rate-limit-exceeded"}})", "HTTP 429 rate-limit-exceeded"},
      {500, "<html>Internal Server Error</html>", "HTTP 500"},
      {404, R"({"message":"no route"})", "HTTP 404"},
      {400, R"({"error":"plain"})", "HTTP 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    market_.serve_all(c.status, c.body);
    const auto result = market::fetch_orderbook("005930");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
    // Whole-object equality: a failed result carries these two members and no empty data beside
    // them.
    EXPECT_EQ(result.to_json(), (Json{{"ok", false}, {"error", c.error}}));
  }
}

TEST_F(Request, BodyThatIsNotJsonFails) {
  server_.get("/api/v1/orderbook", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"result\": {\"asks\": [", "application/json");
  });
  const auto result = market::fetch_orderbook("005930");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "시세 응답이 JSON이 아닙니다 (HTTP 200)");
}

// The answer of a request and of the token request alike: a deep one is
// refused, naming the request, and the next request goes ahead.
TEST_F(Request, DeeplyNestedAnswersAreRefusedNamingTheRequest) {
  for (const std::size_t depth : test_support::kNestingDepths) {
    SCOPED_TRACE(depth);
    const bool fits = depth <= base::kMaxJsonDepth;
    // The member sits two objects deep, inside "result" and the outer object, hence the 2. In the
    // token answer below it is one deep and the argument is left out.
    market_.serve_all(200, "{\"result\": {" + test_support::nested_member("asks", depth, 2) + "}}");
    const auto book = market::fetch_orderbook("005930");
    EXPECT_EQ(book.ok, fits);
    if (!fits) {
      EXPECT_EQ(book.error,
                "시세 응답(/api/v1/orderbook)의 JSON 중첩이 100단계를 넘어 읽지 않았습니다");
    }
  }
  for (const std::size_t depth : test_support::kNestingDepths) {
    SCOPED_TRACE(depth);
    // A token kept from an earlier round would be returned without a request, and this round's
    // nested answer would go unread.
    market::detail::_token_cache().clear();
    market::detail::_forget_shared_token();  // the other programs' copy too
    market_.set_token_answer(
        200, R"({"access_token": "t9", )" + test_support::nested_member("scope", depth) + "}",
        "application/json");
    try {
      EXPECT_EQ(market::detail::_get_access_token(), "t9");
      EXPECT_LE(depth, base::kMaxJsonDepth);
    } catch (const market::detail::ApiError& e) {
      // Both outcomes check the depth, so neither a wrongly accepted nor a wrongly refused answer
      // can pass.
      EXPECT_GT(depth, base::kMaxJsonDepth);
      EXPECT_STREQ(e.what(), "토스증권 인증 응답의 JSON 중첩이 100단계를 넘어 읽지 않았습니다");
    }
  }
}

TEST_F(Request, SlowAnswerFailsAtTheTimeOut) {
  base::StopEvent release;
  server_.get("/api/v1/trades", [&](const httplib::Request&, httplib::Response& res) {
    release.wait_for(std::chrono::seconds(10));
    test_support::reply_json(res, {{"result", Json::array()}});
  });
  market::detail::set_request_timeout(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  const auto result = market::fetch_recent_trades("005930");
  // Taken before the shutdown below, so only the fetch is measured. Five seconds lies between the
  // 300 ms limit and the handler's 10 s hold, which tells a time-out from a late answer.
  const auto took = std::chrono::steady_clock::now() - started;
  release.set();
  server_.stop();  // the handler still holds `release` until it has answered
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("시간 초과"), std::string::npos) << result.error;
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(Request, UnreachableServerFailsWithTheClientsText) {
  std::string closed_address;
  {
    // Destroyed at the end of the block, leaving an address where this server no longer listens.
    test_support::FakeServer gone;
    closed_address = gone.base_url();
  }
  endpoints_.change([&](base::Endpoints& e) { e.api_base = closed_address; });
  const auto result = market::fetch_warnings("005930");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("HTTP 요청 실패"), std::string::npos) << result.error;
}

}  // namespace
