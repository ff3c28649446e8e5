#pragma once
// The stream as the monitor uses it: one client, the store its frames fill,
// and what the position watch needs from it. The scan names the candidates
// (their trades and order books are streamed), the watch names the held codes
// (their trades); the union is declared whenever either changes, held codes
// first so that the subscription cap never drops one.
//
// A trade of a held code wakes the watch at once with the prices seen since
// it last looked, so an exit rule is checked on the trade itself, not on the
// next request for prices. The watch keeps its own clock for the time rules
// and asks REST for a held code the stream cannot vouch for.
//
// Threads: the client's thread calls the handlers; the scan and the watch
// call the rest. Everything is guarded by one mutex, held briefly.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/stop_event.hpp"
#include "market/stream_client.hpp"
#include "market/stream_store.hpp"

namespace app {

// A held code whose price came from the stream is asked from REST again after
// this long without a trade of it: a safety net for frames the lossy channel
// dropped, and for a subscription lost without a word.
inline constexpr std::chrono::seconds kHeldQuietRefresh{30};

struct StreamFeedOptions {
  market::StreamOptions client;
  std::chrono::milliseconds stale_after = market::kStreamStaleAfter;
  std::chrono::milliseconds held_quiet_refresh = kHeldQuietRefresh;
};

// The prices of one held code's trades since the watch last looked, in the
// order they came (a rule such as the trailing stop depends on it). Past
// kMostHeldPrices, the lowest, the highest and the last stand for them.
inline constexpr std::size_t kMostHeldPrices = 256;
struct HeldMove {
  std::vector<double> prices;
};

class StreamFeed {
 public:
  using Steady = std::chrono::steady_clock;
  using StatusSink = std::function<void(const market::StreamStatus&)>;

  explicit StreamFeed(StatusSink status, StreamFeedOptions options = {});
  ~StreamFeed();
  StreamFeed(const StreamFeed&) = delete;
  StreamFeed& operator=(const StreamFeed&) = delete;

  void start();
  // Waits for the client's thread (a second at most for the polite close).
  void stop();

  // The scan: this cycle's candidates. The watch: the codes held now.
  void set_candidates(std::vector<std::string> codes);
  void set_held(std::vector<std::string> codes);

  market::StreamStore& store() { return store_; }
  bool live() const;

  // The watch. The last price of a held code while the stream vouches for it
  // (connected, its trades acknowledged, a trade or a REST price since, and
  // not quiet past the refresh limit); absent: ask REST.
  std::optional<double> held_price(const std::string& code, Steady::time_point now) const;
  // A price REST gave for a held code: the stream's trades go on from it.
  void note_held_price(const std::string& code, double price, Steady::time_point now);
  // Waits until a held code trades, `until` passes or `stop` is set; gives
  // the moves of every held code that traded meanwhile (empty otherwise).
  std::map<std::string, HeldMove> wait_held_trades(Steady::time_point until,
                                                   const base::StopEvent& stop);

  market::StreamCounters counters() const { return client_.counters(); }

 private:
  struct Held {
    bool acknowledged = false;
    std::optional<double> price;
    Steady::time_point priced_at{};
  };

  void on_trade(const market::StreamTrade& trade);
  void on_acknowledged(const std::vector<std::string>& topics);
  void on_disconnected();
  void declare_locked();

  StreamFeedOptions options_;
  market::StreamStore store_;
  StatusSink status_;

  mutable std::mutex mutex_;
  std::condition_variable moved_;
  bool live_ = false;
  std::vector<std::string> candidates_;
  std::vector<std::string> held_codes_;
  std::map<std::string, Held, std::less<>> held_;
  std::map<std::string, HeldMove> moves_;  // held codes' trades not yet taken by the watch

  market::StreamClient client_;  // last: its thread calls into the members above
};

}  // namespace app
