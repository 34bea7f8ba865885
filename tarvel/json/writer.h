// Compact JSON writer with the rules that every file and wire format of the system shares:
// no white space; strings with the quotation mark, the backslash and control characters
// escaped (\b \f \n \r \t, others as \u00XX), and also <, >, &, U+2028 and U+2029 as
// \u003c, \u003e, \u0026, \u2028 and \u2029, so the output is safe to embed in HTML;
// invalid UTF-8 written as \ufffd; floats in the shortest form that reads back to the
// same value (NaN and the infinities are refused); object members of a generic Value in
// ascending byte order of their names; raw JSON copied in compact form; a number a generic
// Value keeps as its literal written as that literal.
// A Writer appends to a string it does not own; it is not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/json/value.h"

namespace tarvel::json {

// Appends text as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view text);
// What AppendString writes between the quotes, and its size: pieces of a long text can be
// escaped apart and joined, as long as no piece splits a character.
void AppendEscaped(std::string& out, std::string_view text);
std::size_t EscapedSize(std::string_view text);

// Appends a number in the shortest form that reads back to the same double: plain
// decimal when the magnitude is zero or within [1e-6, 1e21), else exponent form with
// an explicit sign and no leading zeros in the exponent (1e+21, 1e-7). -0 is "-0".
[[nodiscard]] Status AppendDouble(std::string& out, double value);

// Appends an already valid JSON text in compact form: white space between tokens is
// removed and <, >, &, U+2028 and U+2029 inside strings become escapes; every other
// byte, the spelling of numbers included, stays as it was.
void AppendRaw(std::string& out, std::string_view validJson);
// AppendRaw, or false and nothing appended when it would take more than maxBytes.
[[nodiscard]] bool AppendRaw(std::string& out, std::string_view validJson, std::size_t maxBytes);
// The number of bytes AppendRaw appends for validJson, found without writing them.
std::size_t RawSize(std::string_view validJson);

// Appends a generic value; fails only for a NaN or infinite number.
[[nodiscard]] Status AppendValue(std::string& out, const Value& value);

// Re-lays a valid JSON text with one member or element per line, indent repeated once
// per level, a blank after each colon, empty objects and arrays kept as {} and [],
// and no line feed at the end. String literals are copied as they stand.
std::string Indent(std::string_view validJson, std::string_view indent);

struct IndentLayout {
  std::string_view indent;  // repeated once per level
  int level = 0;            // the level of the line the value starts on
  // A container that starts on a line of this level or deeper is written compactly on
  // that line: without it, every line of a deeply nested value would repeat the indent
  // once per level, and its layout would grow with the square of its depth.
  int flatFrom = std::numeric_limits<int>::max();
  // Written escaped as the content of a JSON string (what AppendEscaped makes of the
  // layout), for a text member that shows indented JSON, without a copy in between.
  bool escaped = false;
};
// The layout of Indent, from the given level on, appended to out; false, and nothing
// appended, when it would take more than maxBytes, which is found without building more.
[[nodiscard]] bool AppendIndented(std::string& out, std::string_view validJson, const IndentLayout& layout,
                                  std::size_t maxBytes);

// Builds one JSON text token by token, placing the commas. The first error (a NaN or
// infinite double) is kept and reported by status(); output after it is unspecified.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view name);
  Writer& String(std::string_view text);
  // A string whose content is already escaped (AppendEscaped), for a long text that was
  // escaped in pieces.
  Writer& EscapedString(std::string_view escaped);
  Writer& Int(std::int64_t value);
  Writer& Uint(std::uint64_t value);
  Writer& Double(double value);
  Writer& Bool(bool value);
  Writer& Null();
  Writer& Raw(std::string_view validJson);
  Writer& Value(const json::Value& value);

  [[nodiscard]] Status status() const { return status_; }

 private:
  void beforeValue();

  std::string& out_;
  std::vector<bool> firstInScope_;
  bool afterKey_ = false;
  Status status_;
};

}  // namespace tarvel::json
