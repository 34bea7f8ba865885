#include "tarvel/log/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

#include "tarvel/log/json_text.h"

namespace tarvel::log {
namespace {

// A valuer that yields itself (directly or through others) must not hang the handler
// that resolves it; after this many rounds the value is given up as a loop.
constexpr int kMaxResolveRounds = 100;

class ResolveLoop final : public LogObject {
 public:
  std::string Text() const override { return "LogValue loop"; }
};

// Writes one resolved value; the alternatives are named by their types because the
// aliases in LogValue are private.
struct DisplayWriter {
  std::string& out;

  void operator()(const std::string& text) const { out += text; }
  void operator()(std::int64_t number) const { out += std::to_string(number); }
  void operator()(std::uint64_t number) const { out += std::to_string(number); }
  void operator()(double number) const { AppendFloatText(out, number); }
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
    AppendJsonText(out, json ? *json : json::Value());
  }
  void operator()(const std::shared_ptr<const LogObject>& object) const { out += object ? object->Text() : "<nil>"; }
  // Never reached: DisplayText resolves first, and Resolve never returns a lazy value.
  void operator()(const std::shared_ptr<const LogValuer>&) const {}
};

// The parts of the shortest round-trip form: 1500 is digits "15" and exponent 3.
struct Decimal {
  bool negative;
  std::string_view digits;
  int exponent;
};

// storage receives the scientific text "[-]d[.ddd]e±XX"; digits point into it.
Decimal shortestDecimal(double value, char (&storage)[32]) {
  char* const end = std::to_chars(storage, storage + sizeof storage, value, std::chars_format::scientific).ptr;
  char* mantissa = storage;
  const bool negative = *mantissa == '-';
  if (negative) ++mantissa;
  char* const e = std::find(mantissa, end, 'e');
  // Move the leading digit onto the decimal point so that all digits are contiguous.
  if (e - mantissa > 1) {
    mantissa[1] = mantissa[0];
    ++mantissa;
  }
  int exponent = 0;
  for (const char* digit = e + 2; digit < end; ++digit) exponent = exponent * 10 + (*digit - '0');
  if (e[1] == '-') exponent = -exponent;
  return {negative, std::string_view(mantissa, static_cast<std::size_t>(e - mantissa)), exponent};
}

}  // namespace

void AppendFloatText(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  char storage[32];
  const Decimal decimal = shortestDecimal(value, storage);
  if (decimal.negative) out += '-';
  AppendDecimalText(out, decimal.digits, decimal.exponent);
}

void AppendJsonText(std::string& out, const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null:
      out += "<nil>";
      return;
    case json::Type::Bool:
      out += value.AsBool() ? "true" : "false";
      return;
    case json::Type::Number:
      AppendFloatText(out, value.AsDouble());
      return;
    case json::Type::String:
      out += value.AsString();
      return;
    case json::Type::Array: {
      out += '[';
      bool first = true;
      for (const json::Value& element : value.AsArray()) {
        if (!std::exchange(first, false)) out += ' ';
        AppendJsonText(out, element);
      }
      out += ']';
      return;
    }
    case json::Type::Object: {
      out += "map[";
      bool first = true;
      for (const auto& [key, member] : value.AsObject()) {
        if (!std::exchange(first, false)) out += ' ';
        out.append(key).append(":");
        AppendJsonText(out, member);
      }
      out += ']';
      return;
    }
  }
}


LogValue LogValue::Group(std::vector<LogAttr> members) {
  return LogValue(std::make_shared<const std::vector<LogAttr>>(std::move(members)));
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

std::string& LogValue::ResetToString() {
  if (auto* text = std::get_if<std::string>(&v_)) {
    text->clear();
    return *text;
  }
  return v_.emplace<std::string>();
}

std::string& LogValue::ResetToJsonString() {
  // A count of one: no copy of this value, which would see its text change, shares it.
  const Json* json = std::get_if<Json>(&v_);
  if (json != nullptr && *json && json->use_count() == 1 && (*json)->type() == json::Type::String) {
    std::string& text = (*json)->AsString();
    text.clear();
    return text;
  }
  return v_.emplace<Json>(std::make_shared<json::Value>(std::string()))->AsString();
}

std::string LogValue::DisplayText() const {
  const LogValue resolved = Resolve();
  std::string out;
  std::visit(DisplayWriter{out}, resolved.v_);
  return out;
}

}  // namespace tarvel::log
