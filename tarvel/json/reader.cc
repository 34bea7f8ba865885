#include "tarvel/json/reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "tarvel/json/ascii_scan.h"

namespace tarvel::json {
namespace {

// Most bytes asked about are above the space: one comparison settles them.
bool isSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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

// Validates JSON text in one forward pass. Each step takes the position where it starts
// and returns the position just after what it accepted, or null after noting where and
// why the text went wrong: the message is only built when somebody asks for it, so the
// steps stay small enough to inline into the loops that run for every byte of a log.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : begin_(text.data()), end_(text.data() + text.size()) {}

  const char* begin() const { return begin_; }
  const char* end() const { return end_; }
  std::string_view span(const char* from, const char* to) const {
    return {from, static_cast<std::size_t>(to - from)};
  }

  const char* skipSpace(const char* p) const {
    while (p != end_ && isSpace(*p)) ++p;
    return p;
  }
  // Whether the byte at p is c; false at the end.
  bool at(const char* p, char c) const { return p != end_ && *p == c; }

  // One complete value, nested containers included, starting right at p.
  const char* value(const char* p);
  // An object member's name and the colon after it, after optional white space; name is
  // set to the name's literal.
  const char* memberName(const char* p, std::string_view& name);

  // Whether the string literal read last held no backslash escape and only ASCII bytes,
  // so that its content is the text between its quotes, as it stands.
  bool lastStringPlain() const { return !lastStringEscaped_ && lastStringAscii_; }

  // Notes a fault at p; returns null for the caller to pass on.
  std::nullptr_t fail(const char* p, const char* looking) {
    errorAt_ = p;
    looking_ = looking;
    return nullptr;
  }
  // The fault noted last, as the message the reader reports.
  Error error() const {
    if (errorAt_ == end_) return Error("unexpected end of JSON input");
    return Error("invalid character " + describeByte(*errorAt_) + " " + looking_ + " at offset " +
                 std::to_string(errorAt_ - begin_));
  }
  Error errorAt(const char* p, const char* looking) {
    fail(p, looking);
    return error();
  }

 private:
  const char* container(const char* p);
  const char* afterValueInContainer(const char* p, NestingStack& nesting, bool& more);
  const char* scalar(const char* p);
  const char* string(const char* p);
  const char* escape(const char* p);
  const char* number(const char* p);
  const char* digits(const char* p, const char* looking);
  const char* literal(const char* p, std::string_view word, const char* looking);

  const char* begin_;
  const char* end_;
  const char* errorAt_ = nullptr;
  const char* looking_ = "";
  bool lastStringEscaped_ = false;
  bool lastStringAscii_ = false;
};

inline const char* Scanner::value(const char* p) {
  // Most values are scalars: they need no nesting stack, whose setup would cost more
  // than reading a short string or number.
  if (p != end_ && (*p == '{' || *p == '[')) return container(p);
  return scalar(p);
}

// A string, number or literal at p.
inline const char* Scanner::scalar(const char* p) {
  if (p == end_) return fail(p, "looking for beginning of value");
  switch (*p) {
    case '"': return string(p);
    case 't': return literal(p, "true", "in literal true");
    case 'f': return literal(p, "false", "in literal false");
    case 'n': return literal(p, "null", "in literal null");
    case '-': return number(p);
    default: return isDigit(*p) ? number(p) : fail(p, "looking for beginning of value");
  }
}

// The array or object at p, read without recursion: the kinds of the open containers
// are kept on a stack of bits.
const char* Scanner::container(const char* p) {
  NestingStack nesting;
  for (;;) {
    // At the start of a value.
    p = skipSpace(p);
    if (p != end_ && (*p == '{' || *p == '[')) {
      const bool isObject = *p == '{';
      p = skipSpace(p + 1);
      if (at(p, isObject ? '}' : ']')) {
        ++p;  // empty: a complete value
      } else {
        nesting.push(isObject);
        if (isObject) {
          std::string_view name;
          if (!(p = memberName(p, name))) return nullptr;
        }
        continue;
      }
    } else if (!(p = scalar(p))) {
      return nullptr;
    }
    bool more = false;
    if (!(p = afterValueInContainer(p, nesting, more))) return nullptr;
    if (!more) return p;
  }
}

// After a complete value: closes finished containers and consumes the comma (and the
// next member name) before another value. more is false when the outermost container
// is complete.
inline const char* Scanner::afterValueInContainer(const char* p, NestingStack& nesting, bool& more) {
  while (!nesting.empty()) {
    if (p != end_ && isSpace(*p)) p = skipSpace(p);
    const bool inObject = nesting.topIsObject();
    if (at(p, ',')) {
      more = true;
      if (!inObject) return p + 1;
      std::string_view name;
      return memberName(p + 1, name);
    }
    if (!at(p, inObject ? '}' : ']')) return fail(p, inObject ? "after object key:value pair" : "after array element");
    ++p;
    nesting.pop();
  }
  more = false;
  return p;
}

inline const char* Scanner::memberName(const char* p, std::string_view& name) {
  p = skipSpace(p);
  if (!at(p, '"')) return fail(p, "looking for beginning of object key string");
  const char* const start = p;
  if (!(p = string(p))) return nullptr;
  name = span(start, p);
  if (at(p, ':')) return p + 1;  // the usual layout, without white space
  p = skipSpace(p);
  if (!at(p, ':')) return fail(p, "after object key");
  return p + 1;
}

// The string literal whose opening quote is at p. Invalid UTF-8 is accepted here on
// purpose: it decodes to U+FFFD, as every reader of the system's files does.
inline const char* Scanner::string(const char* p) {
  ++p;
  lastStringEscaped_ = false;
  std::uint64_t seenBytes = 0;
  for (;;) {
    p = internal::plainStringEnd(p, end_, seenBytes);
    if (at(p, '"')) {
      lastStringAscii_ = (seenBytes & internal::kHighBits) == 0;
      return p + 1;
    }
    if (!at(p, '\\')) return fail(p, "in string literal");
    lastStringEscaped_ = true;
    if (!(p = escape(p + 1))) return nullptr;
  }
}

// The rest of an escape after its backslash. Kept out of line so that string(), which
// runs for every key and most values, stays small: escapes are rare in logs.
[[gnu::noinline]] const char* Scanner::escape(const char* p) {
  if (at(p, 'u')) {
    ++p;
    for (int i = 0; i < 4; ++i, ++p) {
      if (p == end_ || !isHexDigit(*p)) return fail(p, "in \\u hexadecimal character escape");
    }
    return p;
  }
  if (p != end_) {
    switch (*p) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return p + 1;
      default: break;
    }
  }
  return fail(p, "in string escape code");
}

// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
inline const char* Scanner::number(const char* p) {
  if (*p == '-') ++p;
  if (at(p, '0')) {
    ++p;  // a leading zero stands alone: what follows is not part of the number
  } else if (!(p = digits(p, "in numeric literal"))) {
    return nullptr;
  }
  if (at(p, '.') && !(p = digits(p + 1, "after decimal point in numeric literal"))) return nullptr;
  if (at(p, 'e') || at(p, 'E')) {
    ++p;
    if (at(p, '+') || at(p, '-')) ++p;
    if (!(p = digits(p, "in exponent of numeric literal"))) return nullptr;
  }
  return p;
}

inline const char* Scanner::digits(const char* p, const char* looking) {
  if (p == end_ || !isDigit(*p)) return fail(p, looking);
  while (p != end_ && isDigit(*p)) ++p;
  return p;
}

inline const char* Scanner::literal(const char* p, std::string_view word, const char* looking) {
  if (static_cast<std::size_t>(end_ - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0) {
    return p + word.size();
  }
  for (char expected : word) {
    if (p == end_ || *p != expected) return fail(p, looking);
    ++p;
  }
  return p;
}


// Just past the string literal whose opening quote is at p, in text the reader has
// validated (the bounds checks only keep a broken precondition from reading past end);
// plain tells whether it held only ASCII and no escape.
inline const char* literalEnd(const char* p, const char* const end, bool& plain) {
  std::uint64_t seenBytes = 0;
  plain = true;
  for (++p;;) {
    p = internal::plainStringEnd(p, end, seenBytes);
    if (p == end || *p == '"') break;
    plain = false;
    // An escape, or (in broken input) a control byte.
    p += *p == '\\' && end - p >= 2 ? 2 : 1;
  }
  plain = plain && (seenBytes & internal::kHighBits) == 0;
  return p == end ? p : p + 1;
}

// Steps through text that the reader has already validated, trusting its syntax: a
// value is skipped by finding its end, not by checking it. The bounds checks only keep a
// broken precondition from reading past the end.
class ValidWalker {
 public:
  explicit ValidWalker(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }
  // Consumes c after white space; false when something else comes.
  bool consume(char c) {
    skipSpace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // The string literal at the cursor; plain tells whether it held only ASCII and no escape.
  std::string_view stringLiteral(bool& plain) {
    const char* const start = p_;
    p_ = literalEnd(p_, end_, plain);
    return {start, static_cast<std::size_t>(p_ - start)};
  }
  RawValue value() {
    skipSpace();
    const char* const start = p_;
    if (p_ == end_) return {};
    const char first = *p_;
    if (first == '"') {
      bool plain;
      stringLiteral(plain);
    } else if (first == '{' || first == '[') {
      skipContainer();
    } else {
      while (p_ != end_ && !endsScalar(*p_)) ++p_;
    }
    return RawValue{{start, static_cast<std::size_t>(p_ - start)}, typeOf(first)};
  }

 private:
  // What may follow a number or literal inside a valid container.
  static bool endsScalar(char c) { return isSpace(c) || c == ',' || c == ']' || c == '}'; }

  void skipContainer() {
    std::size_t depth = 0;
    while (p_ != end_) {
      const char c = *p_;
      if (c == '"') {
        bool plain;
        stringLiteral(plain);
        continue;
      }
      ++p_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return;
    }
  }

  const char* p_;
  const char* end_;
};

// Hands the members of the object that text holds to onMember(key, decoded, value) in
// input order; decoded tells that the key lies in keyBuffer (and so only until the next
// member) rather than in text. The JSON value null is an object without members.
template <class OnMember>
Status scanMembers(std::string_view text, std::string& keyBuffer, OnMember onMember) {
  Scanner scan(text);
  const char* p = scan.skipSpace(scan.begin());
  if (!scan.at(p, '{')) {
    auto value = Validate(text);
    if (!value) return Fail(value.error());
    if (value->type == Type::Null) return {};
    return Fail("cannot decode " + std::string(TypeName(value->type)) + " into an object");
  }
  p = scan.skipSpace(p + 1);
  if (scan.at(p, '}')) {
    ++p;
  } else {
    for (;;) {
      std::string_view name;
      if (!(p = scan.memberName(p, name))) return Fail(scan.error());
      const bool plain = scan.lastStringPlain();
      const std::string_view key = plain ? name.substr(1, name.size() - 2) : UnquotedView(name, keyBuffer);
      const char* const start = scan.skipSpace(p);
      if (!(p = scan.value(start))) return Fail(scan.error());
      onMember(key, !plain && key.data() == keyBuffer.data(), RawValue{scan.span(start, p), typeOf(*start)});
      if (!scan.at(p, ',')) p = scan.skipSpace(p);
      if (scan.at(p, ',')) {
        ++p;
        continue;
      }
      if (!scan.at(p, '}')) return Fail(scan.errorAt(p, "after object key:value pair"));
      ++p;
      break;
    }
  }
  p = scan.skipSpace(p);
  if (p != scan.end()) return Fail(scan.errorAt(p, "after top-level value"));
  return {};
}

}  // namespace

Result<RawValue> Validate(std::string_view text) {
  Scanner scan(text);
  const char* const start = scan.skipSpace(scan.begin());
  const char* const valueEnd = scan.value(start);
  if (!valueEnd) return Fail(scan.error());
  if (const char* p = scan.skipSpace(valueEnd); p != scan.end()) return Fail(scan.errorAt(p, "after top-level value"));
  return RawValue{scan.span(start, valueEnd), typeOf(*start)};
}

// Flattened, as is CollectMembers: every scanner step is inlined into the loop, which
// runs once for each member of every log line a program replays.
[[gnu::flatten]] Status ForEachMember(std::string_view text,
                                      FunctionRef<Status(std::string_view key, RawValue value)> visit) {
  Status firstError;
  std::string keyBuffer;
  auto scanned = scanMembers(text, keyBuffer, [&](std::string_view key, bool, RawValue value) {
    if (!firstError) return;
    if (auto visited = visit(key, value); !visited) firstError = std::move(visited);
  });
  if (!scanned) return scanned;
  return firstError;
}

[[gnu::flatten]] Status CollectMembers(std::string_view text, std::vector<RawMember>& members,
                                       std::list<std::string>& decodedKeys) {
  std::string keyBuffer;
  return scanMembers(text, keyBuffer, [&](std::string_view key, bool decoded, RawValue value) {
    if (decoded) key = decodedKeys.emplace_back(key);
    members.push_back({key, value});
  });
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
    const std::string_view key = plain ? name.substr(1, name.size() - 2) : UnquotedView(name, keyBuffer);
    if (auto s = visit(key, walk.value()); !s) return s;
  } while (walk.consume(','));
  return {};
}

std::size_t StringLiteralEnd(std::string_view text, std::size_t pos, bool& plain) {
  return static_cast<std::size_t>(literalEnd(text.data() + pos, text.data() + text.size(), plain) - text.data());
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
