// Kakao as the simulator plays it: the authorization redirect, both token
// grants, and send-to-me with its record of messages.
#include <gtest/gtest.h>

#include "sim_fixture.hpp"

namespace sim_test {
namespace {

using base::Json;

// Drives the Kakao routes over HTTP in the order a client has to use them: authorize returns a
// code inside a redirect, token trades the code for an access and a refresh token, and send
// presents the access token. The helpers return the raw answers, so the tests can judge refusals
// as well as successes. Time comes from a ManualClock, which lets the tests reach expiry, rotation
// and midnight by advancing it instead of waiting. Each test builds its own simulator, so codes,
// tokens, quota and messages do not carry over.
const std::string kRedirect = "http://localhost:8878/oauth";

base::HttpResponse authorize(const sim::Simulator& s, const std::string& key,
                             const std::string& redirect, bool with_state = true) {
  base::Params query = {{"client_id", key},
                        {"redirect_uri", redirect},
                        {"response_type", "code"},
                        {"scope", "talk_message"}};
  // The slash is there to show the encoding: the state has to come back as st-42%2Fok.
  if (with_state) query.emplace_back("state", "st-42/ok");
  // The tests read status 302 and the Location header from this answer, so the redirect must not
  // be followed here.
  return base::HttpClient::get(s.base_url() + "/oauth/authorize", query);
}

// Cuts the code out of a redirect address. In "?code=abc&state=s" the 5 skips "code=" and the
// length stops before the "&". Without a later "&" find returns npos, the length becomes huge and
// substr stops at the end of the text. An address without "code=" gives an empty string.
std::string code_of(const std::string& location) {
  const auto at = location.find("code=");
  if (at == std::string::npos) return {};
  return location.substr(at + 5, location.find('&', at) - at - 5);
}

base::HttpResponse token(const sim::Simulator& s, const base::Params& form) {
  return base::HttpClient::post_form(s.base_url() + "/oauth/token", form);
}

base::HttpResponse send(const sim::Simulator& s, const std::string& access, const Json& tpl) {
  base::RequestOptions options;
  options.headers = {{"Authorization", "Bearer " + access}};
  // The template travels as JSON text inside one form field, not as a JSON body.
  return base::HttpClient::post_form(s.base_url() + "/v2/api/talk/memo/default/send",
                                     {{"template_object", base::dump_json(tpl, -1)}}, options);
}

Json text_template(const std::string& text) {
  return {
      {"object_type", "text"},
      {"text", text},
      {"link",
       {{"web_url", "https://www.example.com"}, {"mobile_web_url", "https://www.example.com"}}}};
}

TEST(SimKakaoAuthorize, RedirectsStraightBackWithACodeAndTheState) {
  ManualClock clock(kst(2026, 3, 19, 10, 0));
  sim::Simulator simulator(frozen_config(clock));
  const auto answer = authorize(simulator, simulator.kakao_rest_api_key(), kRedirect);
  EXPECT_EQ(answer.status, 302);
  const std::string location = answer.header("Location").value_or("");
  EXPECT_TRUE(location.starts_with(kRedirect + "?code=")) << location;
  EXPECT_TRUE(location.ends_with("&state=st-42%2Fok")) << location;
  EXPECT_FALSE(code_of(location).empty());
  // A request without a state must get a redirect without the parameter, not one with an empty
  // value.
  EXPECT_EQ(authorize(simulator, simulator.kakao_rest_api_key(), kRedirect, false)
                .header("Location")
                .value_or("")
                .find("state="),
            std::string::npos);
}

TEST(SimKakaoAuthorize, RefusesWrongKeysAndOutsideAddresses) {
  ManualClock clock(kst(2026, 3, 19, 10, 0));
  sim::SimConfig config = frozen_config(clock);
  // With consent off, the 400 answers below also show that key and address are checked before
  // consent. If consent came first, a bad address would be answered with a redirect to it.
  config.kakao.consent = false;
  sim::Simulator simulator(config);
  EXPECT_EQ(authorize(simulator, "wrong-key", kRedirect).status, 400);
  // The second address only begins with "localhost", so comparing a prefix instead of the whole
  // host name would let it through. The third has no host at all.
  for (const char* outside : {"https://attacker.example/cb", "http://localhost.attacker.example/x",
                              "javascript:alert(1)"})
    EXPECT_EQ(authorize(simulator, simulator.kakao_rest_api_key(), outside).status, 400) << outside;
  // A refused consent still goes back, with the error and the state.
  const auto denied = authorize(simulator, simulator.kakao_rest_api_key(), kRedirect);
  EXPECT_EQ(denied.status, 302);
  const std::string location = denied.header("Location").value_or("");
  EXPECT_NE(location.find("error=access_denied"), std::string::npos) << location;
  EXPECT_NE(location.find("state=st-42%2Fok"), std::string::npos) << location;
}

TEST(SimKakaoTokens, CodeExchangeRenewalAndRotation) {
  ManualClock clock(kst(2026, 3, 19, 10, 0));
  sim::SimConfig config = frozen_config(clock);
  config.kakao.client_secret = "kakao-secret";
  sim::Simulator simulator(config);
  const std::string key = simulator.kakao_rest_api_key();
  const std::string code =
      code_of(authorize(simulator, key, kRedirect).header("Location").value_or(""));
  base::Params exchange = {{"grant_type", "authorization_code"},
                           {"client_id", key},
                           {"redirect_uri", kRedirect},
                           {"code", code},
                           {"client_secret", "kakao-secret"}};

  // The secret is the last pair, so leaving out the last element gives the same request without
  // it. This has to run before the good exchange, which also proves that a refused client does not
  // use up the code.
  base::Params without_secret(exchange.begin(), exchange.end() - 1);
  const auto no_secret = token(simulator, without_secret);
  EXPECT_EQ(no_secret.status, 401);
  EXPECT_EQ(json_of(no_secret).value("error", ""), "invalid_client");

  const auto granted = token(simulator, exchange);
  ASSERT_EQ(granted.status, 200) << granted.body;
  const Json tokens = json_of(granted);
  // Both lifetimes are one second short of a round figure: 6 hours are 21,600 seconds and 60 days
  // are 5,184,000.
  EXPECT_EQ(tokens.value("expires_in", 0), 21'599);
  EXPECT_EQ(tokens.value("refresh_token_expires_in", 0), 5'183'999);
  // A code works once; the identical request is now refused.
  const auto reused = token(simulator, exchange);
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(json_of(reused).value("error_code", ""), "KOE320");

  const base::Params renewal = {{"grant_type", "refresh_token"},
                                {"client_id", key},
                                {"refresh_token", tokens["refresh_token"]},
                                {"client_secret", "kakao-secret"}};
  const Json renewed = json_of(token(simulator, renewal));
  EXPECT_TRUE(renewed.contains("access_token"));
  EXPECT_FALSE(renewed.contains("refresh_token"));  // two months left: no rotation yet

  // 31 of the 60 days pass, which leaves just under 29. The first access token is long expired by
  // now, but a renewal needs only the refresh token.
  clock.advance(std::chrono::hours(24 * 31));  // less than a month left now
  const Json rotated = json_of(token(simulator, renewal));
  ASSERT_TRUE(rotated.contains("refresh_token"));
  // Rotation ends the old refresh token at once, although it had about 29 days to run.
  const auto old_again = token(simulator, renewal);
  EXPECT_EQ(old_again.status, 400);
  EXPECT_EQ(json_of(old_again).value("error_code", ""), "KOE322");
}

TEST(SimKakaoSend, RecordsEveryAcceptedMessage) {
  ManualClock clock(kst(2026, 3, 19, 10, 0));
  sim::Simulator simulator(frozen_config(clock));
  const std::string key = simulator.kakao_rest_api_key();
  const std::string code =
      code_of(authorize(simulator, key, kRedirect).header("Location").value_or(""));
  // This exchange carries no client_secret, since the test puts none into the configuration.
  const std::string access = json_of(token(simulator, {{"grant_type", "authorization_code"},
                                                       {"client_id", key},
                                                       {"redirect_uri", kRedirect},
                                                       {"code", code}}))["access_token"];

  const auto sent =
      send(simulator, access, text_template("[모루새초단타] 한빛에코(307500) 진입 신호"));
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(json_of(sent).value("result_code", -1), 0);

  // 201 syllables are one more than the 200 characters Kakao allows in a text. In UTF-8 they take
  // 603 bytes.
  std::string long_text;
  for (int i = 0; i < 201; ++i) long_text += "가";
  EXPECT_EQ(send(simulator, access, text_template(long_text)).status, 400);
  EXPECT_EQ(send(simulator, access, Json{{"object_type", "text"}}).status, 400);
  EXPECT_EQ(send(simulator, "not-a-token", text_template("x")).status, 401);

  // Four messages were sent, but the three refused ones (too long, incomplete, wrong token) must
  // leave no record.
  const auto messages = simulator.kakao_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "[모루새초단타] 한빛에코(307500) 진입 신호");
  const Json listed = json_of(base::HttpClient::get(simulator.base_url() + "/sim/messages"));
  ASSERT_EQ(listed["messages"].size(), 1u);
  EXPECT_EQ(listed["messages"][0]["template_object"]["link"]["web_url"], "https://www.example.com");

  // This is exactly the lifetime, and the clock has not moved since the grant. The token must
  // therefore be refused at the very second it ends, not one later.
  clock.advance(std::chrono::seconds(21'599));
  EXPECT_EQ(json_of(send(simulator, access, text_template("late")))["code"], -401);
}

TEST(SimKakaoSend, EnforcesTheDailyQuotaPerKstDayWithKakaosErrorBody) {
  // Ten minutes before midnight, so a small step of the clock reaches the next day.
  ManualClock clock(kst(2026, 3, 19, 23, 50));
  sim::SimConfig config = frozen_config(clock);
  config.kakao.daily_quota = 2;
  // A two-day token keeps expiry out of this test, so the refusals below come from the quota.
  config.kakao.access_lifetime = std::chrono::hours(48);
  sim::Simulator simulator(config);
  const std::string key = simulator.kakao_rest_api_key();
  const std::string code =
      code_of(authorize(simulator, key, kRedirect).header("Location").value_or(""));
  const std::string access = json_of(token(simulator, {{"grant_type", "authorization_code"},
                                                       {"client_id", key},
                                                       {"redirect_uri", kRedirect},
                                                       {"code", code}}))["access_token"];

  EXPECT_EQ(send(simulator, access, text_template("1")).status, 200);
  EXPECT_EQ(send(simulator, access, text_template("2")).status, 200);
  const auto over = send(simulator, access, text_template("3"));
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(json_of(over)["code"], -532);
  // The third message counts as refused and not as sent, so sent stays at the quota.
  EXPECT_EQ(simulator.kakao_quota().to_json(),
            Json({{"date", "2026-03-19"}, {"daily_quota", 2}, {"sent", 2}, {"refused", 1}}));

  clock.advance(std::chrono::minutes(10));  // midnight KST
  EXPECT_EQ(send(simulator, access, text_template("4")).status, 200);

  // The control route sets the quota of the running simulator.
  const auto set = base::HttpClient::post_form(simulator.base_url() + "/sim/kakao",
                                               {{"json", R"({"daily_quota": 1})"}});
  // Setting the quota keeps the day's count. Message "4" already used the one allowed, so the next
  // send is refused at once. The refusal of the day before is gone from the new day's figures.
  EXPECT_EQ(json_of(set),
            Json({{"date", "2026-03-20"}, {"daily_quota", 1}, {"sent", 1}, {"refused", 0}}));
  EXPECT_EQ(send(simulator, access, text_template("5")).status, 400);
  // A negative number, a number written as a string and a missing field are each refused.
  for (const char* bad : {R"({"daily_quota": -1})", R"({"daily_quota": "5"})", "{}"})
    EXPECT_EQ(
        base::HttpClient::post_form(simulator.base_url() + "/sim/kakao", {{"json", bad}}).status,
        400)
        << bad;
  // The accepted ones are "1", "2" and "4". The record runs on across midnight, while the quota
  // starts again.
  EXPECT_EQ(simulator.kakao_messages().size(), 3u);
}

}  // namespace
}  // namespace sim_test
