// Monitoring started from the signal tab: a real worker runs against a
// loopback server that gives a token and empty answers, so these watch the
// widgets of a running monitor: the blink, a fast stop and start, what a stop
// clears, and the states of a server that refuses the keys or is gone.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>

#include "app/monitor_texts.hpp"
#include "base/colors.hpp"
#include "gui/look.hpp"
#include "gui/signal_tab.hpp"
#include "market/credentials.hpp"
#include "market/token_cache.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_endpoints.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

using gui::qt_text;

QColor dot_colour(const gui::SignalTab& tab) {
  return tab.dot()->palette().color(QPalette::WindowText);
}

// Colour changes of the dot while events run for `ms` milliseconds.
int dot_changes_during(const gui::SignalTab& tab, int ms) {
  int changes = 0;
  QColor last = dot_colour(tab);
  for (int waited = 0; waited < ms; waited += 20) {
    QTest::qWait(20);
    if (dot_colour(tab) != last) {
      ++changes;
      last = dot_colour(tab);
    }
  }
  return changes;
}

class SignalTabConcurrency : public WindowTest {
 protected:
  SignalTabConcurrency() {
    market::setup_credentials("test-id", "test-secret");
    server_.post("/oauth2/token", [this](const httplib::Request&, httplib::Response& res) {
      if (refuse_keys_) return test_support::reply_json(res, {{"error", "invalid_client"}}, 401);
      test_support::reply_json(res, {{"access_token", "t"}, {"expires_in", 86400}});
    });
    server_.get(R"(/api/v1/.*)", [](const httplib::Request&, httplib::Response& res) {
      test_support::reply_json(res, {{"result", base::Json::array()}});
    });
  }
  ~SignalTabConcurrency() override {
    window_.reset();  // the monitor ends before the addresses go back
  }

  std::atomic<bool> refuse_keys_{false};
  test_support::FakeServer server_;
  test_support::ScopedEndpoints endpoints_{
      [this](base::Endpoints& e) { e.api_base = e.listing_base = server_.base_url(); }};
};

TEST_F(SignalTabConcurrency, StartBlinksEvery600MsStopGreysAndEndsTheBlink) {
  gui::SignalTab& tab = *logged_in_window().signal_tab();
  QTest::mouseClick(tab.start_button(), Qt::LeftButton);
  ASSERT_TRUE(tab.is_running());
  EXPECT_TRUE(prompter_->calls().empty());
  EXPECT_FALSE(tab.start_button()->isEnabled());
  EXPECT_TRUE(tab.stop_button()->isEnabled());
  EXPECT_EQ(tab.status_label()->text(), qt_text(gui::kStatusRunning));
  EXPECT_EQ(tab.status_label()->palette().color(QPalette::WindowText), gui::colour(base::ACCENT));
  EXPECT_EQ(dot_colour(tab), gui::colour(base::ACCENT));  // the first step at once

  bool saw_dim = false, saw_bright_again = false;
  for (int waited = 0; waited < 2000 && !saw_bright_again; waited += 20) {
    QTest::qWait(20);
    if (dot_colour(tab) == gui::colour(gui::kBlinkDim)) saw_dim = true;
    if (saw_dim && dot_colour(tab) == gui::colour(base::ACCENT)) saw_bright_again = true;
  }
  EXPECT_TRUE(saw_bright_again);

  // The worker's failing cycles reach the update label; the stop empties it.
  for (int waited = 0; waited < 5000 && tab.update_label()->text().isEmpty(); waited += 50)
    QTest::qWait(50);
  EXPECT_FALSE(tab.update_label()->text().isEmpty());
  QTest::mouseClick(tab.stop_button(), Qt::LeftButton);
  EXPECT_FALSE(tab.is_running());
  EXPECT_EQ(tab.status_label()->text(), qt_text(gui::kStatusStopped));
  EXPECT_TRUE(tab.update_label()->text().isEmpty());
  EXPECT_TRUE(tab.start_button()->isEnabled());
  EXPECT_FALSE(tab.stop_button()->isEnabled());
  EXPECT_EQ(dot_colour(tab), gui::colour(gui::kGrey));
  EXPECT_EQ(dot_changes_during(tab, 1300), 0);
}

TEST_F(SignalTabConcurrency, AFastStopAndStartKeepsOneBlinkChain) {
  gui::SignalTab& tab = *logged_in_window().signal_tab();
  tab.start();
  QTest::qWait(300);  // the first chain's next step is pending
  tab.stop();
  tab.start();
  ASSERT_TRUE(tab.is_running());
  // One chain flips about four times in 2.5 s; two would flip about eight.
  const int changes = dot_changes_during(tab, 2500);
  EXPECT_GE(changes, 3);
  EXPECT_LE(changes, 5);
  tab.stop();
}

TEST_F(SignalTabConcurrency, StartWhileRunningStartsNothingElse) {
  gui::SignalTab& tab = *logged_in_window().signal_tab();
  tab.start();
  tab.start();
  EXPECT_TRUE(tab.is_running());
  EXPECT_TRUE(prompter_->calls().empty());
  const int changes = dot_changes_during(tab, 1300);
  EXPECT_LE(changes, 3);
  tab.stop();
}

TEST_F(SignalTabConcurrency, RefusedKeysTurnTheDotRedWithAWarningLineAndNoBlink) {
  market::detail::_token_cache().clear();
  refuse_keys_ = true;
  gui::SignalTab& tab = *logged_in_window().signal_tab();
  tab.start();
  QTRY_COMPARE_WITH_TIMEOUT(tab.feed_state(), app::FeedState::auth_refused, 10000);
  EXPECT_EQ(tab.status_label()->text(), qt_text(app::kAuthRefusedText));
  EXPECT_EQ(dot_colour(tab), gui::colour(base::DANGER));
  EXPECT_EQ(tab.status_label()->palette().color(QPalette::WindowText), gui::colour(base::DANGER));
  QTRY_VERIFY_WITH_TIMEOUT(tab.warning_label()->text().contains(qt_text(app::kAuthRefusedText)),
                           5000);
  EXPECT_TRUE(tab.warning_label()->text().contains(QStringLiteral("invalid_client")));
  EXPECT_EQ(dot_changes_during(tab, 1300), 0) << "no blinking while nothing is read";
  tab.stop();
}

TEST_F(SignalTabConcurrency, AServerThatIsGoneTurnsTheDotAmberWithTheDataAge) {
  gui::SignalTab& tab = *logged_in_window().signal_tab();
  window_->settings().set("poll_seconds", 0.2);
  tab.start();
  QTRY_VERIFY_WITH_TIMEOUT(!tab.update_label()->text().isEmpty(), 10000);
  EXPECT_EQ(tab.feed_state(), app::FeedState::reading);
  server_.stop();
  QTRY_COMPARE_WITH_TIMEOUT(tab.feed_state(), app::FeedState::unreachable, 20000);
  EXPECT_TRUE(tab.status_label()->text().startsWith(qt_text("시세 서버에 연결할 수 없습니다: ")));
  EXPECT_EQ(dot_colour(tab), gui::colour(gui::kAmber));
  EXPECT_TRUE(tab.age_label()->isVisible());
  EXPECT_TRUE(tab.age_label()->text().endsWith(qt_text("초 전 데이터")))
      << gui::std_text(tab.age_label()->text());
  EXPECT_EQ(dot_changes_during(tab, 700), 0);
  tab.stop();
  EXPECT_FALSE(tab.age_label()->isVisible());
}

}  // namespace
}  // namespace gui_test
