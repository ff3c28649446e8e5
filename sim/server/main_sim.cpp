// moru-sim: runs the market simulator until Ctrl-C or SIGTERM.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "base/json_file.hpp"
#include "base/program_info.hpp"
#include "base/time.hpp"
#include "sim/server/command_line.hpp"
#include "sim/server/simulator.hpp"

namespace {

// A volatile sig_atomic_t is a type a signal handler may write. The handler only sets it; main
// polls it every 100 ms and does the actual stopping outside the handler.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_signal(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = base::answer_info_option({argv + 1, argv + argc}, "moru-sim",
                                                     MORU_VERSION, sim::usage_text(), std::cout))
    return *answered;
  sim::CommandLine cl;
  try {
    cl = sim::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "moru-sim: " << e.what() << "\n\n" << sim::usage_text();
    // Exit code 2 means a bad command line; 1, further down, means the simulator failed to start
    // or run.
    return 2;
  }
  if (cl.help) {
    std::cout << sim::usage_text();
    return 0;
  }
  // Installed before the simulator is built, so a signal during start is remembered and ends the
  // wait loop at its first test.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  try {
    // Has to be set before the constructor below receives the config.
    if (cl.verbose)
      cl.config.request_log = [](const std::string& line) {
        std::cout << line << '\n' << std::flush;
      };
    sim::Simulator simulator(cl.config);
    const std::string env = sim::environment_lines(simulator);
    // Written before the "listening" line is printed, so a script that waits for that line finds
    // the file complete. It is private because it holds the client secret.
    if (cl.env_file) base::write_file_atomically(*cl.env_file, env, /*private_file=*/true);
    const auto f = base::fields_of(simulator.clock().market_wall());
    std::cout << fmt::format(
                     "moru-sim listening on {} (seed {}, speed {}x, market time "
                     "{:04}-{:02}-{:02} {:02}:{:02} KST)\n",
                     simulator.base_url(), simulator.config().seed, simulator.clock().speed(),
                     f.year, f.month, f.day, f.hour, f.minute)
              << env << "Ctrl-C stops it.\n"
              << std::flush;
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::cout << "moru-sim: stopping\n" << std::flush;
    simulator.stop();
  } catch (const std::exception& e) {
    std::cerr << "moru-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
