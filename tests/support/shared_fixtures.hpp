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

// What an absent sample makes of the test: a fatal failure under CI, else a skip.
::testing::TestPartResult::Type shared_fixture_absence();

}  // namespace test_support

// Ends the test (or SetUp) for an absent sample: a failure under CI, a skip
// elsewhere. One statement, as GTEST_SKIP and GTEST_FAIL are (built the way
// they are), so it sits after an unbraced `if`.
#define MORU_WITHOUT_SHARED_FIXTURE(message)                                                   \
  return ::testing::internal::AssertHelper(::test_support::shared_fixture_absence(), __FILE__, \
                                           __LINE__, "") = ::testing::Message() << message
