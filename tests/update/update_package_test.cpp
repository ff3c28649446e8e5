// scripts/package on a packaged-style build of the probe: the archive holds
// `moru` and `_internal` only, passes the program's own unpacking and release
// checks, and the unpacked executable loads its libraries from `_internal`.
#include <gtest/gtest.h>
#include <zip.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "support/temp_dir.hpp"
#include "update/update_download.hpp"
#include "update/update_unpack.hpp"

namespace {

#ifdef _WIN32
// Has the same name as the Linux test, so on Windows it is listed as skipped instead of being
// absent.
TEST(UpdatePackage, TheArchiveIsAWholeReleaseThatRunsFromItsOwnRuntime) {
  GTEST_SKIP() << "the Linux release (scripts/package on an ELF build); scripts/package --windows "
                  "makes the Windows one";
}
#else
namespace fs = std::filesystem;

// Returns what the command printed and drops its exit status, so callers judge by the output or by
// the files made. If the pipe can't be opened the result is empty, and pclose is not called on the
// null pointer.
std::string output_of(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get()))
    out.append(buffer.data(), n);
  return out;
}

TEST(UpdatePackage, TheArchiveIsAWholeReleaseThatRunsFromItsOwnRuntime) {
  test_support::TempDir temp;
  const fs::path script = fs::path(MORU_UPDATE_TEST_DIR) / ".." / ".." / "scripts" / "package";
  // The quotes keep paths with spaces whole for the shell. Error output is merged in so that the
  // assertion below can show why no archive was made.
  const std::string listing = output_of("'" + script.string() + "' --exe '" + MORU_PROBE_A +
                                        "' --out '" + (temp.path() / "dist").string() + "' 2>&1");
  const fs::path archive = temp.path() / "dist" / "moru-1.3.10-linux-x86_64.zip";
  ASSERT_TRUE(fs::exists(archive)) << listing;

  int error = 0;
  // zip_discard closes the archive without writing anything back, which suits one opened only for
  // reading.
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(
      zip_open(base::path_utf8(archive).c_str(), ZIP_RDONLY, &error), zip_discard);
  ASSERT_TRUE(zip);
  std::set<std::string> tops;
  bool libcurl = false;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip.get(), 0); ++i) {
    const std::string name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
    // Keeps the part before the first slash: "_internal/x" gives "_internal". A name without a
    // slash is kept whole, because find() then returns npos.
    tops.insert(name.substr(0, name.find('/')));
    if (name.starts_with("_internal/libcurl")) libcurl = true;
    // The C library has to come from the system, as it must match the system's dynamic loader. The
    // ".so" in the prefix keeps libcurl from matching.
    EXPECT_FALSE(name.starts_with("_internal/libc.so")) << name;
  }
  // The user manual rides in every release (built from docs/manual when missing).
  EXPECT_EQ(tops, (std::set<std::string>{"moru", "_internal", "사용설명서.pdf"}));
  EXPECT_TRUE(libcurl);

  // The program's own unpacking and release check accept it.
  const auto paths = update::update_paths_for(temp.path() / "program" / "moru");
  fs::create_directories(paths.program_dir);
  // Unpacks directly, without the size, digest and signature checks of a download, since this
  // archive comes from the script and not from a server.
  ASSERT_EQ(update::detail::_unpack_archive(archive, paths.extracted), std::nullopt);
  EXPECT_EQ(update::detail::_check_unpacked_release(paths), std::nullopt);

  const std::string ldd = output_of("ldd '" + paths.new_executable().string() + "'");
  const auto curl = ldd.find("libcurl");
  ASSERT_NE(curl, std::string::npos) << ldd;
  // Cuts out the libcurl line alone, so that another library found in the runtime folder can't
  // satisfy the check.
  EXPECT_NE(ldd.substr(curl, ldd.find('\n', curl) - curl).find(paths.new_runtime().string()),
            std::string::npos)
      << ldd;
  // env -i clears the environment, including any LD_LIBRARY_PATH, so the executable must find its
  // libraries by itself. Nothing listens at the server address, so the probe gets no offer and
  // ends with 0.
  const std::string run =
      "env -i MORU_MAKER_SERVER=http://127.0.0.1:1 '" + paths.new_executable().string() + "'";
  EXPECT_EQ(std::system(run.c_str()), 0);
  // The report lies beside the executable, here in the extracted folder, and a single line means
  // one start.
  EXPECT_EQ(base::read_file_bytes(paths.extracted / "report"), "started 1.3.10\n");
}

#endif

}  // namespace
