// The day's record and its replay, 25 candidates against the simulator.
//
// BM_RecordAndReplayDay: a whole session (09:00 to 15:30) monitored on a
// clock that runs kSpeed times faster than the real one, with poll_seconds
// scaled so that the cycles fall as often in market time as the real
// server's do (5.4 s a cycle at its limits without the stream, 0.46 s with
// it, plus the default 20 s), and one position held all day; with the stream
// off (argument 0) and on (1). Reported: the record's bytes, its frames and
// cycles, the bytes of the four parts (each cycle's universe build and index
// candles; each cycle's candidates; the watch's passes; the stream's frames
// and the reads of it, which follow market time) and the projection of a
// real day from them; then the time a --fast replay of the file takes, as
// recorded and simulated.
//
// BM_RecorderOnTheCycle: the cost the recorder adds on the requesting threads
// (the frame built around each answer and queued), per cycle of 25
// candidates' answers as recorded, against the 5.4 s of a cycle at the
// server's limits; and the writer thread's compression per cycle, which runs
// beside the cycle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/day_record.hpp"
#include "app/monitor.hpp"
#include "base/http_client.hpp"
#include "base/settings.hpp"
#include "market/client_hooks.hpp"
#include "market/credentials.hpp"
#include "market/pacing.hpp"
#include "positions/store.hpp"
#include "replay/replay_day.hpp"
#include "sim/server/simulator.hpp"
#include "support/fast_clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int kSpeed = 120;
constexpr int kCandidates = 25;
// A cycle against the real server at its limits (the cycle benchmark), and
// the day's cycles at the default poll: 6.5 hours / (5.4 s + 20 s).
constexpr double kLiveCycleSeconds = 5.4;
constexpr double kDayCycles = 6.5 * 3600 / (kLiveCycleSeconds + 20);
// The same with the stream (the cycle benchmark: 0.46 s a cycle).
constexpr double kStreamedCycleSeconds = 0.46;
constexpr double kStreamedDayCycles = 6.5 * 3600 / (kStreamedCycleSeconds + 20);
// Watch passes of a day with a position held from the open to the close.
constexpr double kDayPasses = 6.5 * 3600 / 2;

// The stored size of the parts of the day, each part's frames compressed in
// blocks of kFramesPerBlock as the recorder writes them live: its blocks hold
// the frames of one second, a fifth of a 5.4 s cycle's 105 or so frames. (The
// file recorded here holds more frames a block, as its clock runs faster.)
constexpr std::size_t kFramesPerBlock = 20;

struct Parts {
  double build = 0, candidates = 0, watch = 0, stream = 0, other = 0;
  int cycles = 0, passes = 0;
  std::size_t stream_frames = 0;
};

// A frame as the recorder writes it: an answer's body or a stream frame's
// text after its line, as received.
std::string frame_text(const base::Json& frame) {
  const auto body = frame.find("body");
  if (body == frame.end() || !body->is_string()) return base::dump_json(frame, -1);
  base::Json line = frame;
  line.erase("body");
  line["b"] = body->get_ref<const std::string&>().size();
  std::string text = base::dump_json(line, -1);
  text += '\n';
  text += body->get_ref<const std::string&>();
  return text;
}

Parts parts_of(const app::DayFrames& day) {
  Parts parts;
  struct Pending {
    std::string text;
    std::size_t frames = 0;
    double* total;
    std::int64_t first_t = 0;
  };
  Pending build{{}, 0, &parts.build}, candidates{{}, 0, &parts.candidates},
      watch{{}, 0, &parts.watch}, stream{{}, 0, &parts.stream}, other{{}, 0, &parts.other};
  const auto close = [](Pending& p) {
    if (p.frames == 0) return;
    *p.total += double(app::encode_block(p.text).size());
    p.text.clear();
    p.frames = 0;
  };
  const auto add = [&](Pending& p, const base::Json& frame) {
    if (!p.text.empty()) p.text += '\n';
    p.text += frame_text(frame);
    if (++p.frames == kFramesPerBlock) close(p);
  };
  enum { kNone, kBuild, kCandidates } phase = kNone;
  for (const auto& frame : day.frames) {
    const std::string kind = base::text_member(frame, "k");
    if (kind == "cycle") {
      phase = kBuild;
      ++parts.cycles;
    }
    if (kind == "ask") phase = kCandidates;
    if (kind == "pass") ++parts.passes;
    const std::string context = base::text_member(frame, "c");
    if (kind.starts_with("stream")) {
      // The stream's frames follow market time: blocked by the second, as
      // the recorder blocks them live.
      const std::int64_t t = frame.value("t", std::int64_t{0});
      if (stream.frames > 0 && t - stream.first_t >= 1'000'000) close(stream);
      if (stream.frames == 0) stream.first_t = t;
      if (!stream.text.empty()) stream.text += '\n';
      stream.text += frame_text(frame);
      ++stream.frames;
      ++parts.stream_frames;
    } else if (context == "watch" || kind == "pass" || kind == "checked" ||
               (kind == "alert" && base::text_member(frame, "kind") == "exit"))
      add(watch, frame);
    else if (phase == kBuild && context != "other")
      add(build, frame);
    else if (phase == kCandidates && context != "other")
      add(candidates, frame);
    else
      add(other, frame);
    if (kind == "evaluated") phase = kNone;
  }
  for (Pending* p : {&build, &candidates, &watch, &stream, &other}) close(*p);
  return parts;
}

// MORU_BENCH_DAY_FILE names a record to replay instead of recording one (a
// kept day, or one of a real session), MORU_BENCH_KEEP_DAY where to copy the
// day recorded here: the replay's time can be measured again without the
// minutes the recording takes.
std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path record_day(bool streamed) {
  const auto given = env_path("MORU_BENCH_DAY_FILE");
  if (given) return *given;
  const base::Instant open = base::parse_iso8601("2026-12-21T09:00:00+09:00")->instant();
  test_support::FastClock clock(open, kSpeed);
  sim::Simulator simulator(test_support::fast_day_config(clock, 0));
  base::set_endpoints(simulator.endpoints());
  market::set_pacing_enabled(false);
  market::setup_credentials(simulator.client_id(), simulator.client_secret());
  const base::Json market = base::parse_json(
      base::HttpClient::get(simulator.base_url() + "/sim/market").body)["scripted_stocks"][0];
  positions::open_position(market["code"], market["name"], market["price"].get<double>() * 1.2,
                           nullptr, open);

  base::AppSettings settings;
  settings.set("universe_size", kCandidates);
  settings.set("poll_seconds", 20.0 / kSpeed);  // 20 s of market time
  settings.set(base::kStreamEnabledKey, streamed);
  // The cycle's own work takes real time, which this clock stretches: the
  // pause makes up the rest of a live cycle's period.
  {
    app::Monitor monitor(settings, clock.clock());
    monitor.start();
    const base::Instant close = open + 6h + 30min;
    while (clock.now() < close) {
      monitor.queue().drain();
      std::this_thread::sleep_for(50ms);
    }
    monitor.stop();
    monitor.wait();
  }
  market::set_pacing_enabled(true);
  const auto path = app::day_record_path(app::kst_day(open));
  if (const auto keep = env_path("MORU_BENCH_KEEP_DAY"))
    std::filesystem::copy_file(path, *keep, std::filesystem::copy_options::overwrite_existing);
  return path;
}

void BM_RecordAndReplayDay(benchmark::State& state) {
  for (auto _ : state) {
    test_support::TempDir folder;
    test_support::ScopedLocations where(folder.path());
    const bool streamed = state.range(0) != 0;
    const auto path = record_day(streamed);
    const auto day = app::read_day_record(path);
    const Parts parts = parts_of(day);
    const double day_cycles = streamed ? kStreamedDayCycles : kDayCycles;
    const double projected = parts.build + parts.other + parts.stream +
                             parts.candidates / std::max(parts.cycles, 1) * day_cycles +
                             parts.watch / std::max(parts.passes, 1) * kDayPasses;

    // As the program plays a day: read the file, evaluate its cycles once,
    // play it as recorded and simulated.
    replay::Options options;
    options.work_dir = folder.path() / "replay";
    const std::clock_t cpu0 = std::clock();  // every thread of the process
    const auto t0 = SteadyClock::now();
    const auto read_again = app::read_day_record(path);
    const auto t1 = SteadyClock::now();
    options.evaluation = replay::evaluate_day(read_again);
    const auto t2 = SteadyClock::now();
    options.mode = replay::Mode::recorded;
    const auto recorded = replay::replay_day(read_again, options);
    const auto t3 = SteadyClock::now();
    options.mode = replay::Mode::simulated;
    const auto simulated = replay::replay_day(read_again, options);
    const auto t4 = SteadyClock::now();
    const double cpu_s = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    std::size_t same = 0;
    while (same < recorded.alerts.size() && same < recorded.live_alerts.size() &&
           recorded.alerts[same].text == recorded.live_alerts[same].text)
      ++same;

    const auto seconds = [](auto a, auto b) {
      return std::chrono::duration<double>(b - a).count();
    };
    const double total_s = seconds(t0, t4);
    state.SetIterationTime(total_s);
    state.counters["record_MB"] = double(day.bytes) / 1e6;
    state.counters["frames"] = double(day.frames.size());
    state.counters["cycles"] = parts.cycles;
    state.counters["passes"] = parts.passes;
    state.counters["build_MB_per_day"] = parts.build / 1e6;
    state.counters["KB_per_cycle"] = parts.candidates / std::max(parts.cycles, 1) / 1e3;
    state.counters["KB_per_pass"] = parts.watch / std::max(parts.passes, 1) / 1e3;
    state.counters["stream_MB_as_recorded"] = parts.stream / 1e6;
    state.counters["stream_frames"] = double(parts.stream_frames);
    state.counters["projected_MB_per_day"] = projected / 1e6;
    state.counters["read_s"] = seconds(t0, t1);
    state.counters["evaluate_s"] = seconds(t1, t2);
    state.counters["play_recorded_s"] = seconds(t2, t3);
    state.counters["play_simulated_s"] = seconds(t3, t4);
    state.counters["cpu_s_all_threads"] = cpu_s;
    // The program's time for a real day's cycles.
    state.counters["total_s_for_a_day_of_cycles"] =
        total_s / std::max(parts.cycles, 1) * day_cycles;
    state.counters["live_alerts"] = double(recorded.live_alerts.size());
    state.counters["alerts_matching"] = double(same);
    state.counters["alerts_replayed"] = double(recorded.alerts.size());
    state.counters["simulated_trades"] = double(simulated.trades.size());
    state.SetLabel(streamed ? "25 candidates, 09:00-15:30, one position held all day, streamed"
                            : "25 candidates, 09:00-15:30, one position held all day");
  }
}

// Frames as the observer makes them, from the answers of a recorded cycle.
void BM_RecorderOnTheCycle(benchmark::State& state) {
  test_support::TempDir folder;
  test_support::ScopedLocations where(folder.path());
  // A cycle's worth of answers from a short recorded run is what the
  // observer is handed; bodies as the simulator sends them.
  const base::Instant open = base::parse_iso8601("2026-12-21T10:00:00+09:00")->instant();
  test_support::FastClock clock(open, kSpeed);
  sim::Simulator simulator(test_support::fast_day_config(clock, 60));
  base::set_endpoints(simulator.endpoints());
  market::set_pacing_enabled(false);
  market::setup_credentials(simulator.client_id(), simulator.client_secret());
  base::AppSettings settings;
  settings.set("universe_size", kCandidates);
  settings.set("poll_seconds", 0);
  settings.set("universe_refresh_minutes", 24 * 60);
  {
    app::Monitor monitor(settings, clock.clock());
    monitor.start();
    std::this_thread::sleep_for(3s);
    monitor.stop();
    monitor.wait();
  }
  market::set_pacing_enabled(true);
  const auto day = app::read_day_record(app::day_record_path(app::kst_day(open)));
  // The answers of the last whole cycle.
  std::vector<const base::Json*> answers;
  std::vector<const base::Json*> current;
  for (const auto& frame : day.frames) {
    const std::string kind = base::text_member(frame, "k");
    if (kind == "ask") current.clear();
    if (kind == "answer" && base::text_member(frame, "c") == "scan") current.push_back(&frame);
    if (kind == "evaluated" && !current.empty()) answers = current;
  }
  std::vector<std::pair<base::Params, base::HttpResponse>> inputs;
  for (const auto* frame : answers) {
    base::Params query;
    for (const auto& pair : frame->at("query"))
      query.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    base::HttpResponse response;
    response.status = frame->at("status").get<long>();
    response.body = frame->at("body").get<std::string>();
    inputs.emplace_back(std::move(query), std::move(response));
  }

  auto recorder = std::make_shared<app::DayRecorder>(folder.path() / "bench-record");
  app::install_recorder(recorder, base::system_now);
  const auto observer = market::detail::answer_observer();
  double inline_s = 0, flush_s = 0;
  int rounds = 0;
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    for (std::size_t i = 0; i < inputs.size(); ++i)
      (*observer)(answers[i]->at("path").get<std::string>(), inputs[i].first, inputs[i].second,
                  std::chrono::microseconds(1000));
    const auto t1 = SteadyClock::now();
    recorder->flush();
    const auto t2 = SteadyClock::now();
    inline_s += std::chrono::duration<double>(t1 - t0).count();
    flush_s += std::chrono::duration<double>(t2 - t1).count();
    ++rounds;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  app::install_recorder(nullptr, {});
  state.counters["answers_per_cycle"] = double(inputs.size());
  state.counters["inline_ms_per_cycle"] = inline_s / rounds * 1e3;
  state.counters["inline_pct_of_5.4s_cycle"] = inline_s / rounds / kLiveCycleSeconds * 100;
  state.counters["writer_ms_per_cycle"] = flush_s / rounds * 1e3;
  state.counters["KB_per_cycle"] = double(recorder->bytes_written()) / rounds / 1e3;
  state.SetLabel("the recorder's work per cycle of 25 candidates");
}

BENCHMARK(BM_RecordAndReplayDay)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_RecorderOnTheCycle)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
