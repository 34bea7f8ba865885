// What the writer and the layout share: the escaping rules of strings and the outputs
// they are written to (a string within a bound, or a counter that only sizes them). For
// tarvel/json alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/json/ascii_scan.h"
#include "tarvel/json/reader.h"

namespace tarvel::json::internal {

inline constexpr char kHex[] = "0123456789abcdef";

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// <, > and & are escaped so that the output can be embedded in HTML as it is.
inline bool isHtmlSpecial(char c) { return c == '<' || c == '>' || c == '&'; }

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
inline std::string_view lineSeparatorEscape(std::string_view text) {
  if (text.starts_with("\xE2\x80\xA8")) return "\\u2028";
  if (text.starts_with("\xE2\x80\xA9")) return "\\u2029";
  return {};
}

inline Escape asciiEscape(char c, std::span<char, 6> scratch) {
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

inline Escape escapeAt(std::string_view text, std::span<char, 6> scratch) {
  if (static_cast<unsigned char>(text.front()) < 0x80) return asciiEscape(text.front(), scratch);
  const int width = Utf8SequenceLength(text);
  if (width == 0) return {"\\ufffd", 1};
  return {lineSeparatorEscape(text), static_cast<std::size_t>(width)};
}

// The length of the string literal at the start of text, quotes included. The bound
// only matters when a caller breaks the promise of valid input.
inline std::size_t literalLength(std::string_view text) {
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

}  // namespace tarvel::json::internal
