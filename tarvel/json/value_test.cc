#include "tarvel/json/value.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarvel::json {
namespace {

std::string errorOf(const Result<Value>& r) { return r ? std::string("no error") : r.error().message(); }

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
    auto v = Parse(c.input);
    ASSERT_TRUE(v) << errorOf(v);
    EXPECT_EQ(*v, c.want);
  }
}

TEST(Parse, ReportsSyntaxRangeAndDepthErrors) {
  EXPECT_EQ(errorOf(Parse("{\"a\":1,}")), "invalid character '}' looking for beginning of object key string at offset 7");
  EXPECT_EQ(errorOf(Parse("[1, 1e400]")), "number 1e400 is out of range");
  EXPECT_EQ(errorOf(Parse("{\"a\":-1e400}")), "number -1e400 is out of range");
}

TEST(Parse, AllowsNestingUpToTheLimitAndNoDeeper) {
  EXPECT_TRUE(Parse(nested(kMaxDepth)));
  EXPECT_EQ(errorOf(Parse(nested(kMaxDepth + 1))), "JSON nesting is deeper than 1000 levels");

  std::string objects;
  for (int i = 0; i < kMaxDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxDepth, '}');
  EXPECT_TRUE(Parse(objects));
  EXPECT_FALSE(Parse("[" + objects + "]"));
  // Far deeper input is refused without exhausting the stack.
  EXPECT_FALSE(Parse(nested(1'000'000)));
}

TEST(Parse, TakesAValidatedRawValue) {
  auto raw = Validate(" [1, {\"a\": \"b\"}] ");
  ASSERT_TRUE(raw);
  auto v = Parse(*raw);
  ASSERT_TRUE(v) << errorOf(v);
  EXPECT_EQ(*v, Value(Value::Array{1, Value::Object{{"a", "b"}}}));
}

}  // namespace
}  // namespace tarvel::json
