// moru-replay: a recorded day through the rules, as a console program.
#include <fstream>
#include <ostream>

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "base/random.hpp"
#include "replay/replay_day.hpp"

namespace replay {
namespace {

struct ProgramOptions {
  std::string day;
  std::optional<std::filesystem::path> settings;
  std::optional<std::filesystem::path> compare;
  std::optional<std::filesystem::path> csv;
  double speed = 0;
};

std::optional<ProgramOptions> parse_args(const std::vector<std::string>& args, std::string& error) {
  ProgramOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--fast") {
      options.speed = 0;
    } else if (arg == "--settings" || arg == "--compare" || arg == "--csv" || arg == "--speed") {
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
        auto& target = arg == "--settings"  ? options.settings
                       : arg == "--compare" ? options.compare
                                            : options.csv;
        target = base::utf8_path(*v);
      }
    } else if (!arg.empty() && arg[0] != '-' && options.day.empty()) {
      options.day = arg;
    } else {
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

// A folder of its own for the positions a replay keeps, gone with it.
struct WorkFolder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("moru_replay_" + base::uuid4());
  ~WorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

DayResult play(const app::DayFrames& day, const std::shared_ptr<const DayEvaluation>& evaluation,
               Mode mode, base::Json settings, double speed) {
  WorkFolder work;
  Options options;
  options.evaluation = evaluation;
  options.mode = mode;
  options.settings = std::move(settings);
  options.speed = speed;
  options.work_dir = work.path;
  return replay_day(day, options);
}

std::string settings_title(const std::optional<std::filesystem::path>& file) {
  return file ? base::path_utf8(file->filename()) : std::string("기록된 설정");
}

}  // namespace

int run_replay_program(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string error;
  const auto options = parse_args(args, error);
  if (!options) {
    err << error << '\n' << kReplayUsage << '\n';
    return 64;
  }
  try {
    const auto day_value = app::parse_day_text(options->day);
    const std::filesystem::path file =
        day_value ? app::day_record_path(*day_value) : base::utf8_path(options->day);
    const app::DayFrames day = app::read_day_record(file);
    const base::Json settings =
        options->settings ? load_settings_file(*options->settings) : base::Json(nullptr);
    const base::Json compare =
        options->compare ? load_settings_file(*options->compare) : base::Json(nullptr);
    // The answers are read once for every play below: they do not depend on the settings.
    const auto evaluation = evaluate_day(day);

    // The test of truth: the day's own settings give again the alerts raised live.
    if (!options->settings) {
      const DayResult again = play(day, evaluation, Mode::recorded, nullptr, 0);
      std::size_t same = 0;
      while (same < again.alerts.size() && same < again.live_alerts.size() &&
             again.alerts[same].text == again.live_alerts[same].text)
        ++same;
      if (same == again.alerts.size() && same == again.live_alerts.size()) {
        out << "실시간 알림 재현: 기록된 알림 " << same << "개와 같은 순서로 모두 일치\n\n";
      } else {
        out << "실시간 알림 재현: 불일치 (기록 " << again.live_alerts.size() << "개, 재생 "
            << again.alerts.size() << "개, 앞에서부터 " << same << "개 일치)\n\n";
      }
    }

    const DayResult first = play(day, evaluation, Mode::simulated, settings, options->speed);
    const std::string title = "거래일 재생: " + base::path_utf8(file.filename()) +
                              " (설정: " + settings_title(options->settings) + ")";
    out << report_text(first, title);
    if (options->csv) {
      base::write_file_atomically(*options->csv, trades_csv(first));
      out << "CSV: " << base::path_utf8(*options->csv) << '\n';
    }
    if (options->compare) {
      const DayResult second = play(day, evaluation, Mode::simulated, compare, options->speed);
      out << '\n'
          << compare_text(first, settings_title(options->settings), second,
                          settings_title(options->compare));
    }
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << '\n';
    return 1;
  }
}

}  // namespace replay
