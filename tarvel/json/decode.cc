// The reader's decoders for single values, and the matching of member names to fields.
#include "tarvel/json/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tarvel/json/ascii_scan.h"

namespace tarvel::json {
namespace {

unsigned hexValue(char c) {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

char32_t hex4(std::string_view text) {
  char32_t r = 0;
  for (int i = 0; i < 4; ++i) r = (r << 4) | hexValue(text[static_cast<std::size_t>(i)]);
  return r;
}

// Composed on the stack and appended at once: escapes come in runs (\u041f\u0440...).
void appendUtf8(std::string& out, char32_t r) {
  const auto byte = [](char32_t v) { return static_cast<char>(v); };
  if (r < 0x80) {
    out += byte(r);
    return;
  }
  char bytes[4];
  std::size_t n;
  if (r < 0x800) {
    bytes[0] = byte(0xC0 | (r >> 6));
    n = 2;
  } else if (r < 0x10000) {
    bytes[0] = byte(0xE0 | (r >> 12));
    n = 3;
  } else {
    bytes[0] = byte(0xF0 | (r >> 18));
    n = 4;
  }
  for (std::size_t i = 1; i < n; ++i) bytes[i] = byte(0x80 | ((r >> (6 * (n - 1 - i))) & 0x3F));
  out.append(bytes, n);
}

bool isSurrogate(char32_t r) { return r >= 0xD800 && r <= 0xDFFF; }

// Decodes the \uXXXX escape at the start of body (and the low half that completes a
// surrogate pair); returns the number of bytes used. A surrogate that is not part of a
// proper pair becomes U+FFFD and the escape after it is read on its own.
std::size_t appendUnicodeEscape(std::string& out, std::string_view body) {
  char32_t r = hex4(body.substr(2));
  if (!isSurrogate(r)) {
    appendUtf8(out, r);
    return 6;
  }
  if (r < 0xDC00 && body.size() >= 12 && body[6] == '\\' && body[7] == 'u') {
    const char32_t low = hex4(body.substr(8));
    if (low >= 0xDC00 && low <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
      return 12;
    }
  }
  appendUtf8(out, 0xFFFD);
  return 6;
}

std::size_t appendEscape(std::string& out, std::string_view body) {
  switch (body[1]) {
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': return appendUnicodeEscape(out, body);
    default: out += body[1]; break;  // \" \\ and \/
  }
  return 2;
}

Error typeError(Type type, std::string_view target) {
  return Error("cannot decode " + std::string(TypeName(type)) + " as " + std::string(target));
}

Error numberError(std::string_view number, std::string_view target) {
  return Error("cannot decode number " + std::string(number) + " as " + std::string(target));
}

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

template <class Int>
Result<Int> parseInteger(std::string_view number, std::string_view target) {
  Int result{};
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), result);
  if (ec == std::errc::result_out_of_range) {
    return Fail("number " + std::string(number) + " is out of range for " + std::string(target));
  }
  if (ec != std::errc() || end != number.data() + number.size()) return Fail(numberError(number, target));
  return result;
}

// libc++ before 17 lacks floating-point from_chars; there strtod stands in.
#if defined(__cpp_lib_to_chars) || defined(__GLIBCXX__)

// The exponent part of a number literal, saturated far beyond any double's range.
long long exponentOf(std::string_view digits) {
  const bool negative = digits.front() == '-';
  if (negative || digits.front() == '+') digits.remove_prefix(1);
  long long power = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), power);
  if (parsed.ec == std::errc::result_out_of_range) power = 1'000'000'000'000'000;
  return negative ? -power : power;
}

// Tells an overflow from an underflow by the power of ten of the leading significant
// digit: at least 308 for the one and at most -324 for the other.
bool overflows(std::string_view number) {
  const std::size_t e = number.find_first_of("eE");
  long long power = e == std::string_view::npos ? 0 : exponentOf(number.substr(e + 1));
  std::string_view mantissa = number.substr(0, e);
  if (mantissa.front() == '-') mantissa.remove_prefix(1);
  const auto point = static_cast<long long>(std::min(mantissa.find('.'), mantissa.size()));
  // Never npos: a literal whose digits are all zero is zero, which is never out of range.
  const auto lead = static_cast<long long>(mantissa.find_first_of("123456789"));
  power += lead < point ? point - lead - 1 : point - lead;
  return power > 0;
}

// A decimal of at most 15 digits without an exponent (an id, a count, a duration in
// milliseconds: the usual number in a log) needs none of the general conversion: its
// digits make an integer below 2^53 and its scale a power of ten up to 10^15, both exact
// in a double, so their one correctly rounded quotient is the double nearest the decimal.
// None when number has another form.
std::optional<double> shortDecimal(std::string_view number) {
  static constexpr double kPowersOfTen[] = {1,    1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = number.starts_with('-');
  const std::string_view text = number.substr(negative ? 1 : 0);
  std::int64_t magnitude = 0;
  std::size_t digits = 0;
  std::size_t point = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 15) return std::nullopt;
      magnitude = magnitude * 10 + (c - '0');
    } else if (c == '.' && point == std::string_view::npos && i > 0 && i + 1 < text.size()) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  const std::size_t places = point == std::string_view::npos ? 0 : text.size() - point - 1;
  const double value = static_cast<double>(magnitude) / kPowersOfTen[places];
  return negative ? -value : value;
}

Result<double> parseDouble(std::string_view number) {
  if (const auto decimal = shortDecimal(number)) return *decimal;
  double result = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), result);
  if (ec == std::errc::result_out_of_range) {
    if (overflows(number)) return Fail("number " + std::string(number) + " is out of range");
    return number.front() == '-' ? -0.0 : 0.0;  // too small to tell from zero
  }
  if (ec != std::errc() || end != number.data() + number.size()) return Fail(numberError(number, "number"));
  return result;
}

#else

// The programs never change the C locale, so strtod reads the decimal point as JSON
// writes it; it rounds an underflow to zero or a subnormal by itself.
Result<double> parseDouble(std::string_view number) {
  const std::string terminated(number);
  const double result = std::strtod(terminated.c_str(), nullptr);
  if (std::isinf(result)) return Fail("number " + std::string(number) + " is out of range");
  return result;
}

#endif

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Case-insensitive comparison of a member name with an ASCII field name. Besides the
// ASCII letters, only two code points have an ASCII letter among their case
// equivalents: U+212A KELVIN SIGN (k) and U+017F LATIN SMALL LETTER LONG S (s).
bool equalFold(std::string_view key, std::string_view field) {
  std::size_t k = 0;
  for (char f : field) {
    if (k >= key.size()) return false;
    const std::string_view rest = key.substr(k);
    const char want = lowerAscii(f);
    if (rest.starts_with("\xE2\x84\xAA") && want == 'k') {
      k += 3;
    } else if (rest.starts_with("\xC5\xBF") && want == 's') {
      k += 2;
    } else if (lowerAscii(key[k]) == want) {
      ++k;
    } else {
      return false;
    }
  }
  return k == key.size();
}

}  // namespace

std::string_view TypeName(Type type) {
  static constexpr std::string_view kNames[] = {"null", "boolean", "number", "string", "array", "object"};
  return kNames[static_cast<int>(type)];
}

int MatchField(std::string_view key, std::span<const std::string_view> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == key) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (equalFold(key, fields[i])) return static_cast<int>(i);
  }
  return -1;
}

Result<std::string> DecodeString(RawValue value) {
  std::string out;
  if (auto decoded = DecodeStringInto(value, out); !decoded) return Fail(decoded.error());
  return out;
}

Status DecodeStringInto(RawValue value, std::string& out) {
  out.clear();
  if (value.type == Type::Null) return {};
  if (value.type != Type::String) return Fail(typeError(value.type, "string"));
  AppendUnquoted(out, value.text);
  return {};
}

Result<std::uint64_t> DecodeUint64(RawValue value) {
  if (value.type == Type::Null) return 0;
  if (value.type != Type::Number) return Fail(typeError(value.type, "unsigned integer"));
  if (!allDigits(value.text)) return Fail(numberError(value.text, "unsigned integer"));
  return parseInteger<std::uint64_t>(value.text, "unsigned integer");
}

Result<std::int64_t> DecodeInt64(RawValue value) {
  if (value.type == Type::Null) return 0;
  if (value.type != Type::Number) return Fail(typeError(value.type, "integer"));
  const std::string_view magnitude = value.text.starts_with('-') ? value.text.substr(1) : value.text;
  if (!allDigits(magnitude)) return Fail(numberError(value.text, "integer"));
  return parseInteger<std::int64_t>(value.text, "integer");
}

Result<double> DecodeDouble(RawValue value) {
  if (value.type == Type::Null) return 0.0;
  if (value.type != Type::Number) return Fail(typeError(value.type, "number"));
  return parseDouble(value.text);
}

Result<bool> DecodeBool(RawValue value) {
  if (value.type == Type::Null) return false;
  if (value.type != Type::Bool) return Fail(typeError(value.type, "boolean"));
  return value.text.front() == 't';
}

void AppendUnquoted(std::string& out, std::string_view literal) {
  std::string_view body = literal.substr(1, literal.size() - 2);
  // Most strings in logs are plain ASCII: they are copied at once, with no reserving first.
  if (internal::plainAsciiPrefix(body) == body.size()) {
    out.append(body);
    return;
  }
  out.reserve(out.size() + body.size());
  while (!body.empty()) {
    // The longest run that is copied as it is: no escape, no invalid UTF-8.
    const std::size_t run = internal::verbatimRunEnd(body, 0);
    out.append(body.substr(0, run));
    body.remove_prefix(run);
    if (body.empty()) break;
    if (body.front() == '\\') {
      body.remove_prefix(appendEscape(out, body));
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD for one invalid byte
      body.remove_prefix(1);
    }
  }
}

std::string_view UnquotedView(std::string_view literal, std::string& storage) {
  const std::string_view body = literal.substr(1, literal.size() - 2);
  if (internal::verbatimRunEnd(body, 0) == body.size()) return body;
  storage.clear();
  AppendUnquoted(storage, literal);
  return storage;
}

int Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return 1;
  // Limits on the second byte exclude overlong forms, surrogates and values above U+10FFFF.
  struct Lead {
    unsigned char first, last;
    std::size_t width;
    unsigned char low, high;
  };
  static constexpr Lead kLeads[] = {
      {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
      {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
      {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
  };
  const Lead* lead = nullptr;
  for (const Lead& l : kLeads) {
    if (first >= l.first && first <= l.last) lead = &l;
  }
  if (lead == nullptr) return 0;
  const std::size_t width = lead->width;
  const unsigned char low = lead->low, high = lead->high;
  if (text.size() < width || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return static_cast<int>(width);
}

}  // namespace tarvel::json
