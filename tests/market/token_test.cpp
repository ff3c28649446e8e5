/*
 * Checks how the market client gets, reuses, renews and shares its access token, with the
 * fixture's fake server as the other side. Most tests call fetch_prices and compare the
 * Authorization headers the server recorded with the tokens it handed out, numbered t1, t2 and so
 * on. The expiry tests replace the token clock by a manual one, and the tests of the shared file
 * play another program by writing that file themselves. The concurrency tests use real threads and
 * hold the token request open so that the others meet it in flight. Two tests work on a TokenCache
 * alone, with lambdas in place of the clock and the request.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "base/http_client.hpp"
#include "base/json_file.hpp"
#include "base/stop_event.hpp"
#include "market/access_token.hpp"
#include "market/client_hooks.hpp"
#include "market/credentials.hpp"
#include "market/operations.hpp"
#include "market/shared_token.hpp"
#include "market/token_cache.hpp"
#include "market_fixture.hpp"
#include "support/manual_clock.hpp"

namespace {

using market_test::MarketTest;
using test_support::reply_json;

const base::Json kPrices = {
    {"result", base::Json::array({{{"symbol", "005930"}, {"lastPrice", "72000"}}})}};

// Gives one entry for each price request in the order of arrival, so a refused request and its
// repetition both appear.
std::vector<std::string> bearer_tokens(const test_support::FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests_to("/api/v1/prices"))
    out.push_back(r.header("Authorization"));
  return out;
}

class Token : public MarketTest {};

struct LifetimeCase {
  const char* name;
  // Without a value the token answer has no expires_in at all.
  std::optional<base::Json> expires_in;
  double reused_until;  // seconds after issue; from here on a new token is requested
};

TEST_F(Token, ReusedUntilSixtySecondsBeforeStatedExpiry) {
  market_.serve_all(kPrices);
  // Each limit is the lifetime less 60 seconds: 3600 gives 3540 and the text "120" gives 60. For
  // an answer without a lifetime, 86340 means that a day of 86400 seconds is assumed.
  const LifetimeCase cases[] = {
      {"number", base::Json(3600), 3540},
      {"numeric text", base::Json("120"), 60},
      {"absent", std::nullopt, 86340},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Setting the credentials again drops the token of the case before, so every case starts with
    // a token request.
    market::setup_credentials("id", "secret");
    market_.set_token_lifetime(c.expires_in);
    // Lives for one case only, so each starts again at kClockStart.
    test_support::ScopedManualClock clock(market::detail::token_clock(), market_test::kClockStart);
    server_.clear_requests();
    // The count runs on through all cases, so the checks below are relative to it.
    const int before = market_.tokens_issued();

    ASSERT_TRUE(market::fetch_prices({"005930"}).ok);
    // Half a second before the limit the token is still reused, and the next half second lands on
    // the limit exactly, where it is renewed. For the first case these are 3539.5 and 3540
    // seconds.
    clock.advance(std::chrono::duration<double>(c.reused_until - 0.5));
    ASSERT_TRUE(market::fetch_prices({"005930"}).ok);
    EXPECT_EQ(market_.tokens_issued(), before + 1);
    clock.advance(std::chrono::duration<double>(0.5));
    ASSERT_TRUE(market::fetch_prices({"005930"}).ok);
    EXPECT_EQ(market_.tokens_issued(), before + 2);

    const std::string first = "Bearer t" + std::to_string(before + 1);
    const std::string second = "Bearer t" + std::to_string(before + 2);
    EXPECT_EQ(bearer_tokens(server_), (std::vector<std::string>{first, first, second}));
  }
}

TEST_F(Token, TokenRequestIsAFormPostWithoutAuthorization) {
  market_.serve_all(kPrices);
  ASSERT_TRUE(market::fetch_prices({"005930"}).ok);
  const auto posts = server_.requests_to("/oauth2/token");
  ASSERT_EQ(posts.size(), 1u);
  // Params is an ordered list, so the order of the three fields is checked along with their
  // values.
  EXPECT_EQ(market_.token_forms(), (std::vector<base::Params>{{{"grant_type", "client_credentials"},
                                                               {"client_id", "id"},
                                                               {"client_secret", "secret"}}}));
  EXPECT_EQ(posts[0].header("Authorization"), "");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST_F(Token, NewCredentialsGetANewTokenAtOnce) {
  market_.serve_all(kPrices);
  ASSERT_TRUE(market::fetch_prices({"005930"}).ok);
  // The blanks around both values must be gone from the next form. The token t1 has plenty of life
  // left, so only the change of credentials can be the cause of the second request.
  market::setup_credentials(" id2 ", "\tsecret2\n");
  ASSERT_TRUE(market::fetch_prices({"005930"}).ok);

  EXPECT_EQ(bearer_tokens(server_), (std::vector<std::string>{"Bearer t1", "Bearer t2"}));
  const auto forms = market_.token_forms();
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[1], (base::Params{{"grant_type", "client_credentials"},
                                    {"client_id", "id2"},
                                    {"client_secret", "secret2"}}));
}

TEST_F(Token, FailedTokenRequestsGiveTheirTextsAndSendNothingElse) {
  market_.serve_all(kPrices);
  struct Case {
    int status;
    std::string body, content_type, error;
  };
  // A refusal gives error_description if there is one and otherwise the whole body, JSON or not.
  // In the echoed form the secret is the word "secret" itself, so the masking also hits the field
  // name and leaves client_***=***. Of the lifetimes, -1 lies below the range and 40000000 above
  // the 31536000 seconds of a year; the latter is read from text and shown without its quotes.
  const Case cases[] = {
      {401, R"({"error":"invalid_client","error_description":"Client authentication failed."})",
       "application/json", "토스증권 인증 실패: Client authentication failed."},
      {401, "Unauthorized", "text/plain", "토스증권 인증 실패: Unauthorized"},
      {400, R"({"error":"invalid_request"})", "application/json",
       R"(토스증권 인증 실패: {"error":"invalid_request"})"},
      // A body that echoes the request must not bring the secret along.
      {400, "bad form: grant_type=client_credentials&client_secret=secret", "text/plain",
       "토스증권 인증 실패: bad form: grant_type=client_credentials&client_***=***"},
      {200, R"({"access_token": "half)", "application/json",
       "토스증권 인증 응답이 JSON이 아닙니다."},
      {200, R"({"token_type":"Bearer"})", "application/json",
       "토스증권 인증 응답에 access_token이 없습니다."},
      {200, R"({"access_token":""})", "application/json",
       "토스증권 인증 응답에 access_token이 없습니다."},
      // A lifetime that would keep the token for ever or renew it at every request.
      {200, R"({"access_token":"t","expires_in":-1})", "application/json",
       "토스증권 인증 응답이 올바르지 않습니다: 'expires_in' 값이 0초에서 1년 사이의 유효 시간이 "
       "아닙니다: -1"},
      {200, R"({"access_token":"t","expires_in":"40000000"})", "application/json",
       "토스증권 인증 응답이 올바르지 않습니다: 'expires_in' 값이 0초에서 1년 사이의 유효 시간이 "
       "아닙니다: 40000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The credentials stay the same throughout, so each case also shows that the failure before it
    // was not remembered.
    market_.set_token_answer(c.status, c.body, c.content_type);
    const auto result = market::fetch_prices({"005930"});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
  }
  // Checked once after all cases: not one of them may have let the price request out.
  EXPECT_TRUE(server_.requests_to("/api/v1/prices").empty());
  // The answers with a bad lifetime did carry a token, "t", and it must not have been kept.
  EXPECT_FALSE(market::detail::_token_cache().snapshot().access_token);
}

TEST_F(Token, RefusalTextsCarryNoEncodedSecretAndStayShort) {
  // Slash, plus, blank and equals sign all change when encoded, so masking only the plain secret
  // would miss the one in the form.
  const std::string secret = "s/e+c r=t";
  market::setup_credentials("id", secret);
  const std::string sent = base::HttpClient::encode_params(
      {{"grant_type", "client_credentials"}, {"client_id", "id"}, {"client_secret", secret}});
  // If the plain secret stood in the form, the check below would show nothing about the encoded
  // one.
  ASSERT_EQ(sent.find(secret), std::string::npos) << "the form carries the secret encoded";

  market_.set_token_answer(400, "echo: " + sent, "text/plain");
  EXPECT_EQ(
      market::fetch_prices({"005930"}).error,
      "토스증권 인증 실패: echo: grant_type=client_credentials&client_id=id&client_secret=***");

  market_.set_token_answer(502, std::string(900000, 'x'), "text/html");
  const std::string error = market::fetch_prices({"005930"}).error;
  // The size is in bytes, and each Korean letter and the closing ellipsis take three of them.
  EXPECT_LT(error.size(), 400u);
  EXPECT_TRUE(error.ends_with("xxx…")) << "a cut text says it was cut";
}

TEST_F(Token, MissingCredentialsFailWithoutAnyRequest) {
  // The last pair is not empty but blank, and counts as missing because the values are trimmed.
  for (const auto& [id, secret] :
       std::vector<std::pair<std::string, std::string>>{{"", "secret"}, {"id", ""}, {"  ", "\t"}}) {
    market::setup_credentials(id, secret);
    EXPECT_FALSE(market::is_configured());
    const auto result = market::fetch_orderbook("005930");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "토스증권 API 키가 설정되지 않았습니다.");
  }
  // Counts requests to every path over all three rounds, so a token request would be noticed too.
  EXPECT_EQ(server_.request_count(), 0u);
}

// The server refuses the tokens of the calls numbered in `refused` (1 = first).
void refuse_calls(test_support::FakeServer& server, std::set<int> refused) {
  // The handler outlives this function and may run on any server thread, hence a shared and atomic
  // counter.
  auto calls = std::make_shared<std::atomic<int>>(0);
  server.get("/api/v1/prices", [calls, refused](const httplib::Request&, httplib::Response& res) {
    // Counts before it compares, so the first request is number 1; a repeated request takes a
    // number of its own.
    if (refused.contains(++*calls)) {
      reply_json(res,
                 {{"error",
                   {{"requestId", "01HX"},
                    {"code", "invalid-token"},
                    {"message", "토큰이 유효하지 않습니다."},
                    {"data", nullptr}}}},
                 401);
      return;
    }
    reply_json(res, kPrices);
  });
}

void write_shared_token(const std::string& token, double expires_at) {
  // Always written for the client "id", so a test that has set up "id2" sees it as somebody
  // else's. The expiry is an absolute time in epoch seconds, not a lifetime.
  base::write_json_file(market::detail::_shared_token_path(),
                        {{"client_id", "id"}, {"access_token", token}, {"expires_at", expires_at}});
}

TEST_F(Token, ARefusedTokenIsRenewedAndTheRequestSentOnceMore) {
  // The four fetches make six requests. The first is request 1 with t1; the second is 2, refused,
  // and 3 with t2; the third is 4 with t2 and 5 with t3, both refused; the last is 6 with t4.
  refuse_calls(server_, {2, 4, 5});
  ASSERT_TRUE(market::fetch_prices({"005930"}).ok);
  // t1 refused: the shared file holds that same token, so t2 is issued and the request repeated.
  EXPECT_TRUE(market::fetch_prices({"005930"}).ok);
  // Refused twice in a row: the second refusal is the request's failure.
  const auto refused = market::fetch_prices({"005930"});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "HTTP 401 invalid-token: 토큰이 유효하지 않습니다.");
  EXPECT_TRUE(market::fetch_prices({"005930"}).ok);
  // The last entry shows that t3 was dropped as well, though its request was not repeated a second
  // time.
  EXPECT_EQ(bearer_tokens(server_),
            (std::vector<std::string>{"Bearer t1", "Bearer t1", "Bearer t2", "Bearer t2",
                                      "Bearer t3", "Bearer t4"}));
}

TEST_F(Token, TheTokenOfAnotherProgramIsTakenFromTheSharedFileBeforeIssuing) {
  market_.serve_all(kPrices);
  test_support::ScopedManualClock clock(market::detail::token_clock(), market_test::kClockStart);
  const double now = market::detail::token_clock().now_epoch_seconds();
  // Has to come before the file is written, because setting the credentials deletes the shared
  // file.
  market::setup_credentials("id", "secret");
  write_shared_token("other", now + 3600);

  ASSERT_TRUE(market::fetch_prices({"005930"}).ok);
  // The price request went out without any token being issued, so the token can only have come
  // from the file.
  EXPECT_EQ(market_.tokens_issued(), 0);
  // Renewed like one of its own: 60 seconds before the expiry in the file.
  clock.advance(std::chrono::seconds(3540));
  ASSERT_TRUE(market::fetch_prices({"005930"}).ok);
  EXPECT_EQ(bearer_tokens(server_), (std::vector<std::string>{"Bearer other", "Bearer t1"}));

  // The new token is written for the others, owner-only, without the secret.
  const auto file = base::read_json_file(market::detail::_shared_token_path());
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["access_token"], "t1");
  EXPECT_EQ((*file)["client_id"], "id");
  // Searches the names as well as the values, so even a client_secret field would be found.
  EXPECT_EQ(base::dump_json(*file, -1).find("secret"), std::string::npos);
#ifndef _WIN32  // no mode bits there: the per-user folder's own access rules keep it
  const auto perms = std::filesystem::status(market::detail::_shared_token_path()).permissions();
  // Not one permission bit may be left for the group or for others.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
#endif

  // Another client's token, or new credentials, do not take it up.
  market::setup_credentials("id", "secret");
  EXPECT_FALSE(std::filesystem::exists(market::detail::_shared_token_path()));
  // The file written next belongs to "id" and is valid for another hour, so only the differing
  // client can be the reason for passing it over.
  market::setup_credentials("id2", "secret");
  write_shared_token("for-id", now + 7200);
  ASSERT_TRUE(market::fetch_prices({"005930"}).ok);
  EXPECT_EQ(bearer_tokens(server_).back(), "Bearer t2");
}

TEST_F(Token, AfterARefusalTheSharedFileIsReadAgainBeforeANewTokenIsIssued) {
  refuse_calls(server_, {2});
  ASSERT_TRUE(market::fetch_prices({"005930"}).ok);  // t1, issued and shared
  // Another program issued t-other since, which revoked t1.
  write_shared_token("t-other", market::detail::token_clock().now_epoch_seconds() + 3600);
  ASSERT_TRUE(market::fetch_prices({"005930"}).ok);
  // The file held a token other than the refused one, so the repeated request took that and the
  // count stays at one.
  EXPECT_EQ(market_.tokens_issued(), 1);
  EXPECT_EQ(bearer_tokens(server_),
            (std::vector<std::string>{"Bearer t1", "Bearer t1", "Bearer t-other"}));
}

TEST(TokenCache, InvalidateForgetsOnlyTheTokenThatWasRefused) {
  market::detail::TokenCache cache;
  int issued = 0;
  // Time stands still, so no token here expires and only invalidate can lead to a new one.
  const auto now = [] { return 1000.0; };
  const auto issue = [&] {
    return market::detail::IssuedToken{"k" + std::to_string(++issued), 3600};
  };
  EXPECT_EQ(cache.obtain(now, issue), "k1");
  // The token is compared before it is forgotten; otherwise a late refusal of an old one would
  // throw away its good successor.
  cache.invalidate("k0");  // an older token, refused late
  EXPECT_EQ(cache.obtain(now, issue), "k1");
  // 1000 + 3600: the stated expiry is stored, and the 60 seconds of margin are not taken off here.
  EXPECT_EQ(cache.snapshot().expires_at, 4600.0);
  cache.invalidate("k1");
  EXPECT_EQ(cache.obtain(now, issue), "k2");
}

class TokenConcurrency : public MarketTest {};

TEST_F(TokenConcurrency, ThreadsThatFindNoTokenShareOneTokenRequest) {
  market_.serve_all(kPrices);
  // Keeps the first token request open long enough for the other threads to arrive while it is in
  // flight.
  market_.set_token_delay(std::chrono::milliseconds(200));
  constexpr int kThreads = 6;
  std::vector<std::future<market::ApiResult>> results;
  for (int i = 0; i < kThreads; ++i)
    results.push_back(
        std::async(std::launch::async, [] { return market::fetch_prices({"005930"}); }));
  for (auto& r : results) EXPECT_TRUE(r.get().ok);

  EXPECT_EQ(server_.requests_to("/oauth2/token").size(), 1u);
  const auto tokens = bearer_tokens(server_);
  EXPECT_EQ(tokens.size(), static_cast<std::size_t>(kThreads));
  // The set folds the six equal headers into one, so a second token anywhere would show.
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()),
            std::set<std::string>{"Bearer t1"});
}

TEST_F(TokenConcurrency, ThreadsWaitingOnAFailedTokenRequestGetItsText) {
  market_.serve_all(kPrices);
  // The delay lets the threads gather behind one request, so that the failure has to reach those
  // that did not send it.
  market_.set_token_delay(std::chrono::milliseconds(100));
  market_.set_token_answer(401, R"({"error":"invalid_client","error_description":"nope"})",
                           "application/json");
  std::vector<std::future<market::ApiResult>> results;
  for (int i = 0; i < 4; ++i)
    results.push_back(
        std::async(std::launch::async, [] { return market::fetch_prices({"005930"}); }));
  for (auto& r : results) {
    const auto result = r.get();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "토스증권 인증 실패: nope");
  }
  EXPECT_TRUE(server_.requests_to("/api/v1/prices").empty());
}

TEST_F(TokenConcurrency, NewCredentialsDuringATokenRequestAreNotOverwrittenByIt) {
  market_.serve_all(kPrices);
  market_.set_token_delay(std::chrono::milliseconds(300));
  auto early = std::async(std::launch::async, [] { return market::fetch_prices({"005930"}); });
  // The credentials may change only once the token request is with the server; changed earlier,
  // they would simply be used for it. The 300 ms delay then leaves time for the change before the
  // answer.
  while (server_.requests_to("/oauth2/token").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  market::setup_credentials("id2", "secret2");
  // The early call finishes with the token it asked for.
  EXPECT_TRUE(early.get().ok);
  // The token issued for the old credentials was not kept.
  market_.set_token_delay(std::chrono::milliseconds(0));
  EXPECT_TRUE(market::fetch_prices({"005930"}).ok);
  const auto forms = market_.token_forms();
  // A second form proves that the late token did not settle in the cache under the new
  // credentials.
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[1][1], (std::pair<std::string, std::string>{"client_id", "id2"}));
}

}  // namespace

TEST(TokenCacheConcurrency, AStopEndsTheWaitForAnotherThreadsTokenRequest) {
  market::detail::TokenCache cache;
  // One promise reports that the first thread is inside its request, the other keeps it there
  // until the test lets go.
  std::promise<void> release;
  std::promise<void> in_flight;
  const auto now = [] { return 1000.0; };
  auto first = std::async(std::launch::async, [&] {
    return cache.obtain(now, [&] {
      in_flight.set_value();
      release.get_future().wait();  // a request that takes its whole timeout
      return market::detail::IssuedToken{"k1", 3600};
    });
  });
  // Without this wait the second thread might come first and issue a token itself.
  in_flight.get_future().wait();

  std::atomic<bool> stop{false};
  auto waiter = std::async(std::launch::async, [&] {
    // Ties the flag to this thread alone; the thread with the request in flight does not see the
    // stop.
    base::StopScope scope(stop);
    // The name "never" would turn up in a result if the waiter sent a request of its own.
    return cache.obtain(now, [] { return market::detail::IssuedToken{"never", 3600}; });
  });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "it waits for the request in flight";
  stop = true;
  // The request is still held at this point, so the wait can only have ended through the stop.
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_THROW(waiter.get(), base::StopRequested);

  release.set_value();
  // The stop in one thread did not disturb the other: its token arrives and is cached for the call
  // below.
  EXPECT_EQ(first.get(), "k1");
  EXPECT_EQ(cache.obtain(now, [] { return market::detail::IssuedToken{"never", 3600}; }), "k1");
}
