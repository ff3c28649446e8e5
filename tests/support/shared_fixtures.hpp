#pragma once
// The real samples of outside data that sit beside the repository (never copied
// into it). Without them a test skips, except under CI (CI=true), where a
// missing sample means the run checked less than it claims, so it fails.
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

namespace test_support {

// `name` inside the shared fixtures folder (MORU_FIXTURES_DIR at configure time).
std::filesystem::path shared_fixture(std::string_view name);

// True under CI, where an absent sample fails the test instead of skipping it.
bool shared_fixtures_required();

}  // namespace test_support

// Ends the test (or SetUp) for an absent sample: a failure under CI, a skip
// elsewhere. The switch keeps an `else` after the macro from binding to it.
#define MORU_WITHOUT_SHARED_FIXTURE(message)         \
  switch (0)                                         \
  case 0:                                            \
  default:                                           \
    if (!::test_support::shared_fixtures_required()) \
      GTEST_SKIP() << message;                       \
    else                                             \
      GTEST_FAIL() << message
