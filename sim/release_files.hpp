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
  std::string executable_name = "모루새초단타.exe";
  // Files whose presence marks a complete runtime folder.
  std::vector<std::string> runtime_markers = {"_internal/moru_runtime.dll",
                                              "_internal/moru_runtime_base.pak"};
  std::size_t archive_bytes = 31'600'000;  // above the program's 30 MiB minimum
};

inline constexpr const char* kManifestPath = "/versions.json";
inline constexpr const char* kArchivePath = "/downloads/모루새초단타.zip";
inline constexpr const char* kManualPath = "/downloads/사용설명서.pdf";

class ReleaseFiles {
 public:
  ReleaseFiles(ReleaseSettings settings, std::uint64_t seed);

  // {"scalping": {"version", "changes", "notice", "sha256"}, ...}; "sha256" is
  // the lower-case hex digest of the archive.
  base::Json manifest();
  // Built on first use and kept.
  std::shared_ptr<const std::string> archive();
  std::shared_ptr<const std::string> manual();

 private:
  ReleaseSettings settings_;
  std::uint64_t seed_;
  std::once_flag archive_once_, manual_once_;
  std::shared_ptr<const std::string> archive_, manual_;
  std::string archive_sha256_;
};

// A ZIP archive of stored (uncompressed) entries; names are UTF-8.
std::string zip_stored(const std::vector<std::pair<std::string, std::string>>& entries);
std::string sha256_hex(const std::string& bytes);

}  // namespace sim
