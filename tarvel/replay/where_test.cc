/*
 * Tests ParseWhere and WhereFilter on sample lines decoded with DecodeRecord, so each case runs
 * the same path as a real record: parse the expression, decode the line, then match. The tables
 * cover the text form of each JSON kind, substring and numeric operators, presence, the dotted-key
 * rules, the record fallbacks for msg, level and time, and every parse error with its exact
 * message.
 */
#include "tarvel/replay/where.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvel/replay/decode.h"

namespace tarvel::replay {
namespace {

// A few records with the kinds of value a condition meets: strings with and without
// escapes, integers and fractions, booleans, null, nested objects, a top-level key with a
// dot, a numeric string.
constexpr std::string_view kWeb =
    R"( {"time":"2026-12-16T08:30:00+01:00","level":"ERROR","msg":"upstream timeout","req":{"status":503,)"
    R"("path":"/api/v1","user":{"id":7}},"ms":12.5,"ok":false,"tag":null,"code":"500","q":"say \"hi\""} )";
// "log.level" appears both as a top-level key and nested under "log", with different values, so
// the rows can show which one wins.
constexpr std::string_view kDotted = R"({"log.level":"warn","log":{"level":"info"},"n":-3,"msg":"dotted"})";
// No time, level or message of its own: what the record shows comes from decoding.
constexpr std::string_view kBare = R"({"message":"from another logger","n":1e3,"a":{"b":[1,2]}})";

// Each expression must parse and the line must decode. A failed parse is reported by EXPECT_TRUE
// and left out, and the remaining conditions are all applied to the record.
bool matches(std::string_view line, std::vector<std::string_view> expressions) {
  std::vector<WhereCondition> conditions;
  for (std::string_view e : expressions) {
    auto condition = ParseWhere(e);
    EXPECT_TRUE(condition) << e << ": " << condition.error().message();
    if (condition) conditions.push_back(*condition);
  }
  auto record = DecodeRecord(line);
  EXPECT_TRUE(record);
  return WhereFilter(conditions).Matches(line, *record);
}

TEST(Where, ConditionsAgainstRecords) {
  struct Case {
    std::string_view line, expression;
    bool want;
  };
  // Equality compares text forms exactly. "req.status=503.0" fails because the number's literal is
  // 503, and "level=error" fails because kWeb's own "ERROR" member is used as written rather than
  // the lowered record level.
  constexpr Case kCases[] = {
      // Equality on the text form of each kind of value.
      {kWeb, "level=ERROR", true},
      {kWeb, "level=error", false},
      {kWeb, "req.status=503", true},
      {kWeb, "req.status=503.0", false},
      {kWeb, "ms=12.5", true},
      {kWeb, "ok=false", true},
      {kWeb, "tag=null", true},
      {kWeb, "code=500", true},
      {kWeb, R"(q=say "hi")", true},
      {kWeb, R"(req.user={"id":7})", true},
      {kWeb, "req.path=", false},
      {kWeb, "req.path!=/api/v1", false},
      {kWeb, "req.path!=/api", true},
      {kWeb, "missing!=x", true},
      // Substrings, over the decoded text.
      {kWeb, "msg~timeout", true},
      {kWeb, "msg~Timeout", false},
      {kWeb, R"(q~"hi")", true},
      {kWeb, "req.path~", true},
      {kWeb, "missing~", false},
      // Numbers only: a numeric string or a boolean never compares.
      {kWeb, "req.status>=500", true},
      {kWeb, "req.status>503", false},
      {kWeb, "req.status<=503", true},
      {kWeb, "req.status<503.5", true},
      {kWeb, "ms>12", true},
      {kWeb, "code>1", false},
      {kWeb, "ok<1", false},
      {kWeb, "req.user>0", false},
      {kDotted, "n<-2", true},
      {kDotted, "n>-3", false},
      {kBare, "n>=1000", true},
      {kBare, "n=1e3", true},
      // Presence; null is present.
      {kWeb, "tag", true},
      {kWeb, "!tag", false},
      {kWeb, "req.user.id", true},
      {kWeb, "req.user.name", false},
      {kWeb, "!req.user.name", true},
      {kWeb, "req.status.x", false},
      {kWeb, "req", true},
      {kWeb, "status", false},
      // A top-level key with the dot wins over the nested member.
      {kDotted, "log.level=warn", true},
      {kDotted, "log.level=info", false},
      {kWeb, "req.status", true},
      // Keys the line lacks: msg, level and time fall back to what the record shows.
      {kBare, "msg~another", false},
      {kBare, "!msg", true},
      {kBare, "level=info", true},
      {kBare, "!time", true},
      {kWeb, "time=2026-12-16T08:30:00+01:00", true},
      {kDotted, "level=info", true},
      {kBare, "a.b=[1,2]", true},
  };
  for (const Case& c : kCases) {
    // Each row builds its own filter, and the trace names both the expression and the line.
    SCOPED_TRACE(std::string(c.expression) + " on " + std::string(c.line));
    EXPECT_EQ(matches(c.line, {c.expression}), c.want);
  }
}

TEST(Where, EveryConditionMustHold) {
  // The line has no key "missing", so "!missing" holds while "missing" fails; the second call is
  // false only through its last condition.
  EXPECT_TRUE(matches(kWeb, {"level=ERROR", "req.status>=500", "!missing"}));
  EXPECT_FALSE(matches(kWeb, {"level=ERROR", "req.status>=500", "missing"}));
  // With no conditions, Matches has nothing to fail and returns true.
  EXPECT_TRUE(matches(kWeb, {}));
}

// The record's level name and time (in UTC) stand in when the line has no such key.
TEST(Where, RoleFallbacksUseTheDecodedRecord) {
  // The line holds its own msg, so "msg=m" compares the line's member and "msg~fallback" fails.
  // Level and time are set by hand, and because the line lacks them they come from the record.
  auto record = DecodeRecord(R"({"msg":"m"})");
  ASSERT_TRUE(record);
  record->level = log::LogLevel::Warn;
  // The 3600-second offset is dropped when the time is written in UTC, which gives the 07:30:00Z
  // the time rows expect.
  record->time = log::Time::FromUnix(1797406200, 0, 3600);
  record->message = "fallback text";
  struct Case {
    std::string_view expression;
    bool want;
  };
  constexpr Case kCases[] = {
      {"level=warn", true}, {"time=2026-12-16T07:30:00Z", true}, {"time~2026-12-16", true},
      {"time>0", false},    {"msg=m", true},                      {"msg~fallback", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    auto condition = ParseWhere(c.expression);
    ASSERT_TRUE(condition);
    EXPECT_EQ(WhereFilter({*condition}).Matches(R"({"msg":"m"})", *record), c.want);
  }
}

TEST(Where, ParsesEachOperator) {
  struct Case {
    std::string_view expression;
    WhereOp op;
    std::string_view key, operand;
  };
  // Splitting at the first operator byte puts later operators into the operand ("a=b=c", "a=!x"),
  // and a space belongs wherever it falls: "a b" is one key tested for presence.
  constexpr Case kCases[] = {
      {"a=b=c", WhereOp::Equal, "a", "b=c"},      {"a!=", WhereOp::NotEqual, "a", ""},
      {"a~x y", WhereOp::Contains, "a", "x y"},   {"a.b<1", WhereOp::Less, "a.b", "1"},
      {"a<=-1.5e2", WhereOp::LessEqual, "a", "-1.5e2"}, {"a>2", WhereOp::Greater, "a", "2"},
      {"a>=2", WhereOp::GreaterEqual, "a", "2"},  {"a b", WhereOp::Present, "a b", ""},
      {"!a.b", WhereOp::Absent, "a.b", ""},       {"a=!x", WhereOp::Equal, "a", "!x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    auto condition = ParseWhere(c.expression);
    ASSERT_TRUE(condition) << condition.error().message();
    EXPECT_EQ(condition->op, c.op);
    EXPECT_EQ(condition->key, c.key);
    EXPECT_EQ(condition->operand, c.operand);
  }
  // A numeric operand is decoded at parse time: "-1.5e2" is stored as -150.
  EXPECT_EQ(ParseWhere("a<=-1.5e2")->number, -150);
}

TEST(Where, MalformedExpressionsSayWhatIsWrong) {
  struct Case {
    std::string_view expression, message;
  };
  // "!a=b" and "a!x" both meet "!" without "=" right after it. "a<>1" reads "<" and then refuses
  // ">1" as its number, and neither "0x10" nor "1 " with its trailing space is a JSON number.
  constexpr Case kCases[] = {
      {"", "empty expression"},
      {"=x", "no key before \"=\""},
      {">=5", "no key before \">=\""},
      {"!", "no key after \"!\""},
      {"!=x", "no key before \"!=\""},
      {"a!x", "\"!\" stands alone before a key (!key) or before \"=\" (key!=value)"},
      {"!a=b", "\"!\" stands alone before a key (!key) or before \"=\" (key!=value)"},
      {"a==b", "\"==\" is not an operator; equality is \"=\""},
      {"a>x", "\">\" needs a number, not \"x\""},
      {"a>=", "\">=\" needs a number, not \"\""},
      {"a<1 ", "\"<\" needs a number, not \"1 \""},
      {"a<0x10", "\"<\" needs a number, not \"0x10\""},
      {"a<1e999", "\"<\" needs a number, not \"1e999\""},
      {"a<>1", "\"<\" needs a number, not \">1\""},
      {"a..b=1", "empty name in the dotted key \"a..b\""},
      {".a", "empty name in the dotted key \".a\""},
      {"!a.", "empty name in the dotted key \"a.\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    auto condition = ParseWhere(c.expression);
    ASSERT_FALSE(condition);
    EXPECT_EQ(condition.error().message(), c.message);
  }
}

}  // namespace
}  // namespace tarvel::replay
