// Process start to the login screen shown: the window program is started as a
// process (offscreen platform, scratch folders) and ends itself right after
// its first screen has been shown (MORU_QUIT_WHEN_SHOWN). Reported: wall time
// per start, exit included (the exit skips all clean-up, so it is short).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace {

void BM_ProcessStartToLoginShown(benchmark::State& state) {
  test_support::TempDir scratch;
  std::vector<std::string> env_text{"QT_QPA_PLATFORM=offscreen", "MORU_QUIT_WHEN_SHOWN=1",
                                    "LOCALAPPDATA=" + scratch.path().string(),
                                    "XDG_RUNTIME_DIR=" + scratch.path().string()};
  if (const char* home = std::getenv("HOME")) env_text.push_back(std::string("HOME=") + home);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = MORU_WINDOW_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()) != 0) {
      state.SkipWithError("the window program did not start");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the window program failed");
      return;
    }
  }
}
BENCHMARK(BM_ProcessStartToLoginShown)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
