// The swap survives a kill at any moment: the POSIX apply script is killed
// after every line of it and at random moments, and then the program is
// started (the probe, which repairs the folder at its start as the window
// program does). The probe loads a library of its own version from the
// runtime folder through its run path, as a packaged program loads Qt, and
// that library is found nowhere else, so a folder whose executable has no
// runtime of its version cannot start at all. It must run version A or
// version B from a whole folder, say what it repaired once, and leave the
// data files alone.
#include <gtest/gtest.h>

#ifdef _WIN32
TEST(UpdateSwapKillConcurrency, KilledAtAnyMomentTheSwapLeavesAWholeVersion) {
  GTEST_SKIP() << "the POSIX apply script and ELF run paths; the Windows script has its golden "
                  "text (update_apply_test.cpp)";
}
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "base/json_file.hpp"
#include "base/platform.hpp"
#include "support/temp_dir.hpp"
#include "update/update_apply.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Version {
  std::string probe;    // the probe executable of this version
  std::string library;  // its runtime library
  std::string version;  // what its runtime description gives
  std::string report;   // the line its start writes, loaded from the runtime folder
};
const Version kOld{MORU_RUNTIME_PROBE_A, MORU_PROBE_RUNTIME_A, "1.3.10",
                   "started 1.3.10 from _internal"};
const Version kNew{MORU_RUNTIME_PROBE_B, MORU_PROBE_RUNTIME_B, "1.4.0",
                   "started 1.4.0 from _internal"};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs argv in a process group of its own; `kill_after` kills the group then
// (a closed console window, a power cut). Gives the wait status.
int run(const std::vector<std::string>& args,
        std::optional<std::chrono::microseconds> kill_after = std::nullopt) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    ::killpg(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Scenarios of the swap: the normal one, and one whose new runtime folder is
// not whole, so the script retries and rolls back.
enum class Release { whole, incomplete_runtime };

class UpdateSwapKillConcurrency : public ::testing::Test {
 protected:
  // A fresh program folder: version A installed, version B unpacked beside it.
  void prepare(Release release) {
    root_.emplace();
    paths_ = update::update_paths_for(root_->path() / "moru");
    install(kOld, paths_.executable, paths_.runtime);
    install(kNew, paths_.new_executable(), paths_.new_runtime());
    if (release == Release::incomplete_runtime)
      fs::remove(paths_.new_runtime() / update::kRuntimeMainMarker);
    base::write_file_atomically(root_->path() / "포지션.json", std::string(kPositions));
    // An existing report: the probe does not look for an update of its own.
    base::write_file_atomically(root_->path() / "report", "");
  }

  static std::string description(const Version& v) {
    return "{\"version\": \"" + v.version + "\"}\n";
  }

  // Hard links keep a folder per run cheap; the swap only renames them.
  static void link_or_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to);
  }

  static void install(const Version& v, const fs::path& exe, const fs::path& runtime) {
    fs::create_directories(exe.parent_path());
    link_or_copy(v.probe, exe);
    fs::create_directories(runtime);
    link_or_copy(v.library, runtime / fs::path(v.library).filename());
    base::write_file_atomically(runtime / update::kRuntimeMainMarker, description(v));
    base::write_file_atomically(runtime / update::kRuntimeBaseMarker, v.version);
  }

  // The script as the program writes it, except that it waits for the
  // program it starts, so no start outlives a run of the test.
  static std::string script_text() {
    std::string text = update::detail::_apply_script_sh(0);
    const std::string background = ">/dev/null 2>&1 &\n";
    const auto at = text.find(background);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, background.size(), ">/dev/null 2>&1\n");
    return text;
  }

  int apply(const std::string& script,
            std::optional<std::chrono::microseconds> kill_after = std::nullopt) {
    base::write_file_atomically(paths_.script, script);
    const auto request = update::detail::_apply_launch_request(paths_, {});
    std::vector<std::string> args{request.program.string()};
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    return run(args, kill_after);
  }

  // Starts the program twice and checks the folder after each start; gives
  // the version that ran and whether it said it repaired the folder.
  std::pair<std::string, bool> start_and_check(Release release) {
    const auto before = lines_of(base::read_file_bytes(root_->path() / "report").value_or(""));
    EXPECT_EQ(run({paths_.executable.string()}), 0);
    const auto first = lines_of(base::read_file_bytes(root_->path() / "report").value_or(""));
    EXPECT_EQ(run({paths_.executable.string()}), 0);
    const auto all = lines_of(base::read_file_bytes(root_->path() / "report").value_or(""));
    EXPECT_GE(first.size(), before.size() + 1);
    if (first.size() < before.size() + 1 || all.size() < first.size() + 1) return {"", false};

    const std::vector<std::string> added(first.begin() + before.size(), first.end());
    const std::string ran = added.back();
    const Version& v = ran == kNew.report ? kNew : kOld;
    EXPECT_TRUE(ran == kOld.report || ran == kNew.report) << ran;
    if (release == Release::incomplete_runtime) {
      EXPECT_EQ(ran, kOld.report);
    }
    // The second start finds nothing to repair and runs the same version.
    EXPECT_EQ(std::vector<std::string>(all.begin() + first.size(), all.end()),
              std::vector<std::string>{ran});

    // The executable and the runtime folder are the same version, whole.
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(paths_.executable, v.probe, ec) ||
                base::read_file_bytes(paths_.executable, 256u << 20) ==
                    base::read_file_bytes(v.probe, 256u << 20))
        << ran;
    EXPECT_EQ(base::read_file_bytes(paths_.runtime / update::kRuntimeMainMarker), description(v));
    EXPECT_EQ(base::read_file_bytes(paths_.runtime / update::kRuntimeBaseMarker), v.version);
    EXPECT_EQ(base::read_file_bytes(root_->path() / "포지션.json"), kPositions);
    for (const char* name :
         {"moru.bak", "_update_swap.state", "_update_swap.state.tmp", "_update_new.zip"})
      EXPECT_FALSE(fs::exists(root_->path() / name)) << name;
    // No runtime folder but the one in use: no backup, staged or discarded one.
    for (const auto& entry : fs::directory_iterator(root_->path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with("_internal") && name != "_internal") << name;
    }

    // At most one notice, true to what ran, said by the program started
    // afresh after the repair.
    const bool noticed = added.size() == 2;
    EXPECT_LE(added.size(), 2u);
    if (noticed) {
      EXPECT_EQ(added.front(),
                "restarted, notice " + std::string(&v == &kNew ? update::kSwapFinishedText
                                                               : update::kSwapRolledBackText));
    }
    // Working files stay only when the script was stopped before its first
    // step or after its last; the next update removes them.
    if (noticed) {
      EXPECT_FALSE(fs::exists(paths_.extracted));
      EXPECT_FALSE(fs::exists(paths_.script));
    }
    return {ran, noticed};
  }

  std::set<std::pair<std::string, bool> > kill_after_every_line(Release release);

  static constexpr std::string_view kPositions = "[{\"id\": \"1\"}]\n";
  std::optional<test_support::TempDir> root_;
  update::UpdatePaths paths_;
};

// Kills the script after each of its lines in turn and starts the program;
// gives what ran and whether a repair was noticed, for each cut.
std::set<std::pair<std::string, bool> > UpdateSwapKillConcurrency::kill_after_every_line(
    Release release) {
  std::string script = script_text();
  // Two attempts show the retries as well as thirty, at a fraction of the runs' time.
  for (auto at = script.find("-ge 30 ]"); at != std::string::npos; at = script.find("-ge 30 ]"))
    script.replace(at, 8, "-ge 2 ]");
  const auto lines = lines_of(script);
  std::set<std::pair<std::string, bool> > outcomes;
  int killed = 0;
  for (std::size_t cut = 1; cut < lines.size(); ++cut) {
    // After a blank line or a comment is the same moment as after the line before.
    const std::string& line = lines[cut - 1];
    const auto first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] == '#') continue;
    SCOPED_TRACE("killed after line " + std::to_string(cut) + ": " + line);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text += lines[i] + "\n";
      if (i + 1 == cut) text += "kill -KILL $$\n";
    }
    prepare(release);
    if (WIFSIGNALED(apply(text))) ++killed;
    outcomes.insert(start_and_check(release));
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(killed, 20);
  return outcomes;
}

TEST_F(UpdateSwapKillConcurrency, AKillAfterAnyLineOfTheSwapLeavesAWholeVersion) {
  const auto outcomes = kill_after_every_line(Release::whole);
  // Cut short, the swap was finished by the start or rolled back; run to its
  // end, it needed no repair.
  EXPECT_TRUE(outcomes.count({kNew.report, true}));
  EXPECT_TRUE(outcomes.count({kOld.report, true}));
  EXPECT_TRUE(outcomes.count({kNew.report, false}));
}

TEST_F(UpdateSwapKillConcurrency, AKillAfterAnyLineOfARollbackLeavesTheOldVersion) {
  const auto outcomes = kill_after_every_line(Release::incomplete_runtime);
  EXPECT_TRUE(outcomes.count({kOld.report, true}));
  EXPECT_TRUE(outcomes.count({kOld.report, false}));
}

TEST_F(UpdateSwapKillConcurrency, AKillAtARandomMomentLeavesAWholeVersion) {
  const std::string script = script_text();
  // The length of a whole run sets the range of the moments.
  prepare(Release::whole);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(apply(script), 0);
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, whole_run.count() * 5 / 4);
  std::set<std::pair<std::string, bool> > outcomes;
  for (int run_no = 0; run_no < 40; ++run_no) {
    const std::chrono::microseconds at{moment(random)};
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed at " + std::to_string(at.count()) +
                 " us of " + std::to_string(whole_run.count()));
    prepare(Release::whole);
    apply(script, at);
    outcomes.insert(start_and_check(Release::whole));
    if (HasFailure()) return;
  }
  EXPECT_GE(outcomes.size(), 2u);
}

TEST_F(UpdateSwapKillConcurrency, AStartWhileTheScriptStillRunsLeavesItsWorkAlone) {
  prepare(Release::whole);
  const fs::path staged = root_->path() / "_internal_v1.4.0";
  fs::rename(paths_.new_runtime(), staged);
  const std::string record =
      "swap\n" + std::to_string(base::platform::current_process_id()) + "\n_internal_v1.4.0\n";
  base::write_file_atomically(paths_.state, record);
  EXPECT_EQ(update::recover_interrupted_update(paths_), std::nullopt);
  EXPECT_TRUE(fs::exists(staged));
  EXPECT_EQ(base::read_file_bytes(paths_.state), record);

  // Once it is gone, the start rolls the swap back.
  base::write_file_atomically(paths_.state, "swap\n\n_internal_v1.4.0\n");
  EXPECT_EQ(update::recover_interrupted_update(paths_), std::string(update::kSwapRolledBackText));
  EXPECT_EQ(base::read_file_bytes(paths_.runtime / update::kRuntimeMainMarker), description(kOld));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_FALSE(fs::exists(paths_.state));
  EXPECT_FALSE(fs::exists(paths_.extracted));
}

// The repair belongs to the run that holds the program folder's lock: a
// second start while the first runs neither repairs nor runs; the next start
// after it repairs.
TEST_F(UpdateSwapKillConcurrency, OnlyTheStartThatHoldsTheFolderLockRepairs) {
  prepare(Release::whole);
  // Killed just after the new executable moved in: it finds its runtime at the staged name.
  fs::rename(paths_.new_runtime(), root_->path() / "_internal_v1.4.0");
  fs::rename(paths_.new_executable(), paths_.executable);
  base::write_file_atomically(paths_.state, "swap\n\n_internal_v1.4.0\n");
  auto held = base::platform::FileLock::try_lock(root_->path() / "probe.lock");
  ASSERT_TRUE(held);
  EXPECT_EQ(run({paths_.executable.string()}), 0);
  EXPECT_EQ(base::read_file_bytes(root_->path() / "report"), "already running\n");
  EXPECT_TRUE(fs::exists(paths_.state));
  EXPECT_TRUE(fs::exists(root_->path() / "_internal_v1.4.0"));

  held.reset();
  base::write_file_atomically(root_->path() / "report", "");
  EXPECT_EQ(start_and_check(Release::whole), std::make_pair(kNew.report, true));
}

}  // namespace

#endif
