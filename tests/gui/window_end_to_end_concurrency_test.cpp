// The window program against the simulator on loopback: a password set up by
// typed keys, monitoring started with the button, a real entry alert through
// the queue drain into the Prompter, and a close while a request of the cycle
// is under way, which must end the program at once.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>

#include "base/colors.hpp"
#include "gui/alert_centre.hpp"
#include "gui/login_screen.hpp"
#include "gui/look.hpp"
#include "gui/signal_tab.hpp"
#include "market/credentials.hpp"
#include "market/pacing.hpp"
#include "market/stream_client.hpp"
#include "sim/server/simulator.hpp"
#include "support/scoped_endpoints.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

sim::SimConfig fast_market() {
  sim::SimConfig config;
  config.speed = 20;  // scripted episodes unfold within the test's minute
  config.rate_limits.clear();
  return config;
}

class WindowEndToEndConcurrency : public WindowTest {
 protected:
  WindowEndToEndConcurrency() {
    market::set_pacing_enabled(false);
    market::setup_credentials(simulator_.client_id(), simulator_.client_secret());
  }
  ~WindowEndToEndConcurrency() override {
    window_.reset();
    market::set_pacing_enabled(true);
  }

  gui::AppOptions options_for_demo() {
    gui::AppOptions o = options();
    base::Json settings = base::DEFAULT_APP_SETTINGS();
    settings["poll_seconds"] = 1;
    settings["universe_size"] = 10;
    settings["force_exit_time"] = "23:59:59";  // the simulated market is always open
    settings["stream_enabled"] = false;        // the requests' path; the stream has its own tests
    o.settings = settings;
    return o;
  }

  sim::Simulator simulator_{fast_market()};
  test_support::ScopedEndpoints endpoints_{simulator_.endpoints()};
};

void type_into(QLineEdit* entry, const char* text) {
  entry->setFocus();
  QTest::keyClicks(entry, text);
}

TEST_F(WindowEndToEndConcurrency, EntryAlertReachesTheBoxAndCloseMidRequestEndsAtOnce) {
  window_ = std::make_unique<gui::App>(options_for_demo());
  window_->show();
  gui::LoginScreen* screen = window_->login_screen();
  ASSERT_TRUE(screen && screen->setup_mode());
  type_into(screen->first_entry(), "demo1234");
  type_into(screen->second_entry(), "demo1234");
  QTest::keyClick(screen->second_entry(), Qt::Key_Return);
  gui::SignalTab* tab = window_->signal_tab();
  ASSERT_NE(tab, nullptr);

  QTest::mouseClick(tab->start_button(), Qt::LeftButton);
  ASSERT_TRUE(tab->is_running());
  auto entry_alerts = [&] {
    std::size_t n = 0;
    for (const auto& alert : window_->alert_centre()->log().today())
      if (alert.kind == app::AlertKind::entry) ++n;
    return n;
  };
  const auto deadline = SteadyClock::now() + 90s;
  while (entry_alerts() == 0 && SteadyClock::now() < deadline) QTest::qWait(50);
  ASSERT_GT(entry_alerts(), 0u) << "no entry alert within the run";
  EXPECT_TRUE(prompter_->calls_of("warning").empty());
  EXPECT_TRUE(prompter_->calls_of("error").empty());
  // The table shows the cycle's rows.
  while (tab->table()->row_count() == 0 && SteadyClock::now() < deadline) QTest::qWait(50);
  EXPECT_GT(tab->table()->row_count(), 0);
  // Its box follows the cycle's rows and stays open over the table.
  while (!window_->alert_centre()->box() && SteadyClock::now() < deadline) QTest::qWait(50);
  EXPECT_NE(window_->alert_centre()->box(), nullptr);

  // Every answer now takes 2 s: the worker is inside a request when the window
  // closes. A quiet 300 ms with no new request, past the 1 s pause between
  // cycles, is a request under way.
  sim::FaultSettings slow;
  slow.latency_ms = 2000;
  simulator_.set_faults(slow);
  QTest::qWait(1200);
  bool under_way = false;
  for (int look = 0; look < 20 && !under_way; ++look) {
    const auto before = simulator_.stats().total_requests;
    QTest::qWait(300);
    under_way = simulator_.stats().total_requests == before;
  }
  ASSERT_TRUE(under_way) << "no request under way";

  const auto closing = SteadyClock::now();
  window_->close();
  const auto took = SteadyClock::now() - closing;
  EXPECT_EQ(quits_, 1);
  EXPECT_FALSE(tab->is_running());
  EXPECT_LT(took, 1s);
}

#ifdef MORU_TEST_STREAM
// The stream's word beside the status, from the running monitor's own events
// through the hub: the live word once it streams; the fallback word in amber
// once the edge blocks the stream; nothing after a stop.
TEST_F(WindowEndToEndConcurrency, TheStreamsWordBesideTheStatusFollowsTheStream) {
  gui::AppOptions o = options_for_demo();
  (*o.settings)["stream_enabled"] = true;
  (*o.settings)["universe_size"] = 3;
  window_ = std::make_unique<gui::App>(o);
  window_->show();
  window_->on_login_success();
  gui::SignalTab* tab = window_->signal_tab();
  ASSERT_NE(tab, nullptr);
  QLabel* word = tab->stream_label();
  EXPECT_TRUE(word->isHidden()) << "a word before any run";
  const auto shows = [&](std::string_view text) {
    const auto deadline = SteadyClock::now() + 20s;
    while (word->text() != gui::qt_text(text) && SteadyClock::now() < deadline) QTest::qWait(20);
    return word->text() == gui::qt_text(text) && !word->isHidden();
  };

  QTest::mouseClick(tab->start_button(), Qt::LeftButton);
  ASSERT_TRUE(shows(market::kStreamLiveWord)) << gui::std_text(word->text());
  EXPECT_EQ(word->palette().color(QPalette::WindowText), gui::colour(base::ACCENT));

  auto faults = simulator_.faults();
  faults.stream_edge_blocked = true;
  simulator_.set_faults(faults);
  ASSERT_TRUE(shows(market::kStreamDownWord)) << gui::std_text(word->text());
  EXPECT_EQ(word->palette().color(QPalette::WindowText), gui::colour(gui::kAmber));

  QTest::mouseClick(tab->stop_button(), Qt::LeftButton);
  EXPECT_TRUE(word->isHidden());
}
#endif

}  // namespace
}  // namespace gui_test
