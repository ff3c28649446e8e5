// A whole update for real, in a temporary program folder: version A finds
// version B on the simulator, downloads, verifies, unpacks, writes and starts
// the platform's apply script (the Windows one under Wine) and ends; the
// script swaps and starts B.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <thread>

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "sim/server/simulator.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "update/update_layout.hpp"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kExe = "moru.exe";
constexpr const char* kScript = "_update_apply.bat";
#else
constexpr const char* kExe = "moru";
constexpr const char* kScript = "_update_apply.sh";
#endif

// A file that can't be read counts as empty, which lets report_after() poll before the first
// report exists.
std::string bytes_of(const fs::path& p) {
  return base::read_file_bytes(p, 256u << 20).value_or("");
}

class UpdateEndToEndConcurrency : public ::testing::Test {
 protected:
  // config() is static because it runs while the members are still being initialised, before
  // program_ has its value.
  UpdateEndToEndConcurrency() : simulator_(config()) {
    // The space and the Korean letters in the folder name put the script's quoting and encoding of
    // paths to the test.
    program_ = temp_.path() / base::utf8_path("프로그램 폴더");
    fs::create_directories(program_ / "_internal");
    fs::copy_file(MORU_PROBE_A, program_ / kExe);
    base::write_file_atomically(program_ / "_internal" / update::kRuntimeMainMarker, "A");
    base::write_file_atomically(program_ / "_internal" / update::kRuntimeBaseMarker, "A");
    // User data with known bytes, compared again after the update or the rollback.
    base::write_file_atomically(program_ / base::utf8_path("포지션.json"), "[{\"id\": \"1\"}]\n");
    base::write_file_atomically(program_ / base::utf8_path("초단타_설정.json"),
                                "{\"poll_seconds\": 7}\n");
    simulator_.prepare_release();  // else the 5-second check may end quietly under a sanitizer
  }

  static sim::SimConfig config() {
    sim::SimConfig c;
    c.speed = 0;
    c.release.version = "1.4.0";
    // The same layout as the folder set up for version A, with "B" in both markers, so a marker's
    // content tells which runtime folder is in place.
    c.release.files = {{kExe, bytes_of(MORU_PROBE_B)},
                       {"_internal/", ""},
                       {"_internal/" + std::string(update::kRuntimeMainMarker), "B"},
                       {"_internal/" + std::string(update::kRuntimeBaseMarker), "B"}};
    c.release.executables = {kExe};
    return c;
  }

  // Runs version A and waits for it to end; gives its exit status.
  int run_a(bool break_swap) {
    const auto e = simulator_.endpoints();
#ifdef _WIN32
    const test_support::ScopedEnv server("MORU_MAKER_SERVER", e.maker_server);
    const test_support::ScopedEnv key("MORU_MAKER_PUBLIC_KEY", e.maker_public_key);
    const test_support::ScopedEnv breaks(
        "MORU_PROBE_BREAK_SWAP", break_swap ? std::optional<std::string>("1") : std::nullopt);
    return test_support::ChildProcess(program_ / kExe, {}).wait();
#else
    // The child gets just these variables and nothing of the test's own environment. PATH is among
    // them so that the shell script can find its commands.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "MORU_MAKER_SERVER=" + e.maker_server,
                                    "MORU_MAKER_PUBLIC_KEY=" + e.maker_public_key};
    if (break_swap) env.push_back("MORU_PROBE_BREAK_SWAP=1");
    // These pointers lead into the strings of env, so env must not change from here on.
    // posix_spawn finds the end of the list by the null pointer.
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = (program_ / kExe).string();
    char* argv[] = {exe.data(), nullptr};
    pid_t pid;
    // posix_spawn returns an error number directly, so anything but 0 means that no child exists
    // to wait for.
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status; -1 keeps that from passing for the 0 the tests
    // expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  }

  // The report once it has `lines` lines and the script is gone.
  std::string report_after(std::size_t lines) {
    // run_a() waits for version A alone, while the script goes on after it, so the result has to
    // be polled for. At the deadline the report is returned as it is and the caller's comparison
    // shows what is missing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string r;
    while (std::chrono::steady_clock::now() < until) {
      r = bytes_of(program_ / "report");
      // Both conditions are needed: the restarted program can write its line before the script has
      // removed itself.
      if (static_cast<std::size_t>(std::count(r.begin(), r.end(), '\n')) >= lines &&
          !fs::exists(program_ / kScript))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the last start finish
    // Read again after the pause, so a line from an unexpected further start makes the comparison
    // fail.
    return bytes_of(program_ / "report");
  }

  void expect_data_untouched_and_no_working_files() {
    EXPECT_EQ(bytes_of(program_ / base::utf8_path("포지션.json")), "[{\"id\": \"1\"}]\n");
    EXPECT_EQ(bytes_of(program_ / base::utf8_path("초단타_설정.json")), "{\"poll_seconds\": 7}\n");
    // The archive, the extracted folder, the script and the two backups made for the swap.
    for (const std::string& name :
         {std::string("_update_new.zip"), std::string("_update_extracted"), std::string(kScript),
          kExe + std::string(".bak"), std::string("_internal_bak")})
      EXPECT_FALSE(fs::exists(program_ / name)) << name;
  }

  test_support::TempDir temp_;
  sim::Simulator simulator_;
  fs::path program_;
};

TEST_F(UpdateEndToEndConcurrency, VersionAUpdatesItselfToVersionB) {
  // The probe's main returns 1 if the hand-over call comes back, so 0 means that the call ended
  // the process itself. A run that found no offer would also give 0, but then the report would
  // lack its second line.
  EXPECT_EQ(run_a(false), 0);
  // Version B finds the report already there and therefore does not check for an update itself,
  // which ends the chain at two starts.
  EXPECT_EQ(report_after(2), "started 1.3.10\nstarted 1.4.0\n");
  EXPECT_EQ(bytes_of(program_ / kExe), bytes_of(MORU_PROBE_B));
  EXPECT_EQ(bytes_of(program_ / "_internal" / update::kRuntimeMainMarker), "B");
  // The folder was set up without a manual, so this one came with the update.
  EXPECT_GT(fs::file_size(program_ / base::utf8_path("사용설명서.pdf")), 10'240u);
  expect_data_untouched_and_no_working_files();
}

TEST_F(UpdateEndToEndConcurrency, AFailedSwapRollsBackToAWholeRunningVersionA) {
  EXPECT_EQ(run_a(true), 0);
  // The probe deleted the new executable before the script ran. The second line shows that the
  // script started version A again instead of leaving the user with nothing running.
  EXPECT_EQ(report_after(2), "started 1.3.10\nstarted 1.3.10\n");
  EXPECT_EQ(bytes_of(program_ / kExe), bytes_of(MORU_PROBE_A));
  // The runtime folder must go back together with the executable, or version A would run on the
  // files of version B.
  EXPECT_EQ(bytes_of(program_ / "_internal" / update::kRuntimeMainMarker), "A");
  expect_data_untouched_and_no_working_files();
}

}  // namespace
