// The values and attributes of log records. A LogValue is a tagged value of one of the
// kinds below; LogAttr pairs it with a key. Values are cheap to copy (groups and objects
// are shared, immutable). A lazy value is resolved (repeatedly, until it is of another
// kind) before anything renders or stores it.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarvel/json/value.h"
#include "tarvel/log/time.h"

namespace tarvel::log {

enum class LogKind { String, Int64, Uint64, Float64, Bool, Duration, Time, Group, Any, Lazy };

struct LogAttr;
class LogValue;

// An object of kind any that is not a JSON value: an error, or anything with a text form.
class LogObject {
 public:
  virtual ~LogObject() = default;
  // The display text (an error's message).
  virtual std::string Text() const = 0;
  // Writes the object as JSON when it has a JSON form; false when it has none.
  virtual bool AppendJson(std::string& /*out*/) const { return false; }
};

// A value computed only when a handler needs it.
class LogValuer {
 public:
  virtual ~LogValuer() = default;
  virtual LogValue Resolve() const = 0;
};

struct Duration {
  std::int64_t nanos = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

class LogValue {
 public:
  LogValue() : v_(Json{}) {}  // kind any holding JSON null
  static LogValue String(std::string s) { return LogValue(std::move(s)); }
  static LogValue Int64(std::int64_t v) { return LogValue(v); }
  static LogValue Uint64(std::uint64_t v) { return LogValue(v); }
  static LogValue Float64(double v) { return LogValue(v); }
  static LogValue Bool(bool v) { return LogValue(v); }
  static LogValue Dur(std::int64_t nanos) { return LogValue(Duration{nanos}); }
  static LogValue At(Time t) { return LogValue(t); }
  static LogValue Group(std::vector<LogAttr> members);
  static LogValue Any(json::Value v) { return LogValue(std::make_shared<json::Value>(std::move(v))); }
  static LogValue Object(std::shared_ptr<const LogObject> o) { return LogValue(std::move(o)); }
  static LogValue Lazy(std::shared_ptr<const LogValuer> v) { return LogValue(std::move(v)); }

  LogKind kind() const {
    // Indexed by the alternatives of v_, in their order. Inline: renderers ask for every value.
    static constexpr LogKind kKinds[] = {LogKind::String, LogKind::Int64,    LogKind::Uint64, LogKind::Float64,
                                         LogKind::Bool,   LogKind::Duration, LogKind::Time,   LogKind::Group,
                                         LogKind::Any,    LogKind::Any,      LogKind::Lazy};
    static_assert(std::size(kKinds) == std::variant_size_v<decltype(v_)>);
    return kKinds[v_.index()];
  }

  // Accessors; the value must be of that kind.
  const std::string& AsString() const { return std::get<std::string>(v_); }
  std::int64_t AsInt64() const { return std::get<std::int64_t>(v_); }
  std::uint64_t AsUint64() const { return std::get<std::uint64_t>(v_); }
  double AsFloat64() const { return std::get<double>(v_); }
  bool AsBool() const { return std::get<bool>(v_); }
  std::int64_t AsDurationNanos() const { return std::get<Duration>(v_).nanos; }
  Time AsTime() const { return std::get<Time>(v_); }
  const std::vector<LogAttr>& AsGroup() const;
  // Kind any: the JSON value, or null when the value holds a LogObject.
  const json::Value* AsJson() const;
  // Kind any: the LogObject, or null when the value holds a JSON value.
  const LogObject* AsObject() const;

  // Resolves a lazy value until it is of another kind (at most 100 rounds; a value that
  // is still lazy after that becomes an error object saying so). Other kinds are returned as they are.
  LogValue Resolve() const;

  // The plain text form: strings as they are, numbers in decimal, durations in their
  // text form, times in RFC 3339, an object's own text, JSON values compactly.
  std::string DisplayText() const;

  // Makes this a string value and returns its text, emptied, to be filled in place. A
  // value that already holds a string keeps its buffer: a record that is refilled line
  // after line then allocates nothing for its string attributes.
  std::string& ResetToString();
  // The same for a value of kind any holding a JSON string (which prints as it stands).
  // The buffer is kept only when nothing else shares the JSON value.
  std::string& ResetToJsonString();

 private:
  using Members = std::shared_ptr<const std::vector<LogAttr>>;
  // Not const, only so that ResetToJsonString can refill a value that nothing else
  // shares; everything else hands the JSON value out as const.
  using Json = std::shared_ptr<json::Value>;
  using Obj = std::shared_ptr<const LogObject>;
  using Lz = std::shared_ptr<const LogValuer>;
  template <class T>
  explicit LogValue(T v) : v_(std::move(v)) {}

  std::variant<std::string, std::int64_t, std::uint64_t, double, bool, Duration, Time, Members, Json, Obj, Lz> v_;
};

// The plain text of a float: the shortest digits that read back as the same double, in
// plain notation for decimal exponents -4 to 5 and d.ddde±XX otherwise (42, 0.0001,
// 123456, 1e+06, 1.5e-07); -0, NaN, +Inf and -Inf.
void AppendFloatText(std::string& out, double value);

// The plain text of a generic JSON value: <nil>, true or false, numbers as above, strings
// bare, lists as [a b], objects as map[k:v ...] in byte order of their keys.
void AppendJsonText(std::string& out, const json::Value& value);
// The same text for a value still encoded (as the JSON reader hands it out), without
// building a json::Value first. It fails exactly where json::Parse would: on a number
// beyond the range of a double or nesting deeper than json::kMaxDepth.
[[nodiscard]] Status AppendJsonText(std::string& out, json::RawValue value);

struct LogAttr {
  std::string key;
  LogValue value;
};

// Attribute shorthands for callers writing records by hand.
inline LogAttr Str(std::string key, std::string v) { return {std::move(key), LogValue::String(std::move(v))}; }
inline LogAttr Int(std::string key, std::int64_t v) { return {std::move(key), LogValue::Int64(v)}; }
inline LogAttr Float(std::string key, double v) { return {std::move(key), LogValue::Float64(v)}; }
inline LogAttr BoolAttr(std::string key, bool v) { return {std::move(key), LogValue::Bool(v)}; }
inline LogAttr GroupAttr(std::string key, std::vector<LogAttr> members) {
  return {std::move(key), LogValue::Group(std::move(members))};
}

}  // namespace tarvel::log
