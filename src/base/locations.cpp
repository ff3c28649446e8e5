/*
 * Works out the system's folders from the executable's path and LOCALAPPDATA and holds one copy
 * for the whole process. compute_locations depends only on its arguments; locations() runs it when
 * no value is held, and set_locations replaces the held value at any time. Both lock the same
 * mutex.
 */
#include "base/locations.hpp"

#include <mutex>

#include "base/platform.hpp"

namespace base {
namespace {

std::mutex g_locations_mutex;
std::optional<Locations> g_locations;

}  // namespace

std::filesystem::path utf8_path(std::string_view text) {
  // The u8string marks the bytes as UTF-8; on Windows a plain char string would be read in the
  // narrow code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

Locations compute_locations(const std::filesystem::path& program_dir,
                            const std::optional<std::string>& localappdata) {
  Locations out;
  out.program_dir = program_dir;
  const std::filesystem::path root =
      (localappdata && !localappdata->empty()) ? utf8_path(*localappdata) : program_dir;
  out.shared_dir = root / utf8_path(kSharedFolderName);
  out.password_dir = out.shared_dir / utf8_path(kPasswordFolderName);
  return out;
}

Locations locations() {
  std::lock_guard lock(g_locations_mutex);
  if (!g_locations) {
    g_locations = compute_locations(platform::executable_path().parent_path(),
                                    platform::env_utf8("LOCALAPPDATA"));
  }
  return *g_locations;
}

void set_locations(Locations value) {
  std::lock_guard lock(g_locations_mutex);
  g_locations = std::move(value);
}

}  // namespace base
