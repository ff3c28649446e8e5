#pragma once
// Shared pieces of the update tests: a maker server on loopback that serves a
// manifest, a release signed with a key pair made for the test, and a manual;
// release archives written with libzip; a temporary program folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/services/release_files.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_endpoints.hpp"
#include "support/temp_dir.hpp"
#include "update/update_check.hpp"
#include "update/update_layout.hpp"

namespace update_test {

// One archive entry as the test writes it.
struct ZipEntry {
  std::string name;
  std::string content;
  enum class Kind { File, Directory, Symlink, Fifo } kind = Kind::File;
  bool executable = false;
};

// A ZIP archive written by libzip; `pad_to` adds a stored filler entry so the
// file reaches at least that size.
std::string make_zip(const std::vector<ZipEntry>& entries, std::size_t pad_to = 0);

// The entries of a complete release: executable `exe_name` and both markers.
std::vector<ZipEntry> release_entries(const std::string& exe_name, const std::string& tag);

std::string sha256_of(const std::string& bytes);

// The program folder, the maker server and the endpoints pointed at it.
class UpdateFixture {
 public:
  UpdateFixture();

  // The archive the server sends (and its signed manifest entry for `version`).
  void serve_release(const std::string& archive, const std::string& version = "1.4.0");
  // What the offer carries when the manifest is read.
  update::UpdateOffer offer(const std::string& version = "1.4.0") const;

  test_support::FakeServer server;
  sim::SigningKey key;
  test_support::TempDir temp;
  update::UpdatePaths paths;
  std::string archive;           // being served
  bool cut_short = false;        // declare the whole length, send half, close
  std::string content_encoding;  // declared when not empty
  std::string manifest_version;

 private:
  test_support::ScopedEndpoints endpoints_;
};

// Every working file of an update gone.
bool no_working_files(const update::UpdatePaths& paths);

}  // namespace update_test
