/*
 * The locations of an update are derived here from the executable's path alone, so the download
 * and the swap agree on them without passing names around. Building the set touches no disk; only
 * naming the staged runtime reads a file, the description inside the unpacked release. The
 * function that makes a staged name and the one that recognises it must change together.
 */
#include "update/update_layout.hpp"

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/platform.hpp"

#ifndef MORU_UPDATE_MIN_BYTES
// 30 MiB (30 x 1024 x 1024), used unless the build defines its own value.
#define MORU_UPDATE_MIN_BYTES 31457280
#endif
#ifndef MORU_PACKAGED_BUILD
#define MORU_PACKAGED_BUILD 0
#endif

namespace update {

const std::size_t kMinimumArchiveBytes = MORU_UPDATE_MIN_BYTES;

bool is_packaged_build() {
  return MORU_PACKAGED_BUILD != 0;
}

UpdatePaths update_paths_for(const std::filesystem::path& executable) {
  UpdatePaths p;
  p.executable = executable;
  p.program_dir = executable.parent_path();
  p.executable_name = executable.filename();
  p.archive = p.program_dir / "_update_new.zip";
  p.extracted = p.program_dir / "_update_extracted";
#ifdef _WIN32
  p.script = p.program_dir / "_update_apply.bat";
#else
  p.script = p.program_dir / "_update_apply.sh";
#endif
  p.state = p.program_dir / kSwapStateFileName;
  p.script_id = p.program_dir / "_update_apply.pid";
  p.manual = p.program_dir / base::utf8_path(kManualFileName);
  p.runtime = p.program_dir / kRuntimeFolderName;
  return p;
}

std::string staged_runtime_name(std::string_view version) {
  std::string out(kStagedRuntimePrefix);
  bool in_digits = false, any = false;
  for (char ch : version) {
    const bool digit = ch >= '0' && ch <= '9';
    if (digit && !in_digits && any) out += '.';
    if (digit) {
      out += ch;
      any = true;
    }
    in_digits = digit;
  }
  if (!any) out += '0';  // still a folder name of its own
  return out;
}

bool is_staged_runtime_name(std::string_view name) {
  if (!name.starts_with(kStagedRuntimePrefix)) return false;
  const auto rest = name.substr(kStagedRuntimePrefix.size());
  // Refuses what the maker cannot produce, such as "_internal_v", "_internal_v.1" or
  // "_internal_v1..4". With only digits and dots allowed afterwards, no path separator can pass.
  if (rest.empty() || rest.front() == '.' || rest.back() == '.' ||
      rest.find("..") != std::string_view::npos)
    return false;
  return rest.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::filesystem::path staged_runtime_of(const UpdatePaths& paths) {
  // An unreadable description names no version: the folder still serves as
  // the staging place, only the new executable does not look there first.
  const auto description = base::read_json_file(paths.new_runtime() / kRuntimeMainMarker);
  const std::string version = description ? base::text_member(*description, "version") : "";
  return paths.program_dir / staged_runtime_name(version);
}

UpdatePaths update_paths() {
  return update_paths_for(base::platform::executable_path());
}

}  // namespace update
