#pragma once
// A configuration file that lives in the per-user shared folder, read and
// written by the maker's other programs too, with an older copy in the program
// folder that is taken over once. The market-data credentials and the KakaoTalk
// configuration both follow this rule.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "base/json.hpp"

namespace base {

class SharedConfigFile {
 public:
  explicit SharedConfigFile(std::string file_name);

  // Paths under the locations in force at the time of the call.
  std::filesystem::path shared_dir() const;
  std::filesystem::path shared_path() const;
  std::filesystem::path program_path() const;

  // The shared copy when it exists (an unreadable or non-object one reads as
  // empty); otherwise the program-folder copy, copied to the shared folder
  // first (any failure there reads as empty); otherwise empty. Never throws.
  Json load() const;

  // Creates the shared folder and rewrites the shared copy whole (indent 2,
  // readable by the user only). A shared copy that cannot be parsed is kept
  // under a side name first. Throws on a write failure.
  void save(const Json& config) const;

  // One load-change-save under this file's in-process lock, so that two threads
  // never overwrite each other's keys. `change` may throw; nothing is saved then.
  Json update(const std::function<void(Json&)>& change) const;

  // The lock `update` holds, for sequences that need more than one step.
  std::recursive_mutex& mutex() const;

 private:
  std::string file_name_;
};

}  // namespace base
