#pragma once
// A recorded trading day played back through the monitor's own rules: the
// recorded answers are served to the market-data client at the request seam,
// so the same operations, candles merge, scoring, entry rule, exit rules and
// risk gate read them as they read the live server.
//
// Two ways of playing a day:
// - as recorded: the gate each cycle had and the positions each watch pass
//   read are taken from the record, which gives again the alerts raised live
//   when the settings are the day's own;
// - simulated: every entry alert that the gate allows is taken as a fill at
//   the alert's price, every exit alert as a sale at its price and share; the
//   gate is computed from these simulated trades alone.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/day_record.hpp"
#include "app/monitor_events.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace replay {

enum class Mode { recorded, simulated };

// The candidates' evaluations of every cycle of one record (evaluate_day).
class DayEvaluation;

struct Options {
  Mode mode = Mode::simulated;
  // The settings to play with: null takes each run's recorded settings.
  base::Json settings = nullptr;
  // Market time per real time; 0 plays as fast as it goes.
  double speed = 0;
  // An empty folder for the positions the replay keeps (the simulated trades,
  // or the recorded positions it watches); nothing else is written there.
  std::filesystem::path work_dir;
  // The record's evaluations, when already made (evaluate_day of the same
  // record); otherwise the replay makes them, on `threads` threads (0: one a core).
  std::shared_ptr<const DayEvaluation> evaluation;
  unsigned threads = 0;
};

struct ReplayAlert {
  app::AlertKind kind = app::AlertKind::other;
  base::Instant time{};
  std::string code;
  std::string name;
  std::string text;
  bool operator==(const ReplayAlert&) const = default;
};

struct SimExit {
  base::Instant time{};
  std::string reason;
  double price = 0;
  base::Json qty_pct;     // percent of the entry quantity
  double return_pct = 0;  // this sale against the entry price
};

struct SimTrade {
  base::Instant entry_time{};
  std::string code;
  std::string name;
  int score = 0;  // the score's total, rounded, when the entry was alerted
  int score_max = 0;
  double entry_price = 0;
  std::vector<SimExit> exits;
  bool closed = false;
  double remaining_pct = 100;
  std::optional<double> result_pct;  // weighted over the sales so far
  double result_won = 0;             // at one eighth of the capital
};

// A stretch of the day in which the gate held entries back.
struct GatePause {
  base::Instant from{};
  std::optional<base::Instant> to;  // absent: still closed at the end
  std::string reason;
};

struct DayTotals {
  int trades = 0;
  int wins = 0;
  int losses = 0;
  int still_open = 0;
  double result_won = 0;
  double result_pct_of_capital = 0;
  double largest_loss_won = 0;  // 0 or negative
  int pauses = 0;
};

struct DayResult {
  std::vector<ReplayAlert> alerts;       // raised by the replay, in the order raised
  std::vector<ReplayAlert> live_alerts;  // the record's own, in the order raised
  std::vector<SimTrade> trades;          // simulated mode
  std::vector<GatePause> pauses;
  DayTotals totals;
  double capital = 0;
  int cycles = 0;  // scan cycles played
  int passes = 0;  // watch passes played
  std::size_t frames = 0;
  bool cut = false;  // the file ended inside a frame
  // Where the recorder dropped frames (the disk stalled): from the first on,
  // what the replay reads is not all that was read live.
  std::vector<app::RecordGap> gaps;
  // The candidates are the record's: each cycle's as the live universe had
  // them. How many cycles found other members than the cycle before (a
  // rebuild), and the settings played whose values differ from the record's
  // but cannot act, as they shaped what was recorded (the universe, the
  // watch's period, the stream).
  int universe_changes = 0;
  std::vector<std::string> settings_not_played;
};

// The settings whose effect the record fixes: a replay cannot play other values.
inline constexpr std::string_view kRecordedOnlySettings[] = {
    "universe_size", "universe_refresh_minutes", "position_watch_seconds", "stream_enabled"};

// Every recorded cycle's candidates evaluated from their answers: the
// replay's costly part, which needs no settings, made once for any number of
// plays of `day` (which must outlive it). The codes are evaluated side by side
// on `threads` threads (0: one a core).
//
// A replay serves the market-data client from the record for as long as it
// runs: it must not run beside a live monitor in the same process.
//
// `progress`, when given, hears now and then how many of the record's frames
// are read through (and their number), on the calling thread.
using EvaluationProgress = std::function<void(std::size_t done, std::size_t total)>;
std::shared_ptr<const DayEvaluation> evaluate_day(const app::DayFrames& day, unsigned threads = 0,
                                                  const EvaluationProgress& progress = {});

// Plays `day`. Throws std::runtime_error for a record without a start frame
// or settings that cannot be used.
DayResult replay_day(const app::DayFrames& day, const Options& options);

// The settings file `path` over the defaults, as the program loads its own.
// Throws std::runtime_error when the file is missing or not a JSON object.
base::Json load_settings_file(const std::filesystem::path& path);

// What a simulated day takes as filled, said with every result.
inline constexpr std::string_view kFillAssumptions =
    "가정: 위험 관리가 허용한 모든 진입 신호는 신호 때의 현재가에 매수 체결, 모든 청산 신호는 "
    "신호 때의 현재가에 신호의 청산비중만큼 매도 체결된 것으로 봅니다. 한 거래의 금액은 "
    "capital의 1/8입니다.";
// Said of a result whose record ends inside a block (DayResult::cut).
inline constexpr std::string_view kCutNotice =
    "파일이 중간에 끊겨 마지막 온전한 기록까지 재생했습니다";

// What is said of a record with gaps, once, with the first gap's time and the
// frames missing in all; empty for a whole record.
std::string gaps_text(const std::vector<app::RecordGap>& gaps);

// What the report says of the candidates (they are the record's, and how
// many cycles found other members), and the settings played that could not
// act (empty when none).
std::string candidates_text(const DayResult& result);
std::string not_played_text(const DayResult& result);

// The text report: the fill assumptions, every trade with its exits, the
// totals and the gate's pauses.
std::string report_text(const DayResult& result, const std::string& title);
// Two results' totals side by side (the record's gaps are the report's to say).
std::string compare_text(const DayResult& first, const std::string& first_title,
                         const DayResult& second, const std::string& second_title);
// The trades and totals as CSV for a spreadsheet: UTF-8 with a byte-order mark,
// CRLF line ends.
std::string trades_csv(const DayResult& result);

struct DayRun;
// Draws each simulated trade's chart of a run into a folder as image files;
// gives the files written. Throws std::runtime_error when it cannot.
using ChartWriter = std::function<std::vector<std::filesystem::path>(
    const DayRun& run, const std::filesystem::path& folder)>;

// The program moru-replay, without its process: `args` as after the
// program's name; `--charts` draws with `charts`. Gives the exit status.
inline constexpr std::string_view kReplayUsage =
    "사용법: moru-replay 날짜|기록파일 [--settings 설정파일] [--speed 배속 | --fast]\n"
    "                   [--compare 설정파일] [--csv 출력파일] [--charts 폴더]\n"
    "  날짜는 2026-03-25 꼴이며 프로그램 폴더의 거래일기록에서 그날의 기록을 읽습니다.\n"
    "  --charts는 거래마다 1분봉 차트(매수·매도 표시)를 PNG 파일로 그 폴더에 씁니다.";
int run_replay_program(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       const ChartWriter& charts = {});

}  // namespace replay
