#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tarvel/json/reader.h"
#include "tarvel/log/json_text.h"
#include "tarvel/log/value.h"

namespace tarvel::log {
namespace {

// Decimals of up to this many significant digits all read back from the nearest double
// unchanged, so two of them never share a double.
constexpr std::size_t kExactDigits = 15;
// Within this decimal exponent a double is normal, where that holds.
constexpr long kExponentLimit = 300;
// Written exponents beyond this are held here: they lie far outside the limit anyway.
constexpr long kExponentCap = 100000;

// A literal's significant digits, without leading and trailing zeros, and the decimal
// exponent of the first (1500 and 1.5e3: "15" and 3; zero has none).
struct Decimal {
  char digits[kExactDigits];
  std::size_t count = 0;
  long exponent = 0;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The exponent part from i on ("e-7", "E+21" or nothing), held within kExponentCap.
long exponentPart(std::string_view text, std::size_t i) {
  if (i == text.size()) return 0;
  const bool negative = text[++i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  long exponent = 0;
  for (; i < text.size(); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), kExponentCap);
  return negative ? -exponent : exponent;
}

std::string_view withoutTrailingZeros(std::string_view digits) {
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  return digits;
}

// Reads a valid literal without its sign; false when it has more significant digits
// than kExactDigits. A JSON integer part has no leading zero but a lone one.
bool readDecimal(std::string_view text, Decimal& decimal) {
  std::size_t i = 0;
  while (i < text.size() && isDigit(text[i])) ++i;
  const std::string_view integer = text.substr(0, i);
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    const std::size_t start = ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
    fraction = text.substr(start, i - start);
  }
  const long exponent = exponentPart(text, i);
  if (integer != "0") {
    fraction = withoutTrailingZeros(fraction);
    const std::string_view whole = fraction.empty() ? withoutTrailingZeros(integer) : integer;
    if (whole.size() + fraction.size() > kExactDigits) return false;
    decimal.count = whole.size() + fraction.size();
    std::copy(fraction.begin(), fraction.end(), std::copy(whole.begin(), whole.end(), decimal.digits));
    decimal.exponent = static_cast<long>(integer.size()) - 1 + exponent;
    return true;
  }
  const std::size_t zeros = std::min(fraction.find_first_not_of('0'), fraction.size());
  const std::string_view digits = withoutTrailingZeros(fraction.substr(zeros));
  if (digits.size() > kExactDigits) return false;
  decimal.count = digits.size();
  std::copy(digits.begin(), digits.end(), decimal.digits);
  decimal.exponent = -static_cast<long>(zeros) - 1 + exponent;
  return true;
}

// A plain integer of up to six digits: its text is its own (the usual case).
bool isShortInteger(std::string_view magnitude) {
  return magnitude.size() <= 6 && std::all_of(magnitude.begin(), magnitude.end(), isDigit);
}

// How much of a literal without an exponent shows as it stands: all of it but the
// trailing zeros of its fraction (and a point left bare), when that is the decimal's own
// text in plain notation: at most kExactDigits significant digits, and the first of them
// at most five places before the point or four after it. 0 for any other literal.
// 3513.520 shows as 3513.52, 100.0 as 100, 0.000123 as it is; 1234567.5 and 0.00001 do not.
std::size_t plainDecimalPrefix(std::string_view literal, std::string_view magnitude) {
  const std::size_t point = magnitude.find('.');
  if (point == std::string_view::npos || point > 6) return 0;
  std::size_t end = magnitude.size();
  for (std::size_t i = point + 1; i < magnitude.size(); ++i) {
    if (!isDigit(magnitude[i])) return 0;  // an exponent
  }
  while (magnitude[end - 1] == '0') --end;
  const std::string_view fraction = magnitude.substr(point + 1, end - (point + 1));
  std::size_t significant = point + fraction.size();
  if (magnitude.front() == '0') {  // 0.000ddd: the zeros after the point lead
    const std::size_t zeros = std::min(fraction.find_first_not_of('0'), fraction.size());
    if (zeros > 3) return 0;
    significant = fraction.size() - zeros;
  }
  if (significant > kExactDigits) return 0;
  if (end == point + 1) --end;  // no fraction left: no point either
  return literal.size() - magnitude.size() + end;
}

// The double nearest a plain integer of up to 19 digits (ids, counters, nanosecond
// times: too long for kExactDigits), or none for any other literal. Such an integer fits
// in 64 bits, and converting it to a double rounds to nearest, ties to even, as reading
// the literal does.
std::optional<double> longInteger(std::string_view magnitude) {
  if (magnitude.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : magnitude) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return static_cast<double>(value);
}

// Integers below 2^53 are all held exactly by a double, and every JSON integer of up to
// this many digits lies below it.
constexpr std::size_t kAlwaysExactDigits = 15;

// The value of an integer literal's digits when it fits in 64 bits.
std::optional<std::uint64_t> smallInteger(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// What the double nearest an integer literal is to it.
enum class IntegerFit { Exact, Rounded, OutOfRange };

// The fit of the integer with these digits (no sign, no leading zero). A double has at
// most 309 integer digits, all of which fixed notation writes.
IntegerFit integerFit(std::string_view digits) {
  if (digits.size() <= kAlwaysExactDigits) return IntegerFit::Exact;
  if (const auto value = smallInteger(digits)) {
    const auto nearest = static_cast<double>(*value);
    return nearest < 0x1p64 && static_cast<std::uint64_t>(nearest) == *value ? IntegerFit::Exact : IntegerFit::Rounded;
  }
  auto nearest = json::DecodeDouble({digits, json::Type::Number});
  if (!nearest) return IntegerFit::OutOfRange;
  char text[320];
  const auto printed = std::to_chars(text, text + sizeof text, *nearest, std::chars_format::fixed, 0);
  const bool exact = printed.ec == std::errc() && std::string_view(text, printed.ptr) == digits;
  return exact ? IntegerFit::Exact : IntegerFit::Rounded;
}

// The two notations, composed in text (at least 32 bytes: the digits of a double are at
// most 17, and an exponent at most three digits); both return the end of what they wrote.
char* exponentForm(char* text, std::string_view digits, int exponent) {
  *text++ = digits[0];
  if (digits.size() > 1) {
    *text++ = '.';
    text = std::copy(digits.begin() + 1, digits.end(), text);
  }
  *text++ = 'e';
  *text++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude >= 100) *text++ = static_cast<char>('0' + magnitude / 100);
  *text++ = static_cast<char>('0' + magnitude / 10 % 10);
  *text++ = static_cast<char>('0' + magnitude % 10);
  return text;
}

// For exponents -4 to 5 only.
char* plainForm(char* text, std::string_view digits, int exponent) {
  if (exponent < 0) {
    text = std::copy_n("0.0000", 1 - exponent, text);
    return std::copy(digits.begin(), digits.end(), text);
  }
  const auto pointAt = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= pointAt) return std::fill_n(std::copy(digits.begin(), digits.end(), text), pointAt - digits.size(), '0');
  text = std::copy_n(digits.begin(), pointAt, text);
  *text++ = '.';
  return std::copy(digits.begin() + static_cast<std::ptrdiff_t>(pointAt), digits.end(), text);
}

}  // namespace

void AppendDecimalText(std::string& out, std::string_view digits, int exponent) {
  char text[32];
  // Plain notation for magnitudes people read at a glance (1e-4 up to below 1e6).
  const bool plain = exponent >= -4 && exponent <= 5;
  out.append(text, plain ? plainForm(text, digits, exponent) : exponentForm(text, digits, exponent));
}

bool ShowsAsWritten(std::string_view literal) {
  const std::string_view magnitude = literal.substr(literal.starts_with('-') ? 1 : 0);
  return magnitude.size() > kAlwaysExactDigits && std::all_of(magnitude.begin(), magnitude.end(), isDigit) &&
         integerFit(magnitude) == IntegerFit::Rounded;
}

Status AppendNumberText(std::string& out, std::string_view literal) {
  const bool negative = literal.front() == '-';
  const std::string_view magnitude = literal.substr(negative ? 1 : 0);
  if (isShortInteger(magnitude) || ShowsAsWritten(literal)) {
    out += literal;
    return {};
  }
  if (const std::size_t shown = plainDecimalPrefix(literal, magnitude); shown != 0) {
    out += literal.substr(0, shown);
    return {};
  }
  Decimal decimal;
  if (readDecimal(magnitude, decimal) && (decimal.count == 0 || std::abs(decimal.exponent) <= kExponentLimit)) {
    if (negative) out += '-';
    if (decimal.count == 0) {
      out += '0';
    } else {
      AppendDecimalText(out, std::string_view(decimal.digits, decimal.count), static_cast<int>(decimal.exponent));
    }
    return {};
  }
  if (const auto n = longInteger(magnitude)) {
    AppendFloatText(out, negative ? -*n : *n);
    return {};
  }
  auto n = json::DecodeDouble({literal, json::Type::Number});
  if (!n) return Fail(n.error());
  AppendFloatText(out, *n);
  return {};
}

}  // namespace tarvel::log
