// Work handed to the window thread from other threads: it runs there while the
// window lives, and is dropped, not run, once the window is gone.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

#include "window_fixture.hpp"

namespace gui_test {
namespace {

class WindowThreadConcurrency : public WindowTest {};

TEST_F(WindowThreadConcurrency, PostedWorkRunsOnTheWindowThreadWhileTheWindowLives) {
  gui::App& app = open_window();
  std::atomic<int> ran{0};
  std::atomic<bool> on_window_thread{true};
  QThread* window_thread = QCoreApplication::instance()->thread();
  std::thread worker([poster = app.window_thread(), &ran, &on_window_thread, window_thread] {
    for (int i = 0; i < 10; ++i)
      poster->post([&ran, &on_window_thread, window_thread] {
        if (QThread::currentThread() != window_thread) on_window_thread = false;
        ++ran;
      });
  });
  worker.join();
  EXPECT_EQ(ran, 0);  // nothing runs on the posting thread
  for (int waited = 0; waited < 2000 && ran < 10; waited += 10) QTest::qWait(10);
  EXPECT_EQ(ran, 10);
  EXPECT_TRUE(on_window_thread);
}

TEST_F(WindowThreadConcurrency, WorkPostedAroundTheWindowsEndIsDropped) {
  auto poster = open_window().window_thread();
  std::atomic<int> ran{0};
  poster->post([&ran] { ++ran; });  // still pending when the window goes
  std::atomic<bool> go{false};
  std::thread late([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) poster->post([&ran] { ++ran; });
  });
  go = true;
  window_.reset();  // while the other thread keeps posting
  late.join();
  poster->post([&ran] { ++ran; });
  QTest::qWait(50);
  QCoreApplication::processEvents();
  // What the window did not run before it went is never run.
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace gui_test
