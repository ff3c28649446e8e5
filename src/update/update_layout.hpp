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

// Where a swap puts the new runtime folder before the new executable moves
// in: "_internal_v" and the new version's runs of digits ("_internal_v1.4.0"
// for "1.4.0", "_internal_v0" for a text without digits). A packaged executable looks for its
// libraries there first and in the runtime folder after it, so at every moment of a swap the
// executable on disk finds a runtime of its own version and can start to finish or undo the swap.
// The build's run path and scripts/package spell it the same way.
inline constexpr std::string_view kStagedRuntimePrefix = "_internal_v";
std::string staged_runtime_name(std::string_view version);
// True for a name staged_runtime_name gives (a plain folder name, nothing else).
bool is_staged_runtime_name(std::string_view name);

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
  std::filesystem::path script_id;  // _update_apply.pid: the Windows script's process id
  std::filesystem::path manual;     // 사용설명서.pdf
  std::filesystem::path runtime;    // _internal
  std::filesystem::path new_executable() const { return extracted / executable_name; }
  std::filesystem::path new_runtime() const { return extracted / kRuntimeFolderName; }
};

// The staged runtime folder of the release unpacked in paths.extracted, named
// after the version its runtime description gives.
std::filesystem::path staged_runtime_of(const UpdatePaths& paths);

// The paths of an update of `executable` (the running one by default).
UpdatePaths update_paths_for(const std::filesystem::path& executable);
UpdatePaths update_paths();

}  // namespace update
