// Generic JSON values: null, boolean, number (a double), string, array and object.
// Objects keep their members in ascending byte order of their names (the order in which
// the writer writes them), and decoding lets a repeated member's later value win.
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

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool IsNull() const { return type() == Type::Null; }

  // Accessors; the value must be of that type.
  bool AsBool() const { return std::get<bool>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  std::string& AsString() { return std::get<std::string>(v_); }
  const Array& AsArray() const { return std::get<Array>(v_); }
  Array& AsArray() { return std::get<Array>(v_); }
  const Object& AsObject() const { return std::get<Object>(v_); }
  Object& AsObject() { return std::get<Object>(v_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  // The order of the alternatives follows Type.
  std::variant<std::monostate, bool, double, std::string, Array, Object> v_;
};

// Decodes text, which must hold exactly one JSON value, into a generic value. Numbers
// outside the range of a double are an error; nesting deeper than kMaxDepth is an error.
[[nodiscard]] Result<Value> Parse(std::string_view text);

// Decodes a value that the reader has already validated.
[[nodiscard]] Result<Value> Parse(RawValue value);

inline constexpr int kMaxDepth = 1000;

}  // namespace tarvel::json
