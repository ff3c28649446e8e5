#include "base/json_file.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <shared_mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "base/locations.hpp"
#include "base/platform.hpp"

namespace base {

std::optional<std::string> read_file_bytes(const std::filesystem::path& path,
                                           std::size_t max_bytes) {
#ifdef _WIN32
  return platform::read_file_shared(path, max_bytes);  // a plain open blocks the writer's rename
#endif
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    out.append(buf, static_cast<std::size_t>(in.gcount()));
    if (out.size() > max_bytes) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return out;
}

namespace {

constexpr std::string_view kTempMark = ".tmp-";

std::optional<Json> parse_file_bytes(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark from Notepad
  return try_parse_json(text);
}

// "<name>.tmp-<process id>-<stamp>-<counter>": the process id tells a temporary
// file of a live write from one that a killed process left.
std::filesystem::path temp_path_for(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  auto temp = path;
  temp += fmt::format("{}{}-{}-{}", kTempMark, platform::current_process_id(), stamp,
                      counter.fetch_add(1));
  return temp;
}

// Removes the temporary files of `path` whose writer no longer runs. Those of
// this process and of running ones may belong to a write under way and stay.
void remove_stale_temps(const std::filesystem::path& path) {
  // Native strings: on Windows a name need not fit the narrow code page.
  auto prefix = path.filename().native();
  prefix += std::filesystem::path(kTempMark).native();
  const std::uint64_t self = platform::current_process_id();
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().native();
    if (!name.starts_with(prefix)) continue;
    std::uint64_t writer = 0;
    std::size_t i = prefix.size();
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && writer < (1ull << 40); ++i)
      writer = writer * 10 + static_cast<std::uint64_t>(name[i] - '0');
    if (i == prefix.size() || i == name.size() || name[i] != '-') continue;
    if (writer == self || platform::process_running(writer)) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

// Writers share it; hold_file_writes takes it whole and keeps it.
std::shared_mutex& write_gate() {
  static auto* gate = new std::shared_mutex;  // never destroyed: writers may outlive statics
  return *gate;
}

}  // namespace

void hold_file_writes() {
  write_gate().lock();
}

std::optional<Json> read_json_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return parse_file_bytes(*bytes);
}

void write_file_atomically(const std::filesystem::path& path, const std::string& bytes,
                           bool private_file) {
  std::shared_lock writing(write_gate());
  remove_stale_temps(path);
  const auto temp = temp_path_for(path);
  platform::write_new_file(temp, bytes, private_file);
  try {
    platform::replace_file(temp, path);
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    throw;
  }
}

void write_json_file(const std::filesystem::path& path, const Json& value, WriteOptions options) {
  write_file_atomically(path, dump_json(value, options.indent), options.private_file);
}

std::optional<std::filesystem::path> keep_unparseable_aside(
    const std::filesystem::path& path, const std::function<bool(const Json&)>& usable,
    std::size_t max_bytes) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  // Absent for a file over `max_bytes` (or unreadable): that one is copied as
  // it stands rather than read whole.
  const auto bytes = read_file_bytes(path, max_bytes);
  if (bytes) {
    if (const auto value = parse_file_bytes(*bytes); value && (!usable || usable(*value)))
      return std::nullopt;
  }
  const std::tm t = platform::local_time(std::time(nullptr));
  const std::string stamp =
      fmt::format(".unreadable-{:04}{:02}{:02}-{:02}{:02}{:02}", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  for (int n = 1; n < 1000; ++n) {
    auto side = path;
    side += n == 1 ? stamp : fmt::format("{}-{}", stamp, n);
    if (bytes) {
      try {
        platform::write_new_file(side, *bytes, /*private_file=*/true);
        return side;
      } catch (const std::exception&) {
      }
    } else {
      if (std::filesystem::copy_file(path, side, std::filesystem::copy_options::none, ec)) {
        std::filesystem::permissions(
            side, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
        return side;
      }
      if (ec == std::errc::file_exists) continue;
      std::error_code ignored;
      std::filesystem::remove(side, ignored);  // a part copied before the failure
      return std::nullopt;
    }
    if (!std::filesystem::exists(side, ec)) return std::nullopt;  // not a name clash
  }
  return std::nullopt;
}

}  // namespace base
