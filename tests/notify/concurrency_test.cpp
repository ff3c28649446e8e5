// The worker's renewals and the window thread's key registrations run at once;
// neither may overwrite the other's keys.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace notify_test
