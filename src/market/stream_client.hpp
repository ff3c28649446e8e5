#pragma once
// The market-data stream: one WebSocket connection per program (the account
// is allowed two at once, and the user may run the window and the console
// monitor together), on a thread of its own. It carries the bearer token on
// the handshake, declares the whole set of subscriptions at once (a new set
// replaces the old; sent at most four times a second, the server refusing a
// sixth in one), sends the plain-text keep-alive, and reconnects with a
// growing, jittered wait, declaring the set again on the new connection.
//
// wss:// is TLS with the peer's certificate and host name verified; ws:// is
// refused unless the host is loopback (the simulator, the tests), since the
// handshake carries the token.
//
// Every callback runs on the stream's thread and must be short: the server
// drops a client that falls about two seconds behind in reading. The client
// holds no market state; market::StreamStore keeps what the frames say.
//
// A build without the stream (MORU_STREAM off) links a client that never
// connects and says so through available().
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "market/stream_frames.hpp"

namespace market {

inline constexpr std::string_view kStreamLiveWord = "실시간 연결됨";
inline constexpr std::string_view kStreamDownWord = "실시간 끊김 — 조회 방식으로 감시 중";

enum class StreamState { connecting, live, down };

struct StreamStatus {
  StreamState state = StreamState::down;
  // Why the stream is down, fit to show (empty while connecting or live,
  // and for a plain reconnect).
  std::string detail;
  // The status word: kStreamLiveWord while live, kStreamDownWord otherwise.
  std::string_view word() const {
    return state == StreamState::live ? kStreamLiveWord : kStreamDownWord;
  }
  bool operator==(const StreamStatus&) const = default;
};

struct StreamHandlers {
  std::function<void(const StreamTrade&)> trade;
  std::function<void(const StreamBook&)> book;
  // The whole acknowledged set of topics ("trade:kr:005930", ...).
  std::function<void(const std::vector<std::string>&)> acknowledged;
  // The connection is gone; nothing subscribed any more.
  std::function<void()> disconnected;
  // A change of state or of its detail.
  std::function<void(const StreamStatus&)> status;
  // Every text frame as it came, before it is read (the day's record keeps them).
  std::function<void(std::string_view)> received;
};

struct StreamOptions {
  std::string url;                                  // empty: the stream base in force
  std::function<std::string()> token;               // empty: the shared access token
  std::function<void(const std::string&)> refused;  // empty: the token cache forgets it
  // The keep-alive: the server closes a client silent for 180 s.
  std::chrono::milliseconds ping_every{60'000};
  // No frame for this long: a PING asks for one at once; nothing within
  // `pong_wait` after it means the connection is stalled, and it is replaced.
  std::chrono::milliseconds silence_probe{15'000};
  std::chrono::milliseconds pong_wait{5'000};
  // A declaration unanswered for this long: the connection is replaced (the
  // data may flow while the set it carries is unknown).
  std::chrono::milliseconds ack_wait{5'000};
  std::chrono::milliseconds backoff_first{1'000};
  std::chrono::milliseconds backoff_longest{30'000};
  // The account's connections are all held by other programs.
  std::chrono::milliseconds too_many_wait{300'000};
  // Blocked at the edge: retrying does not help until the allow-list changes.
  std::chrono::milliseconds blocked_wait{600'000};
  std::chrono::milliseconds declare_gap{250};
  std::chrono::milliseconds rate_limited_wait{1'100};
  std::chrono::milliseconds handshake_timeout{10'000};
};

// What the client has done, for tests and benches.
struct StreamCounters {
  std::uint64_t connects = 0;  // handshakes that succeeded
  std::uint64_t declarations = 0;
  std::uint64_t trades = 0;
  std::uint64_t books = 0;
  std::uint64_t pings = 0;
  std::uint64_t faults = 0;  // error frames
};

class StreamClient {
 public:
  explicit StreamClient(StreamHandlers handlers, StreamOptions options = {});
  // Stops and waits for the stream's thread.
  ~StreamClient();
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  // Whether this build has the stream at all.
  static bool available();

  // Connects (on the stream's thread) and keeps connecting until stop().
  void start();
  // Closes the connection and ends the thread. Safe when not started.
  void stop();

  // The whole set from now on (capped at the subscription limit); declared at
  // once when connected and the pace allows, else as soon as it does. Any thread.
  void declare(StreamSet set);

  StreamStatus status() const;
  StreamCounters counters() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The detail texts of a stream that is down.
inline constexpr std::string_view kStreamTooManyText =
    "실시간 시세: 다른 프로그램이 이 계정의 실시간 연결을 모두 쓰고 있습니다. 잠시 후 다시 "
    "확인합니다.";
inline constexpr std::string_view kStreamBlockedText =
    "실시간 시세: 접속이 차단되었습니다 (허용된 IP 주소인지 확인하세요).";
inline constexpr std::string_view kStreamStalledText = "실시간 시세: 응답이 멈춰 다시 연결합니다.";
inline constexpr std::string_view kStreamAuthText = "실시간 시세: 인증이 거부되었습니다.";
inline constexpr std::string_view kStreamAddressText =
    "실시간 시세: 주소가 올바르지 않습니다 (wss:// 필요): {}";
inline constexpr std::string_view kStreamRefusedDeclarationText =
    "실시간 시세: 구독 요청이 거부되었습니다 ({}): {}";
inline constexpr std::string_view kStreamFailedText = "실시간 시세 연결 실패: {}";
// Subscriptions the server would not take ("trade:kr:999999(stock-not-found)", ...):
// those codes go on by requests.
inline constexpr std::string_view kStreamRejectedText =
    "실시간 시세: 구독이 거부된 종목은 조회 방식으로 감시합니다: {}";
// The most rejected subscriptions named; the rest are counted.
inline constexpr std::size_t kMostRejectionsNamed = 5;
inline constexpr std::string_view kStreamMoreRejectedText = " 외 {}건";

// The detail for an acknowledgement's rejected elements; empty for none.
std::string stream_rejected_text(const std::vector<StreamRejection>& rejected);

}  // namespace market
