// The KakaoTalk link from the settings tab against the simulator's Kakao: the
// wait for the browser runs on a worker, so the window keeps draining alerts,
// the button stays disabled with a waiting line, the result comes back as a
// box, and closing the window during the wait ends the program at once.
#include <gmock/gmock.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <thread>

#include "app/monitor_events.hpp"
#include "base/endpoints.hpp"
#include "base/http_client.hpp"
#include "gui/alert_centre.hpp"
#include "gui/link_address.hpp"
#include "gui/look.hpp"
#include "gui/settings_tab.hpp"
#include "gui/signal_tab.hpp"
#include "market/credentials.hpp"
#include "notify/authorization.hpp"
#include "notify/config.hpp"
#include "sim/server/simulator.hpp"
#include "support/seen_event.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class SettingsTabConcurrency : public WindowTest {
 protected:
  SettingsTabConcurrency() {
    saved_ = base::endpoints();
    base::set_endpoints(simulator_.endpoints());
  }
  ~SettingsTabConcurrency() override {
    if (browser_.joinable()) browser_.join();
    window_.reset();
    base::set_endpoints(saved_);
  }

  // The tab with the key registered, linking on a free port instead of 8878.
  gui::SettingsTab& tab() {
    notify::setup_rest_api_key(simulator_.kakao_rest_api_key());
    gui::SettingsTab& t = *logged_in_window().settings_tab();
    t.set_kakao_link([](const app::BrowserOpener& open) {
      return notify::detail::_first_time_setup(open, 30s, 0);
    });
    return t;
  }

  // Waits on the window thread until the browser was asked to open.
  bool wait_for_browser() {
    const auto deadline = SteadyClock::now() + 10s;
    while (opened_.empty() && SteadyClock::now() < deadline) QTest::qWait(20);
    return !opened_.empty();
  }

  // The user logging in: the page redirects back to the local listener.
  void finish_in_browser() {
    browser_ = std::thread([url = opened_.front()] {
      const auto page = base::HttpClient::get(url);
      if (auto back = page.header("Location")) base::HttpClient::get(*back);
    });
  }

  bool wait_until_linked(gui::SettingsTab& t) {
    const auto deadline = SteadyClock::now() + 20s;
    while (t.link_waiting() && SteadyClock::now() < deadline) QTest::qWait(20);
    return !t.link_waiting();
  }

  sim::Simulator simulator_;
  base::Endpoints saved_;
  std::thread browser_;
};

TEST_F(SettingsTabConcurrency, LinkWaitsOnAWorkerWhileTheWindowDrainsAlerts) {
  gui::SettingsTab& t = tab();
  EXPECT_EQ(gui::std_text(t.kakao_status_lbl()->text()), gui::kKakaoKeyOnly);
  QTest::mouseClick(t.kakao_auth_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_for_browser());
  EXPECT_TRUE(opened_.front().starts_with(simulator_.base_url() + "/oauth/authorize?"));

  // Waiting: the button is off, the line says so, and an alert still gets its box.
  EXPECT_FALSE(t.kakao_auth_button()->isEnabled());
  EXPECT_EQ(gui::std_text(t.kakao_status_lbl()->text()), gui::kKakaoWaiting);
  post_event(*window_, test_support::alert_event("queued meanwhile"));
  ASSERT_NE(window_->alert_centre()->box(), nullptr);
  EXPECT_EQ(dismiss_alert_boxes(*window_), (std::vector<std::string>{"queued meanwhile"}));
  EXPECT_TRUE(t.link_waiting());
  // The address the browser was given is shown too, selectable and copyable,
  // for a desktop where no browser opened.
  ASSERT_TRUE(t.kakao_address()->isVisibleTo(&t));
  EXPECT_EQ(gui::std_text(t.kakao_address()->address_field()->text()), opened_.front());
  EXPECT_TRUE(t.kakao_address()->address_field()->isReadOnly());
  QTest::mouseClick(t.kakao_address()->copy_button(), Qt::LeftButton);
  EXPECT_EQ(gui::std_text(QGuiApplication::clipboard()->text()), opened_.front());

  finish_in_browser();
  ASSERT_TRUE(wait_until_linked(t));
  const auto boxes = prompter_->calls_of("information");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "카카오 연동");
  EXPECT_EQ(boxes[0].text, "카카오 연동이 완료되었습니다.");
  EXPECT_EQ(gui::std_text(t.kakao_status_lbl()->text()), gui::kKakaoLinked);
  EXPECT_TRUE(t.kakao_auth_button()->isEnabled());
  EXPECT_FALSE(t.kakao_address()->isVisibleTo(&t)) << "the address goes with the wait";
  EXPECT_TRUE(notify::is_authorized());
  EXPECT_TRUE(prompter_->calls_of("error").empty());
}

// New market-data keys are tried with one token request on a worker; only
// keys the server accepts are stored, and a refusal says why.
TEST_F(SettingsTabConcurrency, MarketKeysAreCheckedBeforeTheyAreStored) {
  gui::SettingsTab& t = tab();
  const auto wait_checked = [&] {
    const auto deadline = SteadyClock::now() + 20s;
    while (t.toss_checking() && SteadyClock::now() < deadline) QTest::qWait(20);
    return !t.toss_checking();
  };
  const std::string id = simulator_.config().client_id;
  const std::string secret = simulator_.config().client_secret;

  prompter_->text_answers = {id, "wrong-" + secret};
  QTest::mouseClick(t.toss_button(), Qt::LeftButton);
  EXPECT_EQ(gui::std_text(t.toss_status_label()->text()),
            "현재 상태: 키를 토스증권 서버에 확인하는 중입니다...");
  EXPECT_FALSE(t.toss_button()->isEnabled());
  ASSERT_TRUE(wait_checked());
  const auto asked = prompter_->calls_of("text");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].title, "토스증권 API 키");
  EXPECT_EQ(asked[0].text, "클라이언트 ID (client_id)");
  EXPECT_FALSE(asked[0].masked);
  EXPECT_EQ(asked[1].text, "클라이언트 시크릿 (client_secret)");
  EXPECT_TRUE(asked[1].masked);
  auto errors = prompter_->calls_of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "API 키 확인 실패");
  EXPECT_THAT(errors[0].text, testing::HasSubstr("저장하지 않았습니다"));
  EXPECT_THAT(errors[0].text, testing::HasSubstr("토스증권 인증 실패: "));
  EXPECT_THAT(errors[0].text, testing::HasSubstr("허용 IP"));
  EXPECT_EQ(errors[0].text.find(secret), std::string::npos) << "no secret in the box";
  EXPECT_FALSE(market::is_configured());
  EXPECT_EQ(gui::std_text(t.toss_status_label()->text()), "현재 상태: 미설정");

  prompter_->text_answers = {" " + id + " ", secret};
  QTest::mouseClick(t.toss_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_checked());
  EXPECT_EQ(prompter_->calls_of("error").size(), 1u);
  const auto done = prompter_->calls_of("information");
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back().text, "토스증권 API 키가 저장되었습니다.");
  EXPECT_EQ(market::detail::_load_config().value("client_id", ""), id);
  EXPECT_EQ(gui::std_text(t.toss_status_label()->text()), "현재 상태: 설정됨");
  EXPECT_TRUE(t.toss_button()->isEnabled());

  // An unreachable server stores nothing either, and says so.
  base::Endpoints away = base::endpoints();
  away.api_base = "http://127.0.0.1:1";
  base::set_endpoints(away);
  prompter_->text_answers = {"other-id", "other-secret"};
  QTest::mouseClick(t.toss_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_checked());
  errors = prompter_->calls_of("error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].title, "API 키 확인 실패");
  EXPECT_EQ(market::detail::_load_config().value("client_id", ""), id);
}

TEST_F(SettingsTabConcurrency, AFailedLinkShowsItsMessageAndTheLineIsRefreshed) {
  gui::SettingsTab& t = tab();
  t.set_kakao_link([](const app::BrowserOpener&) -> std::pair<bool, std::string> {
    throw std::runtime_error("port 8878 in use");
  });
  QTest::mouseClick(t.kakao_auth_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_until_linked(t));
  const auto errors = prompter_->calls_of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "카카오 연동");
  EXPECT_EQ(errors[0].text, "카카오 연동 중 오류가 발생했습니다: port 8878 in use");
  EXPECT_EQ(gui::std_text(t.kakao_status_lbl()->text()), gui::kKakaoKeyOnly);
  EXPECT_TRUE(t.kakao_auth_button()->isEnabled());
}

TEST_F(SettingsTabConcurrency, ClosingDuringTheWaitEndsTheProgramAtOnce) {
  gui::SettingsTab& t = tab();
  QTest::mouseClick(t.kakao_auth_button(), Qt::LeftButton);
  ASSERT_TRUE(wait_for_browser());
  const auto closing = SteadyClock::now();
  window_->close();
  EXPECT_LT(SteadyClock::now() - closing, 1s);
  EXPECT_EQ(quits_, 1);
  // The worker is left to itself; here it is let finish so the test ends clean.
  finish_in_browser();
  EXPECT_TRUE(wait_until_linked(t));
}

}  // namespace
}  // namespace gui_test
