// Renewal of the access token, seen through send_to_me as the callers see it.
#include <gtest/gtest.h>

#include "kakao_fixture.hpp"
#include "notify/send.hpp"
#include "notify/token.hpp"

namespace notify_test {
namespace {

using base::Json;

using KakaoRenewal = KakaoTest;

// The limit is exclusive: 59.5 seconds left renews, exactly 60 does not. A missing or unreadable
// expiry and a missing access token are treated like an expired one, so they cost one extra
// request and not a failed send.
TEST_F(KakaoRenewal, RenewsFromAMinuteBeforeExpiryOn) {
  struct Case {
    const char* name;
    Json config;
    bool renews;
  };
  Json no_expiry = linked_config(0);
  no_expiry.erase("access_token_expires_at");
  Json unreadable_expiry = linked_config(3600);
  unreadable_expiry["access_token_expires_at"] = "soon";
  Json no_access_token = linked_config(3600);
  no_access_token.erase("access_token");
  const Case cases[] = {
      {"expires in 30 s", linked_config(30), true},
      {"expires in 59.5 s", linked_config(59.5), true},
      {"expires in exactly 60 s", linked_config(60), false},
      {"expires in 90 s", linked_config(90), false},
      {"already expired", linked_config(-5), true},
      {"no expiry stored", no_expiry, true},
      {"unreadable expiry", unreadable_expiry, true},
      {"no access token stored", no_access_token, true},
  };
  // The answer is set once and has to outlast clear_requests, which is there to drop the previous
  // case's recorded requests.
  answer_token({{"access_token", "AT-NEW"}, {"expires_in", 21599}});
  for (const auto& c : cases) {
    kakao_.clear_requests();
    // A renewal stores AT-NEW and a new expiry in the file, so each case writes its own settings
    // afresh.
    write_config(c.config);
    EXPECT_EQ(notify::send_to_me("알림"), std::make_pair(true, std::string("전송 성공"))) << c.name;
    EXPECT_EQ(token_requests().size(), c.renews ? 1u : 0u) << c.name;
    ASSERT_EQ(send_requests().size(), 1u) << c.name;
    EXPECT_EQ(send_requests()[0].header("Authorization"),
              c.renews ? "Bearer AT-NEW" : "Bearer AT-OLD")
        << c.name;
  }
}

TEST_F(KakaoRenewal, SendsTheRefreshGrantWithTheSecretOnlyWhenStored) {
  for (const char* secret : {"", "SECRET-1"}) {
    kakao_.clear_requests();
    // With 0 seconds left the token is due, so the send has to renew and there is a token request
    // to look at.
    Json config = linked_config(0);
    if (*secret) config["client_secret"] = secret;
    write_config(config);
    answer_token({{"access_token", "AT-NEW"}});
    notify::send_to_me("x");
    ASSERT_EQ(token_requests().size(), 1u);
    // The fields are compared in order, with client_secret last. Without a stored secret the field
    // is absent rather than empty.
    base::Params expected{
        {"grant_type", "refresh_token"}, {"client_id", "KEY-1"}, {"refresh_token", "RT-OLD"}};
    if (*secret) expected.emplace_back("client_secret", secret);
    EXPECT_EQ(token_requests()[0].form, expected);
  }
}

// The answers in the exact shapes Kakao sends.
TEST_F(KakaoRenewal, StoresWhatTheAnswerHoldsAndKeepsTheRest) {
  struct Case {
    const char* name;
    Json answer;
    Json expected_changes;
  };
  // An expiry is the clock plus the lifetime, kNow + 43199 for the first answer. Lifetimes left
  // out fall back to 21599 seconds for the access token and 5183999 for the refresh token, and one
  // sent as the text "100" counts as 100. Without a new refresh token the stored one stays.
  const Case cases[] = {
      {"no new refresh token",
       {{"access_token", "AT-2"}, {"token_type", "bearer"}, {"expires_in", 43199}},
       {{"access_token", "AT-2"}, {"access_token_expires_at", kNow + 43199}}},
      {"new refresh token",
       {{"access_token", "AT-3"},
        {"token_type", "bearer"},
        {"refresh_token", "RT-2"},
        {"refresh_token_expires_in", 5184000},
        {"expires_in", 43199}},
       {{"access_token", "AT-3"},
        {"access_token_expires_at", kNow + 43199},
        {"refresh_token", "RT-2"},
        {"refresh_token_expires_at", kNow + 5184000}}},
      {"lifetimes left out",
       {{"access_token", "AT-4"}, {"refresh_token", "RT-3"}},
       {{"access_token", "AT-4"},
        {"access_token_expires_at", kNow + 21599},
        {"refresh_token", "RT-3"},
        {"refresh_token_expires_at", kNow + 5183999}}},
      {"lifetimes as text",
       {{"access_token", "AT-5"}, {"expires_in", "100"}},
       {{"access_token", "AT-5"}, {"access_token_expires_at", kNow + 100}}},
  };
  for (const auto& c : cases) {
    Json stored = linked_config(0);
    stored["other_program"] = "kept";
    write_config(stored);
    answer_token(c.answer);
    EXPECT_TRUE(notify::send_to_me("x").first) << c.name;
    // update replaces or adds just the named members, so the comparison also shows that the rest,
    // other_program included, came through the renewal unchanged.
    Json expected = stored;
    expected.update(c.expected_changes);
    EXPECT_EQ(read_config(), expected) << c.name;
    // JSON numbers compare by value, so an integer would pass the check above; the stored type
    // needs its own.
    EXPECT_TRUE(read_config()["access_token_expires_at"].is_number_float())
        << "expiries are decimals: " << c.name;
  }
}

TEST_F(KakaoRenewal, FailuresLeaveTheFileAsItWasAndNameNoToken) {
  struct Case {
    const char* name;
    Json config;
    Json answer;
    int status;
    std::string expected_text;
  };
  Json with_secret = linked_config(0);
  with_secret["client_secret"] = "SECRET-1";
  Json no_key = linked_config(0);
  no_key.erase("rest_api_key");
  Json not_linked = linked_config(0);
  not_linked.erase("refresh_token");
  // An answer is checked as a whole before anything is stored: with the absurd refresh token
  // lifetime the access token part is fine, yet neither token is kept. The text for a refusal is
  // built from the status and error_code, not from error_description, which here echoes secrets.
  // The last two cases have a usable answer, so their failure comes from the settings.
  const Case cases[] = {
      {"refused, echoing what it was sent",
       with_secret,
       {{"error", "invalid_grant"},
        {"error_description", "expired_or_invalid_refresh_token RT-OLD SECRET-1"},
        {"error_code", "KOE322"}},
       400,
       "카카오 토큰 갱신 실패: HTTP 400 (KOE322)"},
      {"refused without a body", with_secret, Json("RT-OLD"), 401,
       "카카오 토큰 갱신 실패: HTTP 401"},
      {"no access token in the answer",
       with_secret,
       {{"acces_token", "AT-LEAK"}},
       200,
       "카카오 토큰 응답에 access_token이 없습니다."},
      {"negative lifetime",
       with_secret,
       {{"access_token", "AT-LEAK"}, {"expires_in", -5}},
       200,
       "카카오 토큰 응답이 올바르지 않습니다: 'expires_in' 값이 0초에서 1년 사이의 유효 시간이 "
       "아닙니다: -5"},
      {"absurd refresh token lifetime",
       with_secret,
       {{"access_token", "AT-LEAK"},
        {"refresh_token", "RT-LEAK"},
        {"refresh_token_expires_in", 1e15}},
       200,
       "카카오 토큰 응답이 올바르지 않습니다: 'refresh_token_expires_in' 값이 0초에서 1년 사이의 "
       "유효 시간이 아닙니다: 1000000000000000"},
      {"answer not an object", with_secret, Json::array({"AT-LEAK"}), 200,
       "카카오 토큰 응답이 올바른 JSON 객체가 아닙니다."},
      {"no key stored",
       no_key,
       {{"access_token", "AT-NEW"}},
       200,
       "카카오 REST API 키(rest_api_key)가 설정되지 않았습니다."},
      {"not linked",
       not_linked,
       {{"access_token", "AT-NEW"}},
       200,
       "카카오 연동이 안 되어 있습니다. first_time_setup()을 먼저 실행하세요."},
  };
  for (const auto& c : cases) {
    kakao_.clear_requests();
    write_config(c.config);
    // Raw bytes rather than parsed JSON, so that a rewrite changing just the layout or the member
    // order would show too.
    const std::string before = read_config_bytes();
    answer_token(c.answer, c.status);
    const auto [ok, text] = notify::send_to_me("x");
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(text, c.expected_text) << c.name;
    for (const char* secret : {"RT-OLD", "AT-OLD", "AT-LEAK", "RT-LEAK", "SECRET-1"})
      EXPECT_EQ(text.find(secret), std::string::npos) << c.name << ": " << secret;
    EXPECT_EQ(read_config_bytes(), before) << c.name;
    EXPECT_TRUE(send_requests().empty()) << c.name;
  }
}

TEST_F(KakaoRenewal, BodyThatIsNotJsonIsRefusedWithoutQuotingIt) {
  write_config(linked_config(0));
  // The closing brace is missing. A parser's own error message may quote its input, and the token
  // with it, so the text has to be the fixed one.
  answer_token_text(R"({"access_token":"AT-LEAK")");
  const auto [ok, text] = notify::send_to_me("x");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "카카오 토큰 응답이 올바른 JSON 객체가 아닙니다.");
  EXPECT_EQ(text.find("AT-LEAK"), std::string::npos);
  EXPECT_EQ(read_config(), linked_config(0));
}

TEST_F(KakaoRenewal, UnreachableAuthorizationServerIsAFailedSendNotAThrow) {
  write_config(linked_config(0));
  // A failed connection during the renewal comes back as a false pair, whereas one during the send
  // itself is thrown. The wording is left open, but it must not carry the refresh token that was
  // to be sent.
  endpoints_.change([](base::Endpoints& e) { e.kakao_auth_base = "http://127.0.0.1:1"; });
  const auto [ok, text] = notify::send_to_me("x");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find("RT-OLD"), std::string::npos);
}

}  // namespace
}  // namespace notify_test
