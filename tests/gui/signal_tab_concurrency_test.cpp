// Monitoring started from the signal tab: a real worker runs (against a
// loopback server that answers nothing useful), so these watch the widgets of
// a running monitor: the blink, a fast stop and start, and what a stop clears.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "base/colors.hpp"
#include "gui/look.hpp"
#include "gui/signal_tab.hpp"
#include "market/credentials.hpp"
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
  SignalTabConcurrency() { market::setup_credentials("test-id", "test-secret"); }
  ~SignalTabConcurrency() override {
    window_.reset();  // the monitor ends before the addresses go back
  }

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

}  // namespace
}  // namespace gui_test
