/*
 * Replays one recorded day and turns the outcome into JSON and back. run_day reads the record,
 * evaluates its frames once and hands that shared evaluation to play for each run of the day,
 * where a WorkFolder lasts as long as the play. trade_charts then goes through the same frames
 * again to rebuild the candles behind the simulated trades. run_replay_worker wraps run_day for a
 * child process: percentages go out as lines that worker_progress parses, and the run goes to a
 * file in the shape run_of_json reads. Writers and readers share their key names, so a change on
 * one side needs the same change on the other.
 */
#include "replay/replay_run.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "app/incremental_candles.hpp"
#include "app/monitor.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/platform.hpp"
#include "base/random.hpp"
#include "market/request.hpp"

namespace replay {
namespace {

// Written by run_replay_worker and stripped by worker_progress; the trailing space belongs to the
// prefix, so the number starts right after it.
constexpr std::string_view kProgressLine = "progress ";

std::filesystem::path work_root_of(const DayRequest& request) {
  return request.work_root.empty() ? std::filesystem::temp_directory_path() : request.work_root;
}

// Decides which folders the cleanup may delete, so it is strict: the prefix, then exactly 36
// characters (the length of a UUID in text) drawn from lowercase hex digits and hyphens. Where the
// hyphens stand is not checked. A name with an uppercase letter after the prefix does not pass,
// and its folder stays.
bool work_folder_name(const std::string& name) {
  if (!name.starts_with(kWorkFolderPrefix) || name.size() != kWorkFolderPrefix.size() + 36)
    return false;
  return std::all_of(
      name.begin() + static_cast<std::ptrdiff_t>(kWorkFolderPrefix.size()), name.end(),
      [](char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Runs the day once in a fresh scratch folder. The evaluation is shared between plays, while
// settings are taken by value and moved into the options. A null settings value stands for the
// recorded settings.
DayResult play(const app::DayFrames& day, const std::shared_ptr<const DayEvaluation>& evaluation,
               Mode mode, base::Json settings, const DayRequest& request) {
  // Must stay a named local: its destructor deletes the folder, and that may happen only after
  // replay_day has returned.
  const WorkFolder work(work_root_of(request));
  Options options;
  options.evaluation = evaluation;
  options.mode = mode;
  options.settings = std::move(settings);
  // The requested speed applies to a simulated play; a recorded one gets 0 whatever was asked.
  options.speed = mode == Mode::recorded ? 0 : request.speed;
  options.work_dir = work.path();
  return replay_day(day, options);
}

// Hands out the raw tick count, which instant below reads back as microseconds. The pair gives the
// same time again only while base::Instant ticks in microseconds.
std::int64_t micros(base::Instant t) {
  return t.time_since_epoch().count();
}

base::Instant instant(const base::Json& value) {
  return base::Instant(std::chrono::microseconds(value.get<std::int64_t>()));
}

// Absent optionals (a trade's result_pct, a pause's end) are written as null rather than left out,
// because result_of_json looks every key up with at() and would throw on a missing one. The alerts
// are not written, so a result read back has empty alert lists and cannot be given to live_match.
base::Json result_json(const DayResult& result) {
  base::Json trades = base::Json::array();
  for (const auto& trade : result.trades) {
    base::Json exits = base::Json::array();
    for (const auto& exit : trade.exits)
      exits.push_back({{"time", micros(exit.time)},
                       {"reason", exit.reason},
                       {"price", exit.price},
                       {"qty_pct", exit.qty_pct},
                       {"return_pct", exit.return_pct}});
    trades.push_back({{"entry_time", micros(trade.entry_time)},
                      {"code", trade.code},
                      {"name", trade.name},
                      {"score", trade.score},
                      {"score_max", trade.score_max},
                      {"entry_price", trade.entry_price},
                      {"exits", std::move(exits)},
                      {"closed", trade.closed},
                      {"remaining_pct", trade.remaining_pct},
                      {"result_pct", trade.result_pct ? base::Json(*trade.result_pct) : nullptr},
                      {"result_won", trade.result_won}});
  }
  base::Json pauses = base::Json::array();
  for (const auto& pause : result.pauses)
    pauses.push_back({{"from", micros(pause.from)},
                      {"to", pause.to ? base::Json(micros(*pause.to)) : nullptr},
                      {"reason", pause.reason}});
  base::Json gaps = base::Json::array();
  for (const auto& gap : result.gaps)
    gaps.push_back({{"from", micros(gap.from)}, {"frames", gap.frames}});
  const DayTotals& t = result.totals;
  return {{"trades", std::move(trades)},
          {"pauses", std::move(pauses)},
          {"totals",
           {{"trades", t.trades},
            {"wins", t.wins},
            {"losses", t.losses},
            {"still_open", t.still_open},
            {"result_won", t.result_won},
            {"result_pct_of_capital", t.result_pct_of_capital},
            {"largest_loss_won", t.largest_loss_won},
            {"pauses", t.pauses}}},
          {"capital", result.capital},
          {"cycles", result.cycles},
          {"passes", result.passes},
          {"frames", result.frames},
          {"cut", result.cut},
          {"gaps", std::move(gaps)}};
}

// The inverse of result_json. A missing key or a value of the wrong type throws a JSON exception,
// which run_of_json turns into a std::runtime_error.
DayResult result_of_json(const base::Json& json) {
  DayResult result;
  for (const auto& value : json.at("trades")) {
    SimTrade trade;
    trade.entry_time = instant(value.at("entry_time"));
    trade.code = value.at("code").get<std::string>();
    trade.name = value.at("name").get<std::string>();
    trade.score = value.at("score").get<int>();
    trade.score_max = value.at("score_max").get<int>();
    trade.entry_price = value.at("entry_price").get<double>();
    // Filled by position, so the order here must follow the exit type's field order. The value of
    // qty_pct is handed on as JSON, without naming a number type as its neighbours do.
    for (const auto& exit : value.at("exits"))
      trade.exits.push_back({instant(exit.at("time")), exit.at("reason").get<std::string>(),
                             exit.at("price").get<double>(), exit.at("qty_pct"),
                             exit.at("return_pct").get<double>()});
    trade.closed = value.at("closed").get<bool>();
    trade.remaining_pct = value.at("remaining_pct").get<double>();
    if (const auto& pct = value.at("result_pct"); !pct.is_null())
      trade.result_pct = pct.get<double>();
    trade.result_won = value.at("result_won").get<double>();
    result.trades.push_back(std::move(trade));
  }
  for (const auto& value : json.at("pauses")) {
    GatePause pause{instant(value.at("from")), std::nullopt, value.at("reason").get<std::string>()};
    if (const auto& to = value.at("to"); !to.is_null()) pause.to = instant(to);
    result.pauses.push_back(std::move(pause));
  }
  const base::Json& t = json.at("totals");
  // Also filled by position: a field added to or moved within DayTotals has to be matched here,
  // since several neighbours have the same type and a swap would still compile.
  result.totals = {t.at("trades").get<int>(),
                   t.at("wins").get<int>(),
                   t.at("losses").get<int>(),
                   t.at("still_open").get<int>(),
                   t.at("result_won").get<double>(),
                   t.at("result_pct_of_capital").get<double>(),
                   t.at("largest_loss_won").get<double>(),
                   t.at("pauses").get<int>()};
  result.capital = json.at("capital").get<double>();
  result.cycles = json.at("cycles").get<int>();
  result.passes = json.at("passes").get<int>();
  result.frames = json.at("frames").get<std::size_t>();
  result.cut = json.at("cut").get<bool>();
  for (const auto& gap : json.at("gaps"))
    result.gaps.push_back({instant(gap.at("from")), gap.at("frames").get<std::uint64_t>()});
  return result;
}

}  // namespace

// Works in two passes, first collecting the folders to drop and then deleting them, because
// removing entries while a directory_iterator walks the same directory leaves what it visits
// unspecified. Errors are swallowed throughout: a root that cannot be opened yields nothing to
// remove, and a folder whose state cannot be read is left for a later run.
void remove_left_work_folders(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  std::vector<fs::path> left;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // A symbolic link is passed over even when its name fits, so only real directories come up for
    // deletion.
    if (!work_folder_name(base::path_utf8(it->path().filename())) || it->is_symlink(kind) ||
        !it->is_directory(kind))
      continue;
    const auto written = fs::last_write_time(it->path(), kind);
    if (kind) continue;
    const auto age = now - written;
    const fs::path lock_path = it->path() / kWorkLockName;
    // Without a lock file, age alone decides: a folder written 25 hours ago goes, one written 23
    // hours ago stays. If the existence check itself fails, kind is set and the folder stays as
    // well.
    if (!fs::exists(lock_path, kind)) {
      if (!kind && age > std::chrono::hours(24)) left.push_back(it->path());
      continue;
    }
    // A new folder exists for a moment before its owner holds the lock. Trying the lock in that
    // gap could take it from a run that is just starting.
    if (age < std::chrono::minutes(1)) continue;
    try {
      // Free: its run is gone. Let go before removing (Windows keeps a held file).
      if (base::platform::FileLock::try_lock(lock_path)) left.push_back(it->path());
    } catch (const std::exception&) {
    }
  }
  for (const auto& path : left) fs::remove_all(path, ec);
}

// If the folder cannot be made this throws and the destructor does not run. Failing to get the
// lock is tolerated: the play goes on with lock_ empty, and the folder then falls under the
// one-day rule of remove_left_work_folders.
WorkFolder::WorkFolder(const std::filesystem::path& root)
    : path_(root / (std::string(kWorkFolderPrefix) + base::uuid4())) {
  std::filesystem::create_directories(path_);
  const auto lock_path = path_ / kWorkLockName;
  try {
    lock_ = base::platform::FileLock::try_lock(lock_path);
  } catch (const std::exception&) {
  }
  // A lock file nobody holds would let a later run take the folder for a
  // dead run's: without one the folder is kept for a day.
  std::error_code ec;
  if (!lock_) std::filesystem::remove(lock_path, ec);
}

WorkFolder::~WorkFolder() {
  lock_.reset();  // first: Windows removes no file held open
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Counts the common prefix by text alone; times are not compared. With live alerts A, B, C and
// replayed A, B, D, same is 2 and differs_at is the earlier of C's and D's times. With live A, B
// and replayed A, B, C, same is 2 and differs_at is C's time, as the live list has nothing there.
// When both lists end together differs_at stays absent.
LiveMatch live_match(const DayResult& as_recorded) {
  LiveMatch match{as_recorded.live_alerts.size(), as_recorded.alerts.size(), 0, std::nullopt};
  while (match.same < match.replayed && match.same < match.live &&
         as_recorded.alerts[match.same].text == as_recorded.live_alerts[match.same].text)
    ++match.same;
  // A list that ended at the matched prefix has no alert at that index, so it is skipped; the
  // bounds check also covers an empty list.
  for (const auto* alerts : {&as_recorded.live_alerts, &as_recorded.alerts})
    if (match.same < alerts->size()) {
      const base::Instant at = (*alerts)[match.same].time;
      match.differs_at = match.differs_at ? std::min(*match.differs_at, at) : at;
    }
  return match;
}

// Gaps matter for a mismatch alone; an exact match returns before they are looked at. The code
// takes gaps.front() as the first gap, so the list must be in time order. A mismatch at the very
// instant of that gap counts as caused by it.
std::string live_match_text(const LiveMatch& match, const std::vector<app::RecordGap>& gaps) {
  if (match.exact())
    return fmt::format("실시간 알림 재현: 기록된 알림 {}개와 같은 순서로 모두 일치", match.same);
  std::string out =
      fmt::format("실시간 알림 재현: 불일치 (기록 {}개, 재생 {}개, 앞에서부터 {}개 일치)",
                  match.live, match.replayed, match.same);
  if (gaps.empty()) return out;
  const std::string gap_at = base::format_kst_hms(gaps.front().from);
  // Frames dropped before an alert can change it (a price, a read of the
  // stream, the alert's own frame); a difference before the first gap has
  // another cause.
  if (!match.differs_at || *match.differs_at >= gaps.front().from)
    out += fmt::format(" — {}부터 기록에 빠진 부분이 있어 그 때문일 가능성이 큽니다", gap_at);
  else
    out += fmt::format(" — 기록에 빠진 부분({}부터)보다 앞인 {}에 이미 달라졌습니다", gap_at,
                       base::format_kst_hms(*match.differs_at));
  return out;
}

namespace {

// The code and the count asked for of a recorded candle answer; absent for
// any other frame.
std::optional<std::pair<std::string, std::string>> candle_request(const base::Json& frame) {
  // Only successful answers count: a refused or failed request has no candles to lay over the kept
  // ones. If the query lacks symbol or count, that half stays an empty string, so the caller's
  // comparison with a trade's code simply fails.
  if (base::text_member(frame, "k") != "answer" ||
      base::text_member(frame, "path") != "/api/v1/candles")
    return std::nullopt;
  const auto status = frame.find("status");
  if (status == frame.end() || *status != 200) return std::nullopt;
  std::pair<std::string, std::string> request;
  if (const auto query = frame.find("query"); query != frame.end() && query->is_array())
    for (const auto& pair : *query)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
        if (pair[0] == "symbol") request.first = pair[1].get<std::string>();
        if (pair[0] == "count") request.second = pair[1].get<std::string>();
      }
  return request;
}

// The candles of a candle answer's body; absent when it holds none.
std::optional<base::Json> answer_candles(const base::Json& frame) {
  // An unreadable body, or one without a candles array, gives an absent value, and chart_code then
  // keeps the candles it already has.
  const auto body = base::try_parse_json(base::text_member(frame, "body"));
  if (!body) return std::nullopt;
  base::Json payload = market::detail::_unwrap(*body);
  const auto candles = payload.find("candles");
  if (candles == payload.end() || !candles->is_array()) return std::nullopt;
  return std::move(*candles);
}

// The chart of a trade from its code's candles at the end of its stretch and
// the newest candle's time at its entry and each sale.
TradeChart finished_chart(base::Json candles, const std::vector<std::string>& newest, bool sold) {
  // No more than kChartMinutesAfter candles after the last sale's, whatever
  // the clock (a faster market gives more minutes in the same time).
  if (sold && !newest.back().empty() && candles.is_array()) {
    const auto last_sale =
        std::find_if(candles.begin(), candles.end(), [&](const base::Json& candle) {
          return base::text_member(candle, "timestamp") == newest.back();
        });
    const auto newer = last_sale - candles.begin();  // newest first: the candles after it
    // With the last sale's candle at index 7 and kChartMinutesAfter at 5, the first 2 candles go
    // and the sale's candle ends up at index 5. If that candle is no longer among those held,
    // nothing is cut.
    if (last_sale != candles.end() && newer > kChartMinutesAfter)
      candles.erase(candles.begin(), candles.begin() + (newer - kChartMinutesAfter));
  }
  TradeChart chart;
  for (const auto& time : newest) {
    int place = -1;
    if (!time.empty() && candles.is_array())
      for (std::size_t i = 0; i < candles.size(); ++i)
        if (base::text_member(candles[i], "timestamp") == time) {
          place = static_cast<int>(candles.size() - 1 - i);
          break;
        }
    chart.marks.push_back(place);
  }
  chart.candles = std::move(candles);
  return chart;
}

}  // namespace

namespace {

// The charts of the trades `of` (all in `code`) from one reading of the record.
void chart_code(const app::DayFrames& day, const std::vector<SimTrade>& trades,
                const std::vector<std::size_t>& of, std::vector<TradeChart>& charts) {
  struct Stretch {
    std::size_t trade = 0;
    std::vector<base::Instant> moments;  // the entry's, then each sale's
    base::Instant until{};
    std::vector<std::string> newest;  // the newest candle's time at each moment
    // Index of the first moment not yet noted. It only moves forward, which relies on the moments
    // being in time order: the entry, then the sales as listed.
    std::size_t next = 0;
    bool done = false;
  };
  std::vector<Stretch> stretches;
  for (const std::size_t t : of) {
    const SimTrade& trade = trades[t];
    Stretch& stretch = stretches.emplace_back();
    stretch.trade = t;
    stretch.moments.push_back(trade.entry_time);
    for (const auto& exit : trade.exits) stretch.moments.push_back(exit.time);
    // A trade without a sale has no end, so its stretch runs to the end of the record and is
    // closed by the last loop. For a last sale at 10:00:00, until is 10:05:00, and the first
    // answer for the code after that closes the stretch without being merged.
    stretch.until = trade.exits.empty()
                        ? base::Instant::max()
                        : stretch.moments.back() + std::chrono::minutes(kChartMinutesAfter);
    stretch.newest.resize(stretch.moments.size());
  }
  const std::string& code = trades[of.front()].code;
  base::Json kept = nullptr;
  // Fixes the newest kept candle for each moment strictly before now. A moment equal to an
  // answer's instant waits for the next call, so that answer is already merged when the moment is
  // noted. With no candles kept the entry stays empty, which finished_chart turns into -1.
  const auto note = [&](Stretch& stretch, base::Instant now) {
    for (; stretch.next < stretch.moments.size() && stretch.moments[stretch.next] < now;
         ++stretch.next)
      if (kept.is_array() && !kept.empty())
        stretch.newest[stretch.next] = base::text_member(kept.front(), "timestamp");
  };
  std::size_t open = stretches.size();
  // Noting up to the largest instant settles the moments still waiting, such as a sale after the
  // code's last answer. The kept candles are copied, as other stretches may go on merging into
  // them.
  const auto finish = [&](Stretch& stretch) {
    note(stretch, base::Instant::max());
    charts[stretch.trade] =
        finished_chart(kept, stretch.newest, !trades[stretch.trade].exits.empty());
    stretch.done = true;
    --open;
  };
  for (const auto& frame : day.frames) {
    if (open == 0) break;
    const auto request = candle_request(frame);
    if (!request || request->first != code) continue;
    const base::Instant at = app::frame_instant(frame);
    for (auto& stretch : stretches)
      if (!stretch.done && at > stretch.until) finish(stretch);
    // Finishing may just have closed the last stretch; then this answer's body need not be parsed.
    if (open == 0) break;
    auto fresh = answer_candles(frame);
    if (!fresh) continue;
    // What the scan held at a moment before this answer (a signal is raised
    // after its cycle's answers, at their instant or later).
    for (auto& stretch : stretches)
      if (!stretch.done) note(stretch, at);
    // A full fetch replaces what was kept; a short one is laid over it (one
    // that does not reach back was followed by a full fetch, as live).
    if (kept.is_null() || request->second == std::to_string(app::kCandleCount)) {
      // When neither branch applies, because merged_candles gave nothing, the kept candles stay as
      // they were.
      kept = std::move(*fresh);
    } else if (auto merged = app::merged_candles(kept, *fresh, app::kCandleCount)) {
      kept = std::move(*merged);
    }
  }
  for (auto& stretch : stretches)
    if (!stretch.done) finish(stretch);
}

}  // namespace

// Trades are grouped by code so that each code's answers are merged once, however many trades it
// had. The result has one chart per trade in the order of the trades given, and an empty list of
// trades gives an empty result.
std::vector<TradeChart> trade_charts(const app::DayFrames& day,
                                     const std::vector<SimTrade>& trades) {
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_code;
  for (std::size_t t = 0; t < trades.size(); ++t) by_code[trades[t].code].push_back(t);
  // Points into the map's own vectors, giving the threads an index to share out by. by_code must
  // not change until the workers are joined.
  std::vector<const std::vector<std::size_t>*> codes;
  for (const auto& [code, of] : by_code) codes.push_back(&of);
  // Sized before any thread starts: the threads write to separate elements without a lock, which
  // holds only while the vector does not grow.
  std::vector<TradeChart> charts(trades.size());
  // The codes side by side, each thread every threads-th one: each writes
  // only its own trades' charts.
  const unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(),
                                                           static_cast<unsigned>(codes.size())));
  const auto work_on = [&](unsigned part) {
    for (std::size_t i = part; i < codes.size(); i += threads)
      chart_code(day, trades, *codes[i], charts);
  };
  std::vector<std::thread> workers;
  for (unsigned part = 1; part < threads; ++part) workers.emplace_back(work_on, part);
  work_on(0);
  for (auto& worker : workers) worker.join();
  return charts;
}

std::string settings_title(const std::optional<std::filesystem::path>& file) {
  return file ? base::path_utf8(file->filename()) : std::string("기록된 설정");
}

namespace {

// A run's progress in steps: reading the record, evaluating its frames (most
// of the time), then each play and the charts alike; said only when it grows.
class Progress {
 public:
  Progress(const RunProgress& said, int steps_after) : said_(said), steps_after_(steps_after) {}
  void read() { _to(kRead); }
  void evaluated(std::size_t done, std::size_t total) {
    if (total > 0)
      _to(kRead + static_cast<int>((kEvaluated - kRead) * static_cast<double>(done) / total));
  }
  void step() {
    ++steps_;
    _to(kEvaluated + (100 - kEvaluated) * steps_ / std::max(1, steps_after_));
  }
  void done() { _to(100); }

 private:
  static constexpr int kRead = 10, kEvaluated = 80;
  void _to(int percent) {
    percent = std::clamp(percent, 0, 100);
    // An empty callback turns reporting off. A percent that does not exceed the last one is
    // dropped, so many small steps of the evaluation produce at most one call per whole percent.
    if (!said_ || percent <= last_) return;
    last_ = percent;
    said_(percent);
  }
  const RunProgress& said_;
  int steps_after_;
  int steps_ = 0;
  int last_ = -1;
};

}  // namespace

// Runs the plays one after another on the calling thread. The count given to Progress must equal
// the number of step() calls below, one for each optional part and one for the main play; a new
// part has to be added in both places.
DayRun run_day(const DayRequest& request, bool with_candles, const RunProgress& said) {
  Progress progress(
      said, (request.settings ? 0 : 1) + 1 + (request.compare ? 1 : 0) + (with_candles ? 1 : 0));
  remove_left_work_folders(work_root_of(request));
  const app::DayFrames day = app::read_day_record(request.file);
  progress.read();
  // An empty record that was not cut short is let through and played; only damage that leaves
  // nothing readable stops the run.
  if (day.frames.empty() && day.cut)
    throw std::runtime_error("기록 파일이 손상되어 읽을 수 있는 기록이 없습니다: " +
                             base::path_utf8(request.file));
  // Both settings files are loaded before the evaluation, so a file that cannot be used fails the
  // run before the long part begins.
  const base::Json settings =
      request.settings ? load_settings_file(*request.settings) : base::Json(nullptr);
  const base::Json compare =
      request.compare ? load_settings_file(*request.compare) : base::Json(nullptr);
  // The answers are read once for every play below: they do not depend on the settings.
  const auto evaluation = evaluate_day(
      day, 0, [&](std::size_t done, std::size_t total) { progress.evaluated(done, total); });

  DayRun run;
  run.file_name = base::path_utf8(request.file.filename());
  run.settings_title = settings_title(request.settings);
  // The test of truth: the day's own settings give again the alerts raised live.
  if (!request.settings) {
    run.live = live_match(play(day, evaluation, Mode::recorded, nullptr, request));
    progress.step();
  }
  run.result = play(day, evaluation, Mode::simulated, settings, request);
  progress.step();
  if (request.compare) {
    run.compare_title = settings_title(request.compare);
    run.compared = play(day, evaluation, Mode::simulated, compare, request);
    progress.step();
  }
  if (with_candles) {
    run.trade_charts = trade_charts(day, run.result.trades);
    progress.step();
  }
  progress.done();
  return run;
}

// Parts that were not asked for are written as null, except the charts, which become an empty
// array.
base::Json run_json(const DayRun& run) {
  base::Json live = nullptr;
  if (run.live)
    live = {{"live", run.live->live},
            {"replayed", run.live->replayed},
            {"same", run.live->same},
            {"differs_at", run.live->differs_at ? base::Json(micros(*run.live->differs_at))
                                                : base::Json(nullptr)}};
  base::Json charts = base::Json::array();
  for (const auto& chart : run.trade_charts)
    charts.push_back({{"candles", chart.candles}, {"marks", chart.marks}});
  return {{"file_name", run.file_name},
          {"settings_title", run.settings_title},
          {"compare_title", run.compare_title},
          {"live", std::move(live)},
          {"result", result_json(run.result)},
          {"compared", run.compared ? result_json(*run.compared) : base::Json(nullptr)},
          {"trade_charts", std::move(charts)}};
}

// Keys are required even where their value may be null; trade_charts alone may be missing, which
// leaves the charts empty. JSON errors of any depth end up in the one catch below, so callers have
// a single exception type to handle for a malformed result.
DayRun run_of_json(const base::Json& json) {
  try {
    DayRun run;
    run.file_name = json.at("file_name").get<std::string>();
    run.settings_title = json.at("settings_title").get<std::string>();
    run.compare_title = json.at("compare_title").get<std::string>();
    if (const auto& live = json.at("live"); !live.is_null()) {
      run.live =
          LiveMatch{live.at("live").get<std::size_t>(), live.at("replayed").get<std::size_t>(),
                    live.at("same").get<std::size_t>(), std::nullopt};
      if (const auto& at = live.at("differs_at"); !at.is_null()) run.live->differs_at = instant(at);
    }
    run.result = result_of_json(json.at("result"));
    if (const auto& compared = json.at("compared"); !compared.is_null())
      run.compared = result_of_json(compared);
    if (const auto charts = json.find("trade_charts"); charts != json.end())
      for (const auto& chart : *charts)
        run.trade_charts.push_back(
            {chart.at("candles"), chart.at("marks").get<std::vector<int>>()});
    return run;
  } catch (const base::Json::exception& e) {
    throw std::runtime_error(std::string("재생 결과를 읽을 수 없습니다: ") + e.what());
  }
}

// The whole rest of the line must be a number from 0 to 100: "progress 42" gives 42, while
// "progress 42%", "progress 101" and a line with its carriage return still attached give nothing.
std::optional<int> worker_progress(std::string_view line) {
  if (!line.starts_with(kProgressLine)) return std::nullopt;
  line.remove_prefix(kProgressLine.size());
  int percent = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), percent);
  if (error != std::errc() || end != line.data() + line.size() || percent < 0 || percent > 100)
    return std::nullopt;
  return percent;
}

// A failed replay still returns 0: its message is written to OUT under "error", so the caller has
// to look at the file and not just the exit code. 1 means that OUT could not be written, and 64 is
// returned before any work is done or any file is touched.
int run_replay_worker(const std::vector<std::string>& args, std::ostream& progress) {
  if (args.size() < 2) return 64;
  const std::filesystem::path out = base::utf8_path(args[0]);
  DayRequest request;
  request.file = base::utf8_path(args[1]);
  // Beside OUT, in the window's own temporary folder: gone with it even when
  // the window ends this process before its folders are removed.
  request.work_root = out.parent_path();
  // Options come in pairs of name and value, in either order; a name without a value is refused,
  // and a repeated option keeps its last value.
  for (std::size_t i = 2; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return 64;
    if (args[i] == "--settings")
      request.settings = base::utf8_path(args[i + 1]);
    else if (args[i] == "--compare")
      request.compare = base::utf8_path(args[i + 1]);
    else
      return 64;
  }
  base::Json answer;
  try {
    answer = {{"run", run_json(run_day(request, /*with_candles=*/true, [&](int percent) {
                 // Flushed line by line, as a reader at the other end of a pipe would otherwise
                 // see the percentages late and in bunches.
                 progress << kProgressLine << percent << '\n' << std::flush;
               }))}};
  } catch (const std::exception& e) {
    answer = {{"error", e.what()}};
  }
  try {
    base::write_file_atomically(out, base::dump_json(answer, -1));
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}

}  // namespace replay
