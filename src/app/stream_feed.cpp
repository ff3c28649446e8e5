#include "app/stream_feed.hpp"

#include <algorithm>

#include "app/day_record.hpp"

namespace app {

StreamFeed::StreamFeed(StatusSink status, StreamFeedOptions options)
    : options_(std::move(options)),
      store_(options_.stale_after),
      status_(std::move(status)),
      client_(market::StreamHandlers{
                  [this](const market::StreamTrade& trade) { on_trade(trade); },
                  [this](const market::StreamBook& book) { store_.add_book(book, Steady::now()); },
                  [this](const std::vector<std::string>& topics) { on_acknowledged(topics); },
                  [this] { on_disconnected(); },
                  [this](const market::StreamStatus& status) {
                    {
                      const std::lock_guard lock(mutex_);
                      live_ = status.state == market::StreamState::live;
                    }
                    if (status_) status_(status);
                  },
                  [](std::string_view text) {
                    if (active_recorder()) record_stream_frame(base::system_now(), text);
                  }},
              options_.client) {}

StreamFeed::~StreamFeed() {
  stop();
}

void StreamFeed::start() {
  client_.start();
}

void StreamFeed::stop() {
  client_.stop();
}

bool StreamFeed::live() const {
  const std::lock_guard lock(mutex_);
  return live_;
}

void StreamFeed::declare_locked() {
  market::StreamSet set;
  set.trade_codes = held_codes_;
  for (const auto& code : candidates_) set.trade_codes.push_back(code);
  set.book_codes = candidates_;
  client_.declare(std::move(set));
}

void StreamFeed::set_candidates(std::vector<std::string> codes) {
  const std::lock_guard lock(mutex_);
  if (codes == candidates_) return;
  candidates_ = std::move(codes);
  declare_locked();
}

void StreamFeed::set_held(std::vector<std::string> codes) {
  const std::lock_guard lock(mutex_);
  if (codes == held_codes_) return;
  held_codes_ = std::move(codes);
  std::erase_if(held_, [&](const auto& entry) {
    return std::find(held_codes_.begin(), held_codes_.end(), entry.first) == held_codes_.end();
  });
  for (const auto& code : held_codes_) held_.try_emplace(code);
  declare_locked();
}

void StreamFeed::on_trade(const market::StreamTrade& trade) {
  const auto now = Steady::now();
  store_.add_trade(trade, now);
  {
    const std::lock_guard lock(mutex_);
    const auto held = held_.find(trade.code);
    if (held == held_.end() || !held->second.acknowledged) return;
    held->second.price = trade.price;
    held->second.priced_at = now;
    auto& prices = moves_[trade.code].prices;
    if (prices.size() >= kMostHeldPrices) {
      const auto [low, high] = std::minmax_element(prices.begin(), prices.end());
      prices = {*low, *high};
    }
    prices.push_back(trade.price);
  }
  moved_.notify_all();
}

void StreamFeed::on_acknowledged(const std::vector<std::string>& topics) {
  store_.acknowledged(topics, Steady::now());
  const std::lock_guard lock(mutex_);
  for (auto& [code, held] : held_) {
    const bool now_acknowledged =
        std::find(topics.begin(), topics.end(),
                  market::stream_topic(market::kTradeChannel, code)) != topics.end();
    // Newly subscribed: what the stream says starts from the next REST price.
    if (now_acknowledged && !held.acknowledged) held.price.reset();
    held.acknowledged = now_acknowledged;
  }
}

void StreamFeed::on_disconnected() {
  store_.disconnected();
  const std::lock_guard lock(mutex_);
  for (auto& [code, held] : held_) {
    held.acknowledged = false;
    held.price.reset();
  }
  moves_.clear();
}

std::optional<double> StreamFeed::held_price(const std::string& code,
                                             Steady::time_point now) const {
  const std::lock_guard lock(mutex_);
  const auto held = held_.find(code);
  if (!live_ || held == held_.end() || !held->second.acknowledged || !held->second.price ||
      now - held->second.priced_at > options_.held_quiet_refresh)
    return std::nullopt;
  return held->second.price;
}

void StreamFeed::note_held_price(const std::string& code, double price, Steady::time_point now) {
  const std::lock_guard lock(mutex_);
  const auto held = held_.find(code);
  if (held == held_.end() || !held->second.acknowledged) return;
  // A trade streamed while the request was under way is newer than its answer.
  if (held->second.price && held->second.priced_at > now) return;
  held->second.price = price;
  held->second.priced_at = now;
}

std::map<std::string, HeldMove> StreamFeed::wait_held_trades(Steady::time_point until,
                                                             const base::StopEvent& stop) {
  std::unique_lock lock(mutex_);
  // The stop is seen within one check interval: the stop signal has its own wait.
  while (moves_.empty() && !stop.is_set()) {
    const auto now = Steady::now();
    if (now >= until) break;
    moved_.wait_until(lock, std::min(until, now + base::kStopCheckInterval));
  }
  return std::exchange(moves_, {});
}

}  // namespace app
