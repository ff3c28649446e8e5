/*
 * Feeds stream frames into a store, serves reads from it, and records what a replay needs to
 * rebuild the same state. Client texts arrive in on_text; trades of held codes also update a price
 * and a list of moves, which wait_held_trades hands to its waiter. The store and the held state
 * are guarded by mutex_, and frames are recorded under that same lock, so their order in the
 * record follows the order of the changes. replay_frame sends recorded frames back through the
 * methods that handled them live.
 */
#include "app/stream_feed.hpp"

#include <algorithm>

#include "app/day_record.hpp"
#include "app/incremental_candles.hpp"

namespace app {
namespace {

using Steady = std::chrono::steady_clock;

std::int64_t steady_micros(Steady::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

base::Json codes_json(const std::vector<std::string>& codes) {
  base::Json list = base::Json::array();
  for (const auto& code : codes) list.push_back(code);
  return list;
}

// A missing or non-array member gives an empty list, and entries that are not strings are skipped.
std::vector<std::string> codes_of(const base::Json& frame) {
  std::vector<std::string> codes;
  const auto it = frame.find("codes");
  if (it == frame.end() || !it->is_array()) return codes;
  for (const auto& code : *it)
    if (code.is_string()) codes.push_back(code.get<std::string>());
  return codes;
}

}  // namespace

StoreRead read_store(const market::StreamStore& store, const std::string& code,
                     Steady::time_point now) {
  StoreRead read;
  read.streamed = store.streamed(code, now);
  // For a code that is not streamed the other members keep their defaults, so callers must check
  // `streamed` first.
  if (!read.streamed) return read;
  read.forming = store.forming_minute(code);
  read.book = store.book(code, now);
  read.trades = store.trades(code, now);
  return read;
}

// Absent means the stream cannot stand in for a fetch. Candles fetched in minute 10:01 serve while
// the market's minute is still 10:01 and are refused from 10:02 on. With no forming minute the
// kept candles come back unchanged.
std::optional<base::Json> streamed_candles(const StoreRead& read, const base::Json* kept,
                                           std::optional<base::Instant> fetched_minute,
                                           std::optional<base::Instant> market_minute, int count) {
  if (!read.streamed || !kept || !fetched_minute || !market_minute) return std::nullopt;
  if (*market_minute != *fetched_minute) return std::nullopt;
  return read.forming ? with_streamed_minute(*kept, *read.forming, count) : *kept;
}

StreamFeed::StreamFeed(StatusSink status, StreamFeedOptions options)
    : options_(std::move(options)), store_(options_.stale_after), status_(std::move(status)) {
  // The handlers supply the arrival time, so the methods behind them can be given recorded times
  // on replay instead.
  client_ = std::make_unique<market::StreamClient>(
      market::StreamHandlers{{},
                             {},
                             {},
                             [this] { on_disconnected(Steady::now()); },
                             [this](const market::StreamStatus& status) {
                               // live_ is updated and the lock released before the sink runs, so
                               // the sink can call live() and sees the new state.
                               on_live(status.state == market::StreamState::live, Steady::now());
                               if (status_) status_(status);
                             },
                             [this](std::string_view text) { on_text(text, Steady::now()); }},
      options_.client);
  const std::lock_guard lock(mutex_);
  record("stream_start", Steady::now(),
         {{"stale_ms", options_.stale_after.count()},
          {"quiet_ms", options_.held_quiet_refresh.count()}});
}

// Has no client and records nothing: start, stop and declaring do nothing, and replayed frames are
// not written a second time.
StreamFeed::StreamFeed(Unconnected, StreamFeedOptions options)
    : options_(std::move(options)), store_(options_.stale_after), recording_(false) {}

StreamFeed::~StreamFeed() {
  // The client's handlers point at this object, so the client is stopped before any member goes.
  stop();
}

void StreamFeed::start() {
  if (client_) client_->start();
}

void StreamFeed::stop() {
  if (client_) client_->stop();
}

market::StreamCounters StreamFeed::counters() const {
  return client_ ? client_->counters() : market::StreamCounters{};
}

bool StreamFeed::live() const {
  const std::lock_guard lock(mutex_);
  return live_;
}

base::Instant StreamFeed::clock_now() const {
  return options_.clock ? options_.clock() : base::system_now();
}

// Expects mutex_ to be held. Stamps both clocks: "s" is the steady time from which ages are worked
// out on replay, beside the wall time of the frame.
void StreamFeed::record(std::string_view kind, Steady::time_point now, base::Json members) {
  if (!recording_ || !active_recorder()) return;
  members["s"] = steady_micros(now);
  record_frame(kind, clock_now(), std::move(members));
}

// The inverse of steady_micros; a frame without "s" gives the steady clock's epoch.
StreamFeed::Steady::time_point StreamFeed::frame_steady(const base::Json& frame) {
  return Steady::time_point(std::chrono::microseconds(frame.value("s", std::int64_t{0})));
}

// Expects mutex_ to be held. Builds the whole subscription from both lists, so either setter can
// call it after changing its own. Held codes come first and ask for trades alone; candidates ask
// for trades and order books.
void StreamFeed::declare_locked() {
  if (!client_) return;
  market::StreamSet set;
  set.trade_codes = held_codes_;
  for (const auto& code : candidates_) set.trade_codes.push_back(code);
  set.book_codes = candidates_;
  client_->declare(std::move(set));
}

void StreamFeed::set_candidates(std::vector<std::string> codes) {
  const std::lock_guard lock(mutex_);
  // Order counts here: the same codes in another order are declared again.
  if (codes == candidates_) return;
  candidates_ = std::move(codes);
  declare_locked();
}

void StreamFeed::set_held(std::vector<std::string> codes) {
  const std::lock_guard lock(mutex_);
  if (codes == held_codes_) return;
  held_codes_ = std::move(codes);
  // Codes no longer held lose their price and acknowledgement, while try_emplace below leaves the
  // state of those that stay untouched.
  std::erase_if(held_, [&](const auto& entry) {
    return std::find(held_codes_.begin(), held_codes_.end(), entry.first) == held_codes_.end();
  });
  for (const auto& code : held_codes_) held_.try_emplace(code);
  record("stream_held", Steady::now(), {{"codes", codes_json(held_codes_)}});
  declare_locked();
}

std::optional<market::StreamTrade> StreamFeed::on_text(std::string_view text,
                                                       Steady::time_point now) {
  // Parsed before the lock is taken, so other threads are not held up by it.
  market::StreamFrame parsed = market::parse_stream_frame(text);
  bool moved = false;
  {
    const std::lock_guard lock(mutex_);
    if (auto* book = std::get_if<market::StreamBook>(&parsed)) {
      note_book(*book, text, now);
      store_.add_book(std::move(*book), now);
      return std::nullopt;
    }
    if (auto* trade = std::get_if<market::StreamTrade>(&parsed)) {
      flush_books(&trade->code);
      if (recording_) record("stream", now, {{"body", std::string(text)}});
      on_trade(*trade, now);
      if (recording_)
        if (const auto at = store_.last_frame(trade->code); at && *at == now)
          recorded_at_[trade->code] = now;
      // Also true while older moves of the code still wait; a woken waiter simply rechecks moves_.
      moved = moves_.contains(trade->code);
    } else if (const auto* ack = std::get_if<market::StreamAck>(&parsed)) {
      // An acknowledgement can change any code, so every kept book goes into the record ahead of
      // it.
      flush_books(nullptr);
      if (recording_) record("stream", now, {{"body", std::string(text)}});
      on_acknowledged(ack->subscribed, now);
    }
  }
  // Notified after the lock is released, so the woken thread does not run straight into it.
  if (moved) moved_.notify_all();
  if (auto* trade = std::get_if<market::StreamTrade>(&parsed)) return std::move(*trade);
  return std::nullopt;
}

// An order book frame may go unrecorded while the next frame of its code
// makes the same store, whatever came between: the store keeps the newest
// book, and a frame's time matters only for the silence limit. So a book is
// kept back when the gap from the newest frame of its code the record holds
// is within the limit (then neither it nor a later frame within the limit
// starts the code over, live or replayed). A later book within the limit
// takes its place; anything that reads the code or changes it otherwise, and
// any frame past the limit, first writes it. The store never moves a code's
// newest frame time back, so a book written after later trades changes nothing
// but the book.
void StreamFeed::note_book(const market::StreamBook& book, std::string_view text,
                           Steady::time_point now) {
  if (!recording_ || !active_recorder()) return;
  const auto recorded = recorded_at_.find(book.code);
  // Say the limit is 10 s, a frame was recorded at 0 s, a book was kept at 8 s and this one comes
  // at 12 s. 12 - 0 is past the limit, so the book of 8 s is written and the recorded time becomes
  // 8 s. The second lookup then finds 12 - 8 = 4 s, and this book is kept back in its turn.
  if (recorded != recorded_at_.end() && now - recorded->second > options_.stale_after)
    flush_books(&book.code);
  const auto newest = recorded_at_.find(book.code);
  if (newest != recorded_at_.end() && now - newest->second <= options_.stale_after) {
    // Both arrival times are stored with the text, since the book may be written much later.
    kept_books_.insert_or_assign(book.code, KeptBook{std::string(text), now, clock_now()});
    return;
  }
  record("stream", now, {{"body", std::string(text)}});
  // The store takes it after this; it is subscribed when it has a code entry.
  if (store_.last_frame(book.code)) recorded_at_[book.code] = now;
}

// Writes one code's kept book, or all of them when `code` is null. Expects mutex_ to be held.
void StreamFeed::flush_books(const std::string* code) {
  const auto write = [&](const std::string& name, const KeptBook& kept) {
    if (active_recorder()) {
      base::Json frame = {{"body", kept.text}, {"s", steady_micros(kept.at)}};
      // Calls record_frame directly, because record() would stamp the present wall time instead of
      // the book's own.
      record_frame("stream", kept.t, std::move(frame));
    }
    auto& at = recorded_at_[name];
    // The maximum keeps the recorded time from moving back, just as the store's does not.
    at = std::max(at, kept.at);
  };
  if (code) {
    const auto it = kept_books_.find(*code);
    if (it == kept_books_.end()) return;
    write(it->first, it->second);
    kept_books_.erase(it);
    return;
  }
  for (const auto& [name, kept] : kept_books_) write(name, kept);
  kept_books_.clear();
}

void StreamFeed::on_trade(market::StreamTrade& trade, Steady::time_point now) {
  store_.add_trade(std::move(trade), now);
  const auto held = held_.find(trade.code);
  // Until its trade topic is acknowledged, a held code gets neither a price nor moves from the
  // stream.
  if (held == held_.end() || !held->second.acknowledged) return;
  held->second.price = trade.price;
  held->second.priced_at = now;
  auto& prices = moves_[trade.code].prices;
  // A full list shrinks to its lowest and highest price before the newest is added. That bounds
  // its size and still shows how far the price went both ways: with a limit of four, 70, 73, 69,
  // 71 and then 72 become 69, 73, 72.
  if (prices.size() >= kMostHeldPrices) {
    const auto [low, high] = std::minmax_element(prices.begin(), prices.end());
    // The braces copy both values before the assignment overwrites what low and high point at.
    prices = {*low, *high};
  }
  prices.push_back(trade.price);
}

void StreamFeed::on_acknowledged(const std::vector<std::string>& topics, Steady::time_point now) {
  store_.acknowledged(topics, now);
  // A code the store no longer knows loses its recorded time, so its next book is written at once,
  // not kept back.
  std::erase_if(recorded_at_, [&](const auto& entry) { return !store_.last_frame(entry.first); });
  // `topics` is taken as the full set in force: a held code missing from it becomes
  // unacknowledged, and held_price is then absent for it.
  for (auto& [code, held] : held_) {
    const bool now_acknowledged =
        std::find(topics.begin(), topics.end(),
                  market::stream_topic(market::kTradeChannel, code)) != topics.end();
    // Newly subscribed: what the stream says starts from the next REST price.
    if (now_acknowledged && !held.acknowledged) held.price.reset();
    held.acknowledged = now_acknowledged;
  }
}

void StreamFeed::on_disconnected(Steady::time_point now) {
  const std::lock_guard lock(mutex_);
  // Kept books go in ahead of the stream_down frame, so a replay applies them before the store is
  // told of the break.
  flush_books(nullptr);
  record("stream_down", now, base::Json::object());
  store_.disconnected();
  for (auto& [code, held] : held_) {
    held.acknowledged = false;
    held.price.reset();
  }
  // Moves nobody has taken yet are dropped with the connection; live_ is left to on_live.
  moves_.clear();
}

void StreamFeed::on_live(bool live, Steady::time_point now) {
  const std::lock_guard lock(mutex_);
  // Only changes are recorded, so a repeated status adds no frame.
  if (live == live_) return;
  record("stream_live", now, {{"live", live}});
  live_ = live;
}

// All codes are read under one lock and at one `now`, so the results describe the same moment. The
// stream_read frame marks where in the record that moment lies. Results come in the order of
// `codes`.
std::vector<StoreRead> StreamFeed::read_candidates(const std::vector<std::string>& codes,
                                                   Steady::time_point now) {
  const std::lock_guard lock(mutex_);
  flush_books(nullptr);
  record("stream_read", now, base::Json::object());
  std::vector<StoreRead> reads;
  reads.reserve(codes.size());
  for (const auto& code : codes) reads.push_back(read_store(store_, code, now));
  return reads;
}

void StreamFeed::seed_trades(const std::string& code, const base::Json& items) {
  const std::lock_guard lock(mutex_);
  flush_books(&code);
  // Recorded only when the store reports that it took the seed, so a replay does not repeat one
  // that had no effect here.
  if (store_.seed_trades(code, items))
    record("stream_seed", Steady::now(), {{"code", code}, {"trades", items}});
}

void StreamFeed::seed_book(const std::string& code, const base::Json& book) {
  const std::lock_guard lock(mutex_);
  flush_books(&code);
  if (store_.seed_book(code, book))
    record("stream_seed", Steady::now(), {{"code", code}, {"book", book}});
}

void StreamFeed::count_trades_after(const std::string& code, base::Instant after) {
  const std::lock_guard lock(mutex_);
  if (store_.count_trades_after(code, after))
    record("stream_seed", Steady::now(), {{"code", code}, {"after", frame_time(after)}});
}

// Unlike held_prices, this leaves no frame in the record.
std::optional<double> StreamFeed::held_price(const std::string& code,
                                             Steady::time_point now) const {
  const std::lock_guard lock(mutex_);
  return held_price_locked(code, now);
}

// Expects mutex_ to be held. The price counts only while the stream is live, the code is
// acknowledged and the price is recent enough: with a limit of 5 s, one exactly 5 s old is still
// given, an older one is not.
std::optional<double> StreamFeed::held_price_locked(const std::string& code,
                                                    Steady::time_point now) const {
  const auto held = held_.find(code);
  if (!live_ || held == held_.end() || !held->second.acknowledged || !held->second.price ||
      now - held->second.priced_at > options_.held_quiet_refresh)
    return std::nullopt;
  return held->second.price;
}

std::map<std::string, double> StreamFeed::held_prices(const std::vector<std::string>& codes,
                                                      Steady::time_point now) {
  const std::lock_guard lock(mutex_);
  record("stream_held_read", now, {{"codes", codes_json(codes)}});
  std::map<std::string, double> prices;
  // Codes without a usable price are left out of the map, not entered as 0.
  for (const auto& code : codes)
    if (const auto price = held_price_locked(code, now)) prices.emplace(code, *price);
  return prices;
}

// Takes a price obtained by request and restarts the quiet period from `now`. Codes that are not
// held or not acknowledged are ignored. With a `now` of 3 s, a price streamed at 4 s stays; at
// equal times the requested one replaces it.
void StreamFeed::note_held_price(const std::string& code, double price, Steady::time_point now) {
  const std::lock_guard lock(mutex_);
  const auto held = held_.find(code);
  if (held == held_.end() || !held->second.acknowledged) return;
  // A trade streamed while the request was under way is newer than its answer.
  if (held->second.price && held->second.priced_at > now) return;
  held->second.price = price;
  held->second.priced_at = now;
  record("stream_held_price", now, {{"code", code}, {"price", price}});
}

HeldMoves StreamFeed::wait_held_trades(Steady::time_point until, const base::StopEvent& stop) {
  std::unique_lock lock(mutex_);
  // The stop is seen within one check interval: the stop signal has its own wait.
  while (moves_.empty() && !stop.is_set()) {
    const auto now = Steady::now();
    if (now >= until) break;
    moved_.wait_until(lock, std::min(until, now + base::kStopCheckInterval));
  }
  // Moves taken are checked, stop or not (the record says they were taken).
  if (stop.is_set()) return {};
  // The exchange empties moves_ under the lock, so a move is handed out once; the wall time tells
  // when it was taken.
  HeldMoves taken{std::exchange(moves_, {}), clock_now()};
  // A wait that ends at `until` with no moves writes no frame.
  if (!taken.moves.empty() && recording_ && active_recorder()) {
    base::Json frame = {{"s", steady_micros(Steady::now())}};
    record_frame("stream_moves", taken.at, std::move(frame));
  }
  return taken;
}

// Takes the moves without waiting and without a stream_moves frame.
std::map<std::string, HeldMove> StreamFeed::take_moves() {
  const std::lock_guard lock(mutex_);
  return std::exchange(moves_, {});
}

// Applies one recorded frame at its recorded steady time, and returns a trade only when a "stream"
// frame held one. Kinds without a branch, such as stream_start, stream_read and stream_moves,
// change nothing here.
std::optional<market::StreamTrade> StreamFeed::replay_frame(const base::Json& frame) {
  const std::string kind = base::text_member(frame, "k");
  const auto now = frame_steady(frame);
  if (kind == "stream") {
    const auto body = frame.find("body");
    if (body == frame.end() || !body->is_string()) return on_text({}, now);
    return on_text(body->get_ref<const std::string&>(), now);
  }
  if (kind == "stream_down") {
    on_disconnected(now);
  } else if (kind == "stream_live") {
    on_live(frame.value("live", false), now);
  } else if (kind == "stream_held") {
    set_held(codes_of(frame));
  } else if (kind == "stream_held_price") {
    note_held_price(base::text_member(frame, "code"), frame.value("price", 0.0), now);
  } else if (kind == "stream_seed") {
    // A live seed writes one of the three members per frame, so which one is present tells which
    // call to repeat. "after" counts microseconds and is ignored unless it is an integer.
    const std::string code = base::text_member(frame, "code");
    if (const auto it = frame.find("trades"); it != frame.end()) seed_trades(code, *it);
    if (const auto it = frame.find("book"); it != frame.end()) seed_book(code, *it);
    if (const auto it = frame.find("after"); it != frame.end() && it->is_number_integer())
      count_trades_after(code, base::Instant(std::chrono::microseconds(it->get<std::int64_t>())));
  }
  return std::nullopt;
}

}  // namespace app
