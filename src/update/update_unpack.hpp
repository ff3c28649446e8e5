#pragma once
// Unpacking a release archive so that nothing can land outside the target
// folder: every entry is checked before the first byte is written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace update::detail {

struct UnpackLimits {
  std::size_t max_entries = 20'000;
  std::uint64_t max_total_bytes = 2ull << 30;  // uncompressed
};

// Replaces `target` by a fresh folder holding the archive's entries at their
// relative paths. Refuses absolute paths, ".." or "." segments, drive letters
// and colons, backslashes, links and other special entries, duplicate names,
// and archives beyond `limits`. Nothing on success; otherwise the failure text,
// with `target` removed.
std::optional<std::string> _unpack_archive(const std::filesystem::path& archive,
                                           const std::filesystem::path& target,
                                           const UnpackLimits& limits = {});

}  // namespace update::detail
