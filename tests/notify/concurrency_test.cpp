// The worker's renewals and the window thread's key registrations run at once;
// neither may overwrite the other's keys.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json_file.hpp"
#include "kakao_fixture.hpp"
#include "notify/config.hpp"
#include "notify/send.hpp"
#include "notify/token.hpp"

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

// Another program of the maker is half-way through rewriting the shared copy
// when the renewal's answer comes back: the renewal must not write back only
// the tokens (the key and the secret would be lost).
TEST_F(NotifyConcurrency, ARenewalNeverWritesAFileItCouldNotReadWhole) {
  Json config = linked_config(30);
  config["client_secret"] = "SECRET-1";
  config["other_program"] = "kept";
  const std::string half = R"({"rest_api_key": "KEY-1", "client_sec)";
  struct Case {
    const char* name;
    bool finished_soon;  // the other program's write ends within the read's retries
  };
  for (const Case c : {Case{"finished within the retries", true}, Case{"still half", false}}) {
    notify::detail::_clear_tokens_in_memory();
    write_config(config);
    std::thread other;
    handle_token([&](const httplib::Request&, httplib::Response& res) {
      std::ofstream(notify::SHARED_CONFIG_PATH(), std::ios::binary | std::ios::trunc) << half;
      if (c.finished_soon)
        other = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(60));
          write_config(config);
        });
      res.set_content(R"({"access_token":"AT-NEW","expires_in":3600})", "application/json");
    });
    const notify::SendResult sent = notify::send_message("x");
    if (other.joinable()) other.join();
    EXPECT_TRUE(sent.ok) << c.name << ": " << sent.message;
    EXPECT_EQ(send_requests().back().header("Authorization"), "Bearer AT-NEW") << c.name;
    if (c.finished_soon) {
      EXPECT_EQ(sent.notice, "") << c.name;
      const Json stored = read_config();
      EXPECT_EQ(stored.value("access_token", ""), "AT-NEW") << c.name;
      EXPECT_EQ(stored.value("client_secret", ""), "SECRET-1") << c.name;
      EXPECT_EQ(stored.value("other_program", ""), "kept") << c.name;
      continue;
    }
    EXPECT_EQ(sent.notice, notify::TOKENS_IN_MEMORY_TEXT) << c.name;
    EXPECT_EQ(read_config_bytes(), half) << c.name << ": the half-written file is left alone";

    // The tokens serve from memory while the file stays unreadable, and go into
    // it once it reads whole again.
    handle_token({});
    answer_token({}, 500);
    EXPECT_TRUE(notify::send_message("x").ok) << c.name;
    write_config(config);
    const notify::SendResult after = notify::send_message("x");
    EXPECT_TRUE(after.ok) << c.name;
    EXPECT_EQ(after.notice, "") << c.name;
    const Json stored = read_config();
    EXPECT_EQ(stored.value("access_token", ""), "AT-NEW") << c.name;
    EXPECT_EQ(stored.value("rest_api_key", ""), "KEY-1") << c.name;
    EXPECT_EQ(stored.value("client_secret", ""), "SECRET-1") << c.name;
    EXPECT_EQ(token_requests().size(), 2u) << c.name << ": one renewal per case";
  }
}

}  // namespace
}  // namespace notify_test
