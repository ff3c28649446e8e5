#pragma once
// Where an update puts its files: everything sits in the program folder,
// beside the running executable. Also what this build calls a complete
// runtime folder, and whether it is a packaged release at all.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace update {

inline constexpr std::string_view kRuntimeFolderName = "_internal";
// The two files scripts/package writes into the runtime folder: the runtime's
// description (the one the apply script checks after the move) and the digest
// list of every file in it, written last.
inline constexpr std::string_view kRuntimeMainMarker = "moru_runtime.json";
inline constexpr std::string_view kRuntimeBaseMarker = "moru_runtime.sha256";
inline constexpr std::string_view kManualFileName = "사용설명서.pdf";
// The apply scripts' record of the step they are about to take; both scripts
// write it the same way, and the program reads it when it starts.
inline constexpr std::string_view kSwapStateFileName = "_update_swap.state";

// Smallest archive the download accepts, a build constant set from the real
// package's size (MORU_UPDATE_MIN_BYTES).
extern const std::size_t kMinimumArchiveBytes;

// True in a build made by scripts/package (MORU_PACKAGED_BUILD); every other
// build is a development build, which does not update itself.
bool is_packaged_build();
inline constexpr std::string_view kDevelopmentBuildTitle = "안내";
inline constexpr std::string_view kDevelopmentBuildText =
    "개발 버전(소스 실행)에서는 자동 업데이트를 지원하지 않습니다.\n소스 파일을 직접 갱신해주세요.";

struct UpdatePaths {
  std::filesystem::path executable;   // the running executable
  std::filesystem::path program_dir;  // its folder
  std::filesystem::path executable_name;
  std::filesystem::path archive;    // _update_new.zip
  std::filesystem::path extracted;  // _update_extracted
  std::filesystem::path script;     // _update_apply.bat (_update_apply.sh on POSIX)
  std::filesystem::path state;      // _update_swap.state: the swap's step, written before each
  std::filesystem::path manual;     // 사용설명서.pdf
  std::filesystem::path runtime;    // _internal
  std::filesystem::path new_executable() const { return extracted / executable_name; }
  std::filesystem::path new_runtime() const { return extracted / kRuntimeFolderName; }
};

// The paths of an update of `executable` (the running one by default).
UpdatePaths update_paths_for(const std::filesystem::path& executable);
UpdatePaths update_paths();

}  // namespace update
