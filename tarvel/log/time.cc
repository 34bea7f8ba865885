/*
 * Converts between Time values, their calendar fields and text: RFC 3339 output and parsing,
 * strftime-style layouts and duration strings. Civil splits a Time into days and a second of the
 * day, maps the days through std::chrono calendar types, and is the shared step under each date
 * formatter. ParseRfc3339 drives Rfc3339Reader, whose steps consume the text front to back, so
 * they must run in the written order. AppendLayout walks a layout once and resolves each
 * conversion through kConversions, recursing for composite ones.
 */
#include "tarvel/log/time.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "tarvel/base/quote.h"

namespace tarvel::log {
namespace {

namespace chrono = std::chrono;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Floor division and its remainder (in [0, divisor)), without the overflow that
// "value - floorMod" would risk near the ends of the int64 range.
std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
  // Integer division truncates toward zero, so a negative remainder means the quotient is one too
  // high: floorDiv(-1, 86400) is 0 - 1 = -1.
  return value / divisor - (value % divisor < 0 ? 1 : 0);
}
std::int64_t floorMod(std::int64_t value, std::int64_t divisor) {
  const std::int64_t rest = value % divisor;
  // floorMod(-1, 86400) is -1 + 86400 = 86399, the last second of the previous day.
  return rest < 0 ? rest + divisor : rest;
}

// The calendar types hold years -32767..32767 only (and libc++ counts days in an int),
// so days outside that span are pinned to its ends instead of wrapping around.
constexpr std::int64_t kMinDays = chrono::sys_days{chrono::year{-32767} / 1 / 1}.time_since_epoch().count();
constexpr std::int64_t kMaxDays = chrono::sys_days{chrono::year{32767} / 12 / 31}.time_since_epoch().count();

chrono::sys_days dayOf(std::int64_t days) {
  const auto pinned = std::clamp(days, kMinDays, kMaxDays);
  return chrono::sys_days{chrono::days{static_cast<chrono::days::rep>(pinned)}};
}

// Digits are collected least significant first, then written in reverse. The sign comes before the
// padding and width counts digits only, so -5 at width 4 becomes -0005. Twenty-four places hold
// the twenty digits of any uint64.
void appendPadded(std::string& out, std::int64_t value, int width, char pad = '0') {
  // Through uint64 so that the magnitude of INT64_MIN is representable.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out += '-';
  for (int i = count; i < width; ++i) out += pad;
  while (count > 0) out += digits[--count];
}

// Writes the date and clock prefix shared by the three RFC 3339 writers. A year beyond four digits
// is written in full, and a negative one has its sign before the zeros.
void appendDateTime(std::string& out, const CivilTime& c) {
  appendPadded(out, c.year, 4);
  out += '-';
  appendPadded(out, c.month, 2);
  out += '-';
  appendPadded(out, c.day, 2);
  out += 'T';
  appendPadded(out, c.hour, 2);
  out += ':';
  appendPadded(out, c.minute, 2);
  out += ':';
  appendPadded(out, c.second, 2);
}

// ".25" for 250000000 nanoseconds; nothing for a whole second.
void appendTrimmedFraction(std::string& out, std::int32_t nanos) {
  if (nanos == 0) return;
  // Nine digits, minus one for each trailing zero stripped: 250000000 becomes 25 at width 2,
  // giving .25. 100200 becomes 1002 at width 7, giving .0001002 with its leading zeros restored.
  int digits = 9;
  while (nanos % 10 == 0) {
    nanos /= 10;
    --digits;
  }
  out += '.';
  appendPadded(out, nanos, digits);
}

// +hh:mm or -hh:mm (colon) or +hhmm; seconds of an offset are not shown.
void appendOffset(std::string& out, std::int32_t offsetSeconds, bool colon) {
  out += offsetSeconds < 0 ? '-' : '+';
  // Widened to int64 before negating, so INT32_MIN cannot overflow. The division by 60 truncates,
  // so -19830 s shows as -05:30.
  const std::int64_t minutes = (offsetSeconds < 0 ? -std::int64_t{offsetSeconds} : offsetSeconds) / 60;
  appendPadded(out, minutes / 60, 2);
  if (colon) out += ':';
  appendPadded(out, minutes % 60, 2);
}

void appendZone(std::string& out, std::int32_t offsetSeconds) {
  if (offsetSeconds == 0) {
    out += 'Z';
  } else {
    appendOffset(out, offsetSeconds, true);
  }
}

}  // namespace

// system_clock counts from the Unix epoch. Splitting with floor keeps nanos in [0, 1e9) even for a
// reading before 1970, so -1 ns becomes second -1 plus 999999999.
Time Time::Now() {
  const auto nanos = chrono::duration_cast<chrono::nanoseconds>(chrono::system_clock::now().time_since_epoch());
  const std::int64_t count = nanos.count();
  return FromUnix(floorDiv(count, kNanosPerSecond), static_cast<std::int32_t>(floorMod(count, kNanosPerSecond)));
}

Time Time::FromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offsetSeconds) {
  Time t;
  // Nanos outside [0, 1e9) fold into seconds: 1500000000 carries 1 and leaves 500000000, and -1
  // carries -1 and leaves 999999999.
  const std::int64_t carry = floorDiv(nanos, kNanosPerSecond);
  // The carry is compared against the int64 limits before it is added, because signed overflow is
  // undefined.
  const bool overflows = carry > 0 ? seconds > std::numeric_limits<std::int64_t>::max() - carry
                                   : seconds < std::numeric_limits<std::int64_t>::min() - carry;
  t.seconds_ = overflows ? seconds : seconds + carry;
  t.nanos_ = static_cast<std::int32_t>(floorMod(nanos, kNanosPerSecond));
  t.offset_ = offsetSeconds;
  return t;
}

CivilTime Civil(Time t) {
  // Split into days and seconds before adding the offset, so that no sum can overflow.
  const std::int64_t seconds = t.unixSeconds();
  const std::int64_t localSeconds = floorMod(seconds, kSecondsPerDay) + t.offsetSeconds();
  // At 12:34:56 UTC with offset -13 h, the second of the day is 45296. Adding -46800 gives -1504.
  // Its floorDiv of -1 moves the date to the previous day, and its floorMod of 84896 gives
  // 23:34:56.
  const std::int64_t days = floorDiv(seconds, kSecondsPerDay) + floorDiv(localSeconds, kSecondsPerDay);
  const std::int64_t secondOfDay = floorMod(localSeconds, kSecondsPerDay);

  const chrono::sys_days day = dayOf(days);
  const chrono::year_month_day date{day};
  // Subtracting 1 January of the same year and adding one gives day 1 on New Year's Day and day
  // 366 on 31 December of a leap year.
  const chrono::sys_days newYear{date.year() / chrono::January / 1};
  CivilTime c{};
  c.year = static_cast<int>(date.year());
  c.month = static_cast<int>(static_cast<unsigned>(date.month()));
  c.day = static_cast<int>(static_cast<unsigned>(date.day()));
  c.hour = static_cast<int>(secondOfDay / 3600);
  c.minute = static_cast<int>(secondOfDay / 60 % 60);
  c.second = static_cast<int>(secondOfDay % 60);
  // c_encoding numbers Sunday 0 through Saturday 6, which is the indexing kWeekdayNames relies on.
  c.weekday = static_cast<int>(chrono::weekday{day}.c_encoding());
  c.yearDay = static_cast<int>((day - newYear).count()) + 1;
  return c;
}

void AppendRfc3339Utc(std::string& out, Time t) {
  // Shifting to offset 0 first keeps the clock fields consistent with the trailing Z.
  const Time utc = t.Utc();
  appendDateTime(out, Civil(utc));
  appendTrimmedFraction(out, utc.nanos());
  out += 'Z';
}

std::string Rfc3339Utc(Time t) {
  std::string out;
  AppendRfc3339Utc(out, t);
  return out;
}

void AppendRfc3339Seconds(std::string& out, Time t) {
  appendDateTime(out, Civil(t));
  appendZone(out, t.offsetSeconds());
}

void AppendRfc3339Nano(std::string& out, Time t) {
  appendDateTime(out, Civil(t));
  appendTrimmedFraction(out, t.nanos());
  appendZone(out, t.offsetSeconds());
}

namespace {

// A strict reader of the fixed-width RFC 3339 form. Each step consumes from the front.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view text) : rest_(text) {}

  // Requires exactly width digits, with no sign or space. The range check comes after consuming,
  // and ParseRfc3339 chains every step with &&, so a failed check ends the parse.
  bool Number(int width, int low, int high, int& value) {
    if (rest_.size() < static_cast<std::size_t>(width)) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
      if (!isDigit(rest_[i])) return false;
      value = value * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(width);
    return value >= low && value <= high;
  }

  bool Literal(char c) {
    if (rest_.empty() || rest_[0] != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // The digits after a decimal point, as nanoseconds; digits after the ninth are read
  // and ignored (truncation, not rounding). No point: 0.
  bool Fraction(std::int32_t& nanos) {
    nanos = 0;
    if (!Literal('.')) return true;
    int count = 0;
    // Every digit is consumed, but only the first nine accumulate. Short fractions are then scaled
    // up, so .789123 becomes 789123000.
    for (; count < static_cast<int>(rest_.size()) && isDigit(rest_[count]); ++count) {
      if (count < 9) nanos = nanos * 10 + (rest_[count] - '0');
    }
    if (count == 0) return false;
    for (int i = count; i < 9; ++i) nanos *= 10;
    rest_.remove_prefix(count);
    return true;
  }

  // "Z" or ±hh:mm, as seconds east of UTC.
  bool Zone(std::int32_t& offsetSeconds) {
    offsetSeconds = 0;
    if (Literal('Z')) return true;
    const bool negative = Literal('-');
    if (!negative && !Literal('+')) return false;
    int hours = 0;
    int minutes = 0;
    if (!Number(2, 0, 23, hours) || !Literal(':') || !Number(2, 0, 59, minutes)) return false;
    // Hours are capped at 23, which keeps the offset within ±86340 seconds. -00:00 reads as offset
    // 0, the same as Z.
    offsetSeconds = (hours * 60 + minutes) * 60 * (negative ? -1 : 1);
    return true;
  }

  bool AtEnd() const { return rest_.empty(); }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view rest_;
};

}  // namespace

Result<Time> ParseRfc3339(std::string_view text) {
  Rfc3339Reader in(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  std::int32_t offset = 0;
  const bool read = in.Number(4, 0, 9999, year) && in.Literal('-') && in.Number(2, 1, 12, month) &&
                    in.Literal('-') && in.Number(2, 1, 31, day) && in.Literal('T') && in.Number(2, 0, 23, hour) &&
                    in.Literal(':') && in.Number(2, 0, 59, minute) && in.Literal(':') &&
                    in.Number(2, 0, 59, second) && in.Fraction(nanos) && in.Zone(offset) && in.AtEnd();
  // Number allows any day from 1 to 31, so ok() is what rejects 2024-04-31, 2023-02-29 and
  // 1900-02-29, using chrono's leap-year rule for centuries.
  const chrono::year_month_day date{chrono::year{year}, chrono::month{static_cast<unsigned>(month)},
                                    chrono::day{static_cast<unsigned>(day)}};
  if (!read || !date.ok()) return Fail("cannot parse " + Quote(text) + " as RFC 3339 time");
  const std::int64_t days = chrono::sys_days{date}.time_since_epoch().count();
  // These are the wall-clock seconds of the written offset. Subtracting that offset gives UTC, so
  // 12:34:56+02:00 becomes 10:34:56Z while the result still keeps the 7200 s offset.
  const std::int64_t local = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return Time::FromUnix(local - offset, nanos, offset);
}

namespace {

constexpr std::string_view kWeekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};

// Bundles the Time with its civil fields, so Civil runs once per layout rather than once per
// conversion.
struct Moment {
  Time time;
  CivilTime civil;
};

using AppendField = void (*)(std::string&, const Moment&);

// One strftime conversion: either a field writer or a layout it stands for (%F is
// %Y-%m-%d). Written here rather than taken from the C library, whose strftime reads
// the process locale and time zone, neither of which may change a log line.
struct Conversion {
  char letter;
  AppendField append;
  std::string_view expansion;
};

// Hours 0 and 12 both map to 12, so midnight shows as 12 AM and noon as 12 PM.
int hour12(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }

// Searched linearly by letter. Entries with a null writer are composites whose expansion is
// formatted recursively. %y uses floorMod so a negative year still gives two digits, and %u maps
// Sunday from 0 to 7.
constexpr Conversion kConversions[] = {
    {'Y', [](std::string& o, const Moment& m) { appendPadded(o, m.civil.year, 4); }, {}},
    {'y', [](std::string& o, const Moment& m) { appendPadded(o, floorMod(m.civil.year, 100), 2); }, {}},
    {'m', [](std::string& o, const Moment& m) { appendPadded(o, m.civil.month, 2); }, {}},
    {'d', [](std::string& o, const Moment& m) { appendPadded(o, m.civil.day, 2); }, {}},
    {'e', [](std::string& o, const Moment& m) { appendPadded(o, m.civil.day, 2, ' '); }, {}},
    {'j', [](std::string& o, const Moment& m) { appendPadded(o, m.civil.yearDay, 3); }, {}},
    {'H', [](std::string& o, const Moment& m) { appendPadded(o, m.civil.hour, 2); }, {}},
    {'I', [](std::string& o, const Moment& m) { appendPadded(o, hour12(m.civil.hour), 2); }, {}},
    {'M', [](std::string& o, const Moment& m) { appendPadded(o, m.civil.minute, 2); }, {}},
    {'S', [](std::string& o, const Moment& m) { appendPadded(o, m.civil.second, 2); }, {}},
    {'p', [](std::string& o, const Moment& m) { o += m.civil.hour < 12 ? "AM" : "PM"; }, {}},
    {'A', [](std::string& o, const Moment& m) { o += kWeekdayNames[m.civil.weekday]; }, {}},
    {'a', [](std::string& o, const Moment& m) { o += kWeekdayNames[m.civil.weekday].substr(0, 3); }, {}},
    {'B', [](std::string& o, const Moment& m) { o += kMonthNames[m.civil.month - 1]; }, {}},
    {'b', [](std::string& o, const Moment& m) { o += kMonthNames[m.civil.month - 1].substr(0, 3); }, {}},
    {'u', [](std::string& o, const Moment& m) { appendPadded(o, m.civil.weekday == 0 ? 7 : m.civil.weekday, 1); }, {}},
    {'w', [](std::string& o, const Moment& m) { appendPadded(o, m.civil.weekday, 1); }, {}},
    {'s', [](std::string& o, const Moment& m) { appendPadded(o, m.time.unixSeconds(), 1); }, {}},
    {'z', [](std::string& o, const Moment& m) { appendOffset(o, m.time.offsetSeconds(), false); }, {}},
    {'Z',
     [](std::string& o, const Moment& m) {
       if (m.time.offsetSeconds() == 0) {
         o += "UTC";
       } else {
         appendOffset(o, m.time.offsetSeconds(), true);
       }
     },
     {}},
    {'n', [](std::string& o, const Moment&) { o += '\n'; }, {}},
    {'t', [](std::string& o, const Moment&) { o += '\t'; }, {}},
    {'%', [](std::string& o, const Moment&) { o += '%'; }, {}},
    {'h', nullptr, "%b"},
    {'F', nullptr, "%Y-%m-%d"},
    {'T', nullptr, "%H:%M:%S"},
    {'D', nullptr, "%m/%d/%y"},
    {'R', nullptr, "%H:%M"},
};

// The first width digits of the nine-digit nanosecond field: truncated, never rounded,
// so that a time never shows a later millisecond than it has.
void appendFraction(std::string& out, std::int32_t nanos, int width) {
  // Fills all nine places from the right, keeping leading zeros: 7000000 becomes 007000000, and
  // width 3 copies 007.
  char digits[9];
  for (int i = 8; i >= 0; --i, nanos /= 10) digits[i] = static_cast<char>('0' + nanos % 10);
  out.append(digits, static_cast<std::size_t>(width));
}

// The width of a %N or %<digit>N conversion at the start of spec (the text after "%"),
// and how many characters it takes; {0, 0} when spec does not start with one.
struct FractionSpec {
  int width;
  std::size_t length;
};
FractionSpec fractionSpec(std::string_view spec) {
  if (spec.starts_with('N')) return {9, 1};
  // Only a single digit from 1 to 9 may precede N, so %0N and %12N are not fraction conversions
  // and fall through to the letter lookup.
  if (spec.size() >= 2 && spec[0] >= '1' && spec[0] <= '9' && spec[1] == 'N') return {spec[0] - '0', 2};
  return {0, 0};
}

void appendLayout(std::string& out, const Moment& m, std::string_view layout) {
  for (std::size_t pos = 0; pos < layout.size(); ++pos) {
    // A '%' that ends the layout has no conversion letter and is copied, so '100%' stays as
    // written.
    if (layout[pos] != '%' || pos + 1 == layout.size()) {
      out += layout[pos];
      continue;
    }
    const std::string_view spec = layout.substr(pos + 1);
    if (const FractionSpec fraction = fractionSpec(spec); fraction.length != 0) {
      appendFraction(out, m.time.nanos(), fraction.width);
      pos += fraction.length;
      continue;
    }
    const auto* conversion = std::find_if(std::begin(kConversions), std::end(kConversions),
                                          [&](const Conversion& c) { return c.letter == spec[0]; });
    if (conversion == std::end(kConversions)) {
      out += '%';  // unknown: copied as it is, the letter by the next round
      continue;
    }
    if (conversion->append != nullptr) {
      conversion->append(out, m);
    } else {
      // No expansion contains a composite, so the recursion is one level deep: %D formats
      // %m/%d/%y.
      appendLayout(out, m, conversion->expansion);
    }
    // Moves onto the conversion letter, and the loop's increment then steps past it, just as pos
    // += fraction.length does for %N.
    ++pos;
  }
}

}  // namespace

void AppendLayout(std::string& out, Time t, std::string_view layout) {
  appendLayout(out, Moment{t, Civil(t)}, layout);
}

namespace {

// "1.5" from 1500 with three fractional digits: the whole part, then the fraction
// without its trailing zeros.
void appendDecimal(std::string& out, std::uint64_t value, int fractionDigits) {
  // For 1500 with 3 digits, scale is 1000, the whole part is 1, and the fraction 500 trims to 5 at
  // 1 digit, giving 1.5. For 1000001 with 6 digits, the fraction 1 is zero-filled to .000001.
  std::uint64_t scale = 1;
  for (int i = 0; i < fractionDigits; ++i) scale *= 10;
  out += std::to_string(value / scale);
  std::uint64_t fraction = value % scale;
  if (fraction == 0) return;
  int digits = fractionDigits;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  out += '.';
  const std::string text = std::to_string(fraction);
  out.append(static_cast<std::size_t>(digits) - text.size(), '0');
  out += text;
}

// AppendDuration passes only 1 to 999999999 here, so the whole part is always 1 to 999 of the
// chosen unit.
void appendSubsecond(std::string& out, std::uint64_t nanos) {
  if (nanos < 1'000) {
    appendDecimal(out, nanos, 0);
    out += "ns";
  } else if (nanos < 1'000'000) {
    appendDecimal(out, nanos, 3);
    out += "\xC2\xB5s";  // U+00B5 MICRO SIGN
  } else {
    appendDecimal(out, nanos, 6);
    out += "ms";
  }
}

}  // namespace

void AppendDuration(std::string& out, std::int64_t nanos) {
  if (nanos == 0) {
    out += "0s";
    return;
  }
  if (nanos < 0) out += '-';
  // The magnitude in uint64, where that of INT64_MIN fits.
  const std::uint64_t magnitude = nanos < 0 ? 0 - static_cast<std::uint64_t>(nanos) : static_cast<std::uint64_t>(nanos);
  if (magnitude < kNanosPerSecond) {
    appendSubsecond(out, magnitude);
    return;
  }
  // Minutes come from whole seconds, and the remainder under one minute keeps its nanos: 125 s
  // gives 2m5s. Hours appear only from 60 minutes on, and minutes always follow them, so one hour
  // reads 1h0m0s.
  const std::uint64_t totalMinutes = magnitude / kNanosPerSecond / 60;
  const std::uint64_t secondsNanos = magnitude % (60 * kNanosPerSecond);
  if (totalMinutes >= 60) out += std::to_string(totalMinutes / 60) + "h";
  if (totalMinutes > 0) out += std::to_string(totalMinutes % 60) + "m";
  // Seconds keep up to nine fractional digits, so one minute plus 1 ns shows as 1m0.000000001s.
  appendDecimal(out, secondsNanos, 9);
  out += 's';
}

std::string DurationText(std::int64_t nanos) {
  std::string out;
  AppendDuration(out, nanos);
  return out;
}

}  // namespace tarvel::log
