#include "update/update_layout.hpp"

#include "base/locations.hpp"
#include "base/platform.hpp"

#ifndef MORU_UPDATE_MIN_BYTES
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
  p.manual = p.program_dir / base::utf8_path(kManualFileName);
  p.runtime = p.program_dir / kRuntimeFolderName;
  return p;
}

UpdatePaths update_paths() {
  return update_paths_for(base::platform::executable_path());
}

}  // namespace update
