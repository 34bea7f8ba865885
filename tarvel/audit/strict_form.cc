#include "tarvel/audit/strict_form.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "tarvel/json/reader.h"
#include "tarvel/json/writer.h"
#include "tarvel/log/time.h"

namespace tarvel::audit {
namespace {

// The longest time the writer writes: 2006-01-02T15:04:05.999999999Z.
constexpr std::size_t kLongestWriterTime = 30;

// Buffers a checker keeps between data values, unless one value made them larger.
constexpr std::size_t kKeptBufferBytes = 64 * 1024;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHtmlSpecial(char c) { return c == '<' || c == '>' || c == '&'; }

// A JSON number's value as significant digits times a power of ten, so that two
// spellings can be compared as numbers. Only the first few digits are kept: a double's
// shortest text has at most 17, so a literal with more cannot denote the same number.
struct DecimalValue {
  static constexpr std::size_t kKeptDigits = 20;
  bool zero = true;
  bool negative = false;
  std::array<char, kKeptDigits> digits{};  // from the first to the last digit that is not 0
  std::size_t count = 0;                   // may exceed kKeptDigits; then digits holds the first ones
  std::int64_t scale = 0;                  // the power of ten of the last significant digit

  friend bool operator==(const DecimalValue& a, const DecimalValue& b) {
    if (a.zero || b.zero) return a.zero == b.zero;
    return a.negative == b.negative && a.count == b.count && a.count <= kKeptDigits && a.scale == b.scale &&
           std::equal(a.digits.begin(), a.digits.begin() + static_cast<long>(a.count), b.digits.begin());
  }
};

// The exponent of a literal, saturated far beyond any double's range.
std::int64_t exponentOf(std::string_view text) {
  constexpr std::int64_t kFar = 1'000'000'000'000'000;
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  std::int64_t power = 0;
  for (char c : text) power = std::min(power * 10 + (c - '0'), kFar);
  return negative ? -power : power;
}

// literal is a valid JSON number.
DecimalValue decimalValue(std::string_view literal) {
  DecimalValue value;
  value.negative = literal.front() == '-';
  if (value.negative) literal.remove_prefix(1);
  const std::size_t e = std::min(literal.find_first_of("eE"), literal.size());
  const std::string_view mantissa = literal.substr(0, e);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const auto fractionDigits = static_cast<std::int64_t>(point < mantissa.size() ? mantissa.size() - point - 1 : 0);
  std::int64_t position = 0, last = 0;  // over the digits alone
  std::size_t zerosPending = 0;
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c == '0') {
      zerosPending += value.zero ? 0 : 1;
    } else {
      for (std::size_t i = 0; i <= zerosPending; ++i) {
        if (value.count < DecimalValue::kKeptDigits) value.digits[value.count] = i < zerosPending ? '0' : c;
        ++value.count;
      }
      zerosPending = 0;
      value.zero = false;
      last = position;
    }
    ++position;
  }
  const std::int64_t exponent = e < literal.size() ? exponentOf(literal.substr(e + 1)) : 0;
  value.scale = (position - 1 - last) - fractionDigits + exponent;
  return value;
}

// An integer of up to 15 digits is below 2^53: the double holds it exactly, and its
// shortest text is its own digits.
bool isShortInteger(std::string_view literal) {
  const std::string_view digits = literal.substr(literal.starts_with('-') ? 1 : 0);
  return !digits.empty() && digits.size() <= 15 && std::all_of(digits.begin(), digits.end(), isDigit);
}

// The value of the \u escape whose four digits start at text[at], when they are lowercase
// hex as the writer writes them; -1 otherwise.
long lowerHexEscape(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The \uXXXX escapes the writer writes: controls without a short form, the HTML
// characters, the JavaScript line separators, and U+FFFD for a byte that is not UTF-8.
bool isWriterUnicodeEscape(long value) {
  switch (value) {
    case '\b': case '\f': case '\n': case '\r': case '\t': return false;
    case '<': case '>': case '&': case 0x2028: case 0x2029: case 0xfffd: return true;
    default: return value >= 0 && value < 0x20;
  }
}

// The length of the writer's escape at text[at] (a backslash), or 0.
std::size_t writerEscapeLength(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return 0;
  switch (text[at + 1]) {
    case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't': return 2;
    case 'u': return isWriterUnicodeEscape(lowerHexEscape(text, at + 2)) ? 6 : 0;
    default: return 0;
  }
}

// The length of the character at text[at] when the writer copies it as it is, or 0.
std::size_t writerRawLength(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return byte >= 0x20 && !isHtmlSpecial(text[at]) ? 1 : 0;
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 0;
  return static_cast<std::size_t>(json::Utf8SequenceLength(rest));
}

// The length of a literal whose first byte is that of true, false or null.
std::size_t keywordLength(char first) { return first == 'f' ? 5 : 4; }

std::size_t numberEnd(std::string_view data, std::size_t at) {
  const std::size_t end = data.find_first_not_of("+-0123456789.eE", at);
  return end == std::string_view::npos ? data.size() : end;
}

}  // namespace

bool IsWriterTime(std::string_view time) {
  if (time.empty()) return true;
  if (time.size() > kLongestWriterTime) return false;
  auto parsed = log::ParseRfc3339(time);
  // The writer writes a record without a time as an empty time, never as the zero time.
  if (!parsed || parsed->IsZero()) return false;
  thread_local std::string written;  // reused: every line of a log has its time checked
  written.clear();
  log::AppendRfc3339Utc(written, *parsed);
  return written == time;
}

bool IsWriterNumber(std::string_view literal) {
  if (isShortInteger(literal)) return true;
  auto value = json::DecodeDouble(json::RawValue{literal, json::Type::Number});
  // Beyond a double's range: nothing shorter could stand for it, so the literal is kept.
  if (!value) return true;
  std::string shortest;
  if (!json::AppendDouble(shortest, *value)) return false;
  return shortest == literal || !(decimalValue(shortest) == decimalValue(literal));
}

bool IsWriterString(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return false;
  const std::size_t end = literal.size() - 1;
  for (std::size_t i = 1; i < end;) {
    const std::size_t length = literal[i] == '\\' ? writerEscapeLength(literal, i) : writerRawLength(literal, i);
    if (length == 0 || i + length > end) return false;
    i += length;
  }
  return true;
}

bool DataFormChecker::IsWriterData(std::string_view data) {
  const bool writers = walk(data);
  objects_.clear();
  lastKeys_.clear();
  releaseLargeBuffers();
  return writers;
}

bool DataFormChecker::walk(std::string_view data) {
  bool keyNext = false;
  for (std::size_t i = 0; i < data.size();) {
    const char c = data[i];
    if (c == '{' || c == '[') {
      objects_.push_back(c == '{');
      if (c == '{') lastKeys_.push_back(0);
      keyNext = c == '{';
      ++i;
    } else if (c == '}' || c == ']') {
      if (c == '}') lastKeys_.pop_back();
      objects_.pop_back();
      ++i;
    } else if (c == ',' || c == ':') {
      keyNext = c == ',' && objects_.back();
      ++i;
    } else if (c == '"') {
      bool plain = false;
      const std::size_t end = json::StringLiteralEnd(data, i, plain);
      if (!IsWriterString(data.substr(i, end - i))) return false;
      if (keyNext && !keyInOrder(data, i)) return false;
      keyNext = false;
      i = end;
    } else if (c == 't' || c == 'f' || c == 'n') {
      i += keywordLength(c);
    } else if (c == '-' || isDigit(c)) {
      const std::size_t end = numberEnd(data, i);
      if (!IsWriterNumber(data.substr(i, end - i))) return false;
      i = end;
    } else {
      return false;  // white space between tokens
    }
  }
  return true;
}

// Keys in a writer's object ascend in byte order of their text, each once. A key without
// escapes is its text as it stands; one with escapes is decoded to be compared.
bool DataFormChecker::keyInOrder(std::string_view data, std::size_t keyAt) {
  const std::size_t previousAt = std::exchange(lastKeys_.back(), static_cast<std::uint32_t>(keyAt));
  if (previousAt == 0) return true;
  const auto literalAt = [&](std::size_t at) {
    bool plain = false;
    return data.substr(at, json::StringLiteralEnd(data, at, plain) - at);
  };
  const std::string_view previous = literalAt(previousAt), key = literalAt(keyAt);
  if (previous.find('\\') == std::string_view::npos && key.find('\\') == std::string_view::npos) {
    return previous.substr(1, previous.size() - 2) < key.substr(1, key.size() - 2);
  }
  previousKey_.clear();
  key_.clear();
  json::AppendUnquoted(previousKey_, previous);
  json::AppendUnquoted(key_, key);
  return previousKey_ < key_;
}

void DataFormChecker::releaseLargeBuffers() {
  if (objects_.capacity() > 8 * kKeptBufferBytes) std::vector<bool>().swap(objects_);
  if (lastKeys_.capacity() * sizeof(std::uint32_t) > kKeptBufferBytes) std::vector<std::uint32_t>().swap(lastKeys_);
  if (previousKey_.capacity() > kKeptBufferBytes) std::string().swap(previousKey_);
  if (key_.capacity() > kKeptBufferBytes) std::string().swap(key_);
}

}  // namespace tarvel::audit
