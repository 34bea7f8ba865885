#include "tarvel/json/writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <span>
#include <utility>

#include "tarvel/json/ascii_scan.h"

namespace tarvel::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// <, > and & are escaped so that the output can be embedded in HTML as it is.
bool isHtmlSpecial(char c) { return c == '<' || c == '>' || c == '&'; }

// Counts the bytes a writer would append instead of appending them, so that the size of
// an output is known before any memory is spent on it.
struct Counter {
  std::size_t size = 0;
  void operator+=(char) { ++size; }
  void operator+=(std::string_view text) { size += text.size(); }
  void append(std::string_view text) { size += text.size(); }
};

// Appends to a string as long as it stays within a bound; past it, appends nothing more
// and notes that the output did not fit.
class Bounded {
 public:
  Bounded(std::string& out, std::size_t maxBytes)
      : out_(out), start_(out.size()), limit_(maxBytes > out.max_size() - start_ ? out.max_size() : start_ + maxBytes) {}

  void operator+=(char c) {
    if (fits(1)) out_ += c;
  }
  void operator+=(std::string_view text) { append(text); }
  void append(std::string_view text) {
    if (fits(text.size())) out_.append(text);
  }
  bool overflowed() const { return overflowed_; }
  // Takes back everything appended, for an output that did not fit.
  void discard() { out_.resize(start_); }

 private:
  bool fits(std::size_t n) {
    overflowed_ = overflowed_ || n > limit_ - out_.size();
    return !overflowed_;
  }

  std::string& out_;
  std::size_t start_;
  std::size_t limit_;
  bool overflowed_ = false;
};

template <class Out>
void appendUnicodeEscape(Out& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// How AppendString writes the character at the start of a text: escaped (text) or
// copied as it is (text empty), and how many bytes it takes.
struct Escape {
  std::string_view text;
  std::size_t width;
};

// U+2028 and U+2029 end lines in JavaScript, so they are escaped for the same reason as
// the HTML characters. Returns the escape for the sequence at the start of text, or empty.
std::string_view lineSeparatorEscape(std::string_view text) {
  if (text.starts_with("\xE2\x80\xA8")) return "\\u2028";
  if (text.starts_with("\xE2\x80\xA9")) return "\\u2029";
  return {};
}

Escape asciiEscape(char c, std::span<char, 6> scratch) {
  switch (c) {
    case '"': return {"\\\"", 1};
    case '\\': return {"\\\\", 1};
    case '\b': return {"\\b", 1};
    case '\f': return {"\\f", 1};
    case '\n': return {"\\n", 1};
    case '\r': return {"\\r", 1};
    case '\t': return {"\\t", 1};
    default: break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && !isHtmlSpecial(c)) return {{}, 1};
  std::copy_n("\\u00", 4, scratch.data());
  scratch[4] = kHex[byte >> 4];
  scratch[5] = kHex[byte & 0xf];
  return {std::string_view(scratch.data(), scratch.size()), 1};
}

Escape escapeAt(std::string_view text, std::span<char, 6> scratch) {
  if (static_cast<unsigned char>(text.front()) < 0x80) return asciiEscape(text.front(), scratch);
  const int width = Utf8SequenceLength(text);
  if (width == 0) return {"\\ufffd", 1};
  return {lineSeparatorEscape(text), static_cast<std::size_t>(width)};
}

// The length of the string literal at the start of text, quotes included. The bound
// only matters when a caller breaks the promise of valid input.
std::size_t literalLength(std::string_view text) {
  const char* const end = text.data() + text.size();
  const char* p = text.data() + 1;
  for (;;) {
    p = internal::plainStringEnd(p, end);
    if (p == end || *p == '"') break;
    p += *p == '\\' ? 2 : 1;  // an escape, or (in broken input) a control byte
    if (p > end) p = end;
  }
  return std::min(static_cast<std::size_t>(p - text.data()) + 1, text.size());
}

// Copies a valid string literal, escaping only the characters that are unsafe in HTML and
// JavaScript; escapes already present and all other bytes are kept.
template <class Out>
void appendRawString(Out& out, std::string_view literal) {
  std::size_t copied = 0;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    i += internal::rawVerbatimPrefix(literal.substr(i));
    if (i == literal.size()) break;
    const std::string_view separator = lineSeparatorEscape(literal.substr(i));
    if (!isHtmlSpecial(literal[i]) && separator.empty()) {
      i += literal[i] == '\\' ? 1 : 0;  // what a backslash escapes is never special
      continue;
    }
    out.append(literal.substr(copied, i - copied));
    if (separator.empty()) {
      appendUnicodeEscape(out, static_cast<unsigned char>(literal[i]));
    } else {
      out += separator;
      i += 2;
    }
    copied = i + 1;
  }
  out.append(literal.substr(copied));
}

// The shortest digits that read back to value, with the power of ten of the first one.
struct Decimal {
  std::string_view digits;
  int exponent;
};

Decimal shortestDecimal(double magnitude, std::span<char> buffer) {
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                       std::chars_format::scientific);
  assert(ec == std::errc());
  const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t e = text.find('e');
  int exponent = 0;
  const std::string_view power = text.substr(e + (text[e + 1] == '+' ? 2 : 1));
  std::from_chars(power.data(), power.data() + power.size(), exponent);
  // Drop the decimal point after the first digit, in place.
  char* digitsEnd = buffer.data() + e;
  if (e > 1) digitsEnd = std::copy(buffer.data() + 2, buffer.data() + e, buffer.data() + 1);
  return {std::string_view(buffer.data(), static_cast<std::size_t>(digitsEnd - buffer.data())), exponent};
}

// Plain decimal notation. The digits are laid out by hand rather than asked of to_chars
// in fixed format, which would print a large integral value with all its exact digits
// (4611686018427387904 instead of 4611686018427388000).
void appendFixed(std::string& out, Decimal d) {
  const int point = d.exponent + 1;
  const auto count = static_cast<int>(d.digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else if (point >= count) {
    out += d.digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(point));
  }
}

void appendExponent(std::string& out, Decimal d) {
  out += d.digits.front();
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += d.exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(d.exponent));
}

template <class Int>
void appendInteger(std::string& out, Int value) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// The content of a JSON string for text, without its quotes.
template <class Out>
void appendEscaped(Out& out, std::string_view text) {
  std::array<char, 6> scratch{};
  std::size_t copied = 0;  // text before this index has been written
  for (std::size_t i = 0; i < text.size();) {
    i += internal::unescapedAsciiPrefix(text.substr(i));
    if (i == text.size()) break;
    const Escape escape = escapeAt(text.substr(i), scratch);
    if (!escape.text.empty()) {
      out.append(text.substr(copied, i - copied));
      out += escape.text;
      copied = i + escape.width;
    }
    i += escape.width;
  }
  out.append(text.substr(copied));
}

template <class Out>
void appendRaw(Out& out, std::string_view validJson) {
  std::size_t i = 0;
  while (i < validJson.size()) {
    const char c = validJson[i];
    if (c == '"') {
      const std::size_t length = literalLength(validJson.substr(i));
      appendRawString(out, validJson.substr(i, length));
      i += length;
    } else {
      if (!isSpace(c)) out += c;
      ++i;
    }
  }
}

// Writes what it is given escaped as the content of a JSON string, into another output.
// The layout writers hand it whole literals and single ASCII bytes, so no character is
// ever split between two calls.
template <class Out>
class Escaping {
 public:
  explicit Escaping(Out& out) : out_(out) {}
  // Most single bytes of a layout (brackets, blanks, digits) need no escape: they are
  // copied without going through the escaper's scan.
  void operator+=(char c) {
    if (copiedAsIs(c)) {
      out_ += c;
    } else {
      appendEscaped(out_, std::string_view(&c, 1));
    }
  }
  void operator+=(std::string_view text) { append(text); }
  void append(std::string_view text) {
    if (text.size() <= 2 && std::all_of(text.begin(), text.end(), copiedAsIs)) {
      out_ += text;  // an indent
    } else {
      appendEscaped(out_, text);
    }
  }
  bool overflowed() const { return out_.overflowed(); }

 private:
  static bool copiedAsIs(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\' && !isHtmlSpecial(c);
  }

  Out& out_;
};

// Copies the string literal that starts at validJson[start] as it stands; returns the
// index just past it.
template <class Out>
std::size_t copyLiteral(Out& out, std::string_view validJson, std::size_t start) {
  const std::size_t length = literalLength(validJson.substr(start));
  out.append(validJson.substr(start, length));
  return start + length;
}

// Copies the container that starts at validJson[start] without the white space between
// its tokens; returns the index just past its end.
template <class Out>
std::size_t appendCompact(Out& out, std::string_view validJson, std::size_t start) {
  std::size_t depth = 0;
  std::size_t i = start;
  while (i < validJson.size() && !out.overflowed()) {
    const char c = validJson[i];
    if (c == '"') {
      i = copyLiteral(out, validJson, i);
      continue;
    }
    ++i;
    if (isSpace(c)) continue;
    out += c;
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) break;
  }
  return i;
}

// The layout of Indent, written to out until it overflows.
template <class Out>
void appendIndented(Out& out, std::string_view validJson, const IndentLayout& layout) {
  int depth = layout.level;
  const auto newLine = [&] {
    out += '\n';
    for (int level = 0; level < depth; ++level) out += layout.indent;
  };
  std::size_t i = 0;
  while (i < validJson.size() && !out.overflowed()) {
    const char c = validJson[i];
    if (c == '"') {
      i = copyLiteral(out, validJson, i);
      continue;
    }
    if ((c == '{' || c == '[') && depth >= layout.flatFrom) {
      i = appendCompact(out, validJson, i);
      continue;
    }
    ++i;
    if (isSpace(c)) continue;
    if (c == '{' || c == '[') {
      out += c;
      while (i < validJson.size() && isSpace(validJson[i])) ++i;
      if (i < validJson.size() && validJson[i] == (c == '{' ? '}' : ']')) {
        out += validJson[i++];  // an empty container stays on one line
        continue;
      }
      ++depth;
      newLine();
    } else if (c == '}' || c == ']') {
      --depth;
      newLine();
      out += c;
    } else if (c == ',') {
      out += c;
      newLine();
    } else if (c == ':') {
      out += ": ";
    } else {
      out += c;
    }
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  appendEscaped(out, text);
  out += '"';
}

void AppendEscaped(std::string& out, std::string_view text) { appendEscaped(out, text); }

std::size_t EscapedSize(std::string_view text) {
  Counter counter;
  appendEscaped(counter, text);
  return counter.size;
}

Status AppendDouble(std::string& out, double value) {
  if (std::isnan(value)) return Fail("unsupported value: NaN");
  if (std::isinf(value)) return Fail(value > 0 ? "unsupported value: +Inf" : "unsupported value: -Inf");
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  char buffer[32];
  const Decimal d = shortestDecimal(magnitude, buffer);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    appendFixed(out, d);
  } else {
    appendExponent(out, d);
  }
  return {};
}

void AppendRaw(std::string& out, std::string_view validJson) { appendRaw(out, validJson); }

bool AppendRaw(std::string& out, std::string_view validJson, std::size_t maxBytes) {
  Bounded bounded(out, maxBytes);
  appendRaw(bounded, validJson);
  if (!bounded.overflowed()) return true;
  bounded.discard();
  return false;
}

std::size_t RawSize(std::string_view validJson) {
  Counter counter;
  appendRaw(counter, validJson);
  return counter.size;
}

Status AppendValue(std::string& out, const Value& value) {
  switch (value.type()) {
    case Type::Null: out += "null"; return {};
    case Type::Bool: out += value.AsBool() ? "true" : "false"; return {};
    case Type::Number:
      if (value.NumberLiteral().empty()) return AppendDouble(out, value.AsDouble());
      out += value.NumberLiteral();
      return {};
    case Type::String: AppendString(out, value.AsString()); return {};
    case Type::Array: {
      out += '[';
      bool first = true;
      for (const Value& element : value.AsArray()) {
        if (!std::exchange(first, false)) out += ',';
        if (auto s = AppendValue(out, element); !s) return s;
      }
      out += ']';
      return {};
    }
    case Type::Object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.AsObject()) {
        if (!std::exchange(first, false)) out += ',';
        AppendString(out, name);
        out += ':';
        if (auto s = AppendValue(out, member); !s) return s;
      }
      out += '}';
      return {};
    }
  }
  return {};
}

std::string Indent(std::string_view validJson, std::string_view indent) {
  std::string out;
  Bounded unbounded(out, out.max_size());
  appendIndented(unbounded, validJson, IndentLayout{.indent = indent});
  return out;
}

bool AppendIndented(std::string& out, std::string_view validJson, const IndentLayout& layout, std::size_t maxBytes) {
  Bounded bounded(out, maxBytes);
  if (layout.escaped) {
    Escaping escaping(bounded);
    appendIndented(escaping, validJson, layout);
  } else {
    appendIndented(bounded, validJson, layout);
  }
  if (!bounded.overflowed()) return true;
  bounded.discard();
  return false;
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (firstInScope_.empty()) return;
  if (!firstInScope_.back()) out_ += ',';
  firstInScope_.back() = false;
}

Writer& Writer::BeginObject() {
  beforeValue();
  out_ += '{';
  firstInScope_.push_back(true);
  return *this;
}

Writer& Writer::EndObject() {
  assert(!firstInScope_.empty());
  out_ += '}';
  firstInScope_.pop_back();
  return *this;
}

Writer& Writer::BeginArray() {
  beforeValue();
  out_ += '[';
  firstInScope_.push_back(true);
  return *this;
}

Writer& Writer::EndArray() {
  assert(!firstInScope_.empty());
  out_ += ']';
  firstInScope_.pop_back();
  return *this;
}

Writer& Writer::Key(std::string_view name) {
  beforeValue();
  AppendString(out_, name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

Writer& Writer::String(std::string_view text) {
  beforeValue();
  AppendString(out_, text);
  return *this;
}

Writer& Writer::EscapedString(std::string_view escaped) {
  beforeValue();
  out_ += '"';
  out_ += escaped;
  out_ += '"';
  return *this;
}

Writer& Writer::Int(std::int64_t value) {
  beforeValue();
  appendInteger(out_, value);
  return *this;
}

Writer& Writer::Uint(std::uint64_t value) {
  beforeValue();
  appendInteger(out_, value);
  return *this;
}

Writer& Writer::Double(double value) {
  beforeValue();
  if (auto s = AppendDouble(out_, value); !s && status_) status_ = s;
  return *this;
}

Writer& Writer::Bool(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  beforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::Raw(std::string_view validJson) {
  beforeValue();
  AppendRaw(out_, validJson);
  return *this;
}

Writer& Writer::Value(const json::Value& value) {
  beforeValue();
  if (auto s = AppendValue(out_, value); !s && status_) status_ = s;
  return *this;
}

}  // namespace tarvel::json
