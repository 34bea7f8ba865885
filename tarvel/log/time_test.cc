/*
 * Tests the time functions against fixed Unix instants. Parsing must keep the written offset and
 * reject anything outside the strict form, and each RFC 3339 writer must convert or keep the
 * offset and trim fractions. Civil must shift the date with the offset, each layout conversion is
 * exercised, and durations must pick their units down to the int64 extremes.
 */
#include "tarvel/log/time.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tarvel::log {
namespace {

// Unix seconds below were computed with an independent calendar library.
constexpr std::int64_t kMay1st123456 = 1714566896;  // 2024-05-01T12:34:56Z

// Collects AppendLayout into a fresh string, so each case compares the whole output.
std::string layout(Time t, std::string_view format) {
  std::string out;
  AppendLayout(out, t, format);
  return out;
}

TEST(ParseRfc3339, ReadsTheInstantAndKeepsTheWrittenOffset) {
  struct Case {
    std::string_view input;
    std::int64_t seconds;
    std::int32_t nanos, offset;
  };
  // The expected seconds are UTC, so an offset moves them: +02:00 is 7200 s less than the same
  // clock time in Z, and -05:30 is 19800 s more.
  constexpr Case kCases[] = {
      {"2024-05-01T12:34:56Z", kMay1st123456, 0, 0},
      {"2024-05-01T12:34:56.789123Z", kMay1st123456, 789123000, 0},
      {"2024-05-01T12:34:56+02:00", 1714559696, 0, 7200},
      {"2024-02-29T23:59:59.5-05:30", 1709270999, 500000000, -19800},
      {"2000-02-29T00:00:00+23:59", 951696060, 0, 86340},
      {"1970-01-01T00:00:00-00:00", 0, 0, 0},
      {"1969-12-31T23:59:59.000000001Z", -1, 1, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0},
      // Digits after the ninth are dropped, not rounded into the next second.
      {"2024-05-01T12:34:56.9999999999Z", kMay1st123456, 999999999, 0},
      {"2024-05-01T12:34:56.1234567891234Z", kMay1st123456, 123456789, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    const Result<Time> t = ParseRfc3339(c.input);
    // ASSERT_TRUE leaves the whole test on the first failed parse, so the value accessors below
    // never run on a failure.
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->unixSeconds(), c.seconds);
    EXPECT_EQ(t->nanos(), c.nanos);
    EXPECT_EQ(t->offsetSeconds(), c.offset);
  }
}

TEST(ParseRfc3339, TheStartOfYearOneIsTheZeroTime) {
  const Result<Time> t = ParseRfc3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(t.has_value());
  // The parsed instant must equal a default-constructed Time, not only report IsZero, so its nanos
  // and offset must match too.
  EXPECT_TRUE(t->IsZero());
  EXPECT_EQ(*t, Time());
}

TEST(ParseRfc3339, RejectsWhatIsNotTheStrictForm) {
  // The entries cover layout, digit counts, signs, trailing text, calendar validity and the range
  // of each clock and offset field.
  constexpr std::string_view kInputs[] = {
      "",
      "2024-05-01",
      "2024-05-01T12:34:56",             // no zone
      "2024-05-01 12:34:56Z",            // space instead of T
      "2024-05-01T12:34Z",               // no seconds
      "24-05-01T12:34:56Z",              // two-digit year
      "2024-5-01T12:34:56Z",             // one-digit month
      "+2024-05-01T12:34:56Z",           // signed year
      "2024-05-01T12:34:56.Z",           // point without digits
      "2024-05-01T12:34:56,5Z",          // comma fraction
      "2024-05-01T12:34:56+0200",        // offset without colon
      "2024-05-01T12:34:56+02",          // offset without minutes
      "2024-05-01T12:34:56Zjunk",        // trailing text
      "2024-05-01T12:34:56Z ",           // trailing space
      "2024-00-10T12:34:56Z",            // month 0
      "2024-13-01T12:34:56Z",            // month 13
      "2024-05-00T12:34:56Z",            // day 0
      "2024-04-31T12:34:56Z",            // April has 30 days
      "2023-02-29T12:34:56Z",            // not a leap year
      "1900-02-29T12:34:56Z",            // century, not a leap year
      "2024-05-01T24:00:00Z",            // hour 24
      "2024-05-01T12:60:00Z",            // minute 60
      "2024-05-01T23:59:60Z",            // leap second
      "2024-05-01T12:34:56+24:00",       // offset hour 24
      "2024-05-01T12:34:56+02:60",       // offset minute 60
      "2024-05-01T12:34:5xZ",            // letter in a number
  };
  for (const auto input : kInputs) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(ParseRfc3339(input).has_value());
  }
}

TEST(ParseRfc3339, ErrorQuotesTheInput) {
  const Result<Time> t = ParseRfc3339("noon\n");
  ASSERT_FALSE(t.has_value());
  // The raw string shows the newline escaped inside the quotes, so the message stays on one line.
  EXPECT_EQ(t.error().message(), R"(cannot parse "noon\n" as RFC 3339 time)");
}

TEST(Rfc3339Utc, ConvertsToUtcAndTrimsTheFraction) {
  struct Case {
    std::string_view name;
    Time time;
    std::string_view want;
  };
  // Each case carries an offset or fraction that the UTC writer must convert or trim. The inner
  // zeros of 100200 ns stay, and only the trailing ones go.
  const Case cases[] = {
      {"zero time", Time(), "0001-01-01T00:00:00Z"},
      {"offset converted", Time::FromUnix(1714559696, 0, 7200), "2024-05-01T10:34:56Z"},
      {"negative offset crosses midnight", Time::FromUnix(1709270999, 0, -19800), "2024-03-01T05:29:59Z"},
      {"quarter second", Time::FromUnix(1741064767, 250000000, 7200), "2025-03-04T05:06:07.25Z"},
      {"one nanosecond", Time::FromUnix(0, 1), "1970-01-01T00:00:00.000000001Z"},
      {"inner zeros kept", Time::FromUnix(0, 100200), "1970-01-01T00:00:00.0001002Z"},
      {"before the epoch", Time::FromUnix(-1, 500000000), "1969-12-31T23:59:59.5Z"},
      {"last nanosecond", Time::FromUnix(253402300799, 999999999), "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rfc3339Utc(c.time), c.want);
  }
}

TEST(Rfc3339Utc, RoundTripsThroughTheParser) {
  const Result<Time> t = ParseRfc3339("2024-02-29T23:59:59.123456789-05:30");
  ASSERT_TRUE(t.has_value());
  const Result<Time> back = ParseRfc3339(Rfc3339Utc(*t));
  ASSERT_TRUE(back.has_value());
  // The round trip drops the -05:30 offset, so the reparsed text equals the UTC form of the
  // original rather than the original itself.
  EXPECT_EQ(*back, t->Utc());
}

TEST(Rfc3339Seconds, ShowsWholeSecondsInTheOwnOffset) {
  struct Case {
    std::string_view name;
    Time time;
    std::string_view want;
  };
  // The 999999999 ns in the first case check that whole seconds truncate rather than round up to
  // 12:34:57.
  const Case cases[] = {
      {"utc", Time::FromUnix(kMay1st123456, 999999999), "2024-05-01T12:34:56Z"},
      {"east", Time::FromUnix(1714559696, 500000000, 7200), "2024-05-01T12:34:56+02:00"},
      {"west with minutes", Time::FromUnix(1709270999, 0, -19800), "2024-02-29T23:59:59-05:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    AppendRfc3339Seconds(out, c.time);
    EXPECT_EQ(out, c.want);
  }
}

TEST(Rfc3339Nano, KeepsTheOwnOffsetAndTrimsTheFraction) {
  std::string out;
  AppendRfc3339Nano(out, Time::FromUnix(1741064767, 250000000, 7200));
  // out += ' ' returns out, so the second time is appended after a space in the same string.
  AppendRfc3339Nano(out += ' ', Time::FromUnix(kMay1st123456, 0));
  EXPECT_EQ(out, "2025-03-04T07:06:07.25+02:00 2024-05-01T12:34:56Z");
}

TEST(TimeFromUnix, NormalisesNanosIntoSeconds) {
  // 1.5e9 nanos carry one second, and -1 borrows one, leaving 9 s and 999999999 ns.
  const Time later = Time::FromUnix(10, 1'500'000'000);
  EXPECT_EQ(later.unixSeconds(), 11);
  EXPECT_EQ(later.nanos(), 500'000'000);
  const Time earlier = Time::FromUnix(10, -1);
  EXPECT_EQ(earlier.unixSeconds(), 9);
  EXPECT_EQ(earlier.nanos(), 999'999'999);
}

TEST(Civil, GivesDateClockWeekdayAndDayOfYearInTheOwnOffset) {
  // -13 h moves 12:34:56 UTC back across midnight into 30 April, so the weekday becomes Tuesday
  // and the day of year 121.
  const CivilTime c = Civil(Time::FromUnix(kMay1st123456, 0, -13 * 3600));
  EXPECT_EQ((std::array{c.year, c.month, c.day, c.hour, c.minute, c.second}),
            (std::array{2024, 4, 30, 23, 34, 56}));
  EXPECT_EQ(c.weekday, 2);  // Tuesday
  EXPECT_EQ(c.yearDay, 121);

  const CivilTime leapEnd = Civil(Time::FromUnix(1735689599));  // 2024-12-31T23:59:59Z
  EXPECT_EQ(leapEnd.yearDay, 366);
  EXPECT_EQ(Civil(Time()).weekday, 1);  // 0001-01-01 was a Monday
}

TEST(AppendLayout, WritesEveryConversionInTheOwnOffset) {
  // utc carries 789123456 ns, so each fraction width shows its truncation. The offset times check
  // that every field except %s follows the offset.
  const Time utc = Time::FromUnix(kMay1st123456, 789123456);
  const Time kolkata = Time::FromUnix(kMay1st123456, 0, 19800);  // 18:04:56+05:30
  const Time lateNight = Time::FromUnix(kMay1st123456, 0, -13 * 3600);
  struct Case {
    std::string_view name;
    Time time;
    std::string_view layout, want;
  };
  // 1 May is day 122 because 121 days precede it in leap 2024. %e pads with a space, giving " 1".
  const Case cases[] = {
      {"default time column", utc, "%H:%M:%S.%3N", "12:34:56.789"},
      {"fraction widths", utc, "%1N %6N %N %9N", "7 789123 789123456 789123456"},
      {"date fields", utc, "%Y-%m-%d %y %e %j", "2024-05-01 24  1 122"},
      {"names", utc, "%a %A %b %B %h", "Wed Wednesday May May May"},
      {"twelve-hour clock", utc, "%I %p", "12 PM"},
      {"weekday numbers", utc, "%u %w", "3 3"},
      {"composites", utc, "%F %T|%D %R", "2024-05-01 12:34:56|05/01/24 12:34"},
      {"utc zone", utc, "%z %Z", "+0000 UTC"},
      {"east zone", kolkata, "%H:%M %z %Z", "18:04 +0530 +05:30"},
      {"west zone moves the date", lateNight, "%F %a %H %I %p %z %Z", "2024-04-30 Tue 23 11 PM -1300 -13:00"},
      {"unix seconds ignore the offset", kolkata, "%s", "1714566896"},
      {"escapes", utc, "a%nb%tc%%d", "a\nb\tc%d"},
      {"unknown kept", utc, "%Q %5x %0N %E", "%Q %5x %0N %E"},
      {"lone percent at end", utc, "100%", "100%"},
      {"plain text", utc, "at noon", "at noon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(layout(c.time, c.layout), c.want);
  }
}

TEST(AppendLayout, FractionsAreTruncatedNeverRounded) {
  const Result<Time> t = ParseRfc3339("2024-05-01T12:00:00.9999Z");
  ASSERT_TRUE(t.has_value());
  // 0.9999 s truncates to .999 instead of rounding up into the next second.
  EXPECT_EQ(layout(*t, "%H:%M:%S.%3N"), "12:00:00.999");
  // 7 ms keeps its leading zeros: 007 at three digits.
  EXPECT_EQ(layout(Time::FromUnix(0, 7'000'000), "%3N %N"), "007 007000000");
}

TEST(AppendLayout, MidnightIsTwelveAm) {
  // As the expected text states, this instant is 00:00 on a Sunday, the first day of a year; hour
  // 0 must print as 12 AM.
  EXPECT_EQ(layout(Time::FromUnix(1672531200), "%I:%M %p %j %a"), "12:00 AM 001 Sun");
}

TEST(DurationText, UsesHoursMinutesSecondsOrOneSubsecondUnit) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  struct Case {
    std::int64_t nanos;
    std::string_view want;
  };
  // Below one second, a single unit is used with trailing zeros trimmed. From one second on, the
  // output switches to h/m/s, and the int64 extremes check that the magnitude of INT64_MIN is
  // formed without overflow.
  constexpr Case kCases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1\xC2\xB5s"},
      {1'500, "1.5\xC2\xB5s"},
      {250'000, "250\xC2\xB5s"},
      {1'500'000, "1.5ms"},
      {1'000'001, "1.000001ms"},
      {999'999'999, "999.999999ms"},
      {kSecond, "1s"},
      {3 * kSecond / 2, "1.5s"},
      {60 * kSecond + 1, "1m0.000000001s"},
      {125 * kSecond, "2m5s"},
      {3600 * kSecond, "1h0m0s"},
      {(72 * 3600 + 3 * 60) * kSecond + kSecond / 2, "72h3m0.5s"},
      {-1'500'000, "-1.5ms"},
      {-90 * kSecond, "-1m30s"},
      {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.nanos);
    EXPECT_EQ(DurationText(c.nanos), c.want);
  }
}

}  // namespace
}  // namespace tarvel::log
