#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "tarvel/json/reader.h"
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
      // Few keys, so that repeats (the last one wins) are common.
      out += (i ? "," : "") + space() + pick({R"("a")", R"("b")", R"("\u0061")", R"("]")", R"("")"}) + space() + ":" +
             value(depth - 1);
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

}  // namespace
}  // namespace tarvel::log
