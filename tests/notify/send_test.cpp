/*
 * Checks what sending a message to Kakao puts on the wire and what comes back to the caller. A
 * test writes the link settings, sets the answers of the fixture's fake Kakao with answer_send or
 * answer_token, sends, and then reads the recorded requests. An answer has to be set before the
 * send that should meet it. The daily count lives in a file, so the quota tests write or remove
 * that file to start from a known number.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/http_client.hpp"
#include "base/json_file.hpp"
#include "base/text.hpp"
#include "kakao_fixture.hpp"
#include "notify/send.hpp"
#include "notify/send_count.hpp"

namespace notify_test {
namespace {

using base::Json;

using KakaoSend = KakaoTest;

TEST_F(KakaoSend, SendsTheTextTemplateWithTheFirst200CodePoints) {
  write_config(linked_config(3600));
  std::string text;
  // One pair is 2 code points, 7 bytes and 3 UTF-16 units, so 125 pairs are 250 code points and
  // the 200 that go out are 100 whole pairs. A cut counted in bytes or UTF-16 units would end
  // elsewhere and fail the comparison.
  for (int i = 0; i < 125; ++i) text += "가\xF0\x9F\x93\x88";  // 가📈: 3- and 4-byte characters
  ASSERT_EQ(base::utf8_length(text), 250u);

  EXPECT_EQ(notify::send_to_me(text), std::make_pair(true, std::string("전송 성공")));
  const auto sent = send_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer AT-OLD");
  ASSERT_EQ(sent[0].form.size(), 1u);
  EXPECT_EQ(sent[0].form[0].first, "template_object");
  const std::string& object = sent[0].form[0].second;
  std::string first_200;
  for (int i = 0; i < 100; ++i) first_200 += "가\xF0\x9F\x93\x88";
  const Json expected = {{"object_type", "text"},
                         {"text", first_200},
                         {"link", {{"web_url", kSite}, {"mobile_web_url", kSite}}}};
  EXPECT_EQ(object, base::dump_json(expected, -1)) << "member order kept, non-ASCII as is";
}

TEST_F(KakaoSend, AnyStatusButOkIsAFailureWithStatusAndBody) {
  write_config(linked_config(3600));
  struct Case {
    int status;
    std::string body;
  };
  // A 201 is a failure too, so testing for the whole 2xx range would not do. Its empty body leaves
  // the text ending in a space.
  const Case cases[] = {
      {400, R"({"code":-10,"msg":"API limit has been exceeded."})"},
      {403, R"({"msg":"insufficient scopes.","code":-402,"api_type":"TALK_MESSAGE_SEND"})"},
      {201, ""},
  };
  for (const auto& c : cases) {
    answer_send(c.body, c.status);
    EXPECT_EQ(notify::send_to_me("x"),
              std::make_pair(false, "전송 실패: " + std::to_string(c.status) + " " + c.body));
  }
}

TEST_F(KakaoSend, ARefusedAccessTokenIsReportedAndRenewedBeforeTheNextSend) {
  write_config(linked_config(3600));
  // The refusal triggers no renewal by itself: this send just fails, with the echoed token masked.
  // The stored expiry is still an hour ahead, so the renewal made by the next send has to come
  // from the remembered refusal, not from the clock.
  answer_send(R"({"msg":"invalid token AT-OLD","code":-401})", 401);
  const notify::SendResult refused = notify::send_message("x");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, R"(전송 실패: 401 {"msg":"invalid token ***","code":-401})");
  EXPECT_TRUE(token_requests().empty());

  answer_send(R"({"result_code":0})");
  answer_token({{"access_token", "AT-NEW"}, {"expires_in", 3600}});
  EXPECT_TRUE(notify::send_message("x").ok);
  ASSERT_EQ(token_requests().size(), 1u);
  EXPECT_EQ(send_requests().back().header("Authorization"), "Bearer AT-NEW");
}

TEST_F(KakaoSend, ARefusedRenewalAsksForANewLink) {
  write_config(linked_config(30));
  struct Case {
    int status;
    bool relink;
  };
  // The answer body is the same for the three statuses, so the status alone decides relink_needed:
  // 400 and 401 ask for a new link, while a 503 may pass and does not.
  for (const Case c : {Case{400, true}, Case{401, true}, Case{503, false}}) {
    answer_token({{"error", "invalid_grant"}, {"error_code", "KOE322"}}, c.status);
    const notify::SendResult result = notify::send_message("x");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.relink_needed, c.relink) << c.status;
    EXPECT_EQ(result.message,
              "카카오 토큰 갱신 실패: HTTP " + std::to_string(c.status) + " (KOE322)");
  }
  EXPECT_TRUE(send_requests().empty());
}

// Kakao answers a send beyond its daily quota with 400 and one of three codes;
// another 400 is an ordinary failure.
TEST_F(KakaoSend, AQuotaRefusalStopsSendingUntilTheNextKstDay) {
  // The token must outlive the clock change below: 1,000,000 seconds is over eleven days, against
  // a jump of 25,200 seconds. With 3600 the last send would need a renewal as well.
  write_config(linked_config(1'000'000));
  for (const long code : {-532L, -533L, -536L, -10L}) {
    std::filesystem::remove(notify::SEND_COUNT_PATH());
    set_now(kNow);
    kakao_.clear_requests();
    answer_send(R"({"msg":"limit","code":)" + std::to_string(code) + "}", 400);
    const bool quota = code != -10;

    const notify::SendResult refused = notify::send_message("x");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.daily_quota_reached, quota) << code;
    // Kakao would now accept the message, so a second failure has to come from the stop remembered
    // after the quota refusal.
    answer_send(R"({"result_code":0})");
    const notify::SendResult later = notify::send_message("x");
    EXPECT_EQ(later.ok, !quota) << code;
    EXPECT_EQ(send_requests().size(), quota ? 1u : 2u) << "no request once stopped: " << code;
    if (quota) {
      EXPECT_EQ(later.message, notify::kDailyQuotaText);
    }

    // kNow is 17:53 KST; seven hours on is the next KST day.
    set_now(kNow + 7 * 3600);
    EXPECT_TRUE(notify::send_message("x").ok) << code;
  }
}

// The count lives in a file, so a restarted program (or the other one of the
// window and the console monitor) goes on from it.
TEST_F(KakaoSend, TheDailyCountIsKeptInAFileAndStopsAtTheQuota) {
  write_config(linked_config(1'000'000));
  std::filesystem::create_directories(notify::SEND_COUNT_PATH().parent_path());
  // The date has to be the KST day of kNow, or the 98 would be dropped. The sends bring it to 99
  // and then 100; the hundredth still succeeds but already reports the quota, and the third is
  // refused without a request. The number alone blocks, so stopped stays false.
  base::write_json_file(notify::SEND_COUNT_PATH(),
                        {{"date", "2025-10-09"}, {"sent", 98}, {"stopped", false}});

  const notify::SendResult first = notify::send_message("x");
  EXPECT_TRUE(first.ok);
  EXPECT_FALSE(first.daily_quota_reached);
  const notify::SendResult hundredth = notify::send_message("x");
  EXPECT_TRUE(hundredth.ok);
  EXPECT_TRUE(hundredth.daily_quota_reached);
  EXPECT_FALSE(notify::send_message("x").ok);
  EXPECT_EQ(send_requests().size(), 2u);
  EXPECT_EQ(base::read_json_file(notify::SEND_COUNT_PATH()),
            Json({{"date", "2025-10-09"}, {"sent", 100}, {"stopped", false}}));

  // Another day's count, or a count file that does not read, starts from zero.
  for (const std::string bytes : {R"({"date":"2025-10-08","sent":100,"stopped":true})", "{"}) {
    std::ofstream(notify::SEND_COUNT_PATH(), std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_TRUE(notify::send_message("x").ok) << bytes;
    EXPECT_EQ(notify::detail::_todays_send_count().sent, 1) << bytes;
  }
}

TEST_F(KakaoSend, HugeFailureBodyIsCutToOneReadableLine) {
  write_config(linked_config(3600));
  answer_send(std::string(900000, 'x'), 500);
  const std::string text = notify::send_to_me("x").second;
  EXPECT_TRUE(text.starts_with("전송 실패: 500 xxx"));
  EXPECT_TRUE(text.ends_with("x…"));
  EXPECT_LT(text.size(), 400u);
}

TEST_F(KakaoSend, UnreachableApiServerIsRaisedToTheCaller) {
  write_config(linked_config(3600));
  // Nothing is expected to listen on port 1, so the connection fails. There is no status to
  // report, and the caller gets an exception instead of a false pair.
  endpoints_.change([](base::Endpoints& e) { e.kakao_api_base = "http://127.0.0.1:1"; });
  EXPECT_THROW(notify::send_to_me("x"), base::HttpError);
}

TEST_F(KakaoSend, NotLinkedSendsNothing) {
  write_config({{"rest_api_key", "KEY-1"}});
  EXPECT_EQ(
      notify::send_to_me("x"),
      std::make_pair(false, std::string("카카오 연동이 안 되어 있습니다. first_time_setup()을 "
                                        "먼저 실행하세요.")));
  EXPECT_EQ(kakao_.request_count(), 0u);
}

}  // namespace
}  // namespace notify_test
