// moru-replay: a recorded trading day played back through the rules.
#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "base/console.hpp"
#include "base/program_info.hpp"
#include "gui/replay_charts.hpp"
#include "replay/replay_day.hpp"

int main(int argc, char** argv) {
  base::use_utf8_console();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto answered = base::answer_info_option(args, "moru-replay", MORU_VERSION,
                                                     replay::kReplayUsage, std::cout))
    return *answered;
  // The charts are drawn by the window's own chart, without a window: Qt
  // starts only when they are asked for, and needs no display.
  const replay::ChartWriter charts = [argv](const replay::DayRun& run,
                                            const std::filesystem::path& folder) {
#ifndef _WIN32
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    const QApplication qt(qt_argc, qt_argv);
    return gui::write_trade_charts(run, folder);
  };
  return replay::run_replay_program(args, std::cout, std::cerr, charts);
}
