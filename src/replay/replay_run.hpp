#pragma once
// One replay of a day as the programs run it: the record read, its candidates
// evaluated once, the day's own settings checked against the live alerts, the
// day played simulated with the chosen settings and, when asked, with a second
// file to compare. The console program prints it; the window program runs it
// in a process of its own (the worker below), so that the replay's hold on
// the market-data client and the program folder never reaches a live monitor,
// and reads back the result as JSON.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/platform.hpp"
#include "replay/replay_day.hpp"

namespace replay {

// How far the day's own settings, played as recorded, give again the alerts
// raised live: `same` alerts match from the first one on, in text and order;
// after them, the time of the first that differs (the earlier of the live
// one and the replayed one there).
struct LiveMatch {
  std::size_t live = 0;
  std::size_t replayed = 0;
  std::size_t same = 0;
  std::optional<base::Instant> differs_at;
  bool exact() const { return same == live && same == replayed; }
  bool operator==(const LiveMatch&) const = default;
};
LiveMatch live_match(const DayResult& as_recorded);
// "실시간 알림 재현: ..." in one line; a mismatch on a record with gaps says
// whether it begins after the first gap (the likely cause) or before it.
std::string live_match_text(const LiveMatch& match, const std::vector<app::RecordGap>& gaps = {});

struct DayRequest {
  std::filesystem::path file;                     // the record
  std::optional<std::filesystem::path> settings;  // absent: the recorded settings
  std::optional<std::filesystem::path> compare;   // a second settings file
  double speed = 0;                               // see Options::speed
  std::filesystem::path work_root;  // the plays' scratch folders; empty: the temp folder
};

// Each play keeps its positions in a scratch folder of its own in the work
// root, "moru_replay_<uuid>", holding the lock file kWorkLockName locked
// while it lives (the window keeps a run's result in one too). A run killed midway leaves its
// folder behind; a later run clears from the work root the ones whose lock is free (their run is
// gone) and that are a minute old (the lock is taken just after the folder is made), and those
// without a lock file that are a day old (left by versions before the lock).
inline constexpr std::string_view kWorkFolderPrefix = "moru_replay_";
inline constexpr std::string_view kWorkLockName = "replay.lock";
// Clears from `root` the scratch folders of runs that are gone, as above.
void remove_left_work_folders(const std::filesystem::path& root);
// One play's scratch folder in `root`, made and locked; removed with it.
class WorkFolder {
 public:
  explicit WorkFolder(const std::filesystem::path& root);  // throws when it cannot be made
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::unique_ptr<base::platform::FileLock> lock_;
};

struct TradeChart {
  base::Json candles = nullptr;
  std::vector<int> marks;  // the entry's, then each sale's
  bool operator==(const TradeChart&) const = default;
};

struct DayRun {
  std::string file_name;          // the record's file name
  std::string settings_title;     // the settings file's name, or "기록된 설정"
  std::string compare_title;      // empty without a comparison
  std::optional<LiveMatch> live;  // with the recorded settings only
  DayResult result;
  std::optional<DayResult> compared;
  // For each of result's trades, its chart (trade_charts).
  std::vector<TradeChart> trade_charts;
};

// Minutes of candles after a trade's last sale that its chart shows.
inline constexpr int kChartMinutesAfter = 5;

// For each of `trades`, its code's one-minute candles (newest first, as
// fetched) as the scan held them a little after the trade's last sale (the
// record's candle answers for the code, merged in order as the scan merged
// them; null when the record holds none), and for the entry and each sale the
// candle that was the newest one then: its place among those candles, oldest
// first (-1 when none). One reading of the record for them all.
std::vector<TradeChart> trade_charts(const app::DayFrames& day,
                                     const std::vector<SimTrade>& trades);

// How far a run has come in percent, 0 to 100: said each time it grows, on
// the calling thread.
using RunProgress = std::function<void(int percent)>;

// Plays the day as asked (with the trades' candles when `with_candles`). Throws std::runtime_error
// for a record that cannot be read or played, or a settings file that cannot be used.
DayRun run_day(const DayRequest& request, bool with_candles = false,
               const RunProgress& progress = {});

// The run as JSON and back: every figure the report and the CSV are made of
// (the alerts themselves stay out). run_of_json throws std::runtime_error on
// a text of another shape.
base::Json run_json(const DayRun& run);
DayRun run_of_json(const base::Json& json);

// The window program's replay in a process of its own:
//   moru --replay-worker OUT RECORD [--settings FILE] [--compare FILE]
// writes {"run": run_json} or {"error": message} to OUT (atomically) and
// gives 0 once OUT is written, 64 for arguments it does not take. Meanwhile
// it says how far it is on `progress` (its standard output), a line
// "progress N" each time the percent N grows.
inline constexpr std::string_view kWorkerOption = "--replay-worker";
int run_replay_worker(const std::vector<std::string>& args, std::ostream& progress);
// The percent of a worker's progress line (without its line end); absent for
// any other text.
std::optional<int> worker_progress(std::string_view line);

}  // namespace replay
