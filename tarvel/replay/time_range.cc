#include "tarvel/replay/time_range.h"

#include <cstdint>
#include <string>

namespace tarvel::replay {
namespace {

struct Unit {
  char letter;
  std::int64_t seconds;
};
// In the order a combined duration writes them.
constexpr Unit kUnits[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};

// Nine digits keep any sum of the four units far inside 64 bits.
constexpr std::size_t kMaxDigits = 9;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The seconds of a duration such as 1h30m, or none when text is not one.
std::optional<std::int64_t> durationSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t total = 0;
  std::size_t nextUnit = 0;  // units before it have been used or skipped
  while (!text.empty()) {
    std::size_t digits = 0;
    std::int64_t count = 0;
    for (; digits < text.size() && isDigit(text[digits]); ++digits) count = count * 10 + (text[digits] - '0');
    if (digits == 0 || digits > kMaxDigits || digits == text.size()) return std::nullopt;
    while (nextUnit < std::size(kUnits) && kUnits[nextUnit].letter != text[digits]) ++nextUnit;
    if (nextUnit == std::size(kUnits)) return std::nullopt;
    total += count * kUnits[nextUnit++].seconds;
    text.remove_prefix(digits + 1);
  }
  return total;
}

bool isDate(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-dd";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] == 'd' ? !isDigit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}

bool before(log::Time a, log::Time b) {
  return a.unixSeconds() != b.unixSeconds() ? a.unixSeconds() < b.unixSeconds() : a.nanos() < b.nanos();
}

}  // namespace

bool TimeRange::Contains(log::Time t) const {
  if (t.IsZero()) return false;
  if (since && before(t, *since)) return false;
  return !until || before(t, *until);
}

Result<log::Time> ParseTimeBound(std::string_view text, log::Time now) {
  if (auto seconds = durationSeconds(text)) return log::Time::FromUnix(now.unixSeconds() - *seconds, now.nanos());
  const std::string full = isDate(text) ? std::string(text) + "T00:00:00Z" : std::string(text);
  if (auto parsed = log::ParseRfc3339(full)) return *parsed;
  return Fail(
      "not an RFC 3339 time (2026-12-16T08:00:00Z), a date (2026-12-16) or a duration back from now (15m, 2h, 3d, "
      "1h30m)");
}

}  // namespace tarvel::replay
