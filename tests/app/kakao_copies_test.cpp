// How the alerts' KakaoTalk copies are rationed and reported, with a recording
// sender in place of Kakao (the notifier's own tests cover the real requests).
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "app/kakao_copies.hpp"
#include "notify/config.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 2026-03-25 10:40:00 KST.
const base::Instant kStart{std::chrono::seconds(1'774'402'800)};

class KakaoCopies : public ::testing::Test {
 protected:
  KakaoCopies() {
    notify::setup_rest_api_key("KEY-1");
    notify::config_file().update([](base::Json& c) { c["refresh_token"] = "RT-1"; });
  }

  // Copies sent so far; `answer_` decides each result.
  app::KakaoCopies copies{[this](std::string_view text) {
    sent_.emplace_back(text);
    return answer_;
  }};
  notify::SendResult answer_{true, "전송 성공"};
  std::vector<std::string> sent_;
  test_support::TempDir dir_;
  test_support::ScopedLocations where_{dir_.path()};
};

TEST_F(KakaoCopies, RepeatedExitCopiesWaitForTheIntervalAndAChangeGoesAtOnce) {
  const base::Json forty(40), all(100);
  const auto exit = [&](std::string_view id, std::string_view reason, const base::Json& qty,
                        std::chrono::seconds after) {
    copies.send_exit(id, reason, qty, std::string(reason) + "@" + std::to_string(after.count()),
                     kStart + after, 300s);
  };
  exit("p1", "손절", all, 0s);
  exit("p1", "손절", all, 20s);     // the same alert again: the pop-up only
  exit("p2", "손절", all, 20s);     // another position has its own last copy
  exit("p1", "익절", forty, 40s);   // another reason and quantity: at once
  exit("p1", "익절", forty, 339s);  // 299 s after the last copy
  exit("p1", "익절", forty, 340s);  // 300 s after it
  exit("p1", "익절", all, 341s);    // the quantity alone changed
  EXPECT_THAT(sent_, ElementsAre("손절@0", "손절@20", "익절@40", "익절@340", "익절@341"));

  // A copy that did not go out is not the last one sent: the next cycle tries again.
  answer_ = {false, "전송 실패: 500 "};
  exit("p3", "손절", all, 400s);
  answer_ = {true, "전송 성공"};
  exit("p3", "손절", all, 420s);
  EXPECT_EQ(sent_.size(), 7u);
}

TEST_F(KakaoCopies, RefusalsGiveOneLinePerCycleNamingTheFirstAndTheRelink) {
  answer_ = {false, "카카오 토큰 갱신 실패: HTTP 400 (KOE322)"};
  answer_.relink_needed = true;
  copies.send_entry("a", kStart);
  answer_ = {false, "전송 실패: 500 "};
  copies.send_entry("b", kStart);
  EXPECT_THAT(copies.take_cycle_lines(),
              ElementsAre("카카오톡 전송 실패 2건(알림 창은 표시됨): 카카오 토큰 갱신 실패: HTTP "
                          "400 (KOE322) - 카카오톡 연동이 만료되었습니다. 설정 탭에서 카카오톡 "
                          "연동을 다시 해주세요."));
  EXPECT_THAT(copies.take_cycle_lines(), IsEmpty()) << "each cycle starts afresh";

  copies.send_entry("c", kStart);
  EXPECT_THAT(copies.take_cycle_lines(),
              ElementsAre("카카오톡 전송 실패 1건(알림 창은 표시됨): 전송 실패: 500 "));
}

TEST_F(KakaoCopies, TheDailyQuotaIsReportedOnceAndSendingResumesTheNextKstDay) {
  answer_ = {false, "전송 실패: 400 {\"code\":-532}"};
  answer_.daily_quota_reached = true;
  copies.send_entry("a", kStart);
  copies.send_entry("b", kStart + 1s);
  EXPECT_THAT(copies.take_cycle_lines(), ElementsAre(notify::kDailyQuotaText));
  copies.send_entry("c", kStart + 1h);
  EXPECT_THAT(copies.take_cycle_lines(), IsEmpty());
  EXPECT_THAT(sent_, ElementsAre("a")) << "nothing more is tried that day";

  answer_ = {true, "전송 성공"};
  copies.send_entry("d", kStart + 13h + 20min);  // 00:00 KST the next day
  EXPECT_THAT(sent_, ElementsAre("a", "d"));
  EXPECT_THAT(copies.take_cycle_lines(), IsEmpty());
}

TEST_F(KakaoCopies, NothingIsSentWithoutALink) {
  notify::config_file().update([](base::Json& c) { c.erase("refresh_token"); });
  copies.send_entry("a", kStart);
  EXPECT_THAT(sent_, IsEmpty());
  EXPECT_THAT(copies.take_cycle_lines(), IsEmpty());
}

TEST(KakaoResendInterval, AtLeastAMinuteAndTheDefaultForWhatIsNotANumber) {
  struct Case {
    base::Json value;
    std::chrono::seconds interval;
  };
  const Case cases[] = {{5, 300s}, {2.5, 150s},  {1, 60s},      {0.5, 60s},     {0, 60s},
                        {-3, 60s}, {"10", 600s}, {"abc", 300s}, {nullptr, 300s}};
  for (const auto& c : cases) {
    base::AppSettings settings;
    settings.set(app::kKakaoResendSetting, c.value);
    EXPECT_EQ(app::kakao_resend_interval(settings), c.interval) << c.value.dump();
  }
  EXPECT_EQ(app::kakao_resend_interval(base::AppSettings()), 300s) << "the default";
}

}  // namespace
