/*
 * Checks the generic decoder against known trees, exact error texts, the nesting limit and both
 * number modes. Numbers are judged by the text AppendValue writes for them, so these tests also
 * fix how the writer spells a parsed number. Parse is called both on text and on a RawValue that
 * Validate has already checked.
 */
#include "tarvel/json/value.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "tarvel/json/writer.h"

namespace tarvel::json {
namespace {

// Gives the error message of a failed result, or "no error" on success, so a failing check shows
// why parsing failed instead of a bare boolean.
std::string errorOf(const Result<Value>& r) { return r ? std::string("no error") : r.error().message(); }

// Builds arrays nested depth levels deep, e.g. nested(2) is "[[]]".
std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

TEST(Parse, BuildsTheTreeOfEveryKindOfValue) {
  struct Case {
    std::string_view name, input;
    Value want;
  };
  const Case cases[] = {
      {"null", " null ", Value()},
      {"booleans", "[true,false]", Value(Value::Array{true, false})},
      {"numbers as doubles", "[-0.5e1, 10, 1e-400]", Value(Value::Array{-5.0, 10, 0.0})},
      {"escaped string", R"("a\u00e9\ud83d\ude00\n")", Value("a\xc3\xa9\xf0\x9f\x98\x80\n")},
      {"invalid UTF-8 replaced", "\"\xff\"", Value("\xef\xbf\xbd")},
      {"nested", R"( { "b" : [ {} , [] ] , "\u0061" : "x" } )",
       Value(Value::Object{{"a", "x"}, {"b", Value::Array{Value::Object{}, Value::Array{}}}})},
      {"later duplicate wins", R"({"k":1,"k":{"x":null}})", Value(Value::Object{{"k", Value::Object{{"x", nullptr}}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Default Numbers::Nearest leaves every literal empty, which matches the wanted values built
    // from doubles and ints; operator== compares literals as well.
    auto v = Parse(c.input);
    ASSERT_TRUE(v) << errorOf(v);
    EXPECT_EQ(*v, c.want);
  }
}

TEST(Parse, ReportsSyntaxRangeAndDepthErrors) {
  // Offset 7 is the zero-based index of the '}' that follows the trailing comma in {"a":1,}.
  EXPECT_EQ(errorOf(Parse("{\"a\":1,}")), "invalid character '}' looking for beginning of object key string at offset 7");
  EXPECT_EQ(errorOf(Parse("[1, 1e400]")), "number 1e400 is out of range");
  EXPECT_EQ(errorOf(Parse("{\"a\":-1e400}")), "number -1e400 is out of range");
}

TEST(Parse, AllowsNestingUpToTheLimitAndNoDeeper) {
  // Exactly kMaxDepth levels are accepted; one more is refused.
  EXPECT_TRUE(Parse(nested(kMaxDepth)));
  EXPECT_EQ(errorOf(Parse(nested(kMaxDepth + 1))), "JSON nesting is deeper than 1000 levels");

  std::string objects;
  // Objects 1000 deep pass, and wrapping them in one array makes 1001 levels, so arrays and
  // objects count toward the same depth.
  for (int i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxDepth, '}');
  EXPECT_TRUE(Parse(objects));
  EXPECT_FALSE(Parse("[" + objects + "]"));
  // Far deeper input is refused without exhausting the stack.
  EXPECT_FALSE(Parse(nested(1'000'000)));
}

// The writer's text for a value, or "error: " plus the message, so a refused number shows up in
// the string comparison.
std::string written(const Value& value) {
  std::string out;
  Status s = AppendValue(out, value);
  return s ? out : "error: " + s.error().message();
}

// Each want is the number's own shortest decimal, worked out by hand: the literal where the
// nearest double's text would be another number, else that text.
TEST(Parse, ExactNumbersKeepTheLiteralsADoubleWouldChange) {
  struct Case {
    std::string_view literal, want;
  };
  constexpr Case kCases[] = {
      {"1", "1"},
      {"0.1", "0.1"},
      {"1.0", "1"},
      {"10e-1", "1"},
      {"1e2", "100"},
      {"1E+2", "100"},
      {"0.0000001", "1e-7"},
      {"1e21", "1e+21"},
      {"100000000000000000000", "100000000000000000000"},
      {"-0", "-0"},
      {"-0.0e5", "-0"},
      {"0e400", "0"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"5e-324", "5e-324"},
      {"9007199254740992", "9007199254740992"},
      {"9007199254740993", "9007199254740993"},
      {"-9007199254740993", "-9007199254740993"},
      {"1152921504606846976", "1152921504606846976"},
      {"12345678901234567890", "12345678901234567890"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"0.10000000000000000555", "0.10000000000000000555"},
      {"4.9406564584124654e-324", "4.9406564584124654e-324"},
      {"1e400", "1e400"},
      {"-1e400", "-1e400"},
      {"1e-400", "1e-400"},
      {"1e99999999999999999999", "1e99999999999999999999"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.literal);
    auto exact = Parse(c.literal, Numbers::Exact);
    ASSERT_TRUE(exact) << errorOf(exact);
    EXPECT_EQ(written(*exact), c.want);
    // The literal is kept only where it is needed, so that everything else stays as it was.
    auto nearest = Parse(c.literal);
    // A literal is kept in Exact mode exactly when Nearest either fails or writes something other
    // than want. For 9007199254740993, Nearest writes 9007199254740992, so the literal is kept.
    // For 1.0, Nearest already writes "1", so the literal stays empty. 1e-400 becomes 0 under
    // Nearest, so it is kept too.
    EXPECT_EQ(!exact->NumberLiteral().empty(), !nearest || written(*nearest) != c.want);
  }
  auto nested = Parse(R"({"b":[9007199254740993,{"c":1.0}],"a":1e400})", Numbers::Exact);
  ASSERT_TRUE(nested) << errorOf(nested);
  // Members come out in name order. The kept literals are written as they came, while 1.0, which
  // needs no literal, becomes 1.
  EXPECT_EQ(written(*nested), R"({"a":1e400,"b":[9007199254740993,{"c":1}]})");
  // The nearest double of 1e400 is +infinity. AppendDouble would refuse it, so only the kept
  // literal lets this value be written.
  EXPECT_EQ(nested->AsObject().at("a").AsDouble(), std::numeric_limits<double>::infinity());
  // By default a number is its nearest double, as before.
  EXPECT_EQ(written(Parse("[9007199254740993]").value()), "[9007199254740992]");
}

TEST(Parse, TakesAValidatedRawValue) {
  // Validate yields the RawValue that the second Parse overload takes.
  auto raw = Validate(" [1, {\"a\": \"b\"}] ");
  ASSERT_TRUE(raw);
  auto v = Parse(*raw);
  ASSERT_TRUE(v) << errorOf(v);
  EXPECT_EQ(*v, Value(Value::Array{1, Value::Object{{"a", "b"}}}));
}

}  // namespace
}  // namespace tarvel::json
