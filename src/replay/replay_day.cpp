#include "replay/replay_day.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/answer_items.hpp"
#include "app/incremental_candles.hpp"
#include "app/monitor.hpp"
#include "app/monitor_texts.hpp"
#include "app/position_watch.hpp"
#include "app/setting_value.hpp"
#include "app/stream_feed.hpp"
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
namespace detail {

using app::AlertKind;
using Prices = std::map<std::string, double, std::less<>>;

// A frame's kind, read where it is (the frames outlive every use of it).
std::string_view kind_of(const base::Json& frame) {
  if (!frame.is_object()) return {};
  const auto it = frame.find("k");
  if (it == frame.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// The kinds of frame a play goes by, noted once for the whole record: a
// play then walks a byte a frame, not the frames.
enum class Kind : std::uint8_t {
  other,
  start,
  evaluated,
  pass,
  stream,
  stream_moves,
  stream_held_read,
  alert,
  answer,
  checked
};

Kind kind_code(std::string_view kind) {
  static constexpr std::pair<std::string_view, Kind> kKinds[] = {
      {"start", Kind::start},
      {"evaluated", Kind::evaluated},
      {"pass", Kind::pass},
      {"stream", Kind::stream},
      {"stream_moves", Kind::stream_moves},
      {"stream_held_read", Kind::stream_held_read},
      {"alert", Kind::alert},
      {"answer", Kind::answer},
      {"checked", Kind::checked}};
  for (const auto& [name, code] : kKinds)
    if (kind == name) return code;
  return Kind::other;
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
  static inline thread_local AnswerBook* serving_ = nullptr;
};

// The answer source that serves the book in force on the calling thread,
// while it lives; the answers it serves are not recorded again.
class SourceScope {
 public:
  SourceScope() : observer_(market::detail::answer_observer()) {
    market::detail::set_answer_observer({});
    market::detail::set_answer_source([](const std::string& path, const base::Params& query) {
      AnswerBook* book = AnswerBook::serving();
      if (!book) throw base::HttpError("기록에 없는 요청입니다: " + path);
      return book->take(path, query);
    });
  }
  ~SourceScope() {
    market::detail::set_answer_source({});
    AnswerBook::serving_none();
    if (observer_) market::detail::set_answer_observer(*observer_);
  }
  SourceScope(const SourceScope&) = delete;
  SourceScope& operator=(const SourceScope&) = delete;

 private:
  std::shared_ptr<const market::detail::AnswerObserver> observer_;
};

// The program folder pointed at the replay's own, with no positions, while it lives.
class StoreScope {
 public:
  explicit StoreScope(const std::filesystem::path& work_dir) : locations_(base::locations()) {
    std::filesystem::create_directories(work_dir);
    base::set_locations(base::compute_locations(work_dir, base::path_utf8(work_dir / "local")));
    std::error_code ec;
    std::filesystem::remove(positions::POSITIONS_PATH(), ec);
  }
  ~StoreScope() { base::set_locations(locations_); }
  StoreScope(const StoreScope&) = delete;
  StoreScope& operator=(const StoreScope&) = delete;

 private:
  base::Locations locations_;
};

base::Instant iso_instant(const std::string& text) {
  const auto parsed = base::parse_iso8601(text);
  if (!parsed) throw std::runtime_error("시각을 읽을 수 없습니다: " + text);
  return parsed->instant();
}

// One candidate's answers and what they gave, as the scan evaluates it.
struct Evaluated {
  bool has_row = false;
  bool failed = false;  // the evaluation raised: live, the cycle would have ended there
  double price = 0;
  engine::CandidateScore score;
  engine::EntrySignal entry;
};

// One recorded cycle and its candidates' evaluations.
struct CycleWork {
  std::size_t evaluated_at = 0;  // the frame of its end
  int run = 0;                   // the run it belongs to (its start frame, counted)
  const base::Json* ask = nullptr;
  base::Instant now{}, asked_at{}, alert_at{};
  AnswerBook book;  // the candidates' answers
  std::vector<universe::Candidate> candidates;
  std::map<std::string, base::Instant, std::less<>> scored;
  std::vector<market::ApiResult> prices;  // one a chunk of kMaxPriceCodes codes
  std::map<std::string, std::optional<base::Json>, std::less<>> index_candles;
  std::vector<Evaluated> evaluated;  // in universe order
  bool failed = false;
  // What the stream's store gave each candidate at the asking (a day with the
  // stream): kept until the cycle is evaluated.
  std::optional<std::vector<app::StoreRead>> reads;
  // The server's newest index bar read at the cycle's start (a day with the stream).
  std::optional<base::Instant> market_minute;
  // Candidates whose candles were due but left for a later cycle.
  std::set<std::string, std::less<>> candles_held;
  // Chunks of the prices request answered from the streamed trades.
  std::set<std::size_t> prices_streamed;
};

// Every cycle of a record, evaluated: the answers parsed, tagged, scored and
// checked against the entry rule. This is nearly all of a replay's work and
// needs no settings (the engine keeps its own), so one evaluation serves any
// number of plays of the same record. Each code's candles are kept from cycle
// to cycle on their own, so the codes are evaluated side by side.
}  // namespace detail

using namespace detail;

class DayEvaluation {
 public:
  DayEvaluation(const app::DayFrames& day, unsigned threads, const EvaluationProgress& progress)
      : frames_(day.frames) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    parts_.resize(threads);
    const SourceScope source;
    _collect(progress);
    _evaluate(launched_upto_, cycles_.size());
    _finish();
  }

  const CycleWork* cycle_at(std::size_t evaluated_at) const {
    const auto it = by_end_.find(evaluated_at);
    return it == by_end_.end() ? nullptr : &cycles_[it->second];
  }
  // The held prices the stream gave the watch's pass at the frame `at`.
  const std::map<std::string, double>* held_read(std::size_t at) const {
    const auto it = held_reads_.find(at);
    return it == held_reads_.end() ? nullptr : &it->second;
  }
  // Every streamed trade of the record: its frame, code and price.
  struct Tick {
    std::size_t frame = 0;
    std::string code;
    double price = 0;
  };
  const std::vector<Tick>& ticks() const { return ticks_; }
  // The kind of the frame `at`.
  Kind kind(std::size_t at) const { return kinds_[at]; }
  // The held codes' streamed trades the watch took at the frame `at`.
  const std::map<std::string, app::HeldMove>* moves(std::size_t at) const {
    const auto it = moves_.find(at);
    return it == moves_.end() ? nullptr : &it->second;
  }

 private:
  // The cycles in order, each with its answers, its universe, its prices and
  // the index candles in force, which one pass in order gives.
  // The stream's frames go through a feed of their own as they come, so each
  // read of it (the scan's at its asking, the watch's) gives what it gave live.
  void _collect(const EvaluationProgress& progress) {
    int run = 0;
    std::map<std::string, std::optional<base::Json>, std::less<>> index_candles;
    std::optional<base::Instant> last_index_fetch;
    std::size_t cycle_at = frames_.size();
    std::unique_ptr<app::StreamFeed> feed;
    const base::Json* ask = nullptr;
    std::optional<std::vector<app::StoreRead>> reads;
    kinds_.reserve(frames_.size());
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      if (progress && i % kProgressFrames == 0) progress(i, frames_.size());
      const base::Json& frame = frames_[i];
      const std::string_view kind = kind_of(frame);
      kinds_.push_back(kind_code(kind));
      if (kind.starts_with(app::kStreamFramePrefix)) {
        _stream_frame(i, kind, feed, ask, reads);
      } else if (kind == "start") {
        ++run;
        index_candles.clear();
        last_index_fetch.reset();
        cycle_at = frames_.size();
        feed.reset();
      } else if (kind == "cycle") {
        cycle_at = i;
        ask = nullptr;
        reads.reset();
      } else if (kind == "ask") {
        ask = &frame;
      } else if (kind == "evaluated" && cycle_at < i && run > 0) {
        cycles_.emplace_back();
        CycleWork& work = cycles_.back();
        work.run = run;
        work.evaluated_at = i;
        work.reads = std::exchange(reads, std::nullopt);
        _collect_cycle(cycle_at, work, index_candles, last_index_fetch);
        if (!work.ask) {
          cycles_.pop_back();
        } else {
          by_end_[i] = cycles_.size() - 1;
        }
        cycle_at = frames_.size();
        // The stream's reads of a cycle are large: evaluated a stretch at a time.
        if (cycles_.size() - launched_upto_ >= kCyclesAtATime)
          _evaluate(launched_upto_, cycles_.size());
      }
    }
  }

  void _stream_frame(std::size_t i, std::string_view kind, std::unique_ptr<app::StreamFeed>& feed,
                     const base::Json* ask, std::optional<std::vector<app::StoreRead>>& reads) {
    const base::Json& frame = frames_[i];
    if (kind == "stream_start") {
      app::StreamFeedOptions options;
      options.stale_after = std::chrono::milliseconds(frame.value("stale_ms", 10'000LL));
      options.held_quiet_refresh = std::chrono::milliseconds(frame.value("quiet_ms", 30'000LL));
      feed = std::make_unique<app::StreamFeed>(app::StreamFeed::Unconnected{}, options);
      return;
    }
    if (!feed) return;
    const auto now = app::StreamFeed::frame_steady(frame);
    if (kind == "stream_read") {
      if (!ask) return;
      std::vector<std::string> codes;
      try {
        for (const auto& value : ask->at("universe"))
          codes.push_back(universe::Candidate::from_json(value).code);
      } catch (const std::exception&) {
        return;
      }
      reads = feed->read_candidates(codes, now);
    } else if (kind == "stream_held_read") {
      std::vector<std::string> codes;
      if (const auto it = frame.find("codes"); it != frame.end() && it->is_array())
        for (const auto& code : *it)
          if (code.is_string()) codes.push_back(code.get<std::string>());
      held_reads_[i] = feed->held_prices(codes, now);
    } else if (kind == "stream_moves") {
      moves_[i] = feed->take_moves();
    } else if (auto trade = feed->replay_frame(frame)) {
      ticks_.push_back({i, std::move(trade->code), trade->price});
    }
  }

  void _collect_cycle(std::size_t cycle_at, CycleWork& work,
                      std::map<std::string, std::optional<base::Json>, std::less<>>& index_candles,
                      std::optional<base::Instant>& last_index_fetch) {
    AnswerBook index_book;
    work.now = app::frame_instant(frames_[cycle_at]);
    for (std::size_t j = cycle_at + 1; j < work.evaluated_at; ++j) {
      const base::Json& frame = frames_[j];
      const std::string_view kind = kind_of(frame);
      if (kind == "ask") work.ask = &frame;
      if (kind == "scored")
        work.scored[base::text_member(frame, "code")] = app::frame_instant(frame);
      if (kind == "prices_streamed")
        if (const auto it = frame.find("chunks"); it != frame.end() && it->is_array())
          for (const auto& chunk : *it)
            if (chunk.is_number_unsigned()) work.prices_streamed.insert(chunk.get<std::size_t>());
      if (kind == "candles_held")
        if (const auto it = frame.find("codes"); it != frame.end() && it->is_array())
          for (const auto& code : *it)
            if (code.is_string()) work.candles_held.insert(code.get<std::string>());
      if (kind != "answer" || base::text_member(frame, "c") != "scan") continue;
      // Before the ask come the universe build's answers, then the index
      // candles' (the last of each); after it, the candidates' own, all
      // asked after it. A late answer to a request sent before (an earlier
      // cycle's, or a universe check given up on) is not theirs.
      const base::Instant sent =
          app::frame_instant(frame) - std::chrono::microseconds(frame.value("d", 0LL));
      if (sent < (work.ask ? app::frame_instant(*work.ask) : work.now)) continue;
      if (work.ask)
        work.book.add(frame);
      else
        index_book.add(frame, /*latest_only=*/true);
    }
    if (!work.ask) return;
    work.asked_at = app::frame_instant(*work.ask);
    work.alert_at = app::frame_instant(frames_[work.evaluated_at]);
    try {
      index_book.serve();
      const bool index_fetched =
          !last_index_fetch || work.now - *last_index_fetch >= app::kIndexRefresh;
      if (index_fetched) {
        for (std::string_view index : app::kIndexes) {
          const auto result =
              market::fetch_index_candles(std::string(index), "1m", app::kIndexCandleCount);
          index_candles[std::string(index)] =
              result.ok ? std::optional<base::Json>(app::required_member(result, "candles"))
                        : std::nullopt;
        }
        last_index_fetch = work.now;
      }
      // While streaming, the server's minute as the scan read it.
      if (work.reads && work.ask->contains("minute")) {
        if (const auto& minute = work.ask->at("minute"); minute.is_number_integer())
          work.market_minute = base::Instant(std::chrono::microseconds(minute.get<std::int64_t>()));
      } else if (work.reads) {
        const std::string index(app::kIndexes.front());
        if (index_fetched) {
          if (const auto& candles = index_candles[index])
            work.market_minute = app::newest_bar_time(*candles);
        } else {
          const auto result = market::fetch_index_candles(index, "1m", 1);
          if (result.ok && result.data.is_object() && result.data.contains("candles"))
            work.market_minute = app::newest_bar_time(result.data["candles"]);
        }
      }
      work.index_candles = index_candles;
      for (const auto& value : work.ask->at("universe"))
        work.candidates.push_back(universe::Candidate::from_json(value));
      // One prices request for the candidates of each chunk, as the scan asks.
      work.book.serve();
      const std::size_t n = work.candidates.size(), chunk = market::detail::kMaxPriceCodes;
      for (std::size_t first = 0; first < n; first += chunk) {
        std::vector<std::string> codes;
        for (std::size_t i = first; i < std::min(n, first + chunk); ++i)
          codes.push_back(work.candidates[i].code);
        if (work.prices_streamed.contains(first / chunk) && work.reads && work.reads->size() == n) {
          std::vector<std::pair<std::string, const base::Json*>> newest;
          for (std::size_t i = first; i < std::min(n, first + chunk); ++i) {
            const auto& read = (*work.reads)[i];
            newest.emplace_back(work.candidates[i].code, read.trades && !read.trades->empty()
                                                             ? read.trades->front().get()
                                                             : nullptr);
          }
          work.prices.push_back(app::prices_from_trades(newest));
          continue;
        }
        work.prices.push_back(market::fetch_prices(codes));
      }
      AnswerBook::serving_none();
    } catch (const std::exception&) {
      work.failed = true;
      work.candidates.clear();
    }
    work.evaluated.resize(work.candidates.size());
  }

  // Evaluates the cycles [from, to): each part of the codes on a thread of its
  // own, cycle after cycle, keeping its codes' candles from one to the next.
  // The threads work while the next stretch is collected (they touch only the
  // cycles given them, which the collection no longer does); the stretch
  // before is finished first.
  void _evaluate(std::size_t from, std::size_t to) {
    _finish();
    for (std::size_t c = from; c < to; ++c)
      for (const auto& candidate : cycles_[c].candidates)
        places_.try_emplace(candidate.code, places_.size());
    const auto threads = static_cast<unsigned>(parts_.size());
    // The books' requests of different codes are different, so no answer is
    // taken by two workers.
    // The deque itself grows meanwhile: the workers reach their cycles only
    // through these (its elements stay where they are).
    std::vector<CycleWork*> stretch;
    for (std::size_t c = from; c < to; ++c) stretch.push_back(&cycles_[c]);
    const auto work_on = [this, stretch, threads](unsigned part) {
      Part& state = parts_[part];
      for (CycleWork* cycle : stretch) {
        CycleWork& work = *cycle;
        if (work.run != state.run) {
          state.kept.clear();  // a new run fetches its candles afresh
          state.fetched.clear();
          state.run = work.run;
        }
        work.book.serve();
        const std::size_t chunk = market::detail::kMaxPriceCodes, n = work.candidates.size();
        for (std::size_t i = 0; i < n; ++i) {
          const std::string& code = work.candidates[i].code;
          if (places_.at(code) % threads != part) continue;
          const std::size_t k = i / chunk;
          const auto at = work.scored.find(code);
          const app::StoreRead* read =
              work.reads && i < work.reads->size() ? &(*work.reads)[i] : nullptr;
          try {
            work.evaluated[i] =
                _evaluate_one(work, i, state, read, std::min(n, (k + 1) * chunk) - k * chunk,
                              at != work.scored.end() ? at->second : work.asked_at);
          } catch (const std::exception&) {
            work.evaluated[i].failed = true;
          }
        }
      }
      AnswerBook::serving_none();
    };
    for (unsigned part = 0; part < threads; ++part) workers_.emplace_back(work_on, part);
    launched_upto_ = to;
  }

  // Waits for the stretch under way, and lets go of its reads.
  void _finish() {
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    for (std::size_t c = evaluated_upto_; c < launched_upto_; ++c) cycles_[c].reads.reset();
    evaluated_upto_ = launched_upto_;
  }

  // The scan's evaluation of one candidate, on the answers its cycle's book serves.
  // What one thread keeps of its codes from cycle to cycle, as the scan does.
  struct Part {
    int run = 0;
    std::map<std::string, base::Json, std::less<>> kept;        // candles as last fetched
    std::map<std::string, base::Instant, std::less<>> fetched;  // and the server's minute then
  };

  // The scan's evaluation of one candidate, on what the store gave it at the
  // asking (`read`, on a day with the stream) and the answers its cycle's book serves.
  static Evaluated _evaluate_one(CycleWork& work, std::size_t i, Part& part,
                                 const app::StoreRead* read, std::size_t codes_asked,
                                 base::Instant scored_at) {
    const universe::Candidate& candidate = work.candidates[i];
    const market::ApiResult& prices = work.prices[i / market::detail::kMaxPriceCodes];
    const std::string& code = candidate.code;
    const auto kept = part.kept.find(code);
    const auto fetched = part.fetched.find(code);
    base::Json* kept_bars = kept != part.kept.end() ? &kept->second : nullptr;
    // The streamed candles are the kept ones with the forming minute laid
    // over them in place for this evaluation (as app::streamed_candles and
    // the held-back candles give them), or the kept ones as they are.
    std::optional<app::StreamedBars::Minute> streamed;
    if (read && kept_bars && read->streamed && fetched != part.fetched.end() &&
        work.market_minute && *work.market_minute == fetched->second)
      streamed = app::StreamedBars::Minute::forming;
    else if (read && kept_bars && work.candles_held.contains(code))
      streamed = app::StreamedBars::Minute::next;
    std::optional<app::StreamedBars> laid;
    if (streamed && read->forming)
      laid.emplace(*kept_bars, *read->forming, app::kCandleCount, *streamed);
    market::ApiResult candles;
    const base::Json* bars = streamed ? kept_bars : nullptr;
    if (!streamed) {
      candles = app::fetch_candles_since(code, kept_bars, work.asked_at, app::kCandleCount);
      if (candles.ok && candles["candles"].is_array()) {
        // Kept as they are read: the engine reads them where they are kept.
        bars = &part.kept.insert_or_assign(code, std::move(candles.data["candles"])).first->second;
        if (work.market_minute)
          part.fetched.insert_or_assign(code, *work.market_minute);
        else
          part.fetched.erase(code);
      }
    }
    const bool streamed_book = read && read->book;
    const bool streamed_trades = read && read->trades;
    market::ApiResult book, trades;
    if (!streamed_book) book = market::fetch_orderbook(code);
    if (!streamed_trades) trades = market::fetch_recent_trades(code, app::kTradeCount);
    Evaluated out;
    if (!prices.ok || !(bars || candles.ok) || !(streamed_book || book.ok) ||
        !(streamed_trades || trades.ok))
      return out;
    const base::Json* item = app::price_item_of(prices, code, codes_asked);
    if (!item) return out;
    out.price = base::number_member(*item, "lastPrice");
    if (!bars) bars = &app::required_member(candles, "candles");
    const auto tagged =
        engine::classify_trades_tick_rule(streamed_trades ? market::trade_items(*read->trades)
                                                          : app::required_member(trades, "items"));
    const auto cached = work.index_candles.find(candidate.market);
    static const std::optional<base::Json> kNoIndex;
    const std::optional<base::Json>& index =
        cached == work.index_candles.end() ? kNoIndex : cached->second;
    const base::Json& book_data = streamed_book ? *read->book : book.data;
    out.score = engine::score_candidate(out.price, *bars, book_data, tagged, index, scored_at);
    out.entry = engine::check_entry_signal(out.price, *bars, out.score, base::Json::array());
    out.has_row = true;
    if (!out.entry.signal) return out;
    const market::ApiResult warnings = market::fetch_warnings(code);
    if (!warnings.ok) {
      out.has_row = false;  // failed: no row and no alert this cycle
      return out;
    }
    out.entry = engine::check_entry_signal(out.price, *bars, out.score,
                                           app::required_member(warnings, "items"));
    return out;
  }

  static constexpr std::size_t kCyclesAtATime = 32;
  static constexpr std::size_t kProgressFrames = 4096;  // a day holds about a million

  const std::vector<base::Json>& frames_;
  std::deque<CycleWork> cycles_;  // never moved: the workers hold references
  std::map<std::size_t, std::size_t> by_end_;
  std::vector<Part> parts_;                                 // one a thread
  std::map<std::string, std::size_t, std::less<>> places_;  // each code's part: place % threads
  std::size_t evaluated_upto_ = 0;                          // the cycles before are evaluated
  std::size_t launched_upto_ = 0;  // and those before this are under way or done
  std::map<std::size_t, std::map<std::string, double>> held_reads_;
  std::map<std::size_t, std::map<std::string, app::HeldMove>> moves_;
  std::vector<Tick> ticks_;
  std::vector<Kind> kinds_;            // of every frame
  std::vector<std::jthread> workers_;  // last: they use the members above
};

namespace {

class Replayer {
 public:
  Replayer(const app::DayFrames& day, const Options& options,
           std::shared_ptr<const DayEvaluation> evaluation)
      : frames_(day.frames), options_(options), evaluation_(std::move(evaluation)) {
    result_.frames = day.frames.size();
    result_.cut = day.cut;
    result_.gaps = day.gaps;
    if (!options_.settings.is_null()) settings_.replace(options_.settings);
  }

  DayResult run() {
    const SourceScope source;
    const StoreScope store(options_.work_dir);
    for (std::size_t i = 0; i < frames_.size(); ++i)
      if (evaluation_->kind(i) == Kind::alert)
        live_places_[base::text_member(frames_[i], "kind") == "entry" ? 0 : 1].first.push_back(i);
    bool started = false;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const base::Json& frame = frames_[i];
      const Kind kind = evaluation_->kind(i);
      if (kind == Kind::start) {
        _start_run(frame);
        started = true;
      } else if (!started) {
        continue;
      } else if (kind == Kind::evaluated) {
        if (const CycleWork* work = evaluation_->cycle_at(i)) _play_cycle(*work);
      } else if (kind == Kind::pass) {
        _play_pass(i);
      } else if (kind == Kind::stream_moves) {
        if (const auto* moves = evaluation_->moves(i)) _play_moves(i, *moves);
      } else if (kind == Kind::stream && options_.mode == Mode::simulated) {
        _simulated_tick(i);
      } else if (kind == Kind::alert) {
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
    const auto recorded = frame.find("settings");
    if (options_.settings.is_null()) {
      if (recorded == frame.end() || !recorded->is_object())
        throw std::runtime_error("기록에 설정이 없습니다");
      settings_.replace(*recorded);
    } else if (recorded != frame.end() && recorded->is_object() && options_.settings.is_object()) {
      auto& listed = result_.settings_not_played;
      for (const std::string_view key : kRecordedOnlySettings) {
        const auto played = options_.settings.find(key);
        const auto was = recorded->find(key);
        if (played == options_.settings.end() || (was != recorded->end() && *was == *played))
          continue;
        if (std::find(listed.begin(), listed.end(), key) == listed.end()) listed.emplace_back(key);
      }
    }
    last_universe_.clear();
    // A new run: the watch's ledger starts afresh; the entry alerts'
    // suppression is the monitor's own and goes only with a new program.
    ledger_ = app::WatchLedger{};
    streamed_held_.clear();
    streamed_peaks_.clear();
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

  // An alert raised at the frame `key` (the point of the record it was
  // decided at). The scan and the watch raise theirs on two threads, so live
  // an exit alert may come between a cycle's evaluation and its entry alerts:
  // as recorded, each alert takes the place of the next live alert of its
  // kind after that point, and so keeps the order the two threads made live.
  void _raise(std::size_t key, AlertKind kind, base::Instant time, std::string code,
              std::string name, std::string text) {
    if (options_.mode == Mode::recorded) {
      auto& [places, next] = live_places_[kind == AlertKind::entry ? 0 : 1];
      while (next < places.size() && places[next] <= key) ++next;
      if (next < places.size()) key = places[next++];
    }
    raised_.emplace_back(
        key, ReplayAlert{kind, time, std::move(code), std::move(name), std::move(text)});
  }

  risk::RiskGate _gate(const base::Json& ask, base::Instant now) {
    risk::RiskGate gate;
    try {
      if (options_.mode == Mode::recorded) {
        gate = ask.at("gate").get<risk::RiskGate>();
      } else {
        // What risk_gate_now computes, on the simulated trades held here.
        gate = risk::check_risk_gate(sim_positions_, app::number_setting(settings_, "capital"),
                                     settings_.snapshot(), now);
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

  void _play_cycle(const CycleWork& work) {
    _pace(work.alert_at);
    ++result_.cycles;
    std::vector<std::string> universe;
    for (const auto& candidate : work.candidates) universe.push_back(candidate.code);
    if (!universe.empty()) {
      if (!last_universe_.empty() && universe != last_universe_) ++result_.universe_changes;
      last_universe_ = std::move(universe);
    }
    if (work.failed || std::any_of(work.evaluated.begin(), work.evaluated.end(),
                                   [](const Evaluated& e) { return e.failed; }))
      return;  // the cycle ends there, as it would have live
    const risk::RiskGate gate = _gate(*work.ask, work.now);
    Prices seen;
    for (std::size_t i = 0; i < work.candidates.size(); ++i) {
      const universe::Candidate& candidate = work.candidates[i];
      const Evaluated& e = work.evaluated[i];
      if (!e.has_row) continue;
      seen[candidate.code] = e.price;
      if (!(e.entry.signal && gate.allow_entry)) continue;
      const auto last = alerted_recently_.find(candidate.code);
      if (last != alerted_recently_.end() &&
          work.alert_at - last->second <= app::kEntryAlertSuppression)
        continue;
      alerted_recently_[candidate.code] = work.alert_at;
      _raise(work.evaluated_at, AlertKind::entry, work.alert_at, candidate.code, candidate.name,
             app::entry_alert_text(candidate.name, candidate.code, e.price, e.entry, e.score));
      if (options_.mode == Mode::simulated) {
        const auto position = positions::open_position(candidate.code, candidate.name,
                                                       base::Json(e.price), nullptr, work.alert_at);
        scores_[position.id] = {static_cast<int>(std::lround(e.score.total)), e.score.max};
        _reload_simulated();
      }
    }
    if (options_.mode == Mode::simulated) _simulated_watch(seen, work.alert_at, work.evaluated_at);
  }

  // The frames of the watch pass at `pass_at`: up to its next pass or run.
  std::size_t _pass_end(std::size_t pass_at) const {
    for (std::size_t j = pass_at + 1; j < frames_.size(); ++j) {
      const Kind kind = evaluation_->kind(j);
      if (kind == Kind::pass || kind == Kind::start) return j;
    }
    return frames_.size();
  }

  void _play_pass(std::size_t pass_at) {
    const std::size_t end = _pass_end(pass_at);
    book_.clear();
    book_.serve();
    std::map<std::string, std::pair<base::Instant, std::size_t>, std::less<>> checked;
    const std::map<std::string, double>* streamed = nullptr;
    for (std::size_t j = pass_at + 1; j < end; ++j) {
      const base::Json& frame = frames_[j];
      const Kind kind = evaluation_->kind(j);
      if (kind == Kind::answer && base::text_member(frame, "c") == "watch") book_.add(frame);
      if (kind == Kind::checked)
        checked.try_emplace(base::text_member(frame, "id"), app::frame_instant(frame), j);
      if (kind == Kind::stream_held_read && !streamed) streamed = evaluation_->held_read(j);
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
      // The store as the watch read it (unless it holds that already, as the
      // last pass left it).
      if (open != stored_open_) positions::detail::_save_all(open);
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
    std::erase_if(streamed_peaks_, [&](const auto& peak) { return !keys.contains(peak.first); });
    streamed_held_.clear();
    // The held codes the stream vouched for took its price and were not asked.
    Prices prices;
    if (streamed) {
      for (const auto& [code, price] : *streamed) prices.emplace(code, price);
      std::erase_if(codes, [&](const std::string& code) { return prices.contains(code); });
    }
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
        // The highest streamed since the last pass, written once here.
        if (const auto peak = streamed_peaks_.find(position.id);
            peak != streamed_peaks_.end() && peak->second > price->second)
          positions::update_peak_price(position, base::Json(peak->second));
        streamed_peaks_.erase(position.id);
        positions::update_peak_price(position, last_price);
        const auto action =
            positions::check_exit(position, last_price, settings_.snapshot(), checked_at);
        if (action && ledger_.exit_alert_due(position.id, action->reason, checked_at, repeat))
          _raise(key, AlertKind::exit, checked_at, position.code, position.name,
                 app::exit_alert_text(position.name, position.code, action->reason, price->second,
                                      action->qty_pct));
        streamed_held_.push_back(position);
      } catch (const std::exception&) {
        // skipped this pass, as the watch skips it
      }
    }
    stored_open_ = std::move(open);  // with the peaks this pass raised, as stored
  }

  // The held codes' trades the live watch took between two passes: checked on
  // the positions its last pass checked (as recorded), or on the simulated
  // positions in the same codes.
  void _play_moves(std::size_t at, const std::map<std::string, app::HeldMove>& moves) {
    const base::Instant now = app::frame_instant(frames_[at]);
    if (options_.mode == Mode::simulated) return;  // every streamed trade is checked there
    const auto repeat = app::streamed_exit_repeat_interval(settings_);
    const base::Json settings = settings_.snapshot();
    for (auto& position : streamed_held_) {
      const auto move = moves.find(position.code);
      if (move == moves.end()) continue;
      try {
        const auto held = app::check_streamed_prices(position, streamed_peaks_[position.id],
                                                     move->second.prices, settings, now);
        if (held && ledger_.exit_alert_due(position.id, held->first.reason, now, repeat))
          _raise(at, AlertKind::exit, now, position.code, position.name,
                 app::exit_alert_text(position.name, position.code, held->first.reason,
                                      held->second, held->first.qty_pct));
      } catch (const std::exception&) {
        // skipped, as the watch skips it
      }
    }
  }

  // A streamed trade, for the simulated positions in its code: the watch
  // checks each trade of a held code as it comes. (Live, the stream carried
  // the codes of the candidates and of the positions held then.)
  void _simulated_tick(std::size_t at) {
    const auto& ticks = evaluation_->ticks();
    while (tick_ < ticks.size() && ticks[tick_].frame < at) ++tick_;
    if (tick_ == ticks.size() || ticks[tick_].frame != at) return;
    const auto& tick = ticks[tick_];
    if (!open_codes_.contains(tick.code)) return;
    _simulated_watch({{tick.code, tick.price}}, app::frame_instant(frames_[at]), at);
  }

  // The prices the live watch read, for the simulated positions held in the same codes.
  void _simulated_pass(std::size_t pass_at, std::size_t end, base::Instant now) {
    Prices prices;
    for (std::size_t j = pass_at + 1; j < end; ++j) {
      const base::Json& frame = frames_[j];
      const Kind kind = evaluation_->kind(j);
      if (kind == Kind::stream_held_read)
        if (const auto* streamed = evaluation_->held_read(j))
          for (const auto& [code, price] : *streamed) prices.emplace(code, price);
      if (kind != Kind::answer || base::text_member(frame, "c") != "watch") continue;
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
  //
  // The store is written at entries and exits alone: each simulated
  // position's peak is kept here (the watch raises it as update_peak_price
  // does), and the records are read back after each write.
  void _simulated_watch(const Prices& prices, base::Instant now, std::size_t key) {
    bool changed = false;
    for (const auto& held : sim_positions_) {
      if (held.status != positions::kStatusOpen) continue;
      const auto price = prices.find(held.code);
      if (price == prices.end() || iso_instant(held.entry_time) > now) continue;
      positions::Position position = held;
      const base::Json last_price(price->second);
      base::Json& peak = sim_peaks_.try_emplace(position.id, position.peak_price).first->second;
      if (price->second > base::to_number(peak, "peak_price")) peak = last_price;
      position.peak_price = peak;
      const auto action = positions::check_exit(position, last_price, settings_.snapshot(), now);
      if (!action) continue;
      _raise(key, AlertKind::exit, now, position.code, position.name,
             app::exit_alert_text(position.name, position.code, action->reason, price->second,
                                  action->qty_pct));
      positions::apply_exit(position, *action, last_price, now);
      changed = true;
    }
    if (changed) _reload_simulated();
  }

  void _reload_simulated() {
    sim_positions_ = positions::list_all_positions();
    open_codes_.clear();
    for (const auto& position : sim_positions_)
      if (position.status == positions::kStatusOpen) open_codes_.insert(position.code);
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
  std::shared_ptr<const DayEvaluation> evaluation_;
  AnswerBook book_;  // the watch's answers
  std::map<std::string, base::Instant> alerted_recently_;
  app::WatchLedger ledger_;
  std::vector<std::pair<std::size_t, ReplayAlert>> raised_;
  std::map<std::string, std::pair<int, int>> scores_;
  std::vector<positions::Position> stored_open_;    // the recorded positions in the store
  std::vector<positions::Position> streamed_held_;  // those the last pass checked, for the stream
  std::map<std::string, double> streamed_peaks_;    // their highest streamed prices since, by id
  std::vector<std::string> last_universe_;          // the codes of the run's last cycle
  std::set<std::string, std::less<>> open_codes_;   // of the open simulated trades
  // The frames of the live entry and exit alerts, and the next one to place.
  std::array<std::pair<std::vector<std::size_t>, std::size_t>, 2> live_places_{};
  std::size_t tick_ = 0;                                      // the next streamed trade
  std::vector<positions::Position> sim_positions_;            // every simulated trade, as stored
  std::map<std::string, base::Json, std::less<>> sim_peaks_;  // their peaks, by id
  std::optional<std::pair<std::chrono::steady_clock::time_point, base::Instant>> pace_origin_;
  DayResult result_;
};

}  // namespace

std::shared_ptr<const DayEvaluation> evaluate_day(const app::DayFrames& day, unsigned threads,
                                                  const EvaluationProgress& progress) {
  return std::make_shared<const DayEvaluation>(day, threads, progress);
}

DayResult replay_day(const app::DayFrames& day, const Options& options) {
  auto evaluation = options.evaluation ? options.evaluation : evaluate_day(day, options.threads);
  return Replayer(day, options, std::move(evaluation)).run();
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
