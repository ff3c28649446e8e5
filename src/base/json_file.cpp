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

std::optional<Json> read_json_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  std::string_view text(*bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark from Notepad
  try {
    return parse_json(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// Writers share it; hold_file_writes takes it whole and keeps it.
std::shared_mutex& write_gate() {
  static auto* gate = new std::shared_mutex;  // never destroyed: writers may outlive statics
  return *gate;
}

}  // namespace

void hold_file_writes() {
  write_gate().lock();
}

void write_file_atomically(const std::filesystem::path& path, const std::string& bytes,
                           bool private_file) {
  std::shared_lock writing(write_gate());
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  auto temp = path;
  temp += fmt::format(".tmp-{}-{}", stamp, counter.fetch_add(1));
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

std::optional<std::filesystem::path> keep_unparseable_aside(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  if (read_json_file(path)) return std::nullopt;
  const std::tm t = platform::local_time(std::time(nullptr));
  auto side = path;
  side += fmt::format(".unreadable-{:04}{:02}{:02}-{:02}{:02}{:02}", t.tm_year + 1900,
                      t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  for (int n = 2; std::filesystem::exists(side, ec); ++n) {
    side = path;
    side += fmt::format(".unreadable-{:04}{:02}{:02}-{:02}{:02}{:02}-{}", t.tm_year + 1900,
                        t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, n);
  }
  std::filesystem::copy_file(path, side, ec);
  if (ec) return std::nullopt;
  return side;
}

}  // namespace base
