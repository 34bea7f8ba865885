#include "tarvel/json/value.h"

#include <optional>
#include <string>

#include "tarvel/json/ascii_scan.h"

namespace tarvel::json {
namespace {

// Most bytes asked about are above the space: one comparison settles them.
bool isSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

// What ends a number or keyword: white space or a structural character after a value.
bool isDelimiter(char c) { return isSpace(c) || c == ',' || c == ':' || c == ']' || c == '}'; }

// Builds a Value from text that the reader has already validated. Recursion is bounded by
// kMaxDepth; the checks on the way only keep a broken precondition from reading past
// the end of the text. Values are returned directly (constructed where the caller keeps
// them) and the first failure is kept in error_, so that the common path moves nothing
// through error-carrying wrappers.
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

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
  auto number = DecodeDouble(RawValue{literal, Type::Number});
  if (!number) return fail(number.error());
  return Value(*number);
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  auto raw = Validate(text);
  if (!raw) return Fail(raw.error());
  return Parse(*raw);
}

Result<Value> Parse(RawValue value) {
  Builder builder(value.text);
  Value result = builder.value(0);
  if (!builder.error()) builder.end();
  if (builder.error()) return Fail(*builder.error());
  return result;
}

}  // namespace tarvel::json
