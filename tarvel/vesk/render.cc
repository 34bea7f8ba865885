#include "tarvel/vesk/render.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "tarvel/base/quote.h"
#include "tarvel/json/value.h"
#include "tarvel/log/time.h"

namespace tarvel::vesk {
namespace {

// Every value is rendered straight into the line buffer: numbers go through a small stack
// buffer, so an attribute costs no allocation once the line buffer has grown.
template <class Number>
void appendNumber(std::string& buf, Number value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  buf.append(digits, result.ptr);
}

void appendAny(std::string& buf, const log::LogValue& value) {
  if (const json::Value* json = value.AsJson()) {
    log::AppendJsonText(buf, *json);
  } else if (const log::LogObject* object = value.AsObject()) {
    buf += object->Text();
  } else {
    buf += "<nil>";
  }
}

// Calls render with the attribute's value, resolved first when it is lazy. Only a lazy
// value is copied by resolving; everything else is rendered where it lies.
template <class Render>
void withResolved(const log::LogValue& value, Render render) {
  if (value.kind() == log::LogKind::Lazy) {
    render(value.Resolve());
  } else {
    render(value);
  }
}

void writeLeaf(std::string& buf, std::string_view prefix, std::string_view key, const log::LogValue& value,
               bool color) {
  if (key.empty()) return;
  buf += ' ';
  writeColor(buf, color, kBlue);
  if (!prefix.empty()) buf.append(prefix).append(".");
  buf += key;
  writeColor(buf, color, kReset);
  buf += '=';
  writeValue(buf, value);
}

// path is the dotted group path so far; each group extends it in place and cuts it back
// afterwards, so nested groups share one string instead of building a prefix each.
void writeGroup(std::string& buf, std::string& path, std::string_view key, const log::LogValue& group, bool color) {
  const std::size_t outer = path.size();
  if (!path.empty()) path += '.';
  path += key;
  for (const log::LogAttr& member : group.AsGroup()) {
    withResolved(member.value, [&](const log::LogValue& value) {
      if (value.kind() == log::LogKind::Group) {
        writeGroup(buf, path, member.key, value, color);
      } else {
        writeLeaf(buf, path, member.key, value, color);
      }
    });
  }
  path.resize(outer);
}

}  // namespace

void writeAttr(std::string& buf, std::string_view prefix, const log::LogAttr& attr, bool color) {
  withResolved(attr.value, [&](const log::LogValue& value) {
    if (value.kind() != log::LogKind::Group) {
      writeLeaf(buf, prefix, attr.key, value, color);
      return;
    }
    std::string path(prefix);
    writeGroup(buf, path, attr.key, value, color);
  });
}

void writeValue(std::string& buf, const log::LogValue& value) {
  switch (value.kind()) {
    case log::LogKind::String:
      if (needsQuoting(value.AsString())) {
        AppendQuoted(buf, value.AsString());
      } else {
        buf += value.AsString();
      }
      return;
    case log::LogKind::Int64: appendNumber(buf, value.AsInt64()); return;
    case log::LogKind::Uint64: appendNumber(buf, value.AsUint64()); return;
    case log::LogKind::Float64: log::AppendFloatText(buf, value.AsFloat64()); return;
    case log::LogKind::Bool: buf += value.AsBool() ? "true" : "false"; return;
    case log::LogKind::Duration: log::AppendDuration(buf, value.AsDurationNanos()); return;
    case log::LogKind::Time: log::AppendRfc3339Seconds(buf, value.AsTime()); return;
    case log::LogKind::Any: appendAny(buf, value); return;
    case log::LogKind::Group:
    case log::LogKind::Lazy: buf += value.DisplayText(); return;
  }
}

bool needsQuoting(std::string_view text) {
  if (text.empty()) return true;
  // Every byte of a multi-byte UTF-8 sequence, and every invalid byte (read as U+FFFD),
  // is 0x80 or above, so only single ASCII bytes can be a space, a control, "=" or '"'.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == '=' || byte == '"') return true;
  }
  return false;
}

}  // namespace tarvel::vesk
