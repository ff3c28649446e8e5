// What a login starts: the health check on a thread of its own, the update
// check hook once on the window thread, neither before the login.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <future>
#include <thread>

#include "window_fixture.hpp"

namespace gui_test {
namespace {

class AppConcurrency : public WindowTest {};

TEST_F(AppConcurrency, LoginStartsTheHealthCheckInTheBackgroundAndTheUpdateHookOnce) {
  std::promise<std::thread::id> health_thread;
  auto health_ran = health_thread.get_future();
  int updates = 0;
  bool update_on_window_thread = false;
  gui::AppOptions o = options();
  o.health_check = [&health_thread] { health_thread.set_value(std::this_thread::get_id()); };
  o.update_check = [&](gui::App& app) {
    ++updates;
    update_on_window_thread = QThread::currentThread() == app.thread() && app.signal_tab();
  };
  window_ = std::make_unique<gui::App>(std::move(o));
  window_->show();
  QTest::qWait(20);
  EXPECT_EQ(updates, 0);
  EXPECT_EQ(health_ran.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  window_->on_login_success();
  EXPECT_EQ(updates, 1);
  EXPECT_TRUE(update_on_window_thread);
  ASSERT_EQ(health_ran.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(health_ran.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace gui_test
