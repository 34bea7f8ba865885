/*
 * Parses -where expressions into WhereCondition values and tests them against a record's JSON
 * line. ParseWhere splits at the first operator byte, chooses presence, absence or a comparison,
 * and checks the key and any numeric operand once, up front. WhereFilter::Matches then walks the
 * conditions over the trimmed line: findMember looks the key up in the raw JSON, lineField gives
 * the member's text form, and recordField supplies msg, level or time from the decoded record when
 * the line lacks them. Text that must be decoded or built goes into the filter's scratch_, which
 * each lookup overwrites.
 */
#include "tarvel/replay/where.h"

#include <cctype>
#include <optional>

#include "tarvel/base/quote.h"
#include "tarvel/log/level.h"
#include "tarvel/log/time.h"
#include "tarvel/replay/attr_slots.h"

namespace tarvel::replay {
namespace {

// The bytes that start an operator; a key never holds one.
constexpr std::string_view kOperatorBytes = "=!~<>";

struct Spelling {
  std::string_view text{};
  WhereOp op;
};
// Two-byte spellings first, so that >= is not read as > with the operand "=...".
constexpr Spelling kSpellings[] = {{"!=", WhereOp::NotEqual}, {"<=", WhereOp::LessEqual},
                                   {">=", WhereOp::GreaterEqual}, {"=", WhereOp::Equal},
                                   {"~", WhereOp::Contains},      {"<", WhereOp::Less},
                                   {">", WhereOp::Greater}};

bool isNumeric(WhereOp op) {
  return op == WhereOp::Less || op == WhereOp::LessEqual || op == WhereOp::Greater || op == WhereOp::GreaterEqual;
}

// A key is one or more dot-separated names, none of them empty.
Status checkKey(std::string_view key, std::string_view missing) {
  // missing is the caller's message, so an empty key reads "no key before ..." or "no key after
  // \"!\"" depending on where it was written.
  if (key.empty()) return Fail(std::string(missing));
  // A leading, trailing or doubled dot each leaves an empty name, so ".a", "a." and "a..b" are
  // refused.
  if (key.front() == '.' || key.back() == '.' || key.find("..") != std::string_view::npos) {
    return Fail("empty name in the dotted key " + Quote(key));
  }
  return {};
}

Result<double> parseNumber(std::string_view operand, std::string_view spelling) {
  // Validate allows white space around the value; an operand is the number alone.
  auto value = json::Validate(operand);
  // Requiring the number's text to span the whole operand is what turns "1 " away.
  if (value && value->type == json::Type::Number && value->text.size() == operand.size()) {
    if (auto number = json::DecodeDouble(*value)) return *number;
  }
  return Fail(Quote(spelling) + " needs a number, not " + Quote(operand));
}

Result<WhereCondition> parseComparison(std::string_view expression, std::size_t at) {
  const std::string_view rest = expression.substr(at);
  const Spelling* spelling = nullptr;
  // rest begins at the first operator byte, so "a<>1" matches "<" and leaves ">1" as the operand,
  // which parseNumber then refuses.
  for (const Spelling& s : kSpellings) {
    if (rest.starts_with(s.text)) {
      spelling = &s;
      break;
    }
  }
  // Only "!" can get here: every other operator byte is itself a one-byte spelling, and "!" has a
  // spelling only when "=" follows it.
  if (spelling == nullptr) return Fail("\"!\" stands alone before a key (!key) or before \"=\" (key!=value)");
  // The key is everything before the first operator byte and the operand everything after the
  // spelling, so "a=b=c" gives key a and operand "b=c".
  WhereCondition condition{.key = std::string(expression.substr(0, at)),
                           .op = spelling->op,
                           .operand = std::string(rest.substr(spelling->text.size()))};
  if (auto checked = checkKey(condition.key, "no key before " + Quote(spelling->text)); !checked) {
    return Fail(checked.error());
  }
  // Without this check, "a==b" would parse as Equal with the operand "=b".
  if (condition.op == WhereOp::Equal && condition.operand.starts_with('=')) {
    return Fail("\"==\" is not an operator; equality is \"=\"");
  }
  if (isNumeric(condition.op)) {
    auto number = parseNumber(condition.operand, spelling->text);
    if (!number) return Fail(number.error());
    condition.number = *number;
  }
  return condition;
}

Result<WhereCondition> presence(std::string_view key, WhereOp op) {
  if (auto checked = checkKey(key, "no key after \"!\""); !checked) return Fail(checked.error());
  return WhereCondition{.key = std::string(key), .op = op};
}

std::string_view trimJsonSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The member that path names in object: a member whose key is the whole path (the last
// such), else the member that the rest of the path names inside the last member whose
// key is a leading dotted part of it.
std::optional<json::RawValue> findMember(json::RawValue object, std::string_view path) {
  // Each later match overwrites exact or nested, so among duplicate keys the last member wins.
  std::optional<json::RawValue> exact, nested;
  (void)json::ForEachMember(object, [&](std::string_view key, json::RawValue value) -> Status {
    if (key == path) {
      exact = value;
    } else if (path.size() > key.size() && path[key.size()] == '.' && path.starts_with(key)) {
      // A member that is not an object clears nested, so "req.status.x" is absent when req.status
      // is a number.
      nested = value.type == json::Type::Object ? findMember(value, path.substr(key.size() + 1)) : std::nullopt;
    }
    return {};
  });
  return exact ? exact : nested;
}

// What a condition compares: a value's text form, and its JSON type (String for what the
// record shows).
struct Field {
  json::Type type = json::Type::String;
  std::string_view text{};
  json::RawValue raw{};
};

Field lineField(json::RawValue value, std::string& scratch) {
  if (value.type != json::Type::String) return {value.type, value.text, value};
  // value.text includes its quotes; when the body has no escape it is used in place, so no copy is
  // made.
  const std::string_view body = value.text.substr(1, value.text.size() - 2);
  if (body.find('\\') == std::string_view::npos) return {value.type, body, value};
  // Decoded text lives in scratch, which stays valid only until the next lookup writes to it.
  scratch.clear();
  json::AppendUnquoted(scratch, value.text);
  return {value.type, scratch, value};
}

// The record's own message, level or time, for a line that has no member of that name
// (another logger's keys may have supplied them).
std::optional<Field> recordField(std::string_view key, const log::LogRecord& record, std::string& scratch) {
  scratch.clear();
  // An empty message counts as none, so "!msg" holds for a record that has no message.
  if (key == "msg" && !record.message.empty()) return Field{.text = record.message};
  if (key == "level") {
    for (char c : log::LevelText(record.level)) {
      scratch += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return Field{.text = scratch};
  }
  if (key == "time" && !record.time.IsZero()) {
    // The time is always written in UTC, so a record at 08:30+01:00 compares as 07:30:00Z.
    log::AppendRfc3339Utc(scratch, record.time);
    return Field{.text = scratch};
  }
  return std::nullopt;
}

bool compareNumber(WhereOp op, const Field& field, double operand) {
  // Only a JSON number member can compare: the string "500" and every record fallback are Strings,
  // so they fail.
  if (field.type != json::Type::Number) return false;
  auto number = json::DecodeDouble(field.raw);
  if (!number) return false;
  switch (op) {
    case WhereOp::Less: return *number < operand;
    case WhereOp::LessEqual: return *number <= operand;
    case WhereOp::Greater: return *number > operand;
    default: return *number >= operand;
  }
}

}  // namespace

Result<WhereCondition> ParseWhere(std::string_view expression) {
  if (expression.empty()) return Fail("empty expression");
  // Operator bytes after the first one go to the operand, as in "a=!x".
  const std::size_t at = expression.find_first_of(kOperatorBytes);
  if (at == std::string_view::npos) return presence(expression, WhereOp::Present);
  // A leading "!" means absence only when no other operator byte follows. "!a=b" goes on to
  // parseComparison, where "!a" matches no spelling and is refused.
  if (at == 0 && expression.front() == '!' && expression.find_first_of(kOperatorBytes, 1) == std::string_view::npos) {
    return presence(expression.substr(1), WhereOp::Absent);
  }
  return parseComparison(expression, at);
}

void WhereFilter::ReleaseHugeBuffers() { releaseIfHuge(scratch_); }

bool WhereFilter::Matches(std::string_view line, const log::LogRecord& record) {
  const json::RawValue object{trimJsonSpace(line), json::Type::Object};
  for (const WhereCondition& condition : conditions_) {
    // Matching stops at the first condition that fails; with no conditions, every line matches.
    if (!holds(condition, object, record)) return false;
  }
  return true;
}

bool WhereFilter::holds(const WhereCondition& condition, json::RawValue object, const log::LogRecord& record) {
  const std::optional<json::RawValue> member = findMember(object, condition.key);
  // The record is consulted only when the line has no such member, so a line's own "level":"ERROR"
  // is compared as written, not lowered.
  const std::optional<Field> field =
      member ? std::optional(lineField(*member, scratch_)) : recordField(condition.key, record, scratch_);
  switch (condition.op) {
    case WhereOp::Present: return field.has_value();
    case WhereOp::Absent: return !field;
    case WhereOp::Equal: return field && field->text == condition.operand;
    // NotEqual holds for a missing key, while Equal and Contains both need a field.
    case WhereOp::NotEqual: return !field || field->text != condition.operand;
    case WhereOp::Contains: return field && field->text.find(condition.operand) != std::string_view::npos;
    default: return field && compareNumber(condition.op, *field, condition.number);
  }
}

}  // namespace tarvel::replay
