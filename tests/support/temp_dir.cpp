/*
 * Gives a test its own folder on disk and redirects the process-wide locations into it, each
 * undone by a destructor.
 */
#include "support/temp_dir.hpp"

#include <atomic>
#include <random>
#include <string>

namespace test_support {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  // The random part separates test processes running side by side, the counter the folders within
  // one process.
  const auto name = "moru-test-" + std::to_string(rd()) + "-" + std::to_string(counter++);
  path_ = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedLocations::ScopedLocations(const std::filesystem::path& root) : saved_(base::locations()) {
  std::filesystem::create_directories(root / "program");
  value_ = base::compute_locations(root / "program", base::path_utf8(root / "local"));
  base::set_locations(value_);
}

ScopedLocations::~ScopedLocations() {
  base::set_locations(saved_);
}

}  // namespace test_support
