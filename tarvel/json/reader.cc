#include "tarvel/json/reader.h"

#include <array>
#include <cctype>
#include <cstring>
#include <vector>

namespace tarvel::json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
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

  std::array<std::uint64_t, 16> inline_{};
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

  // One complete value, nested containers included, after optional white space.
  Result<RawValue> value();
  // An object member's name and the colon after it; returns the name's literal.
  Result<std::string_view> memberName();
  // Only white space may follow the top-level value.
  Status end();

 private:
  Result<bool> beginValue(NestingStack& nesting);
  Result<bool> endValue(NestingStack& nesting);
  Status string();
  Status escape();
  Status number();
  Status digits(std::string_view looking);
  Status literal(std::string_view word);

  std::string_view text_;
  std::size_t pos_ = 0;
};

Result<RawValue> Scanner::value() {
  skipSpace();
  const std::size_t start = pos_;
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
  Status scalar;
  if (c == '"') scalar = string();
  else if (c == '-' || isDigit(c)) scalar = number();
  else if (c == 't') scalar = literal("true");
  else if (c == 'f') scalar = literal("false");
  else if (c == 'n') scalar = literal("null");
  else return Fail(errorHere("looking for beginning of value"));
  if (!scalar) return Fail(scalar.error());
  return false;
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
Status Scanner::string() {
  advance();  // the opening quote
  for (;;) {
    // Local pointers: with the loop on members the compiler reloads them for every byte.
    const char* p = text_.data() + pos_;
    const char* const end = text_.data() + text_.size();
    while (p != end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++p;
    }
    pos_ = static_cast<std::size_t>(p - text_.data());
    const char c = peek();
    if (c == '"') {
      advance();
      return {};
    }
    if (c != '\\') return Fail(errorHere("in string literal"));
    advance();
    if (auto s = escape(); !s) return s;
  }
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
  for (std::size_t i = 0; i < body.size() && plain;) {
    const int width = body[i] == '\\' ? 0 : Utf8SequenceLength(body.substr(i));
    plain = width > 0;
    i += static_cast<std::size_t>(width);
  }
  if (plain) return body;
  buffer.clear();
  AppendUnquoted(buffer, literal);
  return buffer;
}

}  // namespace

Result<RawValue> Validate(std::string_view text) {
  Scanner scan(text);
  auto value = scan.value();
  if (!value) return value;
  if (auto s = scan.end(); !s) return Fail(s.error());
  return value;
}

Status ForEachMember(std::string_view text, FunctionRef<Status(std::string_view key, RawValue value)> visit) {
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
    auto value = scan.value();
    if (!value) return Fail(value.error());
    if (firstError) firstError = visit(memberKey(*name, keyBuffer), *value);
    scan.skipSpace();
    more = scan.peek() == ',';
    if (!more && scan.peek() != '}') return Fail(scan.errorHere("after object key:value pair"));
    scan.advance();
  }
  if (auto s = scan.end(); !s) return s;
  return firstError;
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
