#include "core/version.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

// The update check compares versions as dotted numbers; anything else would never match.
TEST(Version, IsDottedNumbers) {
  // std::regex is fine in a test; product code uses RE2.
  EXPECT_TRUE(std::regex_match(std::string(tessalune::version()), std::regex(R"(\d+\.\d+\.\d+)")));
}
