// The apply scripts (the Windows text against its golden copy, the POSIX one
// run for real) and the hand-over through the launcher and process-end seams.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "base/json_file.hpp"
#include "support/temp_dir.hpp"
#include "update/update_apply.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using update::detail::_apply_script_bat;
using update::detail::_apply_script_sh;

TEST(UpdateApplyScript, TheWindowsScriptIsTheGoldenTextInAsciiWithCrlf) {
  const auto golden =
      base::read_file_bytes(fs::path(MORU_UPDATE_TEST_DIR) / "update_apply_golden.bat");
  ASSERT_TRUE(golden);
  const std::string bat = _apply_script_bat();
  EXPECT_EQ(bat, *golden);
  for (std::size_t i = 0; i < bat.size(); ++i) {
    ASSERT_LT(static_cast<unsigned char>(bat[i]), 0x80u) << "at " << i;
    if (bat[i] == '\n') {
      ASSERT_TRUE(i > 0 && bat[i - 1] == '\r') << "at " << i;
    }
  }
}

// cmd's one pass over %NAME% pairs: a defined variable is replaced, text it
// put in is never read again, an undefined one stays as written.
std::string expand_like_cmd(const std::string& line,
                            const std::map<std::string, std::string>& env) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    const auto close = line[i] == '%' ? line.find('%', i + 1) : std::string::npos;
    if (close != std::string::npos) {
      const auto it = env.find(line.substr(i + 1, close - i - 1));
      if (it != env.end()) {
        out += it->second;
        i = close + 1;
        continue;
      }
    }
    out += line[i++];
  }
  return out;
}

TEST(UpdateApplyScript, TheCommandLinesQuoteThePathsSoCmdCannotExpandThem) {
  const auto paths = update::update_paths_for("/opt/a%PATH%b%/moru");
  const std::map<std::string, std::string> env{
      {"_MORU_PCT_", "%"}, {"PATH", "EXPANDED"}, {"b", "X"}};
  const std::string dir = "/opt/a%PATH%b%/";
  const std::string six = "\"" + dir + "moru\" \"" + dir + "_update_extracted/moru\" \"" + dir +
                          "_internal\" \"" + dir + "_update_extracted/_internal\" \"" + dir +
                          "_update_extracted\" \"" + dir;
  // No runtime description to name a version: the staged folder is still one of its own.
  EXPECT_EQ(expand_like_cmd(update::detail::_windows_command_line(
                                paths, update::detail::_swap_arguments(paths)),
                            env),
            "cmd /c \"\"" + dir + "_update_apply.sh\" " + six + "_internal_v0\"\"");
  // The repair mode: the staged folder by its recorded name, then what the script waits for.
  EXPECT_EQ(expand_like_cmd(update::detail::_windows_command_line(
                                paths, update::detail::_repair_arguments(paths, "_internal_v1.4.0",
                                                                         "swap", 4242)),
                            env),
            "cmd /c \"\"" + dir + "_update_apply.sh\" " + six +
                "_internal_v1.4.0\" \"repair\" \"4242\" \"swap\"\"");
}

#ifndef _WIN32
// The POSIX script run for real; under Windows the end-to-end update runs the
// Windows one (update_end_to_end_test.cpp).
// A program folder with version A installed and version B unpacked beside it.
// The "executables" are shell scripts that note their version when started.
class UpdateApplyRun : public ::testing::Test {
 protected:
  UpdateApplyRun() : paths_(update::update_paths_for(temp_.path() / "moru")) {
    install(paths_.executable, paths_.runtime, "A");
    install(paths_.new_executable(), paths_.new_runtime(), "B");
    base::write_file_atomically(temp_.path() / "포지션.json", "[]\n");
  }

  void install(const fs::path& exe, const fs::path& runtime, const std::string& tag) {
    fs::create_directories(exe.parent_path());
    base::write_file_atomically(exe,
                                "#!/bin/sh\necho " + tag + " >> \"$(dirname \"$0\")/report\"\n");
    fs::permissions(exe, fs::perms::owner_all);
    fs::create_directories(runtime);
    base::write_file_atomically(runtime / update::kRuntimeMainMarker, tag);
    base::write_file_atomically(runtime / update::kRuntimeBaseMarker, tag);
  }

  // Writes the script and runs it as the launcher would, waiting for it.
  void apply() {
    base::write_file_atomically(paths_.script, _apply_script_sh(0));
    const auto request = update::detail::_apply_launch_request(paths_, {"PATH=/usr/bin:/bin"});
    std::vector<std::string> args{request.program.string()};
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // The report once a started program wrote it (empty after a short wait otherwise).
  std::string report(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      // A line is whole once its line feed is there.
      if (auto r = base::read_file_bytes(temp_.path() / "report"); r && r->ends_with('\n'))
        return *r;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  std::string tag_of_runtime() {
    return base::read_file_bytes(paths_.runtime / update::kRuntimeMainMarker).value_or("");
  }
  std::string exe_text() { return base::read_file_bytes(paths_.executable).value_or(""); }

  void expect_clean() {
    EXPECT_FALSE(fs::exists(paths_.extracted));
    EXPECT_FALSE(fs::exists(paths_.script));
    EXPECT_FALSE(fs::exists(temp_.path() / "moru.bak"));
    EXPECT_FALSE(fs::exists(paths_.state));
    EXPECT_EQ(base::read_file_bytes(temp_.path() / "포지션.json"), "[]\n");
  }

  test_support::TempDir temp_;
  update::UpdatePaths paths_;
};

TEST_F(UpdateApplyRun, TheSwapInstallsAndStartsTheNewVersion) {
  apply();
  EXPECT_EQ(report(), "B\n");
  EXPECT_NE(exe_text().find("echo B"), std::string::npos);
  EXPECT_EQ(tag_of_runtime(), "B");
  EXPECT_FALSE(fs::exists(temp_.path() / "_internal_bak"));
  expect_clean();
}

TEST_F(UpdateApplyRun, ANewExecutableThatNeverArrivesRollsBack) {
  fs::remove(paths_.new_executable());
  apply();
  EXPECT_EQ(report(), "A\n");
  EXPECT_NE(exe_text().find("echo A"), std::string::npos);
  EXPECT_EQ(tag_of_runtime(), "A");
  expect_clean();
}

TEST_F(UpdateApplyRun, ARuntimeThatDoesNotArriveWholeRollsBackBeforeAnythingIsReplaced) {
  fs::remove(paths_.new_runtime() / update::kRuntimeMainMarker);
  apply();
  EXPECT_EQ(report(), "A\n");
  EXPECT_NE(exe_text().find("echo A"), std::string::npos);
  EXPECT_EQ(tag_of_runtime(), "A");
  EXPECT_FALSE(fs::exists(temp_.path() / "_internal_bak"));
  EXPECT_FALSE(fs::exists(temp_.path() / "_internal_v0"));
  expect_clean();
}

TEST_F(UpdateApplyRun, AnExecutableThatCannotBeMovedAsideGivesUpAndStartsNothing) {
  // A folder standing where the backup goes blocks the rename.
  fs::create_directories(temp_.path() / "moru.bak" / "x");
  apply();
  EXPECT_EQ(report(std::chrono::milliseconds(500)), "");
  EXPECT_NE(exe_text().find("echo A"), std::string::npos);
  EXPECT_EQ(tag_of_runtime(), "A");
  EXPECT_FALSE(fs::exists(paths_.extracted));
  EXPECT_FALSE(fs::exists(paths_.script));
  EXPECT_FALSE(fs::exists(paths_.state));
  fs::remove_all(temp_.path() / "moru.bak");
}

TEST(UpdateHandOver, TheScriptIsStartedWithoutPrivateVariablesThenTheProcessEnds) {
  test_support::TempDir temp;
  const auto paths = update::update_paths_for(temp.path() / "moru");
  ::setenv("_MORU_BOOKKEEPING", "1", 1);
  std::optional<update::LaunchRequest> launched;
  std::vector<int> ended;
  EXPECT_TRUE(update::hand_over_to_apply_script(
      paths, nullptr, [&](const update::LaunchRequest& r) { launched = r; },
      [&](int code) { ended.push_back(code); }));
  ::unsetenv("_MORU_BOOKKEEPING");
  ASSERT_TRUE(launched);
  EXPECT_EQ(launched->program, "/bin/sh");
  EXPECT_EQ(launched->arguments,
            (std::vector<std::string>{paths.script.string(), paths.executable.string(),
                                      paths.new_executable().string(), paths.runtime.string(),
                                      paths.new_runtime().string(), paths.extracted.string(),
                                      (paths.program_dir / "_internal_v0").string()}));
  EXPECT_EQ(launched->working_dir, paths.program_dir);
  for (const auto& line : launched->environment) EXPECT_FALSE(line.starts_with("_MORU_")) << line;
  EXPECT_FALSE(launched->environment.empty());
  EXPECT_EQ(ended, std::vector<int>{0});

  ended.clear();
  EXPECT_FALSE(update::hand_over_to_apply_script(
      paths, nullptr, [](const update::LaunchRequest&) { throw std::runtime_error("no shell"); },
      [&](int code) { ended.push_back(code); }));
  EXPECT_TRUE(ended.empty());
}

#endif

}  // namespace
