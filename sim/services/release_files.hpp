#pragma once
// The maker's web server: the version manifest, the release archive (a ZIP
// with the executable and its runtime folder, padded past the program's
// minimum plausible size) and the user manual.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace sim {

struct ReleaseSettings {
  std::string version = "1.3.10";  // the newest release the manifest names
  std::vector<std::pair<std::string, std::string>> changes = {
      {"1.3.10", "시뮬레이터 배포본"}};  // manifest order: version, one-line summary
  std::string notice = "현재 최신 버전을 사용 중입니다.";
  // The package's executable, as scripts/package names it.
#ifdef _WIN32
  std::string executable_name = "moru.exe";
#else
  std::string executable_name = "moru";
#endif
  // Files whose presence marks a complete runtime folder.
  std::vector<std::string> runtime_markers = {"_internal/moru_runtime.json",
                                              "_internal/moru_runtime.sha256"};
  std::size_t archive_bytes = 31'600'000;  // above any minimum the program sets
  // When not empty, the release holds these entries (name, content) instead
  // of the simulated executable and markers; `executables` are marked as such.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> executables;
  // Hex of the Ed25519 signing key (32-byte seed); empty: a key pair made at start.
  std::string signing_key_hex;
  // The user manual to serve (the built 사용설명서.pdf); empty: a small
  // placeholder PDF just above the program's minimum size.
  std::string manual_file;
};

inline constexpr const char* kManifestPath = "/versions.json";
inline constexpr const char* kArchivePath = "/downloads/모루새초단타.zip";
inline constexpr const char* kManualPath = "/downloads/사용설명서.pdf";

// An Ed25519 key pair; the maker's in the real world, the simulator's own here.
class SigningKey {
 public:
  SigningKey();                                      // a fresh pair
  explicit SigningKey(const std::string& seed_hex);  // from the 32-byte private seed
  const std::string& public_key_hex() const { return public_hex_; }
  // Hex of the 64-byte signature of `message`.
  std::string sign_hex(const std::string& message) const;

 private:
  std::string seed_;  // raw private seed
  std::string public_hex_;
};

// What the maker signs for a release: "moru-release\n{version}\n{sha256}".
std::string release_signing_text(const std::string& version, const std::string& sha256_hex);

class ReleaseFiles {
 public:
  ReleaseFiles(ReleaseSettings settings, std::uint64_t seed);

  // {"scalping": {"version", "changes", "notice", "sha256", "signature"}, ...};
  // "sha256" is the lower-case hex digest of the archive, "signature" the hex
  // Ed25519 signature of release_signing_text(version, sha256).
  base::Json manifest();
  // Hex of the public half of the signing key (what the program must hold).
  const std::string& public_key_hex() const { return key_.public_key_hex(); }
  // Built on first use and kept.
  std::shared_ptr<const std::string> archive();
  std::shared_ptr<const std::string> manual();

 private:
  ReleaseSettings settings_;
  std::uint64_t seed_;
  std::once_flag archive_once_, manual_once_;
  std::shared_ptr<const std::string> archive_, manual_;
  std::string archive_sha256_;
  SigningKey key_;
};

// A ZIP archive of stored (uncompressed) entries; names are UTF-8. Entries
// named in `executables` carry the mode 0755, others 0644.
std::string zip_stored(const std::vector<std::pair<std::string, std::string>>& entries,
                       const std::vector<std::string>& executables = {});
std::string sha256_hex(const std::string& bytes);

}  // namespace sim
