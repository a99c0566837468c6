/*
 * Checks that generated UUIDs are well formed and do not repeat, and that the millisecond clock
 * agrees with the standard one.
 */
#include "core/random.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

namespace {

TEST(Uuid, VersionFourTextsAreWellFormedAndDistinct) {
  // std::regex is fine in a test; product code uses RE2.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = tessalune::core::uuid_v4();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so one repeated id would leave 999.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Clock, UnixMillisecondsTrackTheSystemClock) {
  using namespace std::chrono;
  // Readings on both sides bracket the value without a tolerance, provided the system clock is not
  // set back meanwhile.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto now = tessalune::core::unix_millis();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  EXPECT_GT(now, 1'600'000'000'000);  // milliseconds, not seconds
}

}  // namespace
