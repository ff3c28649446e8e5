#pragma once
// The flags of moru-sim.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/server/sim_config.hpp"

namespace sim {

class Simulator;

struct CommandLine {
  SimConfig config;
  std::optional<std::filesystem::path> env_file;  // also write the environment lines here
  bool verbose = false;                           // one line per request
  bool help = false;
};

// Throws std::invalid_argument naming the flag for anything it cannot use.
CommandLine parse_command_line(const std::vector<std::string>& args);
std::string usage_text();

// "export NAME=value" lines: every outside address of the program pointed at
// the simulator, and the credentials it accepts.
std::string environment_lines(const Simulator& simulator);

}  // namespace sim
