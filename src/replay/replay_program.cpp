// moru-replay: a recorded day through the rules, as a console program.
#include <fstream>
#include <ostream>

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "replay/replay_day.hpp"
#include "replay/replay_run.hpp"

namespace replay {
namespace {

// Turns command-line words into one replay of a recorded day and prints its report. The arguments
// are parsed into these options first, and a parse failure ends the run with the usage text before
// any record is read. The options then become a DayRequest for run_day, whose single DayRun feeds
// the text report, the CSV, the charts and the comparison, in that order. Exceptions from the
// replay or its outputs become one line on the error stream and status 1.
struct ProgramOptions {
  std::string day;
  std::optional<std::filesystem::path> settings;
  std::optional<std::filesystem::path> compare;
  std::optional<std::filesystem::path> csv;
  std::optional<std::filesystem::path> charts;
  double speed = 0;
};

// Returns nothing on the first bad argument, with the reason in error. A repeated option keeps its
// last value, so "--speed 5 --fast" ends at speed 0.
std::optional<ProgramOptions> parse_args(const std::vector<std::string>& args, std::string& error) {
  ProgramOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves the loop's own index forward, so the value is not read again as an argument; arg still
    // refers to the option itself.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--fast") {
      options.speed = 0;
    } else if (arg == "--settings" || arg == "--compare" || arg == "--csv" || arg == "--charts" ||
               arg == "--speed") {
      const auto v = value();
      if (!v) {
        error = arg + " 뒤에 값이 필요합니다";
        return std::nullopt;
      }
      if (arg == "--speed") {
        const auto speed = base::parse_typed_number(*v);
        if (!speed || !(*speed > 0)) {
          error = "--speed는 0보다 큰 수여야 합니다: " + *v;
          return std::nullopt;
        }
        options.speed = *speed;
      } else {
        // Binds a reference to the chosen member, so the one assignment below fills the right
        // option.
        auto& target = arg == "--settings"  ? options.settings
                       : arg == "--compare" ? options.compare
                       : arg == "--charts"  ? options.charts
                                            : options.csv;
        target = base::utf8_path(*v);
      }
    } else if (!arg.empty() && arg[0] != '-' && options.day.empty()) {
      options.day = arg;
    } else {
      // A second day or an empty argument also ends here, since only the first plain word is taken
      // as the day.
      error = "알 수 없는 인자입니다: " + arg;
      return std::nullopt;
    }
  }
  if (options.day.empty()) {
    error = "재생할 날짜나 기록 파일을 주세요";
    return std::nullopt;
  }
  return options;
}

}  // namespace

int run_replay_program(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       const ChartWriter& charts) {
  std::string error;
  const auto options = parse_args(args, error);
  if (!options) {
    err << error << '\n' << kReplayUsage << '\n';
    return 64;
  }
  // Checked before the replay, so an impossible request fails without the work of playing the day.
  if (options->charts && !charts) {
    err << "이 프로그램은 차트를 그릴 수 없습니다\n";
    return 64;
  }
  try {
    // Text that parses as a day selects that day's record; other text is taken as a file path.
    const auto day_value = app::parse_day_text(options->day);
    DayRequest request;
    request.file = day_value ? app::day_record_path(*day_value) : base::utf8_path(options->day);
    request.settings = options->settings;
    request.compare = options->compare;
    request.speed = options->speed;
    const DayRun run = run_day(request, /*with_candles=*/options->charts.has_value());
    if (run.live) out << live_match_text(*run.live, run.result.gaps) << "\n\n";
    out << report_text(run.result,
                       "거래일 재생: " + run.file_name + " (설정: " + run.settings_title + ")");
    if (options->csv) {
      // The report is already printed by now, so a failed write gives status 1 after a full
      // report.
      base::write_file_atomically(*options->csv, trades_csv(run.result));
      out << "CSV: " << base::path_utf8(*options->csv) << '\n';
    }
    if (options->charts) {
      const auto files = charts(run, *options->charts);
      out << "차트: " << files.size() << "개 (" << base::path_utf8(*options->charts) << ")\n";
    }
    if (run.compared)
      out << '\n' << compare_text(run.result, run.settings_title, *run.compared, run.compare_title);
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << '\n';
    return 1;
  }
}

}  // namespace replay
