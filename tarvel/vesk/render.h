// Attribute and value text for the pretty handler: each attribute is a space, its key
// (blue with colour), "=" and its value; groups flatten into dotted keys; strings are
// quoted only when they would otherwise be ambiguous, so a line reads back by eye.
// Nothing from a record can drive the terminal: keys, group prefixes and text nested in
// values are written terminal-safe (tarvel/base/terminal_text.h), and a string value
// holding anything a terminal would obey is quoted, which escapes it.
#pragma once

#include <string>
#include <string_view>

#include "tarvel/log/value.h"

namespace tarvel::vesk {

inline constexpr std::string_view kReset = "\x1b[0m";
inline constexpr std::string_view kBold = "\x1b[1m";
inline constexpr std::string_view kDim = "\x1b[2m";
inline constexpr std::string_view kBlue = "\x1b[34m";

// Appends sequence only when colour is on; every escape sequence goes through here.
inline void writeColor(std::string& buf, bool color, std::string_view sequence) {
  if (color) buf += sequence;
}

// Appends " key=value" items for the attribute (none for an empty key, several for a group).
void writeAttr(std::string& buf, std::string_view prefix, const log::LogAttr& attr, bool color);
// Appends the text form of one value.
void writeValue(std::string& buf, const log::LogValue& value);

// The parts of an attribute, for renderers that hold its key and value undecoded (replay
// renders a line's attributes straight from its JSON). writeKey appends " key=" (the
// caller skips an empty key, which shows nothing); writeString the form of a string
// value; the text of a nested value goes through AppendTerminalSafe.
void writeKey(std::string& buf, std::string_view prefix, std::string_view key, bool color);
void writeString(std::string& buf, std::string_view text);
// Empty, or holding a code point at or below U+0020, "=", a double quote, DEL, a C1
// control or a bidirectional override or isolate.
bool needsQuoting(std::string_view text);

}  // namespace tarvel::vesk
