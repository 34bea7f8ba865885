/*
 * Checks the writer against hand-written expected text. The checks cover string escaping, double
 * formatting, raw compaction with and without a bound, member order, the indented layouts, size
 * functions, Writer's commas and errors, and parse-then-write round trips. Randomized tests feed
 * the output back through Validate, DecodeString and DecodeDouble, with expectations built from
 * pieces whose decoded form is known. The random generators use fixed seeds, so any failure
 * repeats.
 */
#include "tarvel/json/writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

namespace tarvel::json {
namespace {

using namespace std::string_view_literals;

std::string literalOf(std::string_view text) {
  std::string out;
  AppendString(out, text);
  return out;
}

// Success and failure both become strings, so one table of wanted texts covers formatted numbers
// and refusals.
std::string formatted(double value) {
  std::string out;
  Status s = AppendDouble(out, value);
  return s ? out : "error: " + s.error().message();
}

TEST(AppendString, EscapesExactlyTheUnsafeCharacters) {
  struct Case {
    std::string_view name, input, want;
  };
  // The sv suffix keeps the embedded NUL that a plain literal would cut off. \xed\xa0\x80 is an
  // encoded surrogate, invalid in UTF-8, so each of its three bytes is replaced. \xe2\x80 lacks
  // its last byte, so both bytes are replaced and the following é is kept.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls in lower-case hex", "\x00\x01\x1f"sv, R"("\u0000\u0001\u001f")"},
      {"HTML characters", "<a href='x'>&amp;", R"("\u003ca href='x'\u003e\u0026amp;")"},
      {"apostrophe, slash and DEL kept", "'/\x7f", "\"'/\x7f\""},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")"},
      {"other non-ASCII kept", "\xc3\xa9\xe2\x80\xa7\xf0\x9f\x98\x80\xef\xbf\xbd", "\"\xc3\xa9\xe2\x80\xa7\xf0\x9f\x98\x80\xef\xbf\xbd\""},
      {"invalid byte", "a\xff" "b", R"("a\ufffdb")"},
      {"each byte of a bad sequence", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"truncated sequence before a valid one", "\xe2\x80\xc3\xa9", "\"\\ufffd\\ufffd\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(literalOf(c.input), c.want);
  }
}

// Texts assembled from pieces whose decoded form is known, so that the reader and the
// writer are checked against the pieces rather than against each other.
TEST(AppendString, ReadsBackAsTheTextWithInvalidBytesReplaced) {
  struct Piece {
    std::string_view raw, decoded;
  };
  // Each piece pairs raw bytes with what decoding the written literal should give. \xff, \xc0 and
  // a lone \x80 each decode to U+FFFD.
  const Piece pieces[] = {
      {"a", "a"}, {"\"", "\""}, {"\\", "\\"}, {"<", "<"}, {"&", "&"}, {"\x01", "\x01"}, {"\n", "\n"},
      {"\xe2\x80\xa8", "\xe2\x80\xa8"}, {"\xc3\xa9", "\xc3\xa9"}, {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xff", "\xef\xbf\xbd"}, {"\xc0", "\xef\xbf\xbd"}, {"\x80", "\xef\xbf\xbd"}, {"\x00"sv, "\x00"sv},
  };
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 500; ++round) {
    std::string text, want;
    // round % 13 makes texts of 1 to 13 pieces, cycling through the lengths.
    for (int i = round % 13; i >= 0; --i) {
      const Piece& p = pieces[pick(random)];
      text += p.raw;
      want += p.decoded;
    }
    const std::string out = literalOf(text);
    SCOPED_TRACE(testing::PrintToString(text));
    // None of the bytes that must be escaped may appear raw in the output; the sv suffix lets the
    // search include NUL.
    EXPECT_EQ(out.find_first_of("<>&\n\x01\x00"sv), std::string::npos);
    EXPECT_EQ(out.find("\xe2\x80\xa8"), std::string::npos);
    auto raw = Validate(out);
    ASSERT_TRUE(raw);
    // Decoding the written literal must give the concatenated decoded pieces, so reader and writer
    // are checked against the table, not only against each other.
    EXPECT_EQ(DecodeString(*raw), want);
  }
}

TEST(AppendDouble, WritesTheShortestFormInTheRightNotation) {
  struct Case {
    std::string_view name;
    double input;
    std::string_view want;
  };
  // The cases straddle both notation bounds: 1e20 and 1e-6 are written fixed, while 1e21 and
  // 9.99e-7 use exponent form.
  const Case cases[] = {
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"one", 1.0, "1"},
      {"tenth", 0.1, "0.1"},
      {"negative", -2.5, "-2.5"},
      {"hundred thousand", 100000.0, "100000"},
      {"1e20", 1e20, "100000000000000000000"},
      {"large integral value keeps its shortest digits", 4611686018427387904.0, "4611686018427388000"},
      {"1e21", 1e21, "1e+21"},
      {"1e-6", 1e-6, "0.000001"},
      {"just below 1e-6", 9.99e-7, "9.99e-7"},
      {"1e-7", 1e-7, "1e-7"},
      {"fraction", 123456789.123, "123456789.123"},
      {"smallest subnormal", 5e-324, "5e-324"},
      {"largest", 1.7976931348623157e308, "1.7976931348623157e+308"},
      {"three-digit exponent with fraction", -1.5e300, "-1.5e+300"},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), "error: unsupported value: NaN"},
      {"plus infinity", std::numeric_limits<double>::infinity(), "error: unsupported value: +Inf"},
      {"minus infinity", -std::numeric_limits<double>::infinity(), "error: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatted(c.input), c.want);
  }
}

TEST(AppendDouble, EveryFiniteDoubleReadsBackExactly) {
  std::mt19937_64 random(42);
  // Random 64-bit patterns read as doubles cover subnormals and extreme exponents. Non-finite ones
  // are skipped because the writer refuses them. Bit patterns are compared, so 0 and -0 are told
  // apart.
  for (int i = 0; i < 5000; ++i) {
    const auto value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    const std::string text = formatted(value);
    auto raw = Validate(text);
    ASSERT_TRUE(raw) << text;
    auto back = DecodeDouble(*raw);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(value)) << text;
  }
}

TEST(AppendRaw, CompactsAndEscapesOnlyInsideStrings) {
  struct Case {
    std::string_view name, input, want;
  };
  // Unlike AppendValue, raw compaction keeps 1.50 and 1E+02 as written, and it leaves an invalid
  // \xff inside a string untouched.
  const Case cases[] = {
      {"white space between tokens", " { \"a\" :\t[ 1.50 , true ,\r\n null ] } ", R"({"a":[1.50,true,null]})"},
      {"number spelling kept", "[ -0 , 1E+02 , 1.50 ]", "[-0,1E+02,1.50]"},
      {"space inside strings kept", R"([" a  b "])", R"([" a  b "])"},
      {"HTML characters", R"("<b> & </b>")", R"("\u003cb\u003e \u0026 \u003c/b\u003e")"},
      {"escaped quote does not end the string", R"(["x\" <", "\\", "&"])", R"(["x\" \u003c","\\","\u0026"])"},
      {"existing escapes kept", R"("\u003c\/\n")", R"("\u003c\/\n")"},
      {"separators", "\"\xe2\x80\xa8|\xe2\x80\xa9\"", R"("\u2028|\u2029")"},
      {"other bytes kept", "\"\xc3\xa9\xff'\"", "\"\xc3\xa9\xff'\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The leading "x" checks that AppendRaw appends rather than replaces.
    std::string out = "x";
    AppendRaw(out, c.input);
    EXPECT_EQ(out, "x" + std::string(c.want));
  }
}

TEST(AppendValue, WritesMembersInByteOrderAndRefusesNonFiniteNumbers) {
  // The names are given out of order. By bytes, "B" sorts before "a", and the two-byte "\xc3\xa9"
  // sorts after every ASCII name.
  const Value v(Value::Object{
      {"b", Value::Array{1, "<", nullptr, false}}, {"\xc3\xa9", 0.5}, {"B", Value::Object{}}, {"aa", 2}, {"a", true}});
  std::string out;
  ASSERT_TRUE(AppendValue(out, v));
  EXPECT_EQ(out, "{\"B\":{},\"a\":true,\"aa\":2,\"b\":[1,\"\\u003c\",null,false],\"\xc3\xa9\":0.5}");

  std::string bad;
  // An infinity two levels down fails the whole call with the message for +Inf.
  Status s = AppendValue(bad, Value(Value::Object{{"x", Value::Array{std::numeric_limits<double>::infinity()}}}));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "unsupported value: +Inf");
}

TEST(Indent, LaysOutOneMemberPerLine) {
  struct Case {
    std::string_view name, input, indent, want;
  };
  const Case cases[] = {
      {"scalar", " null ", "  ", "null"},
      {"empty containers", "[ { } , [ ] ]", "  ", "[\n  {},\n  []\n]"},
      {"nested",
       R"({"seq":0,"data":{"level":"INFO","tags":["a",1.50]},"sig":""})",
       "  ",
       "{\n"
       "  \"seq\": 0,\n"
       "  \"data\": {\n"
       "    \"level\": \"INFO\",\n"
       "    \"tags\": [\n"
       "      \"a\",\n"
       "      1.50\n"
       "    ]\n"
       "  },\n"
       "  \"sig\": \"\"\n"
       "}"},
      {"strings copied unchanged", R"([ "a, b: {c}", "q\" ]" ])", "\t",
       "[\n\t\"a, b: {c}\",\n\t\"q\\\" ]\"\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Indent(c.input, c.indent), c.want);
  }
}

TEST(Indent, ContainersFromTheFlatLevelOnStayOnTheLineWhereTheyStart) {
  struct Case {
    std::string_view name, input;
    int level, flatFrom;
    std::string_view want;
  };
  // With flatFrom 1, the object under "a" starts on a level-1 line, so it is written compactly and
  // loses its inner white space. Starting at level 1, the elements get two indents and the closing
  // bracket one. A value that already starts at the flat level is wholly compact.
  const Case cases[] = {
      {"members of level 1 laid out, their containers compact", R"({"a":{ "b" : [1, 2] },"c":3,"d":[ ]})", 0, 1,
       "{\n"
       "  \"a\": {\"b\":[1,2]},\n"
       "  \"c\": 3,\n"
       "  \"d\": []\n"
       "}"},
      {"one level more laid out", R"({"a":{"b":[1,[2]]}})", 0, 2,
       "{\n"
       "  \"a\": {\n"
       "    \"b\": [1,[2]]\n"
       "  }\n"
       "}"},
      {"starting at a deeper level, white space in strings kept", R"([ "x y", {"k" : "{ ] ,"} ])", 1, 2,
       "[\n"
       "    \"x y\",\n"
       "    {\"k\":\"{ ] ,\"}\n"
       "  ]"},
      {"a container already at the flat level", R"({"a":[1]})", 3, 3, R"({"a":[1]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix shows that AppendIndented appends after what out holds.
    std::string out = "kept:";
    ASSERT_TRUE(AppendIndented(out, c.input, IndentLayout{.indent = "  ", .level = c.level, .flatFrom = c.flatFrom},
                               std::numeric_limits<std::size_t>::max()));
    EXPECT_EQ(out, "kept:" + std::string(c.want));
  }
}

// Laid out level by level, a value nested n deep takes about n*n/2 indents; written
// compactly from a fixed level on, it takes about its own size.
TEST(Indent, DeepNestingCostsItsSizeNotItsSizeTimesItsDepth) {
  constexpr std::size_t kDepth = 20'000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string out;
  // The bound of three times the input is generous, so the call itself must succeed.
  ASSERT_TRUE(AppendIndented(out, deep, IndentLayout{.indent = "  ", .level = 0, .flatFrom = 19}, 3 * deep.size()));
  // The allowance grows only with the 19 laid-out levels, not with kDepth, so laying out every
  // level would break it.
  EXPECT_LT(out.size(), deep.size() + 19 * 19 * 2 * 2);
}

TEST(Indent, AppendIndentedAppendsNothingBeyondItsBound) {
  const std::string_view input = R"({"a":[1,2],"b":"text"})";
  const std::string whole = Indent(input, "  ");
  const IndentLayout layout{.indent = "  "};
  std::string out = "before";
  EXPECT_TRUE(AppendIndented(out, input, layout, whole.size()));
  EXPECT_EQ(out, "before" + whole);
  out = "before";
  // One byte short of the full layout, the call fails and out is left as it was.
  EXPECT_FALSE(AppendIndented(out, input, layout, whole.size() - 1));
  EXPECT_EQ(out, "before");
  // A huge layout is given up once past the bound, not built first.
  const std::string wide = "[" + std::string(1'000'000, '1') + "]";
  // The layout of a million digits is far over 100 bytes; the call must fail and leave out
  // unchanged.
  EXPECT_FALSE(AppendIndented(out, wide, layout, 100));
  EXPECT_EQ(out, "before");
}

// Escaped while it is laid out, the layout is what escaping the whole layout gives.
TEST(Indent, EscapedLayoutIsTheEscapedTextOfTheLayout) {
  // The inputs mix HTML characters, escaped quote, backslash and newline, U+2028 as an escape, a
  // raw U+2029 and an invalid byte.
  const std::string_view inputs[] = {R"({"a":["<b>","q\"\\ \n",{"c&":[]}],"\u2028":"\xe2\x80\xa9\xff é"})", "[1, 2]", "\"x\""};
  for (std::string_view input : inputs) {
    SCOPED_TRACE(input);
    std::string want;
    AppendEscaped(want, Indent(input, "  "));
    std::string got;
    ASSERT_TRUE(AppendIndented(got, input, IndentLayout{.indent = "  ", .escaped = true}, want.size()));
    EXPECT_EQ(got, want);
    got.clear();
    // Again, one byte short means failure with nothing appended.
    EXPECT_FALSE(AppendIndented(got, input, IndentLayout{.indent = "  ", .escaped = true}, want.size() - 1));
    EXPECT_EQ(got, "");
  }
}

TEST(AppendRaw, WithABoundAppendsAllOrNothing) {
  const std::string_view input = R"( { "a" : "<" } )";
  std::string out = "x";
  EXPECT_TRUE(AppendRaw(out, input, 14));
  EXPECT_EQ(out, R"(x{"a":"\u003c"})");
  out = "x";
  EXPECT_FALSE(AppendRaw(out, input, 13));
  EXPECT_EQ(out, "x");
}

TEST(Sizes, AreThoseOfWhatTheWriterWrites) {
  // The fourth text ends in a lone \xc3 lead byte, so the sizes also cover a cut-off character.
  const std::string_view texts[] = {"", "plain", "<&>\"\\\n\x01", "\xc3\xa9\xe2\x80\xa8 \xff\xc3", " { \"a\" : [ \"<\" , 1 ] } "};
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    std::string escaped;
    AppendEscaped(escaped, text);
    // AppendEscaped is exactly what AppendString writes between its quotes.
    EXPECT_EQ("\"" + escaped + "\"", literalOf(text));
    EXPECT_EQ(EscapedSize(text), escaped.size());
  }
  for (std::string_view json : {"null", R"( { "a" : [ "<\u003c>" , 1.50 ] } )", "\"\xe2\x80\xa9\""}) {
    SCOPED_TRACE(json);
    std::string raw;
    AppendRaw(raw, json);
    EXPECT_EQ(RawSize(json), raw.size());
  }
}

TEST(Writer, PlacesCommasAcrossNestedScopes) {
  std::string out;
  Writer w(out);
  // Covers the extreme 64-bit integers, empty containers as elements, Raw compaction, a key that
  // needs escaping and a generic Value whose members come out sorted (y before z).
  w.BeginObject()
      .Key("a").Int(std::numeric_limits<std::int64_t>::min())
      .Key("b").BeginArray()
          .Uint(std::numeric_limits<std::uint64_t>::max()).Null().BeginObject().EndObject()
          .BeginArray().EndArray().Bool(true)
      .EndArray()
      .Key("c").Raw(" { \"x\" : \"<\" } ")
      .Key("d").Double(0.5)
      .Key("e\n").String("\xc3\xa9")
      .Key("f").Value(Value(Value::Object{{"z", 1}, {"y", Value::Array{}}}))
      .Key("g").EscapedString("a\\nb")
      .EndObject();
  ASSERT_TRUE(w.status());
  EXPECT_EQ(out,
            "{\"a\":-9223372036854775808,\"b\":[18446744073709551615,null,{},[],true],"
            "\"c\":{\"x\":\"\\u003c\"},\"d\":0.5,\"e\\n\":\"\xc3\xa9\",\"f\":{\"y\":[],\"z\":1},"
            "\"g\":\"a\\nb\"}");
  // The whole output must also be valid JSON to the reader.
  EXPECT_TRUE(Validate(out));
}

TEST(Writer, KeepsTheFirstError) {
  std::string out;
  Writer w(out);
  // After the NaN, the infinity passed through Value also fails, but the stored status still names
  // NaN.
  w.BeginArray()
      .Double(1)
      .Double(std::numeric_limits<double>::quiet_NaN())
      .Value(Value(-std::numeric_limits<double>::infinity()))
      .Double(2)
      .EndArray();
  ASSERT_FALSE(w.status());
  EXPECT_EQ(w.status().error().message(), "unsupported value: NaN");
}

TEST(RoundTrip, ParseThenWriteGivesCanonicalCompactText) {
  struct Case {
    std::string_view name, input, want;
  };
  const Case cases[] = {
      {"sorted and compacted", R"( { "b" : [ 1.50, 1e2, -0 ] , "a" : "\u00e9\/" } )", "{\"a\":\"\xc3\xa9/\",\"b\":[1.5,100,-0]}"},
      {"escapes normalised", R"(["\u003C\u0041\ud83d", "\t"])", "[\"\\u003cA\xef\xbf\xbd\",\"\\t\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Parse(c.input);
    ASSERT_TRUE(v);
    std::string out;
    ASSERT_TRUE(AppendValue(out, *v));
    EXPECT_EQ(out, c.want);
    auto again = Parse(out);
    ASSERT_TRUE(again);
    // Reading the canonical text again gives an equal tree, so the written form is stable under a
    // second round trip.
    EXPECT_EQ(*again, *v);
  }
}

}  // namespace
}  // namespace tarvel::json
