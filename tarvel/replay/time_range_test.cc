/*
 * Tests ParseTimeBound against a fixed clock and TimeRange::Contains at the edges of its bounds.
 * Each table row runs under SCOPED_TRACE, so a failing row names its own input. Durations are
 * expected to subtract whole seconds from kNow and keep its nanoseconds, while times and dates
 * carry their own.
 */
#include "tarvel/replay/time_range.h"

#include <gtest/gtest.h>

namespace tarvel::replay {
namespace {

// 2026-12-17T15:00:00.25Z, computed outside the code under test.
const log::Time kNow = log::Time::FromUnix(1797519600, 250000000);

TEST(TimeBound, EachInputForm) {
  struct Case {
    std::string_view text;
    std::int64_t unixSeconds;
    std::int32_t nanos;
  };
  // Durations keep kNow's 250000000 nanoseconds and subtract seconds: 1d12h5m7s is 86400 + 43200 +
  // 300 + 7 = 129907, and 1797519600 - 129907 = 1797389693. The +01:00 row names the same instant
  // as 08:30Z, so it shares that row's seconds and adds half a second. "000000002h" has nine
  // digits, the most durationSeconds takes, leading zeros counted.
  constexpr Case kCases[] = {
      {"2026-12-16T08:30:00Z", 1797409800, 0},
      {"2026-12-16T09:30:00.5+01:00", 1797409800, 500000000},
      {"2026-12-16", 1797379200, 0},
      {"2024-02-29", 1709164800, 0},
      {"0s", 1797519600, 250000000},
      {"90s", 1797519510, 250000000},
      {"15m", 1797518700, 250000000},
      {"2h", 1797512400, 250000000},
      {"3d", 1797260400, 250000000},
      {"1h30m", 1797514200, 250000000},
      {"1d12h5m7s", 1797389693, 250000000},
      {"000000002h", 1797512400, 250000000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto bound = ParseTimeBound(c.text, kNow);
    ASSERT_TRUE(bound) << bound.error().message();
    EXPECT_EQ(bound->unixSeconds(), c.unixSeconds);
    EXPECT_EQ(bound->nanos(), c.nanos);
  }
}

TEST(TimeBound, RefusesWhatIsNoneOfTheForms) {
  // Each text fails for its own reason: a number with no unit, a unit out of order or repeated,
  // digits after the last unit, an unknown or upper-case unit, ten digits, surrounding spaces, an
  // impossible date, and times missing seconds or a zone.
  constexpr std::string_view kCases[] = {
      "",        "15",         "m",        "15x",          "1.5h",        "-2h",        "2h ",       " 2h",
      "30m1h",   "1h1h",       "1h30",     "1w",           "1000000000s", "2026-02-30", "2026-1-16", "2026-12-16T08:00",
      "2026/12/16", "2026-12-16 08:00:00Z", "yesterday", "15M",
  };
  for (std::string_view text : kCases) {
    SCOPED_TRACE(text);
    auto bound = ParseTimeBound(text, kNow);
    ASSERT_FALSE(bound);
    // Every refusal shares one message, because ParseTimeBound falls through to the same Fail
    // whichever form the text came closest to.
    EXPECT_EQ(bound.error().message(),
              "not an RFC 3339 time (2026-12-16T08:00:00Z), a date (2026-12-16) or a duration back from now (15m, "
              "2h, 3d, 1h30m)");
  }
}

TEST(TimeRange, SinceIsIncludedUntilExcludedAndNoTimeIsOutside) {
  const log::Time at = log::Time::FromUnix(1000, 5);
  struct Case {
    std::string_view name;
    TimeRange range;
    bool want;
  };
  // at is 1000 seconds plus 5 nanoseconds, so the rows one nanosecond either side show since is
  // included and until excluded, with seconds compared first and nanoseconds only on a tie. The
  // offset row still matches, since before compares only unixSeconds and nanos.
  const Case kCases[] = {
      {"since equal", {.since = at}, true},
      {"since a nanosecond later", {.since = log::Time::FromUnix(1000, 6)}, false},
      {"since earlier second", {.since = log::Time::FromUnix(999, 999999999)}, true},
      {"until equal", {.until = at}, false},
      {"until a nanosecond later", {.until = log::Time::FromUnix(1000, 6)}, true},
      {"until earlier second", {.until = log::Time::FromUnix(999, 999999999)}, false},
      {"offset does not matter", {.since = log::Time::FromUnix(1000, 5, 7200)}, true},
      {"both around", {.since = log::Time::FromUnix(1000), .until = log::Time::FromUnix(1001)}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.range.Contains(at), c.want);
    // A zero Time falls outside every one of these ranges, because each has at least one bound.
    EXPECT_FALSE(c.range.Contains(log::Time()));
  }
  EXPECT_FALSE(TimeRange{}.bounded());
}

}  // namespace
}  // namespace tarvel::replay
