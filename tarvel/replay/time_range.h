// The time range of -since and -until: bounds written as an RFC 3339 time, a date or a
// duration back from now, and the test of a record's time against them. The clock is the
// caller's ("now" is passed in), so that tests fix it.
#pragma once

#include <optional>
#include <string_view>

#include "tarvel/base/error.h"
#include "tarvel/log/time.h"

namespace tarvel::replay {

// A record's time t is in the range when since <= t < until (the end is excluded, so that
// -since 2026-12-15 -until 2026-12-16 is exactly one day); a record without a time is
// never in a range that has a bound.
struct TimeRange {
  std::optional<log::Time> since{}, until{};

  bool bounded() const { return since || until; }
  bool Contains(log::Time t) const;
};

// The instant text names: an RFC 3339 time (2026-12-16T08:00:00Z, any offset); a date
// (2026-12-16, midnight UTC); or a duration back from now, whole numbers with units d, h,
// m and s, each at most once and in that order (90s, 15m, 2h, 3d, 1h30m, 1d12h).
[[nodiscard]] Result<log::Time> ParseTimeBound(std::string_view text, log::Time now);

}  // namespace tarvel::replay
