// One window per program folder: the first start holds the folder, a second
// finds it taken, brings the first window forward through the local channel
// and says so. The asking side blocks, as a second process would, so it runs
// on a thread of its own while this thread serves the first run's channel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <chrono>
#include <future>

#include "app/prompter_script.hpp"
#include "base/locations.hpp"
#include "gui/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

template <class T>
T serve_until(std::future<T>& answer) {
  while (answer.wait_for(10ms) != std::future_status::ready) QCoreApplication::processEvents();
  return answer.get();
}

TEST(SingleInstanceConcurrency, ASecondStartBringsTheFirstWindowForwardAndSaysSo) {
  test_support::TempDir dir;
  const auto folder = dir.path() / base::utf8_path("모루 프로그램");
  std::filesystem::create_directories(folder);
  auto first = gui::SingleInstance::claim(folder);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(gui::SingleInstance::claim(folder), nullptr) << "the folder is taken";
  EXPECT_TRUE(std::filesystem::exists(folder / base::utf8_path(gui::kInstanceLockName)));

  QWidget window;
  window.showMinimized();
  first->set_window(&window);
  int asked = 0;
  QObject::connect(first.get(), &gui::SingleInstance::front_requested, [&] { ++asked; });

  app::ScriptedPrompter prompter;
  auto second = std::async(std::launch::async, [&] {
    gui::tell_already_running(folder, prompter);
    return true;
  });
  ASSERT_TRUE(serve_until(second));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(window.isMinimized());
  ASSERT_EQ(prompter.calls().size(), 1u);
  EXPECT_EQ(prompter.calls()[0].kind, "information");
  EXPECT_EQ(prompter.calls()[0].title, "이미 실행 중");
  EXPECT_EQ(prompter.calls()[0].text, gui::kAlreadyRunningText);

  // Another folder is another program: its own lock, its own channel.
  const auto other = dir.path() / "other";
  std::filesystem::create_directories(other);
  EXPECT_NE(gui::instance_channel_name(other), gui::instance_channel_name(folder));
  EXPECT_NE(gui::SingleInstance::claim(other), nullptr);

  // The first run ended: the folder is free again, for a new first run.
  first.reset();
  auto ask =
      std::async(std::launch::async, [&] { return gui::ask_running_window_to_front(folder, 300); });
  EXPECT_FALSE(serve_until(ask)) << "nobody answers for a folder no run holds";
  EXPECT_NE(gui::SingleInstance::claim(folder), nullptr);
}

}  // namespace
