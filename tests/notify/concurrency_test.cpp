// The worker's renewals and the window thread's key registrations run at once;
// neither may overwrite the other's keys.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json_file.hpp"
#include "kakao_fixture.hpp"
#include "notify/config.hpp"
#include "notify/send.hpp"

namespace notify_test {
namespace {

using base::Json;

class NotifyConcurrency : public KakaoTest {};

TEST_F(NotifyConcurrency, RenewalsAndKeyRegistrationsKeepEachOthersKeys) {
  Json stored = linked_config(0);
  stored["other_program"] = "kept";
  write_config(stored);
  // Every answer expires at once, so every send renews; the short delay keeps a
  // renewal in flight while keys are being registered.
  std::atomic<int> issued{0};
  handle_token([&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    test_support::reply_json(
        res, {{"access_token", "AT-" + std::to_string(++issued)}, {"expires_in", 0}});
  });

  constexpr int kSenders = 3, kRegistrations = 30;
  std::atomic<bool> registered_all{false};
  std::atomic<int> sends{0}, failed_sends{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3 || !registered_all; ++i) {
        ++sends;
        if (!notify::send_to_me("x").first) ++failed_sends;
      }
    });
  threads.emplace_back([&] {
    for (int i = 1; i <= kRegistrations; ++i) {
      notify::setup_rest_api_key("KEY-" + std::to_string(i), "SECRET-" + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    registered_all = true;
  });
  for (auto& t : threads) t.join();

  EXPECT_EQ(failed_sends.load(), 0);
  const Json after = read_config();
  EXPECT_EQ(after["rest_api_key"], "KEY-" + std::to_string(kRegistrations));
  EXPECT_EQ(after["client_secret"], "SECRET-" + std::to_string(kRegistrations));
  EXPECT_EQ(after["access_token"], "AT-" + std::to_string(issued.load()))
      << "the last renewal is the one stored";
  EXPECT_EQ(after["refresh_token"], "RT-OLD");
  EXPECT_EQ(after["other_program"], "kept");
  EXPECT_EQ(issued.load(), sends.load()) << "each stale token is renewed once per send";
}

// The first read of the file takes over the program-folder copy by writing the
// shared one; a registration at the same moment must not be overwritten by it.
TEST_F(NotifyConcurrency, TakeOverOfTheProgramCopyDoesNotUndoARegistration) {
  for (int i = 0; i < 200; ++i) {
    std::filesystem::remove(notify::SHARED_CONFIG_PATH());
    base::write_json_file(notify::CONFIG_PATH(), {{"rest_api_key", "OLD"}});
    std::atomic<bool> go{false};
    std::thread reader([&] {
      while (!go) std::this_thread::yield();
      notify::is_key_configured();
    });
    go = true;
    notify::setup_rest_api_key("NEW-" + std::to_string(i));
    reader.join();
    ASSERT_EQ(read_config()["rest_api_key"], "NEW-" + std::to_string(i)) << "round " << i;
  }
}

}  // namespace
}  // namespace notify_test
