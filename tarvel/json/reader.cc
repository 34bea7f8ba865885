#include "tarvel/json/reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tarvel/json/ascii_scan.h"

namespace tarvel::json {
namespace {

// Most bytes asked about are above the space: one comparison settles them.
bool isSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The offending byte as messages show it: printable ASCII as itself, everything else
// escaped, so a message never carries raw control or invalid bytes.
std::string describeByte(char c) {
  switch (c) {
    case '\'': return "'\\''";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    default: break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return {'\'', c, '\''};
  constexpr char kHex[] = "0123456789abcdef";
  return {'\'', '\\', 'x', kHex[byte >> 4], kHex[byte & 0xf], '\''};
}

Type typeOf(char first) {
  switch (first) {
    case '{': return Type::Object;
    case '[': return Type::Array;
    case '"': return Type::String;
    case 't':
    case 'f': return Type::Bool;
    case 'n': return Type::Null;
    default: return Type::Number;
  }
}

// The kinds of the containers that are open, one bit each (set for an object). The
// first 1024 levels live inline so that ordinary input is validated without allocating;
// only absurdly deep input spills to the heap, and never onto the call stack.
class NestingStack {
 public:
  bool empty() const { return depth_ == 0; }
  bool topIsObject() const { return (word(depth_ - 1) >> ((depth_ - 1) % 64)) & 1; }
  void pop() { --depth_; }
  void push(bool isObject) {
    if (depth_ / 64 >= inline_.size() + spill_.size()) spill_.push_back(0);
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    std::uint64_t& w = word(depth_);
    if (depth_ % 64 == 0) w = 0;  // the first level of a word: nothing below it is kept
    w = isObject ? (w | bit) : (w & ~bit);
    ++depth_;
  }

 private:
  std::uint64_t& word(std::size_t level) {
    const std::size_t i = level / 64;
    return i < inline_.size() ? inline_[i] : spill_[i - inline_.size()];
  }
  std::uint64_t word(std::size_t level) const {
    const std::size_t i = level / 64;
    return i < inline_.size() ? inline_[i] : spill_[i - inline_.size()];
  }

  // Left uninitialised: push clears each word as it starts using it, and clearing all of
  // them up front would cost more than reading a small nested value.
  std::array<std::uint64_t, 16> inline_;
  std::vector<std::uint64_t> spill_;
  std::size_t depth_ = 0;
};

// Validates JSON text in one forward pass. Each method starts at pos_ and leaves pos_
// just after what it accepted.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }
  // The byte at pos_, or '\0' at the end (never a valid next byte where it is asked for).
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void advance() { ++pos_; }

  Error errorHere(std::string_view looking) const {
    if (pos_ >= text_.size()) return Error("unexpected end of JSON input");
    return Error("invalid character " + describeByte(text_[pos_]) + " " + std::string(looking) +
                 " at offset " + std::to_string(pos_));
  }

  // Whether the string literal read last held no backslash escape and only ASCII bytes,
  // so that its content is the text between its quotes, as it stands.
  bool lastStringPlain() const { return !lastStringEscaped_ && lastStringAscii_; }

  // One complete value, nested containers included, after optional white space.
  Result<RawValue> value();
  // An object member's name and the colon after it; returns the name's literal.
  Result<std::string_view> memberName();
  // Only white space may follow the top-level value.
  Status end();

 private:
  Result<bool> beginValue(NestingStack& nesting);
  Result<bool> endValue(NestingStack& nesting);
  bool quickScalar();
  Status scalar();
  Status string();
  Status escapeInString();
  Status escape();
  Status number();
  Status digits(std::string_view looking);
  Status literal(std::string_view word);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool lastStringEscaped_ = false;
  bool lastStringAscii_ = false;
};

Result<RawValue> Scanner::value() {
  skipSpace();
  const std::size_t start = pos_;
  // Most values are scalars: they need no nesting stack, whose setup would cost more
  // than reading a short string or number.
  if (const char c = peek(); c != '{' && c != '[') {
    if (!quickScalar()) {
      if (auto s = scalar(); !s) return Fail(s.error());
    }
    return RawValue{text_.substr(start, pos_ - start), typeOf(text_[start])};
  }
  NestingStack nesting;
  for (;;) {
    auto opened = beginValue(nesting);
    if (!opened) return Fail(opened.error());
    if (*opened) continue;
    auto more = endValue(nesting);
    if (!more) return Fail(more.error());
    if (!*more) break;
  }
  return RawValue{text_.substr(start, pos_ - start), typeOf(text_[start])};
}

// The common scalars, read with a local cursor instead of through the general methods:
// a string without escapes, a number, true, false or null. Anything else (an escape, an
// error) leaves pos_ where it was and returns false, and the general path then reads it
// from the same place, so the outcome, and any error message, is the general path's.
bool Scanner::quickScalar() {
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + pos_;
  if (p == end) return false;
  const auto accept = [&](const char* next) {
    pos_ = static_cast<std::size_t>(next - begin);
    return true;
  };
  const auto word = [&](std::string_view expected) {
    return static_cast<std::size_t>(end - p) >= expected.size() && std::memcmp(p, expected.data(), expected.size()) == 0 &&
           accept(p + expected.size());
  };
  const auto digitsFrom = [&](const char* q) {
    while (q != end && isDigit(*q)) ++q;
    return q;
  };
  switch (*p) {
    case '"': {
      std::uint64_t seenBytes = 0;
      const char* close = internal::plainStringEnd(p + 1, end, seenBytes);
      if (close == end || *close != '"') return false;
      lastStringEscaped_ = false;
      lastStringAscii_ = (seenBytes & internal::kHighBits) == 0;
      return accept(close + 1);
    }
    case 't': return word("true");
    case 'f': return word("false");
    case 'n': return word("null");
    default: break;
  }
  // A number: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, as number() reads it.
  const char* q = p;
  if (*q == '-') ++q;
  if (q == end || !isDigit(*q)) return false;
  q = *q == '0' ? q + 1 : digitsFrom(q);
  if (q != end && *q == '.') {
    if (++q == end || !isDigit(*q)) return false;
    q = digitsFrom(q);
  }
  if (q != end && (*q == 'e' || *q == 'E')) {
    if (++q != end && (*q == '+' || *q == '-')) ++q;
    if (q == end || !isDigit(*q)) return false;
    q = digitsFrom(q);
  }
  return accept(q);
}

// Reads the start of a value: a whole scalar, an empty container, or the opening of a
// container up to where its first value begins. True when a value must follow.
Result<bool> Scanner::beginValue(NestingStack& nesting) {
  skipSpace();
  const char c = peek();
  if (c == '{' || c == '[') {
    const char close = c == '{' ? '}' : ']';
    advance();
    skipSpace();
    if (peek() == close) {
      advance();
      return false;
    }
    nesting.push(c == '{');
    if (c == '[') return true;
    auto name = memberName();
    if (!name) return Fail(name.error());
    return true;
  }
  if (quickScalar()) return false;
  if (auto s = scalar(); !s) return Fail(s.error());
  return false;
}

// A string, number or literal at pos_ (white space already skipped).
Status Scanner::scalar() {
  const char c = peek();
  if (c == '"') return string();
  if (c == '-' || isDigit(c)) return number();
  if (c == 't') return literal("true");
  if (c == 'f') return literal("false");
  if (c == 'n') return literal("null");
  return Fail(errorHere("looking for beginning of value"));
}

// After a complete value: closes finished containers and consumes the comma (and the
// next member name) before another value. False when the outermost value is complete.
Result<bool> Scanner::endValue(NestingStack& nesting) {
  while (!nesting.empty()) {
    skipSpace();
    const bool inObject = nesting.topIsObject();
    const char c = peek();
    if (c == ',') {
      advance();
      if (!inObject) return true;
      auto name = memberName();
      if (!name) return Fail(name.error());
      return true;
    }
    if (c != (inObject ? '}' : ']')) {
      return Fail(errorHere(inObject ? "after object key:value pair" : "after array element"));
    }
    advance();
    nesting.pop();
  }
  return false;
}

Result<std::string_view> Scanner::memberName() {
  skipSpace();

  if (peek() != '"') return Fail(errorHere("looking for beginning of object key string"));
  const std::size_t start = pos_;
  if (auto s = string(); !s) return Fail(s.error());
  const std::string_view name = text_.substr(start, pos_ - start);
  skipSpace();
  if (peek() != ':') return Fail(errorHere("after object key"));
  advance();
  return name;
}

Status Scanner::end() {
  skipSpace();
  if (pos_ < text_.size()) return Fail(errorHere("after top-level value"));
  return {};
}

// Invalid UTF-8 is accepted here on purpose: it decodes to U+FFFD, as every reader of
// the system's files does.
inline Status Scanner::string() {
  advance();  // the opening quote
  lastStringEscaped_ = false;
  std::uint64_t seenBytes = 0;
  for (;;) {
    const char* p = internal::plainStringEnd(text_.data() + pos_, text_.data() + text_.size(), seenBytes);
    lastStringAscii_ = (seenBytes & internal::kHighBits) == 0;
    pos_ = static_cast<std::size_t>(p - text_.data());
    if (peek() == '"') {
      advance();
      return {};
    }
    lastStringEscaped_ = true;
    if (auto s = escapeInString(); !s) return s;
  }
}

// Kept out of line so that string(), which runs for every key and most values, stays
// small enough to inline: escapes are rare in logs, and errors rarer still.
[[gnu::noinline]] Status Scanner::escapeInString() {
  if (peek() != '\\') return Fail(errorHere("in string literal"));
  advance();
  return escape();
}

Status Scanner::escape() {
  const char c = peek();
  if (c == 'u') {
    advance();
    for (int i = 0; i < 4; ++i) {
      if (!std::isxdigit(static_cast<unsigned char>(peek()))) {
        return Fail(errorHere("in \\u hexadecimal character escape"));
      }
      advance();
    }
    return {};
  }
  if (c == '\0' || !std::strchr("\"\\/bfnrt", c)) return Fail(errorHere("in string escape code"));
  advance();
  return {};
}

Status Scanner::number() {
  if (peek() == '-') advance();
  if (peek() == '0') {
    advance();  // a leading zero stands alone: what follows is not part of the number
  } else if (auto s = digits("in numeric literal"); !s) {
    return s;
  }
  if (peek() == '.') {
    advance();
    if (auto s = digits("after decimal point in numeric literal"); !s) return s;
  }
  if (peek() == 'e' || peek() == 'E') {
    advance();
    if (peek() == '+' || peek() == '-') advance();
    if (auto s = digits("in exponent of numeric literal"); !s) return s;
  }
  return {};
}

Status Scanner::digits(std::string_view looking) {
  if (!isDigit(peek())) return Fail(errorHere(looking));
  while (isDigit(peek())) advance();
  return {};
}

Status Scanner::literal(std::string_view word) {
  for (char expected : word) {
    if (peek() != expected) return Fail(errorHere("in literal " + std::string(word)));
    advance();
  }
  return {};
}

// A member name without escapes and with valid UTF-8 is used in place; only names that
// need decoding are copied, into a buffer that the caller reuses.
std::string_view memberKey(std::string_view literal, std::string& buffer) {
  const std::string_view body = literal.substr(1, literal.size() - 2);
  bool plain = true;
  for (std::size_t i = internal::plainAsciiPrefix(body); i < body.size() && plain;) {
    const auto byte = static_cast<unsigned char>(body[i]);
    const int width = byte == '\\' ? 0 : byte < 0x80 ? 1 : Utf8SequenceLength(body.substr(i));
    plain = width > 0;
    i += static_cast<std::size_t>(width);
  }
  if (plain) return body;
  buffer.clear();
  AppendUnquoted(buffer, literal);
  return buffer;
}

// Steps through text that the reader has already validated, trusting its syntax: a
// value is skipped by finding its end, not by checking it. The bounds checks only keep a
// broken precondition from reading past the end.
class ValidWalker {
 public:
  explicit ValidWalker(std::string_view text) : text_(text) {}

  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }
  // Consumes c after white space; false when something else comes.
  bool consume(char c) {
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // The string literal at pos_; plain tells whether it held only ASCII and no escape.
  std::string_view stringLiteral(bool& plain) {
    const std::size_t start = pos_++;
    const char* const end = text_.data() + text_.size();
    std::uint64_t seenBytes = 0;
    plain = true;
    for (;;) {
      pos_ = static_cast<std::size_t>(internal::plainStringEnd(text_.data() + pos_, end, seenBytes) - text_.data());
      if (pos_ >= text_.size() || text_[pos_] == '"') break;
      plain = false;
      pos_ += text_[pos_] == '\\' ? 2 : 1;  // an escape, or (in broken input) a control byte
      pos_ = std::min(pos_, text_.size());
    }
    pos_ = std::min(pos_ + 1, text_.size());
    plain = plain && (seenBytes & internal::kHighBits) == 0;
    return text_.substr(start, pos_ - start);
  }
  RawValue value() {
    skipSpace();
    const std::size_t start = pos_;
    if (pos_ >= text_.size()) return {};
    const char first = text_[pos_];
    if (first == '"') {
      bool plain;
      stringLiteral(plain);
    } else if (first == '{' || first == '[') {
      skipContainer();
    } else {
      while (pos_ < text_.size() && !endsScalar(text_[pos_])) ++pos_;
    }
    return RawValue{text_.substr(start, pos_ - start), typeOf(first)};
  }

 private:
  // What may follow a number or literal inside a valid container.
  static bool endsScalar(char c) { return isSpace(c) || c == ',' || c == ']' || c == '}'; }

  void skipContainer() {
    std::size_t depth = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        bool plain;
        stringLiteral(plain);
        continue;
      }
      ++pos_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<RawValue> Validate(std::string_view text) {
  Scanner scan(text);
  auto value = scan.value();
  if (!value) return value;
  if (auto s = scan.end(); !s) return Fail(s.error());
  return value;
}

// Flattened: every scanner step it takes is inlined into its loop, which runs once for
// each member of every log line a program replays.
[[gnu::flatten]] Status ForEachMember(std::string_view text,
                                      FunctionRef<Status(std::string_view key, RawValue value)> visit) {
  Scanner scan(text);
  scan.skipSpace();
  if (scan.peek() != '{') {
    auto value = Validate(text);
    if (!value) return Fail(value.error());
    if (value->type == Type::Null) return {};
    return Fail("cannot decode " + std::string(TypeName(value->type)) + " into an object");
  }
  scan.advance();
  scan.skipSpace();
  Status firstError;
  std::string keyBuffer;
  bool more = scan.peek() != '}';
  if (!more) scan.advance();
  while (more) {
    auto name = scan.memberName();
    if (!name) return Fail(name.error());
    const std::string_view key = scan.lastStringPlain() ? name->substr(1, name->size() - 2) : memberKey(*name, keyBuffer);
    auto value = scan.value();
    if (!value) return Fail(value.error());
    if (firstError) {
      if (auto visited = visit(key, *value); !visited) firstError = std::move(visited);
    }
    scan.skipSpace();
    more = scan.peek() == ',';
    if (!more && scan.peek() != '}') return Fail(scan.errorHere("after object key:value pair"));
    scan.advance();
  }
  if (auto s = scan.end(); !s) return s;
  return firstError;
}

Status ForEachMember(RawValue object, FunctionRef<Status(std::string_view key, RawValue value)> visit) {
  if (object.type == Type::Null) return {};
  if (object.type != Type::Object) return Fail("cannot decode " + std::string(TypeName(object.type)) + " into an object");
  ValidWalker walk(object.text);
  if (!walk.consume('{') || walk.consume('}')) return {};
  std::string keyBuffer;
  do {
    walk.skipSpace();
    bool plain;
    const std::string_view name = walk.stringLiteral(plain);
    if (!walk.consume(':') || name.size() < 2) break;
    const std::string_view key = plain ? name.substr(1, name.size() - 2) : memberKey(name, keyBuffer);
    if (auto s = visit(key, walk.value()); !s) return s;
  } while (walk.consume(','));
  return {};
}

Status DecodeObject(std::string_view text, std::span<const std::string_view> fields,
                    FunctionRef<Status(std::size_t field, RawValue value)> set) {
  return ForEachMember(text, [&](std::string_view key, RawValue value) -> Status {
    const int field = MatchField(key, fields);
    if (field < 0) return {};
    const auto index = static_cast<std::size_t>(field);
    if (auto s = set(index, value); !s) {
      return Fail(s.error().Wrap("field \"" + std::string(fields[index]) + "\""));
    }
    return {};
  });
}

}  // namespace tarvel::json
