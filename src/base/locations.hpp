#pragma once
// Where the system keeps its files. Computed once at start; tests point them at
// temporary folders with set_locations.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The per-user folder shared with the maker's other programs.
inline constexpr std::string_view kSharedFolderName = "모루새인베스트";
inline constexpr std::string_view kPasswordFolderName = "dud";

struct Locations {
  std::filesystem::path program_dir;   // BASE_DIR: the executable's folder
  std::filesystem::path shared_dir;    // %LOCALAPPDATA%\모루새인베스트
  std::filesystem::path password_dir;  // shared_dir\dud (prepared by the login screen)
};

// The rule: `localappdata` absent or empty puts the shared folder under the program folder.
Locations compute_locations(const std::filesystem::path& program_dir,
                            const std::optional<std::string>& localappdata);

// The locations in force: computed on first use from the executable's folder and
// LOCALAPPDATA, unless set_locations came first. Thread-safe.
Locations locations();
void set_locations(Locations value);

// A path from UTF-8 text and back, the same on every platform.
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

}  // namespace base
