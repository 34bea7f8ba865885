// Decoding one JSON log line into a record: "time", "level", "msg" and "source" become
// the record's fields, every other member an attribute, sorted by key bytes, the last of
// repeated keys winning. Nested objects and arrays are kept as their JSON text.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/log/record.h"
#include "tarvel/replay/keys.h"

namespace tarvel::replay {

// The record a line describes, or none when the line is not a JSON object (or holds a
// number beyond the range of a double). Its attributes: "source" first (from a "source"
// object's file and line), then the other keys in ascending byte order.
[[nodiscard]] std::optional<log::LogRecord> DecodeRecord(std::string_view line);

// DecodeRecord into a record that may hold an earlier line's: it is emptied first and
// keeps the capacity of its message and attributes, so that a line costs no allocation
// for them. False when the line is not a record (the record is then unspecified).
[[nodiscard]] bool DecodeInto(std::string_view line, log::LogRecord& record);

// What numbers become: doubles, or, for a record that is only shown, string values that
// hold the text the double shows as (log::AppendFloatText's, which is never quoted): most
// numbers are written from their own digits then, without converting them twice, and a
// slot that holds a string on one line and a number on the next keeps its buffer.
enum class Numbers { Double, Text };

// What -keys, -hide and -show change in decoding (keys.h), and what numbers become.
struct DecodeRules {
  const RoleKeys* keys = nullptr;     // null or empty: "time", "level" and "msg" as above
  const AttrChoice* attrs = nullptr;  // null or empty: every attribute
  Numbers numbers = Numbers::Double;
};

// DecodeInto under rules: the roles' keys are looked for as keys.h says, and the
// attributes that rules.attrs does not show are left out (but a number beyond the range
// of a double in one still fails the line).
[[nodiscard]] bool DecodeInto(std::string_view line, log::LogRecord& record, const DecodeRules& rules);

// DecodeInto for a record that is only shown, by the pretty handler without a group: the
// attributes are not put in record (its attrs are left empty) but appended to attrText as
// vesk::writeAttr writes them, in colour or not, with numbers as Numbers::Text has them.
// Of a line that is not a record, attrText may hold a part.
[[nodiscard]] bool DecodeShown(std::string_view line, log::LogRecord& record, std::string& attrText,
                               const DecodeRules& rules, bool color);

// Lets go of what decoding on this thread, and record, hold beyond what ordinary lines
// need: the buffers kept for a run of huge lines are not to stay pinned by a thread that
// may render nothing more for a long time.
void ReleaseHugeBuffers(log::LogRecord& record);

// Sorts in ascending byte order (not by the locale, and with bytes above 0x7f after ASCII).
void SortStrings(std::span<std::string> items);

}  // namespace tarvel::replay
