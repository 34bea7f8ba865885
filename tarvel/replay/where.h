// Field conditions on log records (-where): each is parsed once from an expression such as
// req.status>=500 and then tested against every record. A condition looks at the line's
// own members as written; a dotted key reaches into nested objects, and a top-level key
// that itself holds the dot (as in {"log.level":"warn"}) is matched too, and wins when
// both exist. A WhereFilter keeps scratch buffers: use one per thread.
#pragma once

#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/json/reader.h"
#include "tarvel/log/record.h"

namespace tarvel::replay {

enum class WhereOp {
  Present,       // key
  Absent,        // !key
  Equal,         // key=value: the value's text form equals the operand
  NotEqual,      // key!=value: not Equal (an absent key included)
  Contains,      // key~text: the text form holds the operand
  Less,          // key<n, and the others below: a JSON number compared with n
  LessEqual,     // key<=n
  Greater,       // key>n
  GreaterEqual,  // key>=n
};

struct WhereCondition {
  std::string key;  // as written, dots included
  WhereOp op = WhereOp::Present;
  std::string operand{};  // the text after the operator
  double number = 0;    // the operand of a numeric comparison
};

// The condition an expression states, or an error that says what is wrong with it. The
// expression is written without spaces around its operator: any space belongs to the key
// or to the operand. A numeric operand is a JSON number.
[[nodiscard]] Result<WhereCondition> ParseWhere(std::string_view expression);

// The text form of a value, which =, != and ~ compare: a string's decoded text, a number's
// literal as written, true, false or null, an object's or array's JSON text as written.
// When the line has no member "msg", "level" or "time", a condition on that key looks at
// what the record shows instead: its message (none when empty), its level's name in lower
// case ("warn"; every record has a level) or its time as RFC 3339 in UTC (none when the
// record has no time). These are text, so a numeric comparison never holds for them.
class WhereFilter {
 public:
  explicit WhereFilter(std::vector<WhereCondition> conditions) : conditions_(std::move(conditions)) {}

  bool empty() const { return conditions_.empty(); }
  // Whether every condition holds for line, a valid JSON object (white space around it
  // allowed), which decoded into record.
  bool Matches(std::string_view line, const log::LogRecord& record);
  // Lets go of what a huge value's text form grew.
  void ReleaseHugeBuffers();

 private:
  bool holds(const WhereCondition& condition, json::RawValue object, const log::LogRecord& record);

  std::vector<WhereCondition> conditions_;
  std::string scratch_;  // a value's text form when the line does not hold it as it is
};

}  // namespace tarvel::replay
