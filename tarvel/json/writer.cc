/*
 * Writes compact JSON into a string owned by the caller. The free functions append quoted strings,
 * shortest-form doubles, compacted raw JSON and whole generic Values. Writer builds on them and
 * places the commas. Escaping and raw compaction run through the shared internal appendEscaped and
 * appendRaw. These are given the output string, a Counter to measure the size without writing, or
 * a Bounded wrapper that detects overflow. Writer keeps a stack with one flag per open object or
 * array, saying whether a comma is due, and a flag for a value that directly follows a key.
 */
#include "tarvel/json/writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <span>
#include <utility>

#include "tarvel/json/internal/escaping.h"

namespace tarvel::json {
namespace {

// The shortest digits that read back to value, with the power of ten of the first one.
struct Decimal {
  // Digits with no sign or point. They view the caller's buffer, so they are valid only while that
  // buffer lives.
  std::string_view digits;
  // E.g. 1234.5 has digits "12345" and exponent 3.
  int exponent;
};

// to_chars with a format but no precision gives the shortest text that reads back to the same
// double, here in the form d.ddde±XX. For 1234.5 that is "1.2345e+03", which gives exponent 3 and
// digits "12345". For 1.0 it is "1e+00", with no point, so the digits are "1".
Decimal shortestDecimal(double magnitude, std::span<char> buffer) {
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                       std::chars_format::scientific);
  assert(ec == std::errc());
  const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t e = text.find('e');
  int exponent = 0;
  // Skips the 'e' and any '+', since from_chars for an int does not accept a leading plus but does
  // read a minus.
  const std::string_view power = text.substr(e + (text[e + 1] == '+' ? 2 : 1));
  std::from_chars(power.data(), power.data() + power.size(), exponent);
  // Drop the decimal point after the first digit, in place.
  char* digitsEnd = buffer.data() + e;
  // e > 1 means a point sits at index 1; the digits after it are shifted one place left over it.
  if (e > 1) digitsEnd = std::copy(buffer.data() + 2, buffer.data() + e, buffer.data() + 1);
  return {std::string_view(buffer.data(), static_cast<std::size_t>(digitsEnd - buffer.data())), exponent};
}

// Plain decimal notation. The digits are laid out by hand rather than asked of to_chars
// in fixed format, which would print a large integral value with all its exact digits
// (4611686018427387904 instead of 4611686018427388000).
void appendFixed(std::string& out, Decimal d) {
  // point is the number of digits before the decimal point. 0.001 (digits "1", exponent -3) gives
  // point -2 and writes "0.001". 1e20 gives point 21 and writes "1" plus 20 zeros. 123.45 gives
  // point 3 and writes "123.45". Zero comes back as "0e+00", so point is 1 and the text is "0".
  const int point = d.exponent + 1;
  const auto count = static_cast<int>(d.digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else if (point >= count) {
    out += d.digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(point));
  }
}

// E.g. digits "15" with exponent 300 give "1.5e+300", and digits "1" with exponent -7 give "1e-7".
void appendExponent(std::string& out, Decimal d) {
  out += d.digits.front();
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += d.exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(d.exponent));
}

template <class Int>
void appendInteger(std::string& out, Int value) {
  // 24 bytes hold any 64-bit integer; the longest need 20 digits plus a sign.
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

}  // namespace

using namespace internal;  // the shared escaping rules

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  appendEscaped(out, text);
  out += '"';
}

void AppendEscaped(std::string& out, std::string_view text) { appendEscaped(out, text); }

// Runs the same escaping into a Counter, so the size always equals what AppendEscaped would
// append.
std::size_t EscapedSize(std::string_view text) {
  Counter counter;
  appendEscaped(counter, text);
  return counter.size;
}

Status AppendDouble(std::string& out, double value) {
  // NaN and the infinities are refused before anything is appended.
  if (std::isnan(value)) return Fail("unsupported value: NaN");
  if (std::isinf(value)) return Fail(value > 0 ? "unsupported value: +Inf" : "unsupported value: -Inf");
  // The sign comes from signbit, so -0.0 is written "-0" while the digits come from the magnitude.
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  char buffer[32];
  const Decimal d = shortestDecimal(magnitude, buffer);
  // 1e-6 is written fixed as "0.000001", but 9.99e-7 in exponent form. 1e20 is written fixed, but
  // 1e21 as "1e+21".
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    appendFixed(out, d);
  } else {
    appendExponent(out, d);
  }
  return {};
}

void AppendRaw(std::string& out, std::string_view validJson) { appendRaw(out, validJson); }

// The bounded sink stops at maxBytes; discard then removes what it added, so on false out is as it
// was.
bool AppendRaw(std::string& out, std::string_view validJson, std::size_t maxBytes) {
  Bounded bounded(out, maxBytes);
  appendRaw(bounded, validJson);
  if (!bounded.overflowed()) return true;
  bounded.discard();
  return false;
}

std::size_t RawSize(std::string_view validJson) {
  Counter counter;
  appendRaw(counter, validJson);
  return counter.size;
}

// Recurses through arrays and objects and returns the first failing number's status. Bytes
// appended before that failure stay in out. Object members come out in the map's order.
Status AppendValue(std::string& out, const Value& value) {
  switch (value.type()) {
    case Type::Null: out += "null"; return {};
    case Type::Bool: out += value.AsBool() ? "true" : "false"; return {};
    case Type::Number:
      if (value.NumberLiteral().empty()) return AppendDouble(out, value.AsDouble());
      // A kept literal is written verbatim, even when its double is infinite.
      out += value.NumberLiteral();
      return {};
    case Type::String: AppendString(out, value.AsString()); return {};
    case Type::Array: {
      out += '[';
      bool first = true;
      for (const Value& element : value.AsArray()) {
        // exchange returns the old flag and clears it, so a comma precedes every element except
        // the first.
        if (!std::exchange(first, false)) out += ',';
        if (auto s = AppendValue(out, element); !s) return s;
      }
      out += ']';
      return {};
    }
    case Type::Object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.AsObject()) {
        if (!std::exchange(first, false)) out += ',';
        AppendString(out, name);
        out += ':';
        if (auto s = AppendValue(out, member); !s) return s;
      }
      out += '}';
      return {};
    }
  }
  return {};
}

// Called before every key and every value. A value right after a key needs no comma, because the
// key already took its place in the scope. At top level, with an empty stack, no comma is ever
// written.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (firstInScope_.empty()) return;
  if (!firstInScope_.back()) out_ += ',';
  firstInScope_.back() = false;
}

Writer& Writer::BeginObject() {
  beforeValue();
  out_ += '{';
  firstInScope_.push_back(true);
  return *this;
}

// No comma before a closing bracket; the enclosing scope's flag was already cleared when this
// container began.
Writer& Writer::EndObject() {
  assert(!firstInScope_.empty());
  out_ += '}';
  firstInScope_.pop_back();
  return *this;
}

Writer& Writer::BeginArray() {
  beforeValue();
  out_ += '[';
  firstInScope_.push_back(true);
  return *this;
}

Writer& Writer::EndArray() {
  assert(!firstInScope_.empty());
  out_ += ']';
  firstInScope_.pop_back();
  return *this;
}

Writer& Writer::Key(std::string_view name) {
  beforeValue();
  AppendString(out_, name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

Writer& Writer::String(std::string_view text) {
  beforeValue();
  AppendString(out_, text);
  return *this;
}

// The content is copied unchanged, so it must already be in AppendEscaped's form.
Writer& Writer::EscapedString(std::string_view escaped) {
  beforeValue();
  out_ += '"';
  out_ += escaped;
  out_ += '"';
  return *this;
}

Writer& Writer::Int(std::int64_t value) {
  beforeValue();
  appendInteger(out_, value);
  return *this;
}

Writer& Writer::Uint(std::uint64_t value) {
  beforeValue();
  appendInteger(out_, value);
  return *this;
}

Writer& Writer::Double(double value) {
  beforeValue();
  // status_ is replaced only while it still holds success, so the first error is the one kept.
  if (auto s = AppendDouble(out_, value); !s && status_) status_ = s;
  return *this;
}

Writer& Writer::Bool(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  beforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::Raw(std::string_view validJson) {
  beforeValue();
  AppendRaw(out_, validJson);
  return *this;
}

Writer& Writer::Value(const json::Value& value) {
  beforeValue();
  if (auto s = AppendValue(out_, value); !s && status_) status_ = s;
  return *this;
}

}  // namespace tarvel::json
