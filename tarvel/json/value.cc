#include "tarvel/json/value.h"

#include <string>

namespace tarvel::json {
namespace {

constexpr std::string_view kSpace = " \t\n\r";
constexpr std::string_view kDelimiters = ",:]} \t\n\r";

// Builds a Value from text that the reader has already validated. Recursion is bounded by
// kMaxDepth; the checks on the way only keep a broken precondition from reading past
// the end of the text.
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  Result<Value> value(int depth);
  Status end() {
    skipSpace();
    if (pos_ != text_.size()) return Fail(malformed());
    return {};
  }

 private:
  Result<Value> object(int depth);
  Result<Value> array(int depth);
  std::string_view stringLiteral();
  std::string_view scalarLiteral();
  Result<Value> scalar();

  void skipSpace() {
    while (pos_ < text_.size() && kSpace.find(text_[pos_]) != std::string_view::npos) ++pos_;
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

  std::string_view text_;
  std::size_t pos_ = 0;
};

Result<Value> Builder::value(int depth) {
  skipSpace();
  switch (peek()) {
    case '{': return object(depth + 1);
    case '[': return array(depth + 1);
    case '\0': return Fail(malformed());
    default: return scalar();
  }
}

Error tooDeep() { return Error("JSON nesting is deeper than " + std::to_string(kMaxDepth) + " levels"); }

Result<Value> Builder::object(int depth) {
  if (depth > kMaxDepth) return Fail(tooDeep());
  ++pos_;
  Value::Object members;
  if (consume('}')) return Result<Value>(std::in_place, std::move(members));
  do {
    skipSpace();
    const std::string_view name = stringLiteral();
    if (name.empty() || !consume(':')) return Fail(malformed());
    std::string key;
    AppendUnquoted(key, name);
    auto member = value(depth);
    if (!member) return member;
    members.insert_or_assign(std::move(key), std::move(*member));  // a repeated name's later value wins
  } while (consume(','));
  if (!consume('}')) return Fail(malformed());
  return Result<Value>(std::in_place, std::move(members));
}

Result<Value> Builder::array(int depth) {
  if (depth > kMaxDepth) return Fail(tooDeep());
  ++pos_;
  Value::Array elements;
  if (consume(']')) return Result<Value>(std::in_place, std::move(elements));
  do {
    auto element = value(depth);
    if (!element) return element;
    elements.push_back(std::move(*element));
  } while (consume(','));
  if (!consume(']')) return Fail(malformed());
  return Result<Value>(std::in_place, std::move(elements));
}

// The string literal at pos_ with its quotes, or empty when there is none.
std::string_view Builder::stringLiteral() {
  if (peek() != '"') return {};
  const std::size_t start = pos_++;
  while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
  if (pos_ >= text_.size()) return {};
  ++pos_;
  return text_.substr(start, pos_ - start);
}

// A number or keyword: everything up to the next delimiter.
std::string_view Builder::scalarLiteral() {
  const std::size_t start = pos_;
  while (pos_ < text_.size() && kDelimiters.find(text_[pos_]) == std::string_view::npos) ++pos_;
  return text_.substr(start, pos_ - start);
}

Result<Value> Builder::scalar() {
  if (peek() == '"') {
    const std::string_view literal = stringLiteral();
    if (literal.empty()) return Fail(malformed());
    std::string s;
    AppendUnquoted(s, literal);
    return Value(std::move(s));
  }
  const std::string_view literal = scalarLiteral();
  if (literal == "null") return Value();
  if (literal == "true") return Value(true);
  if (literal == "false") return Value(false);
  if (literal.empty()) return Fail(malformed());
  auto number = DecodeDouble(RawValue{literal, Type::Number});
  if (!number) return Fail(number.error());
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
  auto result = builder.value(0);
  if (!result) return result;
  if (auto s = builder.end(); !s) return Fail(s.error());
  return result;
}

}  // namespace tarvel::json
