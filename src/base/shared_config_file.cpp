/*
 * Reads and rewrites one JSON object file, preferring the copy in the shared folder and taking
 * over the program-folder copy when there is no shared one. load, save and update all take the
 * same recursive lock, so update can call the other two while it already holds it. The lock comes
 * from a process-wide table keyed by file name, so separate objects made with the same name still
 * exclude each other.
 */
#include "base/shared_config_file.hpp"

#include <map>

#include "base/json_file.hpp"
#include "base/locations.hpp"

namespace base {

SharedConfigFile::SharedConfigFile(std::string file_name) : file_name_(std::move(file_name)) {}

std::filesystem::path SharedConfigFile::shared_dir() const {
  return locations().shared_dir;
}

std::filesystem::path SharedConfigFile::shared_path() const {
  return shared_dir() / utf8_path(file_name_);
}

std::filesystem::path SharedConfigFile::program_path() const {
  return locations().program_dir / utf8_path(file_name_);
}

Json SharedConfigFile::load() const {
  // The takeover writes the shared copy, so it must not interleave with an update.
  std::lock_guard lock(mutex());
  std::error_code ec;
  const auto shared = shared_path();
  // Given an error code, exists() answers false on a failure instead of throwing, so such a
  // failure counts as no shared copy.
  if (std::filesystem::exists(shared, ec)) {
    auto value = read_json_file(shared);
    if (value && value->is_object()) return *value;
    return Json::object();
  }
  const auto program = program_path();
  if (!std::filesystem::exists(program, ec)) return Json::object();
  auto value = read_json_file(program);
  if (!value || !value->is_object()) return Json::object();
  try {
    save(*value);
  } catch (const std::exception&) {
    return Json::object();
  }
  return *value;
}

void SharedConfigFile::save(const Json& config) const {
  std::lock_guard lock(mutex());
  std::filesystem::create_directories(shared_dir());
  const auto shared = shared_path();
  keep_unparseable_aside(shared);
  write_json_file(shared, config, {.indent = 2, .private_file = true});
}

Json SharedConfigFile::update(const std::function<void(Json&)>& change) const {
  std::lock_guard lock(mutex());
  Json config = load();
  change(config);
  save(config);
  return config;
}

std::recursive_mutex& SharedConfigFile::mutex() const {
  static std::mutex registry_mutex;
  static std::map<std::string, std::recursive_mutex> registry;
  // Guards the table lookup only and is released on return. A map does not move its elements when
  // others are added, so the returned reference stays valid.
  std::lock_guard lock(registry_mutex);
  return registry[file_name_];
}

}  // namespace base
