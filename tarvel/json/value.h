// Generic JSON values: null, boolean, number (a double, and where asked for the literal
// text it was read from), string, array and object. Objects keep their members in
// ascending byte order of their names (the order in which the writer writes them), and
// decoding lets a repeated member's later value win.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/json/reader.h"

namespace tarvel::json {

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;
  // A number: the double nearest to it, and the literal it was read from when the
  // writer's text for that double would stand for another number (see Numbers).
  struct Number {
    double nearest = 0;
    std::string literal;  // empty: the double's own text stands for the number
    friend bool operator==(const Number&, const Number&) = default;
  };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(Number{d, {}}) {}
  Value(int i) : v_(Number{static_cast<double>(i), {}}) {}
  // A number written as literal, which must be a valid JSON number; nearest is its double.
  static Value Literal(double nearest, std::string literal) { return Value(Number{nearest, std::move(literal)}); }
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsNull() const { return type() == Type::Null; }

  // Accessors; the value must be of that type.
  bool AsBool() const { return std::get<bool>(v_); }
  double AsDouble() const { return std::get<Number>(v_).nearest; }
  // The literal a number is written as, or empty when it is written as its double.
  const std::string& NumberLiteral() const { return std::get<Number>(v_).literal; }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  std::string& AsString() { return std::get<std::string>(v_); }
  const Array& AsArray() const { return std::get<Array>(v_); }
  Array& AsArray() { return std::get<Array>(v_); }
  const Object& AsObject() const { return std::get<Object>(v_); }
  Object& AsObject() { return std::get<Object>(v_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  explicit Value(Number n) : v_(std::move(n)) {}

  // The order of the alternatives follows Type.
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

// How Parse keeps numbers. Nearest: as the nearest double, a number beyond the range of a
// double being an error. Exact: a number whose double the writer would write as another
// number (9007199254740993 becomes 9007199254740992, 1e400 has no double at all) keeps its
// literal, which the writer then writes as it came; any other number is its double alone,
// so 1.0 and 1e2 are written 1 and 100, as with Nearest.
enum class Numbers { Nearest, Exact };

// Decodes text, which must hold exactly one JSON value, into a generic value; nesting
// deeper than kMaxDepth is an error.
[[nodiscard]] Result<Value> Parse(std::string_view text, Numbers numbers = Numbers::Nearest);

// Decodes a value that the reader has already validated.
[[nodiscard]] Result<Value> Parse(RawValue value, Numbers numbers = Numbers::Nearest);

inline constexpr int kMaxDepth = 1000;

}  // namespace tarvel::json
