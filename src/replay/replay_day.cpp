#include "replay/replay_day.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "app/answer_items.hpp"
#include "app/incremental_candles.hpp"
#include "app/monitor.hpp"
#include "app/monitor_texts.hpp"
#include "app/position_watch.hpp"
#include "app/setting_value.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "base/settings.hpp"
#include "engine/entry_signal.hpp"
#include "engine/scoring.hpp"
#include "engine/trades.hpp"
#include "market/client_hooks.hpp"
#include "market/operations.hpp"
#include "positions/apply_exit.hpp"
#include "positions/exit_rules.hpp"
#include "positions/store.hpp"
#include "risk/circuit_breaker.hpp"
#include "universe/candidate.hpp"

namespace replay {
namespace {

using app::AlertKind;
using Prices = std::map<std::string, double, std::less<>>;

std::string kind_of(const base::Json& frame) {
  return base::text_member(frame, "k");
}

std::string answer_key(const std::string& path, const base::Params& query) {
  std::string key = path;
  char separator = '?';
  for (const auto& [name, value] : query) {
    key += separator + name + '=' + value;
    separator = '&';
  }
  return key;
}

base::Params query_of(const base::Json& frame) {
  base::Params query;
  const auto it = frame.find("query");
  if (it == frame.end() || !it->is_array()) return query;
  for (const auto& pair : *it)
    if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
      query.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  return query;
}

// The answers of one stretch of the record (a cycle, a pass), served by
// request in the order they came. A request the record holds no (more)
// answer for fails as an unreachable server: live, it got no answer either.
class AnswerBook {
 public:
  void clear() { answers_.clear(); }
  // `latest_only`: this answer replaces those of the same request before it.
  void add(const base::Json& frame, bool latest_only = false) {
    auto& queue = answers_[answer_key(base::text_member(frame, "path"), query_of(frame))];
    if (latest_only) queue.clear();
    queue.push_back(&frame);
  }
  // Served while this book is the one in force.
  void serve() { serving_ = this; }
  static AnswerBook* serving() { return serving_; }
  static void serving_none() { serving_ = nullptr; }
  base::HttpResponse take(const std::string& path, const base::Params& query) {
    const auto it = answers_.find(answer_key(path, query));
    if (it == answers_.end() || it->second.empty())
      throw base::HttpError("기록에 없는 요청입니다: " + path);
    const base::Json& frame = *it->second.front();
    it->second.pop_front();
    base::HttpResponse response;
    const auto status = frame.find("status");
    response.status =
        status != frame.end() && status->is_number_integer() ? status->get<long>() : 0;
    response.body = base::text_member(frame, "body");
    return response;
  }

 private:
  std::map<std::string, std::deque<const base::Json*>> answers_;
  static inline AnswerBook* serving_ = nullptr;
};

// What the replay changes in the process while it plays, put back after.
class ProcessScope {
 public:
  explicit ProcessScope(const std::filesystem::path& work_dir)
      : locations_(base::locations()), observer_(market::detail::answer_observer()) {
    std::filesystem::create_directories(work_dir);
    base::set_locations(base::compute_locations(work_dir, base::path_utf8(work_dir / "local")));
    std::error_code ec;
    std::filesystem::remove(positions::POSITIONS_PATH(), ec);
    market::detail::set_answer_observer({});  // played answers are not recorded again
    market::detail::set_answer_source([](const std::string& path, const base::Params& query) {
      AnswerBook* book = AnswerBook::serving();
      if (!book) throw base::HttpError("기록에 없는 요청입니다: " + path);
      return book->take(path, query);
    });
  }
  ~ProcessScope() {
    market::detail::set_answer_source({});
    AnswerBook::serving_none();
    if (observer_) market::detail::set_answer_observer(*observer_);
    base::set_locations(locations_);
  }
  ProcessScope(const ProcessScope&) = delete;
  ProcessScope& operator=(const ProcessScope&) = delete;

 private:
  base::Locations locations_;
  std::shared_ptr<const market::detail::AnswerObserver> observer_;
};

base::Instant iso_instant(const std::string& text) {
  const auto parsed = base::parse_iso8601(text);
  if (!parsed) throw std::runtime_error("시각을 읽을 수 없습니다: " + text);
  return parsed->instant();
}

// One candidate's answers and what they gave, as the scan evaluates it.
struct Evaluated {
  bool has_row = false;
  double price = 0;
  engine::CandidateScore score;
  engine::EntrySignal entry;
};

class Replayer {
 public:
  Replayer(const app::DayFrames& day, const Options& options)
      : frames_(day.frames), options_(options) {
    result_.frames = day.frames.size();
    result_.cut = day.cut;
    if (!options_.settings.is_null()) settings_.replace(options_.settings);
  }

  DayResult run() {
    const ProcessScope scope(options_.work_dir);
    bool started = false;
    std::size_t cycle_at = frames_.size();
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const base::Json& frame = frames_[i];
      const std::string kind = kind_of(frame);
      if (kind == "start") {
        _start_run(frame);
        started = true;
        cycle_at = frames_.size();
      } else if (!started) {
        continue;
      } else if (kind == "cycle") {
        cycle_at = i;
      } else if (kind == "evaluated" && cycle_at < i) {
        _play_cycle(cycle_at, i);
        cycle_at = frames_.size();
      } else if (kind == "pass") {
        _play_pass(i);
      } else if (kind == "alert") {
        result_.live_alerts.push_back(_live_alert(frame));
      }
    }
    if (!started) throw std::runtime_error("기록에 감시 시작이 없습니다");
    std::stable_sort(raised_.begin(), raised_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, alert] : raised_) result_.alerts.push_back(std::move(alert));
    result_.capital = _capital();
    if (options_.mode == Mode::simulated) _collect_trades();
    result_.totals.pauses = static_cast<int>(result_.pauses.size());
    return std::move(result_);
  }

 private:
  double _capital() const {
    try {
      return app::number_setting(settings_, "capital");
    } catch (const std::exception&) {
      return 0;
    }
  }

  static ReplayAlert _live_alert(const base::Json& frame) {
    const std::string kind = base::text_member(frame, "kind");
    return ReplayAlert{kind == "entry"  ? AlertKind::entry
                       : kind == "exit" ? AlertKind::exit
                                        : AlertKind::other,
                       app::frame_instant(frame), base::text_member(frame, "code"),
                       base::text_member(frame, "name"), base::text_member(frame, "text")};
  }

  void _start_run(const base::Json& frame) {
    if (options_.settings.is_null()) {
      const auto it = frame.find("settings");
      if (it == frame.end() || !it->is_object()) throw std::runtime_error("기록에 설정이 없습니다");
      settings_.replace(*it);
    }
    // A new run: the monitor's state of one run starts afresh; the entry
    // alerts' suppression is the monitor's own and goes only with a new program.
    kept_candles_.clear();
    index_candles_.clear();
    last_index_fetch_.reset();
    ledger_ = app::WatchLedger{};
    const auto run = frame.find("run");
    if (run == frame.end() || !run->is_number_integer() || run->get<int>() <= 1)
      alerted_recently_.clear();
  }

  void _pace(base::Instant t) {
    if (options_.speed <= 0) return;
    if (!pace_origin_) pace_origin_ = std::make_pair(std::chrono::steady_clock::now(), t);
    const std::chrono::duration<double> market_elapsed = t - pace_origin_->second;
    const auto wall = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        market_elapsed / options_.speed);
    std::this_thread::sleep_until(pace_origin_->first + wall);
  }

  void _raise(std::size_t key, AlertKind kind, base::Instant time, std::string code,
              std::string name, std::string text) {
    raised_.emplace_back(
        key, ReplayAlert{kind, time, std::move(code), std::move(name), std::move(text)});
  }

  risk::RiskGate _gate(const base::Json& ask, base::Instant now) {
    risk::RiskGate gate;
    try {
      if (options_.mode == Mode::recorded) {
        gate = ask.at("gate").get<risk::RiskGate>();
      } else {
        gate = app::risk_gate_now(settings_, now);
      }
    } catch (const std::exception& e) {
      gate.allow_entry = false;
      gate.reason = e.what();
    }
    auto& pauses = result_.pauses;
    const bool paused = !pauses.empty() && !pauses.back().to;
    if (!gate.allow_entry && !paused) pauses.push_back({now, std::nullopt, gate.reason});
    if (gate.allow_entry && paused) pauses.back().to = now;
    return gate;
  }

  void _refresh_index_candles(base::Instant now) {
    if (last_index_fetch_ && now - *last_index_fetch_ < app::kIndexRefresh) return;
    for (std::string_view index : app::kIndexes) {
      const auto result =
          market::fetch_index_candles(std::string(index), "1m", app::kIndexCandleCount);
      index_candles_[std::string(index)] =
          result.ok ? std::optional<base::Json>(app::required_member(result, "candles"))
                    : std::nullopt;
    }
    last_index_fetch_ = now;
  }

  // The scan's evaluation of one candidate, on the answers the book serves.
  Evaluated _evaluate(const universe::Candidate& candidate, const market::ApiResult& prices,
                      std::size_t codes_asked, base::Instant asked_at, base::Instant scored_at) {
    const std::string& code = candidate.code;
    const auto kept = kept_candles_.find(code);
    const market::ApiResult candles = app::fetch_candles_since(
        code, kept != kept_candles_.end() ? &kept->second : nullptr, asked_at, app::kCandleCount);
    if (candles.ok && candles["candles"].is_array())
      kept_candles_.insert_or_assign(code, candles["candles"]);
    const market::ApiResult book = market::fetch_orderbook(code);
    const market::ApiResult trades = market::fetch_recent_trades(code, app::kTradeCount);
    Evaluated out;
    if (!prices.ok || !candles.ok || !book.ok || !trades.ok) return out;
    const base::Json* item = app::price_item_of(prices, code, codes_asked);
    if (!item) return out;
    out.price = base::number_member(*item, "lastPrice");
    const base::Json& bars = app::required_member(candles, "candles");
    const auto tagged = engine::classify_trades_tick_rule(app::required_member(trades, "items"));
    const auto cached = index_candles_.find(candidate.market);
    const std::optional<base::Json> index =
        cached == index_candles_.end() ? std::nullopt : cached->second;
    out.score = engine::score_candidate(out.price, bars, book.data, tagged, index, scored_at);
    out.entry = engine::check_entry_signal(out.price, bars, out.score, base::Json::array());
    out.has_row = true;
    if (!out.entry.signal) return out;
    const market::ApiResult warnings = market::fetch_warnings(code);
    if (!warnings.ok) {
      out.has_row = false;  // failed: no row and no alert this cycle
      return out;
    }
    out.entry = engine::check_entry_signal(out.price, bars, out.score,
                                           app::required_member(warnings, "items"));
    return out;
  }

  void _play_cycle(std::size_t cycle_at, std::size_t evaluated_at) {
    book_.clear();
    index_book_.clear();
    std::map<std::string, base::Instant, std::less<>> scored;
    const base::Json* ask = nullptr;
    const base::Instant cycle_t = app::frame_instant(frames_[cycle_at]);
    for (std::size_t j = cycle_at + 1; j < evaluated_at; ++j) {
      const base::Json& frame = frames_[j];
      const std::string kind = kind_of(frame);
      if (kind == "ask") ask = &frame;
      if (kind == "scored") scored[base::text_member(frame, "code")] = app::frame_instant(frame);
      if (kind != "answer" || base::text_member(frame, "c") != "scan") continue;
      // A late answer to a request of an earlier cycle is not this cycle's.
      if (app::frame_instant(frame) - std::chrono::microseconds(frame.value("d", 0LL)) < cycle_t)
        continue;
      // Before the ask come the universe build's answers, then the index
      // candles' (the last of each); after it, the candidates' own.
      if (ask)
        book_.add(frame);
      else
        index_book_.add(frame, /*latest_only=*/true);
    }
    if (!ask) return;
    const base::Instant now = cycle_t;
    const base::Instant asked_at = app::frame_instant(*ask);
    const base::Instant alert_at = app::frame_instant(frames_[evaluated_at]);
    _pace(alert_at);
    ++result_.cycles;
    try {
      index_book_.serve();
      _refresh_index_candles(now);
      book_.serve();
      const risk::RiskGate gate = _gate(*ask, now);
      std::vector<universe::Candidate> candidates;
      for (const auto& value : ask->at("universe"))
        candidates.push_back(universe::Candidate::from_json(value));

      const std::size_t n = candidates.size(), chunk = market::detail::kMaxPriceCodes;
      std::vector<market::ApiResult> prices;
      for (std::size_t first = 0; first < n; first += chunk) {
        std::vector<std::string> codes;
        for (std::size_t i = first; i < std::min(n, first + chunk); ++i)
          codes.push_back(candidates[i].code);
        prices.push_back(market::fetch_prices(codes));
      }
      Prices seen;
      for (std::size_t i = 0; i < n; ++i) {
        const universe::Candidate& candidate = candidates[i];
        const auto at = scored.find(candidate.code);
        const std::size_t c = i / chunk;
        const Evaluated e =
            _evaluate(candidate, prices[c], std::min(n, (c + 1) * chunk) - c * chunk, asked_at,
                      at != scored.end() ? at->second : asked_at);
        if (!e.has_row) continue;
        seen[candidate.code] = e.price;
        if (!(e.entry.signal && gate.allow_entry)) continue;
        const auto last = alerted_recently_.find(candidate.code);
        if (last != alerted_recently_.end() &&
            alert_at - last->second <= app::kEntryAlertSuppression)
          continue;
        alerted_recently_[candidate.code] = alert_at;
        _raise(evaluated_at, AlertKind::entry, alert_at, candidate.code, candidate.name,
               app::entry_alert_text(candidate.name, candidate.code, e.price, e.entry, e.score));
        if (options_.mode == Mode::simulated) {
          const auto position = positions::open_position(candidate.code, candidate.name,
                                                         base::Json(e.price), nullptr, alert_at);
          scores_[position.id] = {static_cast<int>(std::lround(e.score.total)), e.score.max};
        }
      }
      if (options_.mode == Mode::simulated) _simulated_watch(seen, alert_at, evaluated_at);
    } catch (const std::exception&) {
      ++failed_cycles_;  // the cycle ends there, as it would have live
    }
  }

  // The frames of the watch pass at `pass_at`: up to its next pass or run.
  std::size_t _pass_end(std::size_t pass_at) const {
    for (std::size_t j = pass_at + 1; j < frames_.size(); ++j) {
      const std::string kind = kind_of(frames_[j]);
      if (kind == "pass" || kind == "start") return j;
    }
    return frames_.size();
  }

  void _play_pass(std::size_t pass_at) {
    const std::size_t end = _pass_end(pass_at);
    book_.clear();
    book_.serve();
    std::map<std::string, std::pair<base::Instant, std::size_t>, std::less<>> checked;
    for (std::size_t j = pass_at + 1; j < end; ++j) {
      const base::Json& frame = frames_[j];
      const std::string kind = kind_of(frame);
      if (kind == "answer" && base::text_member(frame, "c") == "watch") book_.add(frame);
      if (kind == "checked")
        checked.try_emplace(base::text_member(frame, "id"), app::frame_instant(frame), j);
    }
    const base::Instant pass_t = app::frame_instant(frames_[pass_at]);
    _pace(pass_t);
    ++result_.passes;
    if (options_.mode == Mode::simulated) {
      _simulated_pass(pass_at, end, checked.empty() ? pass_t : checked.begin()->second.first);
      return;
    }

    std::vector<positions::Position> open;
    try {
      open = frames_[pass_at].at("open").get<std::vector<positions::Position>>();
      positions::detail::_save_all(open);  // the store as the watch read it
    } catch (const std::exception&) {
      return;
    }
    std::set<std::string> keys{""};
    std::vector<std::string> codes;
    for (const auto& position : open) {
      keys.insert(position.id);
      if (std::find(codes.begin(), codes.end(), position.code) == codes.end())
        codes.push_back(position.code);
    }
    ledger_.keep_only(keys);
    Prices prices;
    for (std::size_t first = 0; first < codes.size(); first += app::kMaxPriceSymbols) {
      const std::vector<std::string> chunk(
          codes.begin() + static_cast<std::ptrdiff_t>(first),
          codes.begin() +
              static_cast<std::ptrdiff_t>(std::min(codes.size(), first + app::kMaxPriceSymbols)));
      for (int attempt = 0; attempt < app::kWatchAttempts; ++attempt) {
        const auto result = market::fetch_prices(chunk);
        if (!result.ok) continue;
        app::read_price_items(chunk, result, prices);
        break;
      }
    }
    const auto repeat = app::exit_repeat_interval(settings_);
    for (auto& position : open) {
      const auto price = prices.find(position.code);
      if (price == prices.end()) continue;
      const auto at = checked.find(position.id);
      const base::Instant checked_at = at != checked.end() ? at->second.first : pass_t;
      const std::size_t key = at != checked.end() ? at->second.second : pass_at;
      try {
        const base::Json last_price(price->second);
        positions::update_peak_price(position, last_price);
        const auto action =
            positions::check_exit(position, last_price, settings_.snapshot(), checked_at);
        if (action && ledger_.exit_alert_due(position.id, action->reason, checked_at, repeat))
          _raise(key, AlertKind::exit, checked_at, position.code, position.name,
                 app::exit_alert_text(position.name, position.code, action->reason, price->second,
                                      action->qty_pct));
      } catch (const std::exception&) {
        // skipped this pass, as the watch skips it
      }
    }
  }

  // The prices the live watch read, for the simulated positions held in the same codes.
  void _simulated_pass(std::size_t pass_at, std::size_t end, base::Instant now) {
    Prices prices;
    for (std::size_t j = pass_at + 1; j < end; ++j) {
      const base::Json& frame = frames_[j];
      if (kind_of(frame) != "answer" || base::text_member(frame, "c") != "watch") continue;
      const base::Params query = query_of(frame);
      if (base::text_member(frame, "path") != "/api/v1/prices" || query.size() != 1) continue;
      std::vector<std::string> codes;
      const std::string& symbols = query.front().second;
      for (std::size_t from = 0; from <= symbols.size();) {
        const std::size_t comma = std::min(symbols.find(',', from), symbols.size());
        codes.push_back(symbols.substr(from, comma - from));
        from = comma + 1;
      }
      const auto result = market::fetch_prices(codes);
      if (result.ok) app::read_price_items(codes, result, prices);
    }
    _simulated_watch(prices, now, pass_at);
  }

  // The exit rules on every simulated position with a price: an exit alert
  // is taken as sold at once, at its price and share.
  void _simulated_watch(const Prices& prices, base::Instant now, std::size_t key) {
    for (auto& position : positions::list_open_positions()) {
      const auto price = prices.find(position.code);
      if (price == prices.end() || iso_instant(position.entry_time) > now) continue;
      const base::Json last_price(price->second);
      positions::update_peak_price(position, last_price);
      const auto action = positions::check_exit(position, last_price, settings_.snapshot(), now);
      if (!action) continue;
      _raise(key, AlertKind::exit, now, position.code, position.name,
             app::exit_alert_text(position.name, position.code, action->reason, price->second,
                                  action->qty_pct));
      positions::apply_exit(position, *action, last_price, now);
    }
  }

  void _collect_trades() {
    const double stake = result_.capital * risk::kPositionSizeFactor;
    DayTotals& totals = result_.totals;
    for (const auto& position : positions::list_all_positions()) {
      SimTrade trade;
      trade.entry_time = iso_instant(position.entry_time);
      trade.code = position.code;
      trade.name = position.name;
      if (const auto score = scores_.find(position.id); score != scores_.end())
        std::tie(trade.score, trade.score_max) = score->second;
      trade.entry_price = positions::entry_price_won(position);
      for (const auto& event : position.events) {
        const double price = base::to_number(event.price, "price");
        trade.exits.push_back({iso_instant(event.time), event.reason, price, event.qty_pct,
                               (price / trade.entry_price - 1) * 100});
      }
      trade.closed = position.status == positions::kStatusClosed;
      trade.remaining_pct = base::to_number(position.remaining_pct, "remaining_pct");
      trade.result_pct = risk::position_realized_pnl_pct(position);
      if (trade.result_pct) trade.result_won = stake * *trade.result_pct / 100;
      ++totals.trades;
      if (!trade.closed) {
        ++totals.still_open;
      } else {
        if (trade.result_won > 0) ++totals.wins;
        if (trade.result_won < 0) ++totals.losses;
        totals.result_won += trade.result_won;
        totals.largest_loss_won = std::min(totals.largest_loss_won, trade.result_won);
      }
      result_.trades.push_back(std::move(trade));
    }
    totals.result_pct_of_capital =
        result_.capital > 0 ? totals.result_won / result_.capital * 100 : 0;
  }

  const std::vector<base::Json>& frames_;
  Options options_;
  base::AppSettings settings_;
  AnswerBook book_;        // the candidates' or the watch's answers
  AnswerBook index_book_;  // a cycle's answers before its candidates
  std::map<std::string, base::Json, std::less<>> kept_candles_;
  std::map<std::string, std::optional<base::Json>, std::less<>> index_candles_;
  std::optional<base::Instant> last_index_fetch_;
  std::map<std::string, base::Instant> alerted_recently_;
  app::WatchLedger ledger_;
  std::vector<std::pair<std::size_t, ReplayAlert>> raised_;
  std::map<std::string, std::pair<int, int>> scores_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, base::Instant>> pace_origin_;
  int failed_cycles_ = 0;
  DayResult result_;
};

}  // namespace

DayResult replay_day(const app::DayFrames& day, const Options& options) {
  return Replayer(day, options).run();
}

base::Json load_settings_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw std::runtime_error("설정 파일이 없습니다: " + base::path_utf8(path));
  auto loaded = base::detail::_load_settings_noting(path);
  if (loaded.notice) throw std::runtime_error(*loaded.notice);
  return std::move(loaded.values);
}

}  // namespace replay
