/*
 * Keeps one record per subscribed code under a single mutex and merges streamed frames and REST
 * snapshots into it. Records are made and dropped by acknowledged() alone; a frame or seed for a
 * code without one is turned away. Frames and snapshots may come in either order: add_trade() and
 * seed_trades() both pass streamed trades through admit(), which matches them against the
 * snapshot. trades() and book() give nothing once fresh() fails, and the trade list also waits for
 * its snapshot.
 */
#include "market/stream_store.hpp"

#include <algorithm>

#include "base/numbers.hpp"

namespace market {
namespace {

// add_trade() turns this count back into an Instant as microseconds. Absent when the text does not
// parse, so that callers can skip the trade.
std::optional<std::int64_t> micros_of(std::string_view time) {
  const auto parsed = base::parse_iso8601(time);
  if (!parsed) return std::nullopt;
  return parsed->instant().time_since_epoch().count();
}

}  // namespace

// Each document is copied into the array, so changing the result leaves the shared trades as they
// were. The pointers must not be null.
base::Json trade_items(const TradeList& trades) {
  base::Json items = base::Json::array();
  items.get_ref<base::Json::array_t&>().reserve(trades.size());
  for (const auto& trade : trades) items.push_back(*trade);
  return items;
}

StreamStore::StreamStore(std::chrono::milliseconds stale_after) : stale_after_(stale_after) {}

// Topics are first gathered by code as a pair of flags, trade then book: "trade:kr:005930" and
// "orderbook:kr:005930" make one entry with both set. Topics that do not split are passed over.
void StreamStore::acknowledged(const std::vector<std::string>& topics, Steady::time_point now) {
  std::map<std::string, std::pair<bool, bool>, std::less<>> wanted;
  for (const auto& topic : topics) {
    const auto split = split_stream_topic(topic);
    if (!split) continue;
    auto& [trade, book] = wanted[split->second];
    (split->first == kTradeChannel ? trade : book) = true;
  }
  const std::lock_guard lock(mutex_);
  // Dropping a record also drops its trades, book and forming minute.
  std::erase_if(codes_, [&](const auto& entry) { return !wanted.contains(entry.first); });
  for (const auto& [name, channels] : wanted) {
    Code& code = codes_[name];
    // Compared with the old flags, so this must come before they are overwritten below.
    // Acknowledging an unchanged set again keeps the snapshot, the book and the silence clock.
    const bool added =
        (channels.first && !code.trade_topic) || (channels.second && !code.book_topic);
    // Trades already held stay in the list; seed_trades() lays them into the new snapshot.
    if (channels.first && !code.trade_topic) code.trades_seeded = false;
    if (channels.second && !code.book_topic) {
      code.book.reset();
      code.streamed_book = false;
    }
    code.trade_topic = channels.first;
    code.book_topic = channels.second;
    // Without this a new record would hold the clock's epoch as its last frame and could count as
    // stale at once.
    if (added) code.last_frame = now;
  }
}

// Records stay, and with them count_after and the forming minute. With both flags down fresh()
// fails, and the next acknowledged() treats each channel it names as new.
void StreamStore::disconnected() {
  const std::lock_guard lock(mutex_);
  for (auto& [name, code] : codes_) {
    code.trade_topic = code.book_topic = false;
    code.trades_seeded = false;
    code.book.reset();
    code.streamed_book = false;
  }
}

// Must run before last_frame is moved, since it measures the gap that the new frame ends. With a
// 10 s limit, a frame after exactly 10 s changes nothing and one after 10.001 s drops the
// snapshot. The caller holds the mutex.
void StreamStore::back_from_silence(Code& code, Steady::time_point now) const {
  // Frames lost while it was stale are not replayed: the snapshot is taken again.
  if (now - code.last_frame <= stale_after_) return;
  code.trades_seeded = false;
  code.book.reset();
  code.streamed_book = false;
}

// The caller holds the mutex. Only trades up to seam_newest are looked up, as a later one cannot
// be in the snapshot.
bool StreamStore::admit(Code& code, Trade trade) {
  if (code.trades_seeded && trade.key.micros <= code.seam_newest) {
    const auto match = code.seam.find(trade.key);
    if (match != code.seam.end()) {
      // Erasing by iterator removes one entry; erasing by key would remove all equal ones. With
      // two alike in the snapshot, two such frames are absorbed and a third is stored.
      code.seam.erase(match);
      return false;
    }
  }
  // Newest first; a trade as old as others goes before them, having come later.
  const auto at = std::find_if(code.trades.begin(), code.trades.end(), [&](const Trade& kept) {
    // With times 30, 20, 20, 10 kept, a new 20 goes in right after the 30.
    return kept.key.micros <= trade.key.micros;
  });
  // In a full list, a trade older than all others lands last and is trimmed at once; the result is
  // still true.
  code.trades.insert(at, std::move(trade));
  while (code.trades.size() > kStoredTrades) code.trades.pop_back();
  return true;
}

bool StreamStore::add_trade(const StreamTrade& trade, Steady::time_point now) {
  StreamTrade copy = trade;
  return add_trade(std::move(copy), now);
}

bool StreamStore::add_trade(StreamTrade&& trade, Steady::time_point now) {
  const auto micros = micros_of(trade.time);
  if (!micros) return false;
  // Built before the lock is taken, so readers do not wait for the allocation.
  auto data = std::make_shared<const base::Json>(std::move(trade.data));
  const std::lock_guard lock(mutex_);
  const auto it = codes_.find(trade.code);
  if (it == codes_.end()) return false;  // not (or no longer) subscribed
  Code& code = it->second;
  back_from_silence(code, now);
  code.last_frame = std::max(code.last_frame, now);
  const base::Instant at{std::chrono::microseconds(*micros)};
  // Counted before admit(), so a frame the snapshot absorbs still adds to the bar; seeding itself
  // never does. A trade exactly at count_after is left out.
  if (code.count_after && at > *code.count_after) {
    const base::Instant minute = std::chrono::floor<std::chrono::minutes>(at);
    if (!code.minute || code.minute->minute < minute) {
      // Carried over from bar to bar: trades at 09:30 and then 09:32 give a minute of 09:32 with
      // first_minute 09:30.
      const base::Instant first = code.minute ? code.minute->first_minute : minute;
      // Volume and count start at zero because the block below adds this same trade.
      code.minute =
          StreamMinute{minute, first, trade.price, trade.price, trade.price, trade.price, 0, 0};
    }
    // False for a late trade of an earlier minute, which leaves the bar alone.
    if (code.minute->minute == minute) {
      StreamMinute& bar = *code.minute;
      bar.high = std::max(bar.high, trade.price);
      bar.low = std::min(bar.low, trade.price);
      bar.close = trade.price;
      bar.volume += trade.volume;
      ++bar.trades;
    }
  }
  return admit(code, Trade{{*micros, trade.price, trade.volume}, std::move(data)});
}

void StreamStore::add_book(const StreamBook& book, Steady::time_point now) {
  StreamBook copy = book;
  add_book(std::move(copy), now);
}

// Both channels share last_frame, so a moving book keeps the trade list of a quiet stock readable.
void StreamStore::add_book(StreamBook&& book, Steady::time_point now) {
  auto data = std::make_shared<const base::Json>(std::move(book.data));
  const std::lock_guard lock(mutex_);
  const auto it = codes_.find(book.code);
  if (it == codes_.end()) return;
  back_from_silence(it->second, now);
  it->second.last_frame = std::max(it->second.last_frame, now);
  it->second.book = std::move(data);
  it->second.streamed_book = true;
}

// Needs the trade topic, so an answer that arrives after disconnected() is refused. The items must
// be newest first, since they are stored in the order given.
bool StreamStore::seed_trades(const std::string& name, const base::Json& items) {
  const std::lock_guard lock(mutex_);
  const auto it = codes_.find(name);
  if (it == codes_.end() || !it->second.trade_topic || !items.is_array()) return false;
  Code& code = it->second;
  std::deque<Trade> before = std::move(code.trades);
  code.trades.clear();
  code.seam.clear();
  code.seam_newest = 0;
  for (const auto& item : items) {
    if (code.trades.size() >= kStoredTrades) break;
    try {
      const auto micros =
          item.is_object() ? micros_of(base::text_member(item, "timestamp")) : std::nullopt;
      if (!micros) continue;
      // Read in full before anything is stored: if a number throws, the list and the seam are both
      // unchanged.
      const Key key{*micros, base::number_member(item, "price"),
                    base::number_member(item, "volume")};
      code.trades.push_back({key, std::make_shared<const base::Json>(item)});
      code.seam.insert(key);
      code.seam_newest = std::max(code.seam_newest, key.micros);
    } catch (const std::exception&) {
      // a trade whose numbers do not read is left out, as the engine would
    }
  }
  // Set before the loop, because admit() consults the seam only for a seeded code. The loop runs
  // from the oldest trade, so that trades of equal time keep their order of arrival.
  code.trades_seeded = true;
  // What was streamed before the answer: each frame the snapshot holds is
  // absorbed by it, the others are laid in by time.
  for (auto it_before = before.rbegin(); it_before != before.rend(); ++it_before)
    admit(code, std::move(*it_before));
  return true;
}

// Taken again after a silence or a reconnect, as both clear streamed_book.
bool StreamStore::seed_book(const std::string& name, const base::Json& book) {
  const std::lock_guard lock(mutex_);
  const auto it = codes_.find(name);
  if (it == codes_.end() || !it->second.book_topic || it->second.streamed_book) return false;
  it->second.book = std::make_shared<const base::Json>(book);
  return true;
}

std::optional<StreamStore::Steady::time_point> StreamStore::last_frame(
    std::string_view name) const {
  const std::lock_guard lock(mutex_);
  const Code* code = find(name);
  if (!code) return std::nullopt;
  return code->last_frame;
}

// The caller holds the mutex, and the pointer must not be used after it is released.
const StreamStore::Code* StreamStore::find(std::string_view code) const {
  const auto it = codes_.find(code);
  return it == codes_.end() ? nullptr : &it->second;
}

bool StreamStore::fresh(const Code& code, Steady::time_point now) const {
  return code.trade_topic && code.book_topic && now - code.last_frame <= stale_after_;
}

bool StreamStore::streamed(std::string_view name, Steady::time_point now) const {
  const std::lock_guard lock(mutex_);
  const Code* code = find(name);
  return code && fresh(*code, now);
}

std::optional<TradeList> StreamStore::trades(std::string_view name, Steady::time_point now) const {
  const std::lock_guard lock(mutex_);
  const Code* code = find(name);
  // An empty list differs from an absent one: the snapshot was taken but held no readable trades.
  if (!code || !fresh(*code, now) || !code->trades_seeded) return std::nullopt;
  TradeList items;
  items.reserve(code->trades.size());
  for (const auto& trade : code->trades) items.push_back(trade.data);
  return items;
}

SharedJson StreamStore::book(std::string_view name, Steady::time_point now) const {
  const std::lock_guard lock(mutex_);
  const Code* code = find(name);
  if (!code || !fresh(*code, now)) return nullptr;
  return code->book;
}

bool StreamStore::count_trades_after(const std::string& name, base::Instant after) {
  const std::lock_guard lock(mutex_);
  const auto it = codes_.find(name);
  if (it == codes_.end()) return false;
  // The bar starts over with the new bound, so trades already contained in the fetched candles are
  // not added twice.
  it->second.count_after = after;
  it->second.minute.reset();
  return true;
}

// Does not ask fresh(): a bar counted before a silence is still returned, as a copy.
std::optional<StreamMinute> StreamStore::forming_minute(std::string_view name) const {
  const std::lock_guard lock(mutex_);
  const Code* code = find(name);
  return code ? code->minute : std::nullopt;
}

std::size_t StreamStore::codes() const {
  const std::lock_guard lock(mutex_);
  return codes_.size();
}

}  // namespace market
