#include "tarvel/json/value.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "tarvel/json/ascii_scan.h"
#include "tarvel/json/writer.h"

namespace tarvel::json {
namespace {

// Most bytes asked about are above the space: one comparison settles them.
bool isSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

// What ends a number or keyword: white space or a structural character after a value.
bool isDelimiter(char c) { return isSpace(c) || c == ',' || c == ':' || c == ']' || c == '}'; }

// A JSON number literal as a decimal: its sign, its significant digits (those of the
// integer and fraction parts taken together, without leading and trailing zeros) and the
// power of ten of the first of them. Two literals stand for the same number exactly when
// these agree, which compares them digit by digit instead of through doubles.
class Decimal {
 public:
  explicit Decimal(std::string_view literal) {
    negative_ = literal.starts_with('-');
    if (negative_) literal.remove_prefix(1);
    const std::size_t mantissaEnd = std::min(literal.find_first_of("eE"), literal.size());
    const std::string_view mantissa = literal.substr(0, mantissaEnd);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    integer_ = mantissa.substr(0, point);
    fraction_ = mantissa.substr(std::min(point + 1, mantissa.size()));
    const std::size_t count = integer_.size() + fraction_.size();
    first_ = 0;
    while (first_ < count && digit(first_) == '0') ++first_;
    last_ = count;
    while (last_ > first_ && digit(last_ - 1) == '0') --last_;
    exponent_ = exponentOf(literal.substr(mantissaEnd)) + static_cast<std::int64_t>(integer_.size()) - 1 -
                static_cast<std::int64_t>(first_);
  }

  friend bool operator==(const Decimal& a, const Decimal& b) {
    if (a.isZero() || b.isZero()) return a.isZero() && b.isZero();  // zero has no sign to compare
    if (a.negative_ != b.negative_ || a.exponent_ != b.exponent_ || a.last_ - a.first_ != b.last_ - b.first_) return false;
    for (std::size_t i = 0; i < a.last_ - a.first_; ++i) {
      if (a.digit(a.first_ + i) != b.digit(b.first_ + i)) return false;
    }
    return true;
  }

 private:
  // Exponents are held up to a bound so far beyond a double's (about 10^308) and any
  // literal's length that a number near that bound is never mistaken for a written double.
  static constexpr std::int64_t kExponentBound = 1'000'000'000'000'000;

  static std::int64_t exponentOf(std::string_view part) {
    if (part.empty()) return 0;
    part.remove_prefix(1);  // the e
    const bool negative = part.starts_with('-');
    if (negative || part.starts_with('+')) part.remove_prefix(1);
    std::int64_t value = 0;
    for (char c : part) value = std::min(value * 10 + (c - '0'), kExponentBound);
    return negative ? -value : value;
  }

  bool isZero() const { return first_ == last_; }
  char digit(std::size_t i) const { return i < integer_.size() ? integer_[i] : fraction_[i - integer_.size()]; }

  bool negative_ = false;
  std::string_view integer_, fraction_;
  std::size_t first_ = 0, last_ = 0;  // the significant digits, as indices into integer_ then fraction_
  std::int64_t exponent_ = 0;
};

// The number a literal stands for, kept exactly: its double alone when the writer's text
// for that double stands for the same number, else also the literal itself.
Value exactNumber(std::string_view literal) {
  auto nearest = DecodeDouble(RawValue{literal, Type::Number});
  // Valid JSON fails here only beyond the range of a double: no double can stand for it.
  if (!nearest) return Value::Literal(literal.starts_with('-') ? -HUGE_VAL : HUGE_VAL, std::string(literal));
  std::string written;
  if (!AppendDouble(written, *nearest) || !(Decimal(written) == Decimal(literal))) {
    return Value::Literal(*nearest, std::string(literal));
  }
  return Value(*nearest);
}

// Builds a Value from text that the reader has already validated. Recursion is bounded by
// kMaxDepth; the checks on the way only keep a broken precondition from reading past
// the end of the text. Values are returned directly (constructed where the caller keeps
// them) and the first failure is kept in error_, so that the common path moves nothing
// through error-carrying wrappers.
class Builder {
 public:
  Builder(std::string_view text, Numbers numbers) : text_(text), numbers_(numbers) {}

  // The value at pos_; null after a failure, which error() then holds.
  Value value(int depth);
  void end() {
    skipSpace();
    if (pos_ != text_.size()) fail(malformed());
  }
  const std::optional<Error>& error() const { return error_; }

 private:
  Value object(int depth);
  Value array(int depth);
  std::string_view stringLiteral();
  std::string_view scalarLiteral();
  Value scalar();

  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  // Consumes c after white space; false when something else comes.
  bool consume(char c) {
    skipSpace();
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  Error malformed() const { return Error("malformed JSON at offset " + std::to_string(pos_)); }
  Value fail(Error error) {
    if (!error_) error_ = std::move(error);
    return Value();
  }

  std::string_view text_;
  Numbers numbers_;
  std::size_t pos_ = 0;
  std::optional<Error> error_;
};

Value Builder::value(int depth) {
  skipSpace();
  switch (peek()) {
    case '{': return object(depth + 1);
    case '[': return array(depth + 1);
    case '\0': return fail(malformed());
    default: return scalar();
  }
}

Error tooDeep() { return Error("JSON nesting is deeper than " + std::to_string(kMaxDepth) + " levels"); }

// The content of a string literal: copied as it is when it is plain ASCII without
// escapes (most strings), decoded otherwise.
std::string unquote(std::string_view literal) {
  const std::string_view body = literal.substr(1, literal.size() - 2);
  if (internal::plainAsciiPrefix(body) == body.size()) return std::string(body);
  std::string decoded;
  AppendUnquoted(decoded, literal);
  return decoded;
}

Value Builder::object(int depth) {
  if (depth > kMaxDepth) return fail(tooDeep());
  ++pos_;
  Value::Object members;
  if (!consume('}')) {
    do {
      skipSpace();
      const std::string_view name = stringLiteral();
      if (name.empty() || !consume(':')) return fail(malformed());
      std::string key = unquote(name);
      Value member = value(depth);
      if (error_) return Value();
      // A repeated name's later value wins. Names usually come in order, as the writer
      // sorts them: the hint makes each such insertion constant time.
      members.insert_or_assign(members.end(), std::move(key), std::move(member));
    } while (consume(','));
    if (!consume('}')) return fail(malformed());
  }
  return Value(std::move(members));
}

Value Builder::array(int depth) {
  if (depth > kMaxDepth) return fail(tooDeep());
  ++pos_;
  Value::Array elements;
  if (!consume(']')) {
    // Arrays in log lines are mostly short: room for a few elements up front saves the
    // reallocations (and element moves) of growing one element at a time.
    elements.reserve(4);
    do {
      elements.push_back(value(depth));
      if (error_) return Value();
    } while (consume(','));
    if (!consume(']')) return fail(malformed());
  }
  return Value(std::move(elements));
}

// The string literal at pos_ with its quotes, or empty when there is none.
std::string_view Builder::stringLiteral() {
  if (peek() != '"') return {};
  const std::size_t start = pos_++;
  const char* const end = text_.data() + text_.size();
  for (;;) {
    pos_ = static_cast<std::size_t>(internal::plainStringEnd(text_.data() + pos_, end) - text_.data());
    if (pos_ >= text_.size()) return {};
    if (text_[pos_] == '"') break;
    pos_ += text_[pos_] == '\\' ? 2 : 1;  // an escape, or (in broken input) a control byte
  }
  ++pos_;
  return text_.substr(start, pos_ - start);
}

// A number or keyword: everything up to the next delimiter.
std::string_view Builder::scalarLiteral() {
  const std::size_t start = pos_;
  while (pos_ < text_.size() && !isDelimiter(text_[pos_])) ++pos_;
  return text_.substr(start, pos_ - start);
}

Value Builder::scalar() {
  if (peek() == '"') {
    const std::string_view literal = stringLiteral();
    if (literal.empty()) return fail(malformed());
    return Value(unquote(literal));
  }
  const std::string_view literal = scalarLiteral();
  if (literal == "null") return Value();
  if (literal == "true") return Value(true);
  if (literal == "false") return Value(false);
  if (literal.empty()) return fail(malformed());
  if (numbers_ == Numbers::Exact) return exactNumber(literal);
  auto number = DecodeDouble(RawValue{literal, Type::Number});
  if (!number) return fail(number.error());
  return Value(*number);
}

}  // namespace

Result<Value> Parse(std::string_view text, Numbers numbers) {
  auto raw = Validate(text);
  if (!raw) return Fail(raw.error());
  return Parse(*raw, numbers);
}

Result<Value> Parse(RawValue value, Numbers numbers) {
  Builder builder(value.text, numbers);
  Value result = builder.value(0);
  if (!builder.error()) builder.end();
  if (builder.error()) return Fail(*builder.error());
  return result;
}

}  // namespace tarvel::json
