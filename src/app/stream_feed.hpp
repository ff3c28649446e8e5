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
//
// The day's record: each thing that changes what the feed knows, or reads it
// for a decision (a frame, a lost connection, a REST snapshot, the held codes,
// the scan's and the watch's reads), is recorded under that mutex, so the
// record's order is the order in which they happened, and a feed with no
// client that is handed the recorded frames (replay_frame) reaches the same
// states at the same points. Order-book frames that nothing read before the
// next one of the same code are not recorded (a busy code sends dozens a
// second); which ones may go without changing what a later read gives is
// decided in note_book below. A frame's text is recorded as received, as an
// answer's body is (neither escaped nor parsed to be read back).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/stop_event.hpp"
#include "base/time.hpp"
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
  // The monitor's clock: the instant the watch checks streamed trades at.
  base::Clock clock;
};

// The prices of one held code's trades since the watch last looked, in the
// order they came (a rule such as the trailing stop depends on it). Past
// kMostHeldPrices, the lowest, the highest and the last stand for them.
inline constexpr std::size_t kMostHeldPrices = 256;
struct HeldMove {
  std::vector<double> prices;
  bool operator==(const HeldMove&) const = default;
};
// The held codes' moves the watch took, and the instant it took them at.
struct HeldMoves {
  std::map<std::string, HeldMove> moves;
  base::Instant at{};
};

// What the store gives one candidate at the scan's asking: the stored book
// and trades themselves, shared (market::trade_items gives the trades answer).
struct StoreRead {
  bool streamed = false;
  std::optional<market::StreamMinute> forming;
  market::SharedJson book;
  std::optional<market::TradeList> trades;
};
StoreRead read_store(const market::StreamStore& store, const std::string& code,
                     std::chrono::steady_clock::time_point now);
// The candles a streamed candidate reads without a request: the bars kept
// from the last fetch with the streamed forming minute over them, while no
// minute has closed since that fetch. A minute has closed when the server's
// newest bar (`market_minute`) has moved on from the one of the fetch
// (`fetched_minute`). Neither this computer's clock nor the trades' stamps
// are a guide: either may be off the clock the candles keep by seconds, and
// a second trigger on another clock would fetch every minute twice.
// Absent: fetch them.
std::optional<base::Json> streamed_candles(const StoreRead& read, const base::Json* kept,
                                           std::optional<base::Instant> fetched_minute,
                                           std::optional<base::Instant> market_minute, int count);

// The frames the feed records have kinds starting with this.
inline constexpr std::string_view kStreamFramePrefix = "stream";

class StreamFeed {
 public:
  using Steady = std::chrono::steady_clock;
  using StatusSink = std::function<void(const market::StreamStatus&)>;

  explicit StreamFeed(StatusSink status, StreamFeedOptions options = {});
  // A feed with no client, fed the frames of a record with replay_frame.
  struct Unconnected {};
  StreamFeed(Unconnected, StreamFeedOptions options);
  ~StreamFeed();
  StreamFeed(const StreamFeed&) = delete;
  StreamFeed& operator=(const StreamFeed&) = delete;

  void start();
  // Waits for the client's thread (a second at most for the polite close).
  void stop();

  // The scan: this cycle's candidates. The watch: the codes held now.
  void set_candidates(std::vector<std::string> codes);
  void set_held(std::vector<std::string> codes);

  const market::StreamStore& store() const { return store_; }
  bool live() const;

  // The scan. Every candidate's read of the store at once, at `now`: no frame
  // comes between two of them.
  std::vector<StoreRead> read_candidates(const std::vector<std::string>& codes,
                                         Steady::time_point now);
  // REST's answers for a streamed code, and the instant its candles were read
  // (the forming minute counts the streamed trades after it).
  void seed_trades(const std::string& code, const base::Json& items);
  void seed_book(const std::string& code, const base::Json& book);
  void count_trades_after(const std::string& code, base::Instant after);

  // The watch. The last price of a held code while the stream vouches for it
  // (connected, its trades acknowledged, a trade or a REST price since, and
  // not quiet past the refresh limit); absent: ask REST.
  std::optional<double> held_price(const std::string& code, Steady::time_point now) const;
  // held_price of each code at once; recorded, for the watch's pass.
  std::map<std::string, double> held_prices(const std::vector<std::string>& codes,
                                            Steady::time_point now);
  // A price REST gave for a held code: the stream's trades go on from it.
  void note_held_price(const std::string& code, double price, Steady::time_point now);
  // Waits until a held code trades, `until` passes or `stop` is set; gives
  // the moves of every held code that traded meanwhile (empty otherwise, and
  // once `stop` is set).
  HeldMoves wait_held_trades(Steady::time_point until, const base::StopEvent& stop);

  market::StreamCounters counters() const;

  // A feed with no client: the recorded frame `frame` (kind "stream…") as it
  // happened live. Reads and the watch's taking of moves are the replay's to
  // make at their frames (read_candidates, held_prices, take_moves with the
  // frame's "s" and "t"). Frames that do not read are passed over. Gives the
  // trade when the frame was one (its data taken by the store).
  std::optional<market::StreamTrade> replay_frame(const base::Json& frame);
  std::map<std::string, HeldMove> take_moves();
  static Steady::time_point frame_steady(const base::Json& frame);

 private:
  struct Held {
    bool acknowledged = false;
    std::optional<double> price;
    Steady::time_point priced_at{};
  };

  // The client's thread: a text frame, the connection lost, live or not.
  std::optional<market::StreamTrade> on_text(std::string_view text, Steady::time_point now);
  void on_disconnected(Steady::time_point now);
  void on_live(bool live, Steady::time_point now);
  // Takes the trade's data for the store.
  void on_trade(market::StreamTrade& trade, Steady::time_point now);
  void on_acknowledged(const std::vector<std::string>& topics, Steady::time_point now);
  // An order book: recorded now, or kept back while it changes nothing a
  // later frame of its code does not change too (see the .cpp).
  void note_book(const market::StreamBook& book, std::string_view text, Steady::time_point now);
  // Kept-back books written to the record, before whatever reads or changes them.
  void flush_books(const std::string* code);
  void record(std::string_view kind, Steady::time_point now, base::Json members);
  base::Instant clock_now() const;
  std::optional<double> held_price_locked(const std::string& code, Steady::time_point now) const;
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
  // The record: per code, the steady time of its newest recorded frame, and
  // its order book not yet recorded.
  struct KeptBook {
    std::string text;
    Steady::time_point at{};
    base::Instant t{};
  };
  std::map<std::string, Steady::time_point, std::less<>> recorded_at_;
  std::map<std::string, KeptBook, std::less<>> kept_books_;
  bool recording_ = true;  // false with no client: a replay records nothing

  std::unique_ptr<market::StreamClient> client_;  // last: its thread calls into the members above
};

}  // namespace app
