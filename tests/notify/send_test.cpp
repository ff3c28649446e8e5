#include <gtest/gtest.h>

#include "base/http_client.hpp"
#include "base/text.hpp"
#include "kakao_fixture.hpp"
#include "notify/send.hpp"

namespace notify_test {
namespace {

using base::Json;

using KakaoSend = KakaoTest;

TEST_F(KakaoSend, SendsTheTextTemplateWithTheFirst200CodePoints) {
  write_config(linked_config(3600));
  std::string text;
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
  const Case cases[] = {
      {400, R"({"code":-10,"msg":"API limit has been exceeded."})"},
      {401, R"({"msg":"this access token does not exist","code":-401})"},
      {403, R"({"msg":"insufficient scopes.","code":-402,"api_type":"TALK_MESSAGE_SEND"})"},
      {201, ""},
  };
  for (const auto& c : cases) {
    answer_send(c.body, c.status);
    EXPECT_EQ(notify::send_to_me("x"),
              std::make_pair(false, "전송 실패: " + std::to_string(c.status) + " " + c.body));
  }
}

TEST_F(KakaoSend, EchoedAccessTokenIsLeftOutOfTheFailureText) {
  write_config(linked_config(3600));
  answer_send(R"({"msg":"invalid token AT-OLD","code":-401})", 401);
  EXPECT_EQ(notify::send_to_me("x").second,
            R"(전송 실패: 401 {"msg":"invalid token ***","code":-401})");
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
  base::Endpoints e = base::endpoints();
  e.kakao_api_base = "http://127.0.0.1:1";
  base::set_endpoints(e);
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
