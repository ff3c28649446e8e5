// The maker's web server: manifest, release archive and manual.
#include <gtest/gtest.h>

#include "base/json_file.hpp"
#include "sim/server/command_line.hpp"
#include "sim/services/release_files.hpp"
#include "sim_fixture.hpp"

namespace sim_test {
namespace {

// Plays the client of the maker's web server: it reads the manifest, downloads the release
// archive, compares it with the manifest's digest and fetches the manual. url_of turns the
// server's paths into addresses that can be requested. Faults are switched on only after the good
// downloads, and files go into a temporary directory.
std::string url_of(const sim::Simulator& s, const std::string& path) {
  // The paths hold Korean names; percent-encode everything but the slashes.
  std::string encoded;
  // Encodes the path piece by piece and puts each slash back. For "/a/b" the first piece is empty,
  // so the result keeps its leading slash. The last piece has no slash after it, and substr then
  // runs to the end.
  std::size_t start = 0;
  while (start < path.size()) {
    const auto slash = path.find('/', start);
    encoded += base::HttpClient::percent_encode(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    encoded += '/';
    start = slash + 1;
  }
  return s.base_url() + encoded;
}

TEST(SimMakerServer, TheArchiveMatchesTheManifestsDigestAndCanBeCutShort) {
  ManualClock clock(kst(2026, 3, 19, 10, 0));
  sim::Simulator simulator(frozen_config(clock));
  const test_support::TempDir temp;

  const auto manifest = json_of(base::HttpClient::get(simulator.base_url() + sim::kManifestPath));
  EXPECT_EQ(manifest["scalping"].value("version", ""), "1.3.10");
  ASSERT_TRUE(manifest["scalping"]["changes"].is_array());

  const auto archive = temp.path() / "release.zip";
  const std::size_t bytes =
      base::HttpClient::download(url_of(simulator, sim::kArchivePath), archive);
  // 31,457,280 bytes are 30 MiB.
  EXPECT_GE(bytes, 31'457'280u);  // the program refuses anything smaller
  const auto content = base::read_file_bytes(archive, 64u << 20);
  ASSERT_TRUE(content);
  // These four bytes open the first entry of a ZIP file.
  EXPECT_TRUE(content->starts_with("PK\x03\x04"));
  EXPECT_EQ(sim::sha256_hex(*content), manifest["scalping"].value("sha256", ""));
  // Signed by the simulator's own key, whose public half the endpoints carry.
  EXPECT_EQ(manifest["scalping"].value("signature", "").size(), 128u);
  // Written in hex, 64 characters are a 32-byte key, and the 128 above are a 64-byte signature.
  // Only the lengths are compared here.
  EXPECT_EQ(simulator.endpoints().maker_public_key.size(), 64u);

  const auto manual = base::HttpClient::get(url_of(simulator, sim::kManualPath));
  EXPECT_EQ(manual.status, 200);
  EXPECT_GT(manual.body.size(), 10'240u);

  sim::FaultSettings cut;
  cut.fail_rate = 1;
  cut.fail_kinds = {sim::FailureKind::DroppedConnection};
  simulator.set_faults(cut);
  const auto partial = temp.path() / "partial.zip";
  // A download that breaks off must throw and leave no file behind, so a partial archive cannot
  // pass for a whole one.
  EXPECT_THROW(base::HttpClient::download(url_of(simulator, sim::kArchivePath), partial),
               base::HttpError);
  EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST(SimMakerServer, ServesTheManualItIsGiven) {
  ManualClock clock(kst(2026, 3, 19, 10, 0));
  const test_support::TempDir temp;
  const auto file = temp.path() / base::utf8_path("사용설명서.pdf");
  const std::string pdf = "%PDF-1.7\n" + std::string(20'000, 'x') + "\n%%EOF\n";
  base::write_file_atomically(file, pdf);
  auto config = frozen_config(clock);
  config.release.manual_file = base::path_utf8(file);
  sim::Simulator simulator(config);
  const auto manual = base::HttpClient::get(url_of(simulator, sim::kManualPath));
  EXPECT_EQ(manual.status, 200);
  EXPECT_EQ(manual.body, pdf);
  // A manual that does not exist is refused while the flags are parsed, before any simulator is
  // built.
  EXPECT_THROW(sim::parse_command_line({"--manual", base::path_utf8(temp.path() / "없음.pdf")}),
               std::invalid_argument);
}

}  // namespace
}  // namespace sim_test
