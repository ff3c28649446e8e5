#pragma once
// A fresh temporary folder for one test, removed with everything in it afterwards.
#include <filesystem>

#include "base/locations.hpp"

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points the program folder at `root`/program and the per-user folder at
// `root`/local/모루새인베스트 for the lifetime of the object, then restores them.
class ScopedLocations {
 public:
  explicit ScopedLocations(const std::filesystem::path& root);
  ~ScopedLocations();
  const base::Locations& value() const { return value_; }

 private:
  base::Locations saved_;
  base::Locations value_;
};

}  // namespace test_support
