#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "tarvel/json/reader.h"
#include "tarvel/log/json_text.h"
#include "tarvel/log/value.h"

namespace tarvel::log {
namespace {

std::string textOfEncoded(std::string_view json) {
  auto raw = json::Validate(json);
  EXPECT_TRUE(raw) << json;
  std::string out;
  if (auto written = AppendJsonText(out, *raw); !written) return "error: " + written.error().message();
  return out;
}

struct Case {
  std::string_view name, json, want;
};
constexpr Case kCases[] = {
    {"scalars", R"([null, true, false, "a b", 1, -0, 2.5, 1e21, 1e-7])", "[<nil> true false a b 1 -0 2.5 1e+21 1e-07]"},
    {"keys sorted by bytes", R"({"b":1,"B":2,"a":3,"é":4,"":5})", "map[:5 B:2 a:3 b:1 é:4]"},
    {"last duplicate wins", R"({"k":1,"j":0,"k":{"x":2},"k":3})", "map[j:0 k:3]"},
    {"escaped key equals plain key", R"({"\u0061":1,"a":2})", "map[a:2]"},
    {"escapes decoded", R"(["q\"\\\/", "\u00e9\ud83d\ude00", "\ud800x"])", "[q\"\\/ é😀 \xef\xbf\xbdx]"},
    {"brackets inside strings", R"({"a":"}]","b":["[{",{"c":"\\"}]})", "map[a:}] b:[[{ map[c:\\]]]"},
    {"white space everywhere", " { \"a\" : [ 1 , { } , [ ] ] , \"b\" : { \"c\" : null } } ", "map[a:[1 map[] []] b:map[c:<nil>]]"},
    {"invalid UTF-8 replaced", "[\"a\xff\"]", "[a\xef\xbf\xbd]"},
    {"objects already in key order and not", R"({"a":{"y":1,"x":[{"d":0,"c":1}]},"b":{"p":1,"q":2},"b":{"z":"}"}})",
     "map[a:map[x:[map[c:1 d:0]] y:1] b:map[z:}]]"},
    {"numbers written from their digits", R"([100.0, 1E5, 1e6, 0.00010, 1e-5, 1234567890123450000.0, 0e400, -0.0])",
     "[100 100000 1e+06 0.0001 1e-05 1.23456789012345e+18 0 -0]"},
    {"more members than the short sort handles",
     R"({"q":1,"p":2,"o":3,"n":4,"m":5,"l":6,"k":7,"j":8,"i":9,"h":10,"g":11,"f":12,"e":13,"d":14,"c":15,"b":16,"a":17,"a":18})",
     "map[a:18 b:16 c:15 d:14 e:13 f:12 g:11 h:10 i:9 j:8 k:7 l:6 m:5 n:4 o:3 p:2 q:1]"},
};

TEST(AppendJsonTextOfEncoded, WritesWhatTheDecodedValueWrites) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textOfEncoded(c.json), c.want);
    auto parsed = json::Parse(c.json);
    ASSERT_TRUE(parsed);
    std::string fromTree;
    AppendJsonText(fromTree, *parsed);
    EXPECT_EQ(fromTree, c.want);
  }
}

// Containers are stepped over through the ends noted before writing: values after nested
// containers, in sorted objects and in superseded members, must still be found exactly.
// Random values (fixed seed) against the text of the parsed tree, which is written by
// separate code.
class RandomJson {
 public:
  std::string value(int depth) {
    switch (depth <= 0 ? rng_() % 4 : rng_() % 6) {
      case 0: return pick({"null", "true", "false", "0", "-12", "2.5e3", "1e21", "123456789"});
      case 1:
      case 2: return '"' + std::string(pick({"", "a", "x y", "]}", "[{", R"(\"}\\)", R"(\\)", R"(\u00e9\n)", "caf\xc3\xa9"})) + '"';
      case 3: return pick({"[]", "{}", " [ ] ", "{ }"});
      case 4: return list(depth);
      default: return object(depth);
    }
  }

 private:
  std::string pick(std::initializer_list<std::string_view> items) {
    return std::string(items.begin()[rng_() % items.size()]);
  }
  std::string space() { return rng_() % 4 == 0 ? " \n\t" : ""; }
  std::string list(int depth) {
    std::string out = "[" + space();
    const int n = 1 + static_cast<int>(rng_() % 4);
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + space() + value(depth - 1) + space();
    return out + "]";
  }
  std::string object(int depth) {
    std::string out = "{" + space();
    const int n = 1 + static_cast<int>(rng_() % 5);
    for (int i = 0; i < n; ++i) {
      // Few keys, so that repeats (the last one wins) are common; some share their first
      // eight bytes or more, so that the order is settled past them.
      out += (i ? "," : "") + space() +
             pick({R"("a")", R"("b")", R"("\u0061")", R"("]")", R"("")", R"("request_id")", R"("request_id2")",
                   R"("request_i\u0064")", R"("request_")", "\"request_\xc3\xa9\""}) +
             space() + ":" + value(depth - 1);
    }
    return out + space() + "}";
  }

  std::mt19937 rng_{20250304};
};

TEST(AppendJsonTextOfEncoded, NestedValuesMatchTheParsedTree) {
  RandomJson random;
  for (int i = 0; i < 2000; ++i) {
    const std::string json = random.value(1 + i % 7);
    SCOPED_TRACE(json);
    auto parsed = json::Parse(json);
    ASSERT_TRUE(parsed);
    std::string fromTree;
    AppendJsonText(fromTree, *parsed);
    EXPECT_EQ(textOfEncoded(json), fromTree);
  }
}

TEST(AppendJsonTextOfEncoded, DeepestNestingIsWrittenWhole) {
  // Objects and lists alternating, each level holding values before and after the next,
  // as deep as a value may be.
  std::string json, want;
  for (int level = 0; level < json::kMaxDepth; ++level) {
    json += level % 2 == 0 ? R"({"z":1,"a":)" : R"(["x",)";
    want += level % 2 == 0 ? "map[a:" : "[x ";
  }
  json += "0";
  want += "0";
  for (int level = json::kMaxDepth - 1; level >= 0; --level) {
    json += level % 2 == 0 ? R"(,"b":"}"})" : R"(,"y"])";
    want += level % 2 == 0 ? " b:} z:1]" : " y]";
  }
  const std::string written = textOfEncoded(json);
  EXPECT_TRUE(written == want) << written.substr(0, 200);
}

// Whatever json::Parse refuses in valid JSON fails here too, even where the value would
// not be written (a superseded duplicate), because a log line holding it is not decoded.
TEST(AppendJsonTextOfEncoded, FailsWhereParseFails) {
  const std::string deepest(json::kMaxDepth, '['), tooDeep(json::kMaxDepth + 1, '[');
  const struct {
    std::string name, json;
  } cases[] = {
      {"huge number", "[1e400]"},
      {"huge number in a superseded member", R"({"a":{"b":-1e999},"a":1})"},
      {"nesting one level too deep", tooDeep + std::string(tooDeep.size(), ']')},
      {"deepest allowed nesting", deepest + std::string(deepest.size(), ']')},
      {"objects too deep", std::string() + [] {
         std::string s;
         for (int i = 0; i <= json::kMaxDepth; ++i) s += "{\"a\":";
         s += "1";
         return s + std::string(json::kMaxDepth + 1, '}');
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = json::Validate(c.json);
    ASSERT_TRUE(raw);
    std::string out;
    EXPECT_EQ(AppendJsonText(out, *raw).has_value(), json::Parse(c.json).has_value());
  }
}

std::string numberText(std::string_view literal) {
  std::string out;
  if (auto written = AppendNumberText(out, literal); !written) return "error";
  return out;
}

// What the text of a double is, worked out by hand: the literal's own digits where it has
// at most 15 (where no shorter decimal reads as the same double), else the double's.
TEST(AppendNumberText, WritesTheShortestFormOfTheDouble) {
  const struct {
    std::string_view literal, want;
  } cases[] = {
      {"0", "0"}, {"-0", "-0"}, {"-0.000e5", "-0"}, {"0e400", "0"},
      {"100.0", "100"}, {"1E5", "100000"}, {"1e6", "1e+06"}, {"123456", "123456"}, {"-1234567", "-1.234567e+06"},
      {"0.0001", "0.0001"}, {"0.00001", "1e-05"}, {"-0.000123", "-0.000123"}, {"1.5e-7", "1.5e-07"},
      {"6.02E23", "6.02e+23"}, {"-2.5e+10", "-2.5e+10"}, {"0.1", "0.1"}, {"3.14159265358979", "3.14159265358979"},
      {"123456789012345", "1.23456789012345e+14"}, {"12345678901234500000.0", "1.23456789012345e+19"},
      {"1e300", "1e+300"}, {"1e-300", "1e-300"}, {"0.00000000000000000000000000000000000000000000000000001e353", "1e+300"},
      // More than 15 digits, or beyond the exponents where that rule holds: the double's own.
      {"9007199254740993.0", "9.007199254740992e+15"}, {"0.30000000000000004", "0.30000000000000004"},
      {"1.000000000000000000001", "1"}, {"1234567890123456", "1.234567890123456e+15"},
      {"9007199254740995e0", "9.007199254740996e+15"}, {"18446744073709551615.0", "1.8446744073709552e+19"},
      // Integers that a double holds exactly: the double's text, however long.
      {"9007199254740992", "9.007199254740992e+15"}, {"-9223372036854775808", "-9.223372036854776e+18"},
      {"18446744073709551616", "1.8446744073709552e+19"}, {"1180591620717411303424", "1.1805916207174113e+21"},
      {"10000000000000000000000", "1e+22"},
      {"1e301", "1e+301"}, {"1.7976931348623157e308", "1.7976931348623157e+308"}, {"5e-324", "5e-324"},
      {"1e-400", "0"}, {"-1e-400", "-0"},
      {"1e400", "error"}, {"-1e999", "error"}, {"1e99999999999999999999", "error"}, {"1.8e308", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(numberText(c.literal), c.want);
  }
}

// An integer that no double holds exactly is shown as written, so that an id or a time in
// nanoseconds can be searched for by its digits; beyond the range of a double it still
// fails. Whether a double holds each one was worked out outside this code.
TEST(AppendNumberText, IntegersThatADoubleWouldRoundShowAsWritten) {
  const std::string over308 = "1" + std::string(308, '0'), over309 = "1" + std::string(309, '0');
  const struct {
    std::string literal, want;
  } cases[] = {
      {"9007199254740993", "9007199254740993"},  // 2^53 + 1
      {"-9007199254740995", "-9007199254740995"},
      {"12345678901234567890", "12345678901234567890"},
      {"1717171717123456789", "1717171717123456789"},  // a time in nanoseconds
      {"18446744073709551615", "18446744073709551615"},  // rounds up to 2^64
      {"-9223372036854775809", "-9223372036854775809"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"100000000000000000000000", "100000000000000000000000"},  // 10^23 has more than 53 significant bits
      {over308, over308},
      {over309, "error"},
      {"-" + over309, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal.substr(0, 40));
    EXPECT_EQ(numberText(c.literal), c.want);
    EXPECT_EQ(ShowsAsWritten(c.literal), c.want == c.literal);
  }
  for (const std::string_view exact : {"9007199254740992", "4503599627370497", "18446744073709551616", "123456"}) {
    EXPECT_FALSE(ShowsAsWritten(exact)) << exact;
  }
}

// What a double makes of an integer literal (no fraction, no exponent), by the C library
// rather than this code: the literal itself when the double prints back as it in full.
bool doubleHoldsInteger(std::string_view literal, double value) {
  char text[400];
  std::snprintf(text, sizeof text, "%.0f", value);
  return literal == text;
}

// Random literals of every form (fixed seed): the text from the digits is the text of
// the double they read as, unless they are integers that the double does not hold, and a
// literal out of range fails either way.
TEST(AppendNumberText, MatchesTheTextOfTheDecodedDouble) {
  std::mt19937 rng(20261217);
  const auto digits = [&](std::size_t n, bool leadingZero) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('0' + rng() % 10);
    if (!leadingZero && out.size() > 1 && out[0] == '0') out[0] = '1';
    return out;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string literal = rng() % 2 ? "-" : "";
    literal += rng() % 4 == 0 ? "0" : digits(1 + rng() % 20, false);
    if (rng() % 2) literal += "." + digits(1 + rng() % 20, true);
    if (rng() % 2) {
      const int exponent = static_cast<int>(rng() % 700) - 350;
      literal += rng() % 2 ? "e" : "E";
      literal += exponent < 0 ? "-" : rng() % 2 ? "+" : "";
      literal += std::to_string(std::abs(exponent));
    }
    SCOPED_TRACE(literal);
    auto decoded = json::DecodeDouble({literal, json::Type::Number});
    std::string want = "error";
    const bool integer = literal.find_first_of(".eE") == std::string::npos;
    if (decoded && integer && !doubleHoldsInteger(literal, *decoded)) {
      want = literal;
    } else if (decoded) {
      want.clear();
      AppendFloatText(want, *decoded);
    }
    EXPECT_EQ(numberText(literal), want);
  }
}

}  // namespace
}  // namespace tarvel::log
