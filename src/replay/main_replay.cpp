// moru-replay: a recorded trading day played back through the rules.
#include <iostream>

#include "base/console.hpp"
#include "base/program_info.hpp"
#include "replay/replay_day.hpp"

int main(int argc, char** argv) {
  base::use_utf8_console();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto answered = base::answer_info_option(args, "moru-replay", MORU_VERSION,
                                                     replay::kReplayUsage, std::cout))
    return *answered;
  return replay::run_replay_program(args, std::cout, std::cerr);
}
