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

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "base/http_client.hpp"
#include "base/json_file.hpp"
#include "kakao_fixture.hpp"
#include "notify/callback_listener.hpp"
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
    EXPECT_EQ(sent.notice, notify::kTokensInMemoryText) << c.name;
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

// A raw client socket, for requests no HTTP client would send.
#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kNoSignal = 0;  // Windows raises no signal on a closed connection
void close_socket(Socket s) {
  ::closesocket(s);
}
bool readable(Socket s) {
  WSAPOLLFD p{s, POLLIN, 0};
  return ::WSAPoll(&p, 1, 0) > 0;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kNoSignal = MSG_NOSIGNAL;
void close_socket(Socket s) {
  ::close(s);
}
bool readable(Socket s) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}
#endif

Socket connect_loopback(int port) {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return kNoSocket;
#endif
  const Socket sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (sock != kNoSocket && ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
    return sock;
  if (sock != kNoSocket) close_socket(sock);
  return kNoSocket;
}

// Browsers open spare connections, and anything on the computer may connect
// to the port: clients that trickle their request must neither hold the real
// redirect back nor stay connected past the whole-request deadline.
TEST(CallbackListenerConcurrency, SlowClientsNeverHoldTheRedirect) {
  auto handler = std::make_shared<notify::detail::_CallbackHandler>("ST");
  notify::detail::CallbackListener listener(0, handler, std::chrono::milliseconds(1500));
  const std::string base = "http://127.0.0.1:" + std::to_string(listener.port());

  std::vector<std::thread> slow;
  std::vector<std::chrono::steady_clock::duration> held(3);
  for (std::size_t i = 0; i < held.size(); ++i)
    slow.emplace_back([&, i] {
      const auto start = std::chrono::steady_clock::now();
      const Socket sock = connect_loopback(listener.port());
      if (sock == kNoSocket) return;
      // One header line every 200 ms, never the end of the headers.
      std::string request = "GET /oauth?code=LATE&state=ST HTTP/1.1\r\n";
      ::send(sock, request.data(), static_cast<int>(request.size()), 0);
      char byte;
      for (int lines = 0; lines < 40; ++lines) {  // 8 s at most
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string line = "X-Slow: 1\r\n";
        ::send(sock, line.data(), static_cast<int>(line.size()), kNoSignal);
        if (readable(sock) && ::recv(sock, &byte, 1, 0) <= 0) break;  // closed on us
      }
      held[i] = std::chrono::steady_clock::now() - start;
      close_socket(sock);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all three are connected

  const auto answered = base::HttpClient::get(base + "/oauth", {{"code", "C-1"}, {"state", "ST"}},
                                              {.headers = {}, .timeout = std::chrono::seconds(1)});
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, notify::detail::kCodeReceivedText);
  const auto result = handler->wait_until(std::chrono::steady_clock::now());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, "C-1");

  for (auto& t : slow) t.join();
  for (const auto& h : held) {
    EXPECT_GE(h, std::chrono::milliseconds(1400));
    EXPECT_LT(h, std::chrono::seconds(4)) << "closed at the whole-request deadline";
  }
}

}  // namespace
}  // namespace notify_test
