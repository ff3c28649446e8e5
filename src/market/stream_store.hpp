#pragma once
// The newest trades and order book of every streamed code, as the engine
// reads them: the REST snapshot taken once the code is subscribed, with the
// stream's frames laid after it. The stream sends no snapshot of its own and
// replays nothing after a reconnect, so a code needs a fresh REST snapshot
// after each subscription; until it has one, and whenever the stream has been
// silent about it for longer than the stale limit, the store gives nothing for
// it and the caller asks REST.
//
// The seam: a trade can reach the store twice, once in the REST snapshot and
// once as a frame (a frame that came before the snapshot's answer, or one the
// server sent late). A streamed trade at or before the snapshot's newest time
// that matches a snapshot trade on time, price and volume is that trade and is
// dropped; each snapshot trade absorbs one frame at most, so two real trades
// alike in all three are both kept when both were streamed.
//
// The forming minute: closed minutes come from the REST candles; the minute
// still forming is the REST bar of the last candle fetch plus the streamed
// trades after that fetch. The channel is lossy, so its volume is what was seen.
//
// A code that comes back from being stale needs a new snapshot too: what was
// sent while it was silent is lost.
//
// Thread-safe: the stream's io thread writes, the scan and the watch read.
// A read hands out the stored trades and book themselves, shared and never
// changed after they are stored: nothing is copied under the lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "market/stream_frames.hpp"

namespace market {

// A streamed code with no frame (trade or order book) for this long is stale.
// Candidates are chosen for their trading, and the order book of a traded
// stock moves several times a second, far more often than it trades: ten
// seconds of silence on both channels means the subscription or the connection
// is lost, not that the stock is quiet. Being wrong costs two REST requests.
inline constexpr std::chrono::milliseconds kStreamStaleAfter{10'000};
// Trades kept per code: what the engine reads.
inline constexpr std::size_t kStoredTrades = 50;

// A stored trade as the server sent it (its members as in REST's trades
// answer), or an order book; shared by the store and its readers, never changed.
using SharedJson = std::shared_ptr<const base::Json>;
// Trades newest first, as REST lists them.
using TradeList = std::vector<SharedJson>;
// The list as the items of REST's trades answer.
base::Json trade_items(const TradeList& trades);

// The streamed part of a forming one-minute bar.
struct StreamMinute {
  base::Instant minute;  // the minute's start
  // The minute of the first trade counted since the candles were read: once
  // `minute` is later, a minute has closed since (by the server's clock).
  base::Instant first_minute;
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
  std::size_t trades = 0;
};

class StreamStore {
 public:
  using Steady = std::chrono::steady_clock;

  explicit StreamStore(std::chrono::milliseconds stale_after = kStreamStaleAfter);

  // The stream's side. `topics` is the whole acknowledged set: codes left
  // out are forgotten, codes new to it wait for a snapshot, and the silence
  // of each new one counts from `now`.
  void acknowledged(const std::vector<std::string>& topics, Steady::time_point now);
  // The connection is gone: nothing is live until acknowledged again, and
  // every code needs a new snapshot (trades during the gap are lost).
  void disconnected();
  // False when the trade is a duplicate at the seam, or its time does not read.
  // The second form takes the trade's data.
  bool add_trade(const StreamTrade& trade, Steady::time_point now);
  bool add_trade(StreamTrade&& trade, Steady::time_point now);
  void add_book(const StreamBook& book, Steady::time_point now);
  void add_book(StreamBook&& book, Steady::time_point now);

  // The REST side: the trades answer's items (newest first), and the order
  // book answer. A book is kept only while no streamed book has come since
  // the subscription (that one is newer). True when taken.
  bool seed_trades(const std::string& code, const base::Json& items);
  bool seed_book(const std::string& code, const base::Json& book);
  // When the newest frame of `code` came (a frame handed in out of order
  // never moves it back); absent for a code not subscribed.
  std::optional<Steady::time_point> last_frame(std::string_view code) const;

  // Both channels of `code` acknowledged and a frame within the stale limit.
  bool streamed(std::string_view code, Steady::time_point now) const;
  // The newest kStoredTrades trades (newest first, as REST gives them), while
  // `code` is streamed and has its snapshot.
  std::optional<TradeList> trades(std::string_view code, Steady::time_point now) const;
  // The newest order book while `code` is streamed and one has come (null otherwise).
  SharedJson book(std::string_view code, Steady::time_point now) const;

  // From now on the forming minute of `code` counts the streamed trades after
  // `after` (the time the REST candles were read).
  // True when the code is subscribed.
  bool count_trades_after(const std::string& code, base::Instant after);
  // The streamed trades after that time in the newest minute that has any.
  std::optional<StreamMinute> forming_minute(std::string_view code) const;

  std::size_t codes() const;

 private:
  struct Key {
    std::int64_t micros = 0;
    double price = 0;
    double volume = 0;
    auto operator<=>(const Key&) const = default;
  };
  struct Trade {
    Key key;
    SharedJson data;
  };
  struct Code {
    bool trade_topic = false;
    bool book_topic = false;
    bool trades_seeded = false;
    Steady::time_point last_frame{};
    std::deque<Trade> trades;  // newest first
    std::multiset<Key> seam;   // snapshot trades that no frame has matched yet
    std::int64_t seam_newest = 0;
    SharedJson book;
    bool streamed_book = false;
    std::optional<base::Instant> count_after;
    std::optional<StreamMinute> minute;
  };

  bool admit(Code& code, Trade trade);
  void back_from_silence(Code& code, Steady::time_point now) const;
  const Code* find(std::string_view code) const;
  bool fresh(const Code& code, Steady::time_point now) const;

  const std::chrono::milliseconds stale_after_;
  mutable std::mutex mutex_;
  std::map<std::string, Code, std::less<>> codes_;
};

}  // namespace market
