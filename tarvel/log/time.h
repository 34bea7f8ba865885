// Points in time that remember the UTC offset they were written in, so that a time read
// from a log line is shown with the clock time of that line. The zero time (the start of
// year 1, UTC) stands for "no time". Conversions between text and Time live here too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tarvel/base/error.h"

namespace tarvel::log {

class Time {
 public:
  // The zero time: 0001-01-01T00:00:00Z.
  Time() = default;
  static Time Now();
  // seconds since the Unix epoch (UTC), 0 <= nanos < 1e9, offset in seconds east of UTC.
  static Time FromUnix(std::int64_t seconds, std::int32_t nanos = 0, std::int32_t offsetSeconds = 0);

  bool IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  std::int64_t unixSeconds() const { return seconds_; }
  std::int32_t nanos() const { return nanos_; }
  std::int32_t offsetSeconds() const { return offset_; }
  // The same instant with offset 0.
  Time Utc() const { return FromUnix(seconds_, nanos_, 0); }

  friend bool operator==(const Time&, const Time&) = default;

 private:
  static constexpr std::int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  std::int64_t seconds_ = kZeroSeconds;
  std::int32_t nanos_ = 0;
  std::int32_t offset_ = 0;
};

// Date and clock fields of a time in its own offset.
struct CivilTime {
  int year, month, day, hour, minute, second;
  int weekday;  // 0 Sunday .. 6 Saturday
  int yearDay;  // 1 .. 366
};
CivilTime Civil(Time t);

// RFC 3339: date, "T", time, optional fraction (any number of digits; those after the
// ninth are ignored), then "Z" or a signed hours:minutes offset, which the result keeps.
[[nodiscard]] Result<Time> ParseRfc3339(std::string_view text);

// The time in UTC as RFC 3339 with up to nine fractional digits, trailing zeros (and a
// bare decimal point) dropped, ending in Z: 2025-03-04T05:06:07.25Z.
void AppendRfc3339Utc(std::string& out, Time t);
std::string Rfc3339Utc(Time t);

// RFC 3339 with whole seconds in the time's own offset: Z for offset 0, else +hh:mm.
void AppendRfc3339Seconds(std::string& out, Time t);

// RFC 3339 in the time's own offset with up to nine fractional digits, trailing zeros
// dropped: the display text of a time value, 2025-03-04T07:06:07.25+02:00.
void AppendRfc3339Nano(std::string& out, Time t);

// strftime layout in the time's own offset, with GNU date's %N extension for fractional
// seconds (%N nanoseconds, %3N milliseconds, %6N microseconds, any width 1 to 9),
// truncated, never rounded. %z and %Z show the offset (%Z as "UTC" or +hh:mm).
void AppendLayout(std::string& out, Time t, std::string_view layout);

// Durations (nanosecond counts) as 72h3m0.5s, 1h0m0s, 1.5s, 1.5ms, 250µs, 999ns, 0s;
// negative ones start with "-".
std::string DurationText(std::int64_t nanos);
void AppendDuration(std::string& out, std::int64_t nanos);

}  // namespace tarvel::log
