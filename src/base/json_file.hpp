#pragma once
// The one reader and writer of the system's JSON files.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace base {

// Largest file any reader accepts; the system's own files are far smaller.
inline constexpr std::size_t kMaxJsonFileBytes = 32u << 20;

// Reads a whole file as bytes; absent when missing, unreadable or over `max_bytes`.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path,
                                           std::size_t max_bytes = kMaxJsonFileBytes);

// Parsed content of a JSON file; absent for a missing, unreadable, oversized or
// malformed file. Never throws.
std::optional<Json> read_json_file(const std::filesystem::path& path);

struct WriteOptions {
  int indent = 2;             // < 0 writes one line (the listing cache)
  bool private_file = false;  // readable by the user only (files holding secrets)
};

// Writes bytes to a temporary file in the same folder, flushes it and renames it
// over `path`, so a reader sees the old or the new content, never a part.
// Temporary files of `path` left by a process that ended half-way are removed
// first. Throws std::runtime_error (with the path) on failure.
void write_file_atomically(const std::filesystem::path& path, const std::string& bytes,
                           bool private_file = false);

// For the end of the program, which does not wait for background threads:
// waits for a write in flight to finish and keeps every later one from
// starting, so no file is left half written. Writes never resume.
void hold_file_writes();

// write_file_atomically of dump_json(value, options.indent).
void write_json_file(const std::filesystem::path& path, const Json& value,
                     WriteOptions options = {});

// When `path` exists but does not hold a JSON value (or one that `usable`
// accepts), or is larger than its reader's cap `max_bytes`, copies it to a
// side name ("<name>.unreadable-<YYYYmmdd-HHMMSS>") so the save that follows
// does not destroy it. The copy is readable by the user only, as the file may
// hold secrets. Gives the side path when one was made. Never throws.
std::optional<std::filesystem::path> keep_unparseable_aside(
    const std::filesystem::path& path, const std::function<bool(const Json&)>& usable = {},
    std::size_t max_bytes = kMaxJsonFileBytes);

}  // namespace base
