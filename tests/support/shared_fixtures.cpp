/*
 * Locates the shared samples under a folder fixed at compile time, and picks failure or skip for a
 * missing one from the environment.
 */
#include "shared_fixtures.hpp"

#include <cstdlib>
#include <string>

namespace test_support {

std::filesystem::path shared_fixture(std::string_view name) {
  return std::filesystem::path(MORU_SHARED_FIXTURES) / std::filesystem::path(std::string(name));
}

bool shared_fixtures_required() {
  const char* ci = std::getenv("CI");
  // Compared exactly: "1" or "TRUE" counts as not being under CI.
  return ci != nullptr && std::string_view(ci) == "true";
}

::testing::TestPartResult::Type shared_fixture_absence() {
  return shared_fixtures_required() ? ::testing::TestPartResult::kFatalFailure
                                    : ::testing::TestPartResult::kSkip;
}

}  // namespace test_support
