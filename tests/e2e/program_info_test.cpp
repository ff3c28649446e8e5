// Every program answers --help and --version with exit status 0 and asks
// nothing of the network: the outside addresses all point at one loopback
// server, which must see no request, and no display is needed.
#ifndef _WIN32
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace {

// A status of -1 means no pipe could be opened or the command did not exit normally, so neither
// can pass for 0.
struct Answer {
  int status = -1;
  std::string out;
};

// Goes through the shell and blocks until the command ends; stderr is merged, so `out` holds error
// text too.
Answer run(const std::string& command) {
  Answer r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  // Closed only after reading to the end: a child still writing to a closed pipe could die of
  // SIGPIPE and spoil its status.
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

TEST(ProgramInfo, HelpAndVersionAnswerAtOnceWithoutTheNetwork) {
  test_support::FakeServer outside;
  test_support::TempDir local;
  // A list builds each guard in place and never moves it as it grows, unlike a vector. The
  // programs inherit these variables through popen.
  std::list<test_support::ScopedEnv> env;
  for (const char* name : {"MORU_API_BASE", "MORU_LISTING_BASE", "MORU_KAKAO_AUTH_BASE",
                           "MORU_KAKAO_API_BASE", "MORU_MAKER_SERVER"})
    env.emplace_back(name, outside.base_url());
  env.emplace_back("LOCALAPPDATA", local.path().string());
  env.emplace_back("DISPLAY", std::nullopt);
  env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
  env.emplace_back("QT_QPA_PLATFORM", std::nullopt);

  struct Program {
    std::string path, name, usage;
  };
  std::vector<Program> programs{{MORU_MONITOR_PROGRAM, "moru-monitor", "사용법: moru-monitor"},
                                {MORU_HEALTH_PROGRAM, "moru-health", "사용법: moru-health"},
                                {MORU_SIM_PROGRAM, "moru-sim", "moru-sim: the market simulator"},
                                {MORU_REPLAY_PROGRAM, "moru-replay", "사용법: moru-replay"}};
#ifdef MORU_WINDOW_PROGRAM
  // Joins only where the build defines its path; the other programs are tested either way.
  programs.push_back({MORU_WINDOW_PROGRAM, "moru", "사용법: moru"});
#endif
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    for (const char* flag : {"--help", "-h"}) {
      const Answer help = run("'" + p.path + "' " + flag);
      EXPECT_EQ(help.status, 0) << help.out;
      EXPECT_THAT(help.out, testing::StartsWith(p.usage));
    }
    for (const char* flag : {"--version", "-V"}) {
      const Answer version = run("'" + p.path + "' " + flag);
      EXPECT_EQ(version.status, 0) << version.out;
      // Full equality on merged output: a stray warning beside the version line fails too.
      EXPECT_EQ(version.out, p.name + " " + MORU_VERSION + "\n");
    }
  }
  // Looked at once after all the runs, so a failure here does not tell which program or flag
  // caused it.
  EXPECT_EQ(outside.request_count(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(local.path())) << "nothing written to the per-user folder";
}

}  // namespace
#endif
