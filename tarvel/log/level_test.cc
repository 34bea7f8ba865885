/*
 * Tests the level text for named values, in-band offsets and the int extremes, and checks that
 * fixed and variable LevelSources report their level.
 */
#include "tarvel/log/level.h"

#include <gtest/gtest.h>

#include <climits>
#include <string_view>

namespace tarvel::log {
namespace {

TEST(LevelText, NamesTheBandAndTheSignedDistanceFromIt) {
  struct Case {
    int level;
    std::string_view want;
  };
  // -1 shows as DEBUG+3 rather than INFO-1, because each level belongs to the highest named value
  // not above it.
  constexpr Case kCases[] = {
      {-4, "DEBUG"},   {0, "INFO"},    {4, "WARN"},     {8, "ERROR"},
      {2, "INFO+2"},   {3, "INFO+3"},  {5, "WARN+1"},   {7, "WARN+3"},
      {-6, "DEBUG-2"}, {-1, "DEBUG+3"}, {-8, "DEBUG-4"}, {12, "ERROR+4"},
      {INT_MIN, "DEBUG-2147483644"},    {INT_MAX, "ERROR+2147483639"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(LevelText(static_cast<LogLevel>(c.level)), c.want);
  }
}

TEST(LevelSource, FixedAlwaysGivesItsLevel) {
  const auto source = LevelSource::Fixed(static_cast<LogLevel>(6));
  EXPECT_EQ(source->Level(), static_cast<LogLevel>(6));
  EXPECT_EQ(LevelSource::Fixed(LogLevel::Error)->Level(), LogLevel::Error);
}

TEST(LevelSource, LevelVarSeesLaterChanges) {
  LevelVar var;
  const LevelSource& source = var;
  EXPECT_EQ(source.Level(), LogLevel::Info);
  // Set on the LevelVar must show through the base-class reference, which is how a handler reads
  // its level.
  var.Set(LogLevel::Debug);
  EXPECT_EQ(source.Level(), LogLevel::Debug);
}

}  // namespace
}  // namespace tarvel::log
