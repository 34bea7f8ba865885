#include "tarvel/log/value.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

namespace tarvel::log {
namespace {

// A valuer that yields itself (directly or through others) must not hang the handler
// that resolves it; after this many rounds the value is given up as a loop.
constexpr int kMaxResolveRounds = 100;

class ResolveLoop final : public LogObject {
 public:
  std::string Text() const override { return "LogValue loop"; }
};

// The shortest digits that read back as the same double, and the decimal exponent of
// the first one: 1500 is {"15", 3}.
struct ShortestDigits {
  bool negative;
  std::string digits;
  int exponent;
};

ShortestDigits shortestDigits(double value) {
  char buffer[32];
  const auto converted = std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(converted.ptr - buffer));  // [-]d[.ddd]e±xx
  ShortestDigits shortest{scientific.starts_with('-'), {}, 0};
  if (shortest.negative) scientific.remove_prefix(1);
  const std::size_t e = scientific.find('e');
  shortest.digits.assign(1, scientific[0]);
  if (e > 1) shortest.digits.append(scientific.substr(2, e - 2));
  std::from_chars(scientific.data() + e + 2, scientific.data() + scientific.size(), shortest.exponent);
  if (scientific[e + 1] == '-') shortest.exponent = -shortest.exponent;
  return shortest;
}

// Lays the shortest digits out as printf's %g does: plain decimal for exponents -4 to 5,
// else d.ddde±XX with at least two exponent digits (42, 0.0001, 123456, 1e+06, 1.5e-07).
void appendFloat(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  const auto [negative, digits, exponent] = shortestDigits(value);
  if (negative) out += '-';
  const auto pointAt = static_cast<std::size_t>(exponent + 1);  // used for exponents 0 to 5 only
  if (exponent < -4 || exponent > 5) {
    out += digits[0];
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  } else if (digits.size() <= pointAt) {
    out.append(digits).append(pointAt - digits.size(), '0');
  } else {
    out.append(digits, 0, pointAt).append(".").append(digits, pointAt);
  }
}

// Generic JSON values in their plain form: strings bare, lists as [a b], maps as
// map[k:v] in the byte order that json::Value::Object already keeps.
void appendJsonText(std::string& out, const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null:
      out += "<nil>";
      return;
    case json::Type::Bool:
      out += value.AsBool() ? "true" : "false";
      return;
    case json::Type::Number:
      appendFloat(out, value.AsDouble());
      return;
    case json::Type::String:
      out += value.AsString();
      return;
    case json::Type::Array: {
      out += '[';
      const char* separator = "";
      for (const auto& element : value.AsArray()) {
        out += std::exchange(separator, " ");
        appendJsonText(out, element);
      }
      out += ']';
      return;
    }
    case json::Type::Object: {
      out += "map[";
      const char* separator = "";
      for (const auto& [key, member] : value.AsObject()) {
        out.append(std::exchange(separator, " ")).append(key).append(":");
        appendJsonText(out, member);
      }
      out += ']';
      return;
    }
  }
}

// Writes one resolved value; the alternatives are named by their types because the
// aliases in LogValue are private.
struct DisplayWriter {
  std::string& out;

  void operator()(const std::string& text) const { out += text; }
  void operator()(std::int64_t number) const { out += std::to_string(number); }
  void operator()(std::uint64_t number) const { out += std::to_string(number); }
  void operator()(double number) const { appendFloat(out, number); }
  void operator()(bool flag) const { out += flag ? "true" : "false"; }
  void operator()(const Duration& duration) const { AppendDuration(out, duration.nanos); }
  void operator()(const Time& time) const { AppendRfc3339Nano(out, time); }
  void operator()(const std::shared_ptr<const std::vector<LogAttr>>& members) const {
    out += '[';
    const char* separator = "";
    for (const auto& attr : *members) {
      out.append(std::exchange(separator, " ")).append(attr.key).append("=");
      out += attr.value.DisplayText();
    }
    out += ']';
  }
  void operator()(const std::shared_ptr<const json::Value>& json) const {
    appendJsonText(out, json ? *json : json::Value());
  }
  void operator()(const std::shared_ptr<const LogObject>& object) const { out += object ? object->Text() : "<nil>"; }
  // Never reached: DisplayText resolves first, and Resolve never returns a lazy value.
  void operator()(const std::shared_ptr<const LogValuer>&) const {}
};

}  // namespace

LogValue LogValue::Group(std::vector<LogAttr> members) {
  return LogValue(std::make_shared<const std::vector<LogAttr>>(std::move(members)));
}

LogKind LogValue::kind() const {
  // Indexed by the alternatives of v_, in their order.
  static constexpr LogKind kKinds[] = {LogKind::String, LogKind::Int64,    LogKind::Uint64, LogKind::Float64,
                                       LogKind::Bool,   LogKind::Duration, LogKind::Time,   LogKind::Group,
                                       LogKind::Any,    LogKind::Any,      LogKind::Lazy};
  static_assert(std::size(kKinds) == std::variant_size_v<decltype(v_)>);
  return kKinds[v_.index()];
}

const std::vector<LogAttr>& LogValue::AsGroup() const {
  static const std::vector<LogAttr> kNoMembers;
  const Members& members = std::get<Members>(v_);
  return members ? *members : kNoMembers;
}

const json::Value* LogValue::AsJson() const {
  static const json::Value kNull;
  const Json* json = std::get_if<Json>(&v_);
  if (json == nullptr) return nullptr;
  return *json ? json->get() : &kNull;
}

const LogObject* LogValue::AsObject() const {
  const Obj* object = std::get_if<Obj>(&v_);
  return object != nullptr ? object->get() : nullptr;
}

LogValue LogValue::Resolve() const {
  LogValue value = *this;
  for (int round = 0; round < kMaxResolveRounds; ++round) {
    const Lz* valuer = std::get_if<Lz>(&value.v_);
    if (valuer == nullptr) return value;
    if (*valuer == nullptr) return LogValue();  // nothing to ask: an empty value
    value = (*valuer)->Resolve();
  }
  if (value.kind() != LogKind::Lazy) return value;
  return Object(std::make_shared<const ResolveLoop>());
}

std::string LogValue::DisplayText() const {
  const LogValue resolved = Resolve();
  std::string out;
  std::visit(DisplayWriter{out}, resolved.v_);
  return out;
}

}  // namespace tarvel::log
