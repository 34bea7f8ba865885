/*
 * Tests for render.h, driving writeValue and writeAttr through two helpers that render into a
 * fresh string and comparing the exact text with tables of cases, each labelled by SCOPED_TRACE.
 * Deferred wraps a value as lazy and Failure is an object with fixed text, so resolving, group
 * flattening and object text are checked without other value types. The cases cover when strings
 * are quoted and how they are escaped, float digits, the scalar kinds, nested JSON values, keys,
 * prefixes, groups, colour, and appending to a buffer that already holds text.
 */
#include "tarvel/vesk/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tarvel::vesk {
namespace {

using log::LogAttr;
using log::LogValue;

std::string valueText(const LogValue& value) {
  std::string out;
  writeValue(out, value);
  return out;
}

// Colour is off unless asked for, so most expectations hold no escape sequences; the text starts
// with the space writeAttr puts before each key, or is empty when nothing is written.
std::string attrText(std::string_view prefix, const LogAttr& attr, bool color = false) {
  std::string out;
  writeAttr(out, prefix, attr, color);
  return out;
}

// Resolve returns a copy of the value given at construction, so wrapping a lazy value in lazy()
// gives one that resolves to another lazy value.
class Deferred final : public log::LogValuer {
 public:
  explicit Deferred(LogValue value) : value_(std::move(value)) {}
  LogValue Resolve() const override { return value_; }

 private:
  LogValue value_;
};

LogValue lazy(LogValue value) { return LogValue::Lazy(std::make_shared<Deferred>(std::move(value))); }

// appendAny shows an object's Text bare and terminal-safe, so this text with a blank and ":" comes
// out unquoted.
class Failure final : public log::LogObject {
 public:
  std::string Text() const override { return "open x.log: no such file"; }
};

// A backslash alone leaves a string bare; only once the string is quoted for some other reason is
// it escaped, as "D:\\my files" shows. Bytes beyond ASCII are also kept bare, and inside quotes
// printable ones are copied in runs while anything else makes AppendQuoted escape the whole
// string.
TEST(WriteValue, StringsAreQuotedOnlyWhenAmbiguous) {
  struct Case {
    std::string_view name, input, want;
  };
  // The cases beyond eight bytes put the special byte in a later word, so the word-at-a-time scans
  // of needsQuoting and nextSpecialInQuotes, not only their byte loops, are exercised.
  constexpr Case kCases[] = {
      {"plain", "hello", "hello"},
      {"space", "hello world", R"("hello world")"},
      {"empty", "", R"("")"},
      {"equals", "a=b", R"("a=b")"},
      {"double quote", R"(say "hi")", R"("say \"hi\"")"},
      {"backslash alone", R"(D:\tmp)", R"(D:\tmp)"},
      {"backslash with space", R"(D:\my files)", R"("D:\\my files")"},
      {"line feed", "two\nlines", R"("two\nlines")"},
      {"tab", "a\tb", R"("a\tb")"},
      {"other control", "a\x01z", R"("a\x01z")"},
      {"escape byte", "\x1b[31m", R"("\x1b[31m")"},
      {"DEL alone", "a\x7f", R"("a\x7f")"},
      {"C1 control alone", "a\xc2\x9b" "2J", R"("a\u009b2J")"},
      {"bidi override alone", "exe.\u202etxt", R"("exe.\u202etxt")"},
      {"bidi isolate beyond eight bytes", "abcdefgh\u2067ij", R"("abcdefgh\u2067ij")"},
      {"harmless lead bytes beyond eight bytes", "abcdefgh\u00a9\u20ac\u2028", "abcdefgh\u00a9\u20ac\u2028"},
      {"DEL when quoted", "a \x7f", R"("a \x7f")"},
      {"non-ASCII letters", "h\u00e9llo", "h\u00e9llo"},
      {"non-ASCII space", "a\u00a0b", "a\u00a0b"},
      {"non-ASCII space when quoted", "a \u00a0b", R"("a \u00a0b")"},
      {"invalid UTF-8", "a\xff", "a\xff"},
      {"invalid UTF-8 when quoted", "a \xff", R"("a \xff")"},
      // Longer texts are tested eight bytes at a time, the last eight overlapping.
      {"long plain", "abcdefghijklmnopq", "abcdefghijklmnopq"},
      {"equals in the overlapping tail", "abcdefghij=k", R"("abcdefghij=k")"},
      {"space in the second word", "abcdefgh ijklmnop", R"("abcdefgh ijklmnop")"},
      {"quotes beyond eight bytes", R"(the path "C:\x" is long)", R"("the path \"C:\\x\" is long")"},
      {"control beyond eight bytes", "a long line\x01 of text", R"("a long line\x01 of text")"},
      {"non-ASCII beyond eight bytes", "query=caf\u00e9 au lait", "\"query=caf\u00e9 au lait\""},
      // Printable characters beyond ASCII are kept among quoted runs; one that is escaped,
      // wherever it lies, is escaped as AppendQuoted escapes it.
      {"scripts and emoji when quoted", "\u0418\u0432\u0430\u043d \u6771\u4eac \U0001F600",
       "\"\u0418\u0432\u0430\u043d \u6771\u4eac \U0001F600\""},
      {"non-ASCII with quotes and backslashes", "\u00e9 \"x\" \\\u00e9", "\"\u00e9 \\\"x\\\" \\\\\u00e9\""},
      {"C1 control after non-ASCII", "caf\u00e9 \xc2\x85" "x", "\"caf\u00e9 \\u0085x\""},
      {"unassigned after non-ASCII", "\u0395\u03bb \u0378", "\"\u0395\u03bb \\u0378\""},
      {"invalid UTF-8 after non-ASCII", "\u00e9 \xff", "\"\u00e9 \\xff\""},
      {"truncated sequence at the end", "\u00e9 \xe6\x9d", "\"\u00e9 \\xe6\\x9d\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valueText(LogValue::String(std::string(c.input))), c.want);
  }
}

// Between 1e-4 and 1e6 a value with at most six decimal places takes the plain form: for 123456.7,
// zero places gives 123457, which does not divide back, and one place gives 1234567 / 10 ==
// 123456.7, written as "123456" "." "7". 1e6 itself, 1e-5, 9.999e-5, zero, NaN and
// 0.49999999999999994 (more than six places) go to log::AppendFloatText, whose exponent, NaN, Inf
// and -0 forms these expectations show.
TEST(WriteValue, FloatsUseTheShortestRoundTripDigits) {
  struct Case {
    double input;
    std::string_view want;
  };
  const Case cases[] = {
      {42, "42"},
      {1e21, "1e+21"},
      {0.1, "0.1"},
      {100000, "100000"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {999999, "999999"},
      {123456.7, "123456.7"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {9.999e-5, "9.999e-05"},
      {0.5, "0.5"},
      {2.675, "2.675"},
      {0.15, "0.15"},
      {999999.5, "999999.5"},
      {0.49999999999999994, "0.49999999999999994"},
      {-2, "-2"},
      {-1e-7, "-1e-07"},
      {1.5e300, "1.5e+300"},
      {1e100, "1e+100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  // The expected text doubles as the label, since a double has no name of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(valueText(LogValue::Float64(c.input)), c.want);
  }
}

// The int64 minimum and uint64 maximum are the longest integers, 20 characters each, and fit
// appendNumber's stack buffer; durations keep hours rather than days, and times drop the fraction
// but keep their offset.
TEST(WriteValue, ScalarKinds) {
  struct Case {
    std::string_view name;
    LogValue input;
    std::string_view want;
  };
  const Case cases[] = {
      {"negative int", LogValue::Int64(-42), "-42"},
      {"smallest int", LogValue::Int64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"largest uint", LogValue::Uint64(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"true", LogValue::Bool(true), "true"},
      {"false", LogValue::Bool(false), "false"},
      {"hours", LogValue::Dur(72 * 3600'000'000'000LL + 3 * 60'000'000'000LL + 500'000'000LL), "72h3m0.5s"},
      {"milliseconds", LogValue::Dur(1'500'000), "1.5ms"},
      {"microseconds", LogValue::Dur(250'000), "250\u00b5s"},
      {"zero duration", LogValue::Dur(0), "0s"},
      {"negative duration", LogValue::Dur(-1'500'000'000), "-1.5s"},
      {"time in UTC, fraction dropped", LogValue::At(log::Time::FromUnix(1704117787, 250'000'000)),
       "2024-01-01T14:03:07Z"},
      {"time keeps its offset", LogValue::At(log::Time::FromUnix(0, 0, 2 * 3600)), "1970-01-01T02:00:00+02:00"},
      {"negative offset", LogValue::At(log::Time::FromUnix(0, 0, -(5 * 3600 + 30 * 60))),
       "1969-12-31T18:30:00-05:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valueText(c.input), c.want);
  }
}

TEST(WriteValue, OtherKindsUseTheirPlainText) {
  // Keys go in as b, a, B, so the "B a b" order of the output comes from sorting by byte, not from
  // insertion order.
  json::Value::Object object;
  object["b"] = json::Value::Array{"x", "y"};
  object["a"] = 1;
  object["B"] = "upper first";
  struct Case {
    std::string_view name;
    LogValue input;
    std::string_view want;
  };
  // A string nested in an Any value, even one with a blank, and the text of a group are shown
  // bare; JSON null and a default LogValue both give "<nil>".
  const Case cases[] = {
      {"map in byte order, strings bare", LogValue::Any(object), "map[B:upper first a:1 b:[x y]]"},
      {"empty list", LogValue::Any(json::Value::Array{}), "[]"},
      {"empty map", LogValue::Any(json::Value::Object{}), "map[]"},
      {"null", LogValue::Any(nullptr), "<nil>"},
      {"default value", LogValue(), "<nil>"},
      {"nested numbers", LogValue::Any(json::Value::Array{1000000, 0.5, true, nullptr}), "[1e+06 0.5 true <nil>]"},
      {"string with space stays bare", LogValue::Any("a b"), "a b"},
      {"error object", LogValue::Object(std::make_shared<Failure>()), "open x.log: no such file"},
      {"group", LogValue::Group({log::Int("a", 1), log::Str("b", "x y")}), "[a=1 b=x y]"},
      {"lazy", lazy(LogValue::Int64(7)), "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valueText(c.input), c.want);
  }
}

TEST(WriteAttr, KeysValuesAndGroups) {
  // One two-member group shared by the cases that flatten it at the top, under a prefix and behind
  // a lazy value.
  const LogValue pair = LogValue::Group({log::Int("a", 1), log::Int("b", 2)});
  struct Case {
    std::string_view name, prefix;
    LogAttr attr;
    std::string_view want;
  };
  // A group with an empty key extends the path with a dot only when the path is not empty: under
  // "h" the path becomes "h." and its member gets "h." + "." + "a", while at the top the member
  // gets just "a". Nested groups cut the path back after each one, so b follows g.h.a as "g.b". A
  // key holding a line feed goes through AppendTerminalSafe, which indents what follows.
  const Case cases[] = {
      {"plain", "", log::Int("n", 42), " n=42"},
      {"under a prefix", "req", log::Str("path", "/var"), " req.path=/var"},
      {"empty key", "", log::Str("", "dropped"), ""},
      {"empty key and value", "", log::Str("", ""), ""},
      {"empty key under a prefix", "h", log::Int("", 1), ""},
      {"group", "", {"g", pair}, " g.a=1 g.b=2"},
      {"group under a prefix", "h", {"g", pair}, " h.g.a=1 h.g.b=2"},
      {"unnamed group under a prefix", "h", log::GroupAttr("", {log::Int("a", 1)}), " h..a=1"},
      {"unnamed group at the top", "", log::GroupAttr("", {log::Int("a", 1)}), " a=1"},
      {"empty group", "h", log::GroupAttr("g", {}), ""},
      {"nested groups restore the prefix", "",
       log::GroupAttr("g", {log::GroupAttr("h", {log::Int("a", 1)}), log::Int("b", 2)}), " g.h.a=1 g.b=2"},
      {"empty key inside a group", "", log::GroupAttr("g", {log::Int("", 1), log::Int("b", 2)}), " g.b=2"},
      {"line feed in a key indents what follows", "", log::Str("k\ney", "v"), " k\n    ey=v"},
      {"lazy value resolved before quoting", "", {"s", lazy(LogValue::String("a b"))}, R"( s="a b")"},
      {"lazy group flattened", "h", {"g", lazy(pair)}, " h.g.a=1 h.g.b=2"},
      {"lazy inside lazy", "", {"n", lazy(lazy(LogValue::Uint64(3)))}, " n=3"},
      {"lazy member of a group", "", log::GroupAttr("g", {{"a", lazy(LogValue::Bool(true))}}), " g.a=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attrText(c.prefix, c.attr), c.want);
  }
}

// The blue sequence surrounds the prefix, dot and key together, while "=" and the value stay
// outside; each member of a group gets its own pair.
TEST(WriteAttr, ColourWrapsTheWholeKeyOnly) {
  EXPECT_EQ(attrText("", log::Int("n", 42), true), " \x1b[34mn\x1b[0m=42");
  EXPECT_EQ(attrText("g", log::Str("s", "a b"), true), " \x1b[34mg.s\x1b[0m=\"a b\"");
  EXPECT_EQ(attrText("", log::GroupAttr("g", {log::Int("a", 1), log::Int("b", 2)}), true),
            " \x1b[34mg.a\x1b[0m=1 \x1b[34mg.b\x1b[0m=2");
}

// writeAttr puts a space before its key, but writeValue adds no separator, so 0.25 runs straight
// on from "n=1".
TEST(WriteAttr, AppendsToWhatIsAlreadyThere) {
  std::string out = "INF msg";
  writeAttr(out, "", log::Int("n", 1), false);
  writeValue(out, LogValue::Float64(0.25));
  EXPECT_EQ(out, "INF msg n=10.25");
}

}  // namespace
}  // namespace tarvel::vesk
