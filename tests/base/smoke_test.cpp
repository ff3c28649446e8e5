/*
 * Checks that 1234567.5 is rounded to a whole number and comma-grouped.
 */
#include <gtest/gtest.h>

#include "base/numbers.hpp"

TEST(Smoke, Builds) { EXPECT_EQ(base::format_thousands(1234567.5), "1,234,568"); }
