// moru-monitor as its own process: the folders it finds beside itself, the
// outside addresses from its environment, and SIGTERM.
#ifndef _WIN32
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "base/stop_event.hpp"

#include "base/json_file.hpp"
#include "base/settings.hpp"
#include "monitor_fixture.hpp"

extern char** environ;

namespace monitor_test {
namespace {

using ::testing::HasSubstr;

class MonitorProgram : public Monitor {
 protected:
  // Starts a copy of the program in the test's program folder, stdout to a pipe.
  void launch(std::vector<std::string> args) {
    const auto program = locations_.value().program_dir / "moru-monitor";
    std::filesystem::copy_file(MORU_MONITOR_PROGRAM, program);
    std::vector<std::string> env = {
        "LOCALAPPDATA=" + base::path_utf8(temp_.path() / "local"),
        "MORU_API_BASE=" + api_.base_url(), "MORU_LISTING_BASE=" + listing_.base_url(),
        "MORU_KAKAO_API_BASE=" + kakao_.base_url(), "MORU_KAKAO_AUTH_BASE=" + kakao_.base_url()};
    args.insert(args.begin(), program.string());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_fd_ = fds[0];
  }

  // Reads the program's output until `done` holds or the pipe closes (20 s at most).
  void read_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) return;
      output_.append(buf, static_cast<std::size_t>(n));
    }
  }
  bool has_output(const std::string& text) const { return output_.find(text) != std::string::npos; }

  int wait_for_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }

  ~MonitorProgram() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
  }

  pid_t pid_ = 0;
  int out_fd_ = -1;
  std::string output_;
};

TEST_F(MonitorProgram, SigtermEndsTheRunAfterTheCycleWithStatusZero) {
#if defined(__SANITIZE_THREAD__)
  // The order that the other process gives (its requests come after the routes
  // were set, and end before the test does) is invisible to ThreadSanitizer.
  GTEST_SKIP() << "a second process is outside what ThreadSanitizer can follow";
#endif
  base::write_json_file(base::SETTINGS_PATH(), {{"poll_seconds", 3600}});
  put_stock(qualifying_stock("111110", "알파", 30e9));
  launch({"--json"});

  read_until([&] { return has_output("마지막 확인"); });
  ASSERT_THAT(output_, HasSubstr("마지막 확인"));
  kill(pid_, SIGTERM);
  read_until([] { return false; });  // to the end of the output
  const int status = wait_for_exit();

  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(output_, HasSubstr(R"({"kind":"update","payload":"후보 1개 갱신됨 )"));
  EXPECT_THAT(output_, HasSubstr(R"("name":"알파")"));
}

// A market-data server that takes requests and never answers: the stop cuts
// the request short, the run ends at once; a second signal ends it outright.
TEST_F(MonitorProgram, AStopEndsARequestThatNeverAnswers) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a second process is outside what ThreadSanitizer can follow";
#endif
  for (const int signals : {1, 2}) {
    auto release = std::make_shared<base::StopEvent>();
    auto reached = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    on_request([release, reached, once](const std::string&, const std::string&) {
      std::call_once(*once, [&] { reached->set_value(); });
      release->wait_for(std::chrono::seconds(60));
    });
    put_stock(qualifying_stock("111110", "알파", 30e9));
    output_.clear();
    std::filesystem::remove(locations_.value().program_dir / "moru-monitor");
    launch({});
    ASSERT_EQ(reached->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Two different signals, as two of one kind sent at once may merge into one.
    kill(pid_, SIGINT);
    if (signals == 2) kill(pid_, SIGTERM);
    read_until([] { return false; });
    const int status = wait_for_exit();
    release->set();
    close(out_fd_);
    out_fd_ = -1;

    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), signals == 1 ? 0 : 130);
    EXPECT_THAT(output_, ::testing::Not(HasSubstr("오류")));
  }
}

}  // namespace
}  // namespace monitor_test
#endif
