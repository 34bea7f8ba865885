/*
 * Checks how replay turns log lines into terminal text: decoding a JSON object into a record, the
 * columns and attributes the line renderer writes, the -level, -grep, -where, -keys and -show
 * filters, and the stream, file and follow readers with their notices and errors. Most cases feed
 * one line through a fresh colourless renderer and compare the whole output, line feed included. A
 * few cases share one renderer or one record on purpose, so that anything a line leaves behind
 * would show in the next. Stream cases replay scripted readers and compare the exit code with the
 * output and error streams.
 */
#include "tarvel/replay/replay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cmd/testing/temp_dir.h"
#include "tarvel/io/output.h"
#include "tarvel/io/reader.h"
#include "tarvel/replay/decode.h"
#include "tarvel/replay/line.h"
#include "tarvel/replay/test_support.h"
#include "tarvel/vesk/pretty.h"

namespace tarvel::replay {
namespace {

using cmdtest::TempDir;
using io::StringOutput;

// What one line shows, without colour and with the given filters.
std::string processed(std::string_view line, Options options = {}) {
  // Forcing NoColor keeps escape sequences out of the expected strings. A new LineRenderer per
  // call means no state passes from one line to the next, and an empty result means a filter
  // dropped the line.
  options.NoColor = true;
  std::string out;
  LineRenderer(options).Render(line, out);
  return out;
}

// Colourless settings with the given filters; the rest keeps its defaults.
Options filters(log::LogLevel level, std::string grep = "") {
  // Only Level, Grep and NoColor are set; Where, Keys and Attrs keep their defaults, so these
  // options decode lines as the default path does.
  return {.Level = level, .Grep = std::move(grep), .NoColor = true};
}

// The name goes to SCOPED_TRACE; want is the full output of the line, its line feed included.
struct Case {
  std::string_view name, line, want;
};

// Every case runs with default options, so a table that needs filters calls processed itself.
void expectProcessed(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(processed(c.line), c.want);
  }
}

// 2024-05-01T00:00:00Z is 1714521600 Unix seconds; adding 12:34:56 (45296 s) gives 1714566896, and
// the fraction .789123 gives 789123000 nanoseconds.
TEST(DecodeRecord, WorkedExample) {
  constexpr std::string_view kLine =
      R"({"time":"2024-05-01T12:34:56.789123Z","level":"INFO","msg":"user login","user":"bob","n":42,)"
      R"("source":{"function":"m.f","file":"/srv/app/auth/login.go","line":7}})";
  const auto record = DecodeRecord(kLine);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->time, log::Time::FromUnix(1714566896, 789123000, 0));
  EXPECT_EQ(record->level, log::LogLevel::Info);
  EXPECT_EQ(record->message, "user login");
  // The source object is not kept as the record's source; it becomes an ordinary "source"
  // attribute with the value "file:line".
  EXPECT_FALSE(record->source);
  // "source" comes first, and the other keys follow in byte order, so n comes before user although
  // the line writes them the other way round.
  ASSERT_EQ(record->attrs.size(), 3u);
  EXPECT_EQ(record->attrs[0].key, "source");
  EXPECT_EQ(record->attrs[0].value.AsString(), "/srv/app/auth/login.go:7");
  EXPECT_EQ(record->attrs[1].key, "n");
  // JSON numbers decode as Float64 even when they hold whole values; the renderer still shows 42
  // with no fraction.
  EXPECT_EQ(record->attrs[1].value.kind(), log::LogKind::Float64);
  EXPECT_EQ(record->attrs[1].value.AsFloat64(), 42.0);
  EXPECT_EQ(record->attrs[2].key, "user");
  EXPECT_EQ(record->attrs[2].value.AsString(), "bob");
  // The time column is cut to milliseconds (.789123 shows as .789), the level shows as three
  // letters, and each attribute follows a single space.
  EXPECT_EQ(processed(kLine), "12:34:56.789 INF user login source=/srv/app/auth/login.go:7 n=42 user=bob\n");
}

// If a line does not decode to exactly one object, it is written unchanged with a line feed added.
// A number beyond the double range fails the whole line, wherever it stands: nested, in a time
// that would be dropped, or in a duplicate that a later value overwrites.
TEST(DecodeRecord, LinesThatAreNotJsonObjectsAreCopiedUnchanged) {
  constexpr Case kCases[] = {
      {"plain text", "connection reset", "connection reset\n"},
      {"spaces only", "   ", "   \n"},
      {"array", "[1,2]", "[1,2]\n"},
      {"string", "\"{}\"", "\"{}\"\n"},
      {"number", "42", "42\n"},
      {"trailing text", "{\"msg\":\"m\"} x", "{\"msg\":\"m\"} x\n"},
      {"two objects", "{}{}", "{}{}\n"},
      {"broken object", "{\"msg\":\"m\"", "{\"msg\":\"m\"\n"},
      {"number beyond double", "{\"n\":1e400}", "{\"n\":1e400}\n"},
      {"nested number beyond double", "{\"a\":{\"b\":[-1e999]}}", "{\"a\":{\"b\":[-1e999]}}\n"},
      {"in a dropped time", "{\"time\":1e400,\"msg\":\"m\"}", "{\"time\":1e400,\"msg\":\"m\"}\n"},
      {"in a level", "{\"level\":-1e400}", "{\"level\":-1e400}\n"},
      {"in a msg object", "{\"msg\":{\"x\":1e400}}", "{\"msg\":{\"x\":1e400}}\n"},
      {"in a source object", "{\"source\":{\"file\":\"a.go\",\"line\":1,\"x\":[2e308]}}",
       "{\"source\":{\"file\":\"a.go\",\"line\":1,\"x\":[2e308]}}\n"},
      {"in a source line", "{\"source\":{\"file\":\"a.go\",\"line\":1e309}}",
       "{\"source\":{\"file\":\"a.go\",\"line\":1e309}}\n"},
      {"in an overwritten duplicate", "{\"k\":1e400,\"k\":1}", "{\"k\":1e400,\"k\":1}\n"},
      {"carriage return kept", "not json\r", "not json\r\n"},
  };
  expectProcessed(kCases);
}

// null decodes as an empty record. An empty record shows only the level and a space, because the
// message column is empty.
TEST(DecodeRecord, NullAndSurroundingWhiteSpaceDecode) {
  constexpr Case kCases[] = {
      {"null", "null", "INF \n"},
      {"empty object", "{}", "INF \n"},
      {"white space around", " \t{\"msg\":\"m\"}\r ", "INF m\n"},
  };
  expectProcessed(kCases);
}

// The time shows in the offset it was written in, its fraction is cut and not rounded, and digits
// past nine are ignored. A time that is not RFC 3339, or is a number, removes the whole column, so
// the line starts at the level.
TEST(DecodeRecord, TimeColumn) {
  constexpr Case kCases[] = {
      {"offset kept as written", R"({"time":"2024-05-01T12:34:56+02:00","msg":"m"})", "12:34:56.000 INF m\n"},
      {"fraction truncated", R"({"time":"2024-05-01T12:34:56.9999Z","msg":"m"})", "12:34:56.999 INF m\n"},
      {"digits past nine ignored", R"({"time":"2024-05-01T23:59:59.1234567891-07:30","msg":"m"})",
       "23:59:59.123 INF m\n"},
      {"escaped digits", R"({"time":"2024-05-01T12:34:5\u0036Z","msg":"m"})", "12:34:56.000 INF m\n"},
      {"not RFC 3339", R"({"time":"2024-05-01 12:34:56","msg":"m"})", "INF m\n"},
      {"number", R"({"time":1714566896,"msg":"m"})", "INF m\n"},
      {"later duplicate wins", R"({"time":"2024-05-01T01:02:03Z","time":"bad","msg":"m"})", "INF m\n"},
  };
  expectProcessed(kCases);
}

// Level names are matched after trimming and without regard to case. Numbers are cut toward zero:
// 7.9 becomes 7 and shows WRN, and -0.5 becomes 0 and shows INF. Any other type, and any unknown
// name, falls back to INF.
TEST(DecodeRecord, LevelColumn) {
  constexpr Case kCases[] = {
      {"name", R"({"level":"ERROR"})", "ERR \n"},
      {"name with space and case", R"({"level":" Warning "})", "WRN \n"},
      {"offset form is not a name", R"({"level":"WARN+2"})", "INF \n"},
      {"unknown name", R"({"level":"wrn"})", "INF \n"},
      {"empty name", R"({"level":""})", "INF \n"},
      {"escaped name", R"({"level":"\u0064ebug"})", "DBG \n"},
      {"number", R"({"level":6})", "WRN \n"},
      {"fraction truncated", R"({"level":7.9})", "WRN \n"},
      {"negative truncated toward zero", R"({"level":-0.5})", "INF \n"},
      {"huge number", R"({"level":1e300})", "ERR \n"},
      {"boolean", R"({"level":true})", "INF \n"},
      {"missing", R"({"msg":"m"})", "INF m\n"},
  };
  expectProcessed(kCases);
}

// Two spaces follow INF here because the message is empty. A source object counts only when its
// file is a string and its line is a positive number; otherwise it vanishes. A source string is an
// ordinary attribute and sorts with the other keys.
TEST(DecodeRecord, MessageAndSource) {
  constexpr Case kCases[] = {
      {"message number is dropped", R"({"msg":42})", "INF \n"},
      {"message escapes decoded", R"({"msg":"tab\there \"q\""})", "INF tab\there \"q\"\n"},
      {"later message wins", R"({"msg":"a","msg":"b"})", "INF b\n"},
      {"source comes first", R"({"a":1,"source":{"file":"x.go","line":12},"Z":2})", "INF  source=x.go:12 Z=2 a=1\n"},
      {"source line truncated", R"({"source":{"file":"x.go","line":7.9}})", "INF  source=x.go:7\n"},
      {"source line zero", R"({"source":{"file":"x.go","line":0}})", "INF \n"},
      {"source line a string", R"({"source":{"file":"x.go","line":"7"}})", "INF \n"},
      {"source without file", R"({"source":{"line":7}})", "INF \n"},
      {"source file not a string", R"({"source":{"file":1,"line":7}})", "INF \n"},
      {"source string is an attribute", R"({"z":1,"source":"a.go:3","a":2})", "INF  a=2 source=a.go:3 z=1\n"},
      {"later source object wins", R"({"source":"s","source":{"file":"f.go","line":1}})", "INF  source=f.go:1\n"},
      {"later source string wins", R"({"source":{"file":"f.go","line":1},"source":"s"})", "INF  source=s\n"},
      {"huge source line in full", R"({"source":{"file":"f.go","line":1e20}})",
       "INF  source=f.go:100000000000000000000\n"},
  };
  expectProcessed(kCases);
}

// Doubles show in their shortest form and switch to an exponent from 1e+06 up and below 1e-04. An
// integer above 2^53 that a double cannot hold exactly shows as written, while 2^53 itself shows
// as its double. Values that hold a space, an equals sign or nothing at all are quoted.
TEST(DecodeRecord, AttributeValues) {
  constexpr Case kCases[] = {
      {"integer", R"({"n":123456})", "INF  n=123456\n"},
      {"one million", R"({"n":1000000})", "INF  n=1e+06\n"},
      {"half", R"({"n":0.5})", "INF  n=0.5\n"},
      {"small", R"({"n":0.00001})", "INF  n=1e-05\n"},
      {"beyond 2^53 as written", R"({"n":9007199254740993})", "INF  n=9007199254740993\n"},
      {"beyond 2^53 but held exactly", R"({"n":9007199254740992})", "INF  n=9.007199254740992e+15\n"},
      {"booleans and null", R"({"t":true,"f":false,"z":null})", "INF  f=false t=true z=<nil>\n"},
      {"string needing quotes", R"({"s":"a b","e":"","q":"x=y"})", "INF  e=\"\" q=\"x=y\" s=\"a b\"\n"},
      {"escaped control", R"({"s":"line\nbreak"})", "INF  s=\"line\\nbreak\"\n"},
      {"nested values", R"({"obj":{"b":[1,"x",true,null],"a":{}}})", "INF  obj=map[a:map[] b:[1 x true <nil>]]\n"},
      {"invalid UTF-8 replaced", "{\"s\":\"a\xff" "b\"}", "INF  s=a\xEF\xBF\xBD" "b\n"},
      {"escaped key", R"({"k\u00e9y":1})", "INF  k\xC3\xA9y=1\n"},
      {"empty key not shown", R"({"":"x","a":1})", "INF  a=1\n"},
      {"keys in byte order", "{\"b\":1,\"\xC3\xA9\":3,\"B\":2,\"a\":4,\"_\":5}", "INF  B=2 _=5 a=4 b=1 \xC3\xA9=3\n"},
      {"later duplicate wins in its place", R"({"k":1,"a":0,"k":2})", "INF  a=0 k=2\n"},
  };
  expectProcessed(kCases);
}

// The renderer keeps numbers as the text their double shows as, mostly written from the
// literal's own digits: each line must show what rendering the decoded doubles shows.
// One renderer takes every line, so that slots change between numbers and other kinds.
TEST(LineRenderer, NumbersShowAsTheDoublesTheyReadAs) {
  // The cases include values that overflow (1e400), underflow (1e-400), are subnormal (4.9e-324)
  // or are exactly 2^64. Each value is placed once as a top-level attribute and once nested in an
  // array, inside an object, to cover both paths.
  constexpr std::string_view kLiterals[] = {
      "0", "-0", "7", "-42", "123456", "1234567", "100.0", "1E5", "1e6", "0.0001", "0.00001", "-2.5e+10",
      "3.14159265358979", "0.30000000000000004", "9007199254740992", "18446744073709551616", "9007199254740993.0",
      "1.5e-300", "4.9e-324", "1e-400", "1.7976931348623157e308", "1e400",
  };
  Options options{.NoColor = true};
  // One renderer takes every line, so the slot of "n" or "s" holds a number on one line and a
  // string on the next.
  LineRenderer renderer(options);
  io::StringWriter unused;
  vesk::PrettyHandler handler(unused, {.NoColor = true});
  for (std::string_view literal : kLiterals) {
    for (const std::string& line : {R"({"n":)" + std::string(literal) + R"(,"s":"x"})",
                                    R"({"s":)" + std::string(literal) + R"(,"o":{"n":[)" + std::string(literal) + "]}}"}) {
      SCOPED_TRACE(line);
      std::string want = line + "\n";
      // If DecodeRecord fails, as it does for 1e400, the line itself is the expected output, just
      // as the renderer copies lines that do not decode.
      if (const auto record = DecodeRecord(line)) {
        want.clear();
        handler.Render(want, *record);
      }
      std::string got;
      renderer.Render(line, got);
      EXPECT_EQ(got, want);
    }
  }
}

// An integer that a double would round shows as written wherever a number shows: a top
// level attribute, a nested value, the line of a "source", with and without -where
// (which renders from the record), -keys (another decoder) and -show.
TEST(LineRenderer, IntegersADoubleWouldRoundShowAsWrittenOnEveryPath) {
  // Each literal is too large, or too precise, for a double to hold, so any trip through a double
  // would change its digits.
  constexpr std::string_view kLiterals[] = {"9007199254740993", "-12345678901234567890", "18446744073709551615",
                                            "123456789012345678901234567890"};
  // value() fails loudly if the expression does not parse, so a broken -where cannot pass as an
  // empty filter.
  const auto where = [](std::string_view expression) { return std::vector{ParseWhere(expression).value()}; };
  const struct {
    std::string name;
    Options options;
  } paths[] = {
      {"default", {}},
      {"-where", {.Where = where("n~0")}},
      {"-keys", {.Keys = ParseKeys("time=t").value()}},
      {"-show", {.Attrs = {.Show = {"n", "o", "source"}}}},
      {"-where and -keys", {.Keys = ParseKeys("time=t").value(), .Where = where("o")}},
  };
  for (const auto& path : paths) {
    for (const std::string_view literal : kLiterals) {
      SCOPED_TRACE(path.name + " " + std::string(literal));
      const std::string n(literal);
      const std::string line = R"({"msg":"hi","n":)" + n + R"(,"o":{"k":[)" + n + R"(]},"source":{"file":"a.go","line":)" + n + "}}";
      const std::string source = literal.starts_with('-') ? "" : " source=a.go:" + n;
      EXPECT_EQ(processed(line, path.options), "INF hi" + source + " n=" + n + " o=map[k:[" + n + "]]\n");
    }
  }
}

// A line that is only shown has its attributes rendered while it is decoded, not put in
// the record first: that text must be what the handler writes for the decoded record, in
// colour and without, under -keys and -show/-hide too, and a line must fail alike.
TEST(DecodeShown, WritesTheAttributesTheHandlerWritesForTheDecodedRecord) {
  // The lines cover quoting, control and bidirectional characters, invalid UTF-8, large and
  // negative-zero numbers, nested values, escaped and duplicate keys, the source forms,
  // overflowing numbers that must fail the decode, another logger's key names for AutoKeys, and a
  // line that is not JSON.
  constexpr std::string_view kLines[] = {
      R"({"time":"2024-05-01T12:34:56Z","level":"WARN","msg":"m","a":"x y","b":"","c":"k=v","d":"q\"q"})",
      R"({"s":"tab\there","nl":"a\nb","esc":"\u001b[2J","del":"\u007f","c1":"\u009b","bidi":"\u202e"})",
      "{\"raw\":\"caf\xC3\xA9 \xE4\xB8\x96\",\"bad\":\"a\xff\xC3\",\"ok\":\"\xD0\x9C\xD0\xBE\"}",
      R"({"n":9007199254740993,"f":-0.5e-3,"big":1e308,"z":null,"t":true,"no":false,"i":-0})",
      R"({"obj":{"b":[1,"x y",true,null],"a":{"c":"\n\u001b"}},"arr":[{"k":"v"},[]]})",
      R"({"k\u00e9y":1,"":"empty key","\u001bkey":2,"dup":1,"dup":"two"})",
      R"({"source":{"file":"/a/b.go","line":12},"source":"lost","x":1})",
      R"({"source":"kept","a":{"source":1}})",
      R"({"level":"INFO","msg":"ok","hidden":[1e999]})",
      R"({"a":1,"n":1e999})",
      R"({"log":{"level":"error"},"message":"other logger","@timestamp":"2024-05-01T12:34:56Z","x":"y"})",
      R"(not json)",
  };
  const RoleKeys autoKeys = AutoKeys();
  // "x" is both shown and hidden, so this exercises which choice wins when the two overlap.
  const AttrChoice chosen{.Show = {"a", "source", "x", "dup"}, .Hide = {"x"}};
  const DecodeRules kRules[] = {
      {.numbers = Numbers::Text},
      {.keys = &autoKeys, .numbers = Numbers::Text},
      {.attrs = &chosen, .numbers = Numbers::Text},
  };
  io::StringWriter unused;
  for (const bool color : {false, true}) {
    vesk::PrettyHandler handler(unused, {.NoColor = !color});
    for (const DecodeRules& rules : kRules) {
      for (std::string_view line : kLines) {
        SCOPED_TRACE(std::string(line) + (color ? ", colour" : ""));
        log::LogRecord record, shownRecord;
        const bool decoded = DecodeInto(line, record, rules);
        std::string attrText;
        // Both decoders must succeed or fail on the same lines; a line that fails is checked no
        // further.
        ASSERT_EQ(DecodeShown(line, shownRecord, attrText, rules, color), decoded);
        if (!decoded) continue;
        // DecodeShown writes the attributes into attrText and leaves the record's list empty, so
        // RenderHead writes only the time, level and message.
        EXPECT_TRUE(shownRecord.attrs.empty());
        std::string want, got;
        handler.Render(want, record);
        handler.RenderHead(got, shownRecord);
        // The head, the attribute text and a line feed must together make exactly what the
        // handler's full rendering of the decoded record makes.
        EXPECT_EQ(got + attrText + "\n", want);
      }
    }
  }
}

// Keys k99 down to k10 make 90 keys. Each appears first with 0 and then with its own number, so
// the output checks both the sort and that the later value wins. Every key has two digits, so byte
// order matches numeric order.
TEST(DecodeRecord, ManyKeysSortAndKeepTheLastDuplicate) {
  // More keys than the short-list sort handles, in reverse order, each twice.
  std::string line = "{";
  std::string want = "INF ";
  for (int i = 99; i >= 10; --i) line += "\"k" + std::to_string(i) + "\":0,";
  for (int i = 99; i >= 10; --i) line += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  line.back() = '}';
  for (int i = 10; i <= 99; ++i) want += " k" + std::to_string(i) + "=" + std::to_string(i);
  EXPECT_EQ(processed(line), want + "\n");
}

// One record is refilled line after line: nothing of a line may show in the next, whether
// the next has fewer attributes, other kinds in the same places, more attributes than any
// before, or fails to decode halfway through its attributes.
TEST(LineRenderer, EachLineShowsOnlyItsOwnAttributes) {
  // The cases run in order through one renderer, so each one depends on what the case before it
  // left behind.
  const std::string longText(100, 'x');
  const std::string many = [] {
    std::string line = "{";
    for (int i = 10; i < 40; ++i) line += "\"k" + std::to_string(i) + "\":\"v" + std::to_string(i) + "\",";
    line.back() = '}';
    return line;
  }();
  const std::string manyWant = [] {
    std::string want = "INF ";
    for (int i = 10; i < 40; ++i) want += " k" + std::to_string(i) + "=v" + std::to_string(i);
    return want + "\n";
  }();
  // The "fails after converting some" case hits an overflowing number only after it has converted
  // a and b. The case after it shows that none of those values survive the failure.
  const struct {
    std::string name, line, want;
  } cases[] = {
      {"long strings", R"({"a":")" + longText + R"(","b":"two words","c":")" + longText + R"("})",
       "INF  a=" + longText + " b=\"two words\" c=" + longText + "\n"},
      {"fewer attributes", R"({"a":1})", "INF  a=1\n"},
      {"other kinds in the same places", R"({"a":{"z":1},"b":null,"c":true,"d":"s"})",
       "INF  a=map[z:1] b=<nil> c=true d=s\n"},
      {"kinds trade places", R"({"a":"t","b":{"y":[2]},"c":1,"d":{"x":"u v"}})",
       "INF  a=t b=map[y:[2]] c=1 d=map[x:u v]\n"},
      {"fails after converting some", R"({"a":"keep","b":"me","z":[1e999]})", R"({"a":"keep","b":"me","z":[1e999]})" "\n"},
      {"nothing after a failure", R"({"msg":"m"})", "INF m\n"},
      {"source attribute first", R"({"source":{"file":"f.go","line":2},"a":"x"})", "INF  source=f.go:2 a=x\n"},
      {"more attributes than before", many, manyWant},
      {"strings again", R"({"a":"short","b":")" + longText + R"("})", "INF  a=short b=" + longText + "\n"},
  };
  // This renderer is shared by every case, unlike processed, which builds a new one for each line.
  LineRenderer renderer({.NoColor = true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    renderer.Render(c.line, out);
    EXPECT_EQ(out, c.want);
  }
}

// -grep matches the raw text of the line, not the rendered text. WRN finds nothing because the
// line says WARN, the escaped quote is matched as \" written in the JSON, and matching is case
// sensitive. The empty input line writes nothing, even when the empty pattern lets everything
// through.
TEST(LineRenderer, GrepSearchesTheRawLineBeforeDecoding) {
  constexpr std::string_view kInput[] = {
      R"({"level":"WARN","msg":"disk"})", R"({"msg":"say \"hi\""})", R"({"msg":"no key"})", "plain level text", ""};
  struct GrepCase {
    std::string_view grep, want;
  };
  constexpr GrepCase kCases[] = {
      {"level", "WRN disk\nplain level text\n"},
      {"WRN", ""},
      {"\\\"hi", "INF say \"hi\"\n"},
      {"Level", ""},
      {"", "WRN disk\nINF say \"hi\"\nINF no key\nplain level text\n"},
  };
  for (const GrepCase& c : kCases) {
    SCOPED_TRACE(c.grep);
    std::string out;
    for (std::string_view line : kInput) out += processed(line, filters(log::LogLevel::Debug, std::string(c.grep)));
    EXPECT_EQ(out, c.want);
  }
}

// Only records that decode are judged by level. A line with an overflowing message does not
// decode, so it is copied even though it says INFO, and plain text passes the Error filter. 3.9 is
// cut to 3, which is below Warn. With default options, level -8 is dropped and -4 shows DBG.
TEST(LineRenderer, LevelFilterHidesOnlyDecodedRecords) {
  const Options warn = filters(log::LogLevel::Warn);
  EXPECT_EQ(processed(R"({"level":"INFO","msg":"i"})", warn), "");
  EXPECT_EQ(processed(R"({"level":3.9,"msg":"i"})", warn), "");
  EXPECT_EQ(processed(R"({"level":4,"msg":"w"})", warn), "WRN w\n");
  EXPECT_EQ(processed(R"({"level":"INFO","msg":1e999})", warn), "{\"level\":\"INFO\",\"msg\":1e999}\n");
  EXPECT_EQ(processed("plain", filters(log::LogLevel::Error)), "plain\n");
  EXPECT_EQ(processed(R"({"level":-8})"), "");
  EXPECT_EQ(processed(R"({"level":-4})"), "DBG \n");
}

// Upper case comes before lower case, "a" comes before "a\0", which comes before "a\x01", and the
// two-byte é sorts after "~".
TEST(Helpers, SortStringsUsesByteOrder) {
  // Keys that share their first eight bytes, or differ only by a trailing zero byte, are
  // told apart by the bytes after them.
  const std::string zeroEnded("a\0", 2);
  std::vector<std::string> keys = {"\xC3\xA9",   "b",          "",          "B",         "a\x01",
                                   "a",          "~",          "Z",         zeroEnded,   "request_ie",
                                   "request_id", "request_",   "request",   "request_id2"};
  SortStrings(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "Z", "a", zeroEnded, "a\x01", "b", "request", "request_",
                                            "request_id", "request_id2", "request_ie", "~", "\xC3\xA9"}));
}

// Output and error text are kept apart, so a case can check each stream on its own.
struct StreamResult {
  int code;
  std::string out, err;
};

// Colourless replay on the calling thread; the return value is the process exit code.
StreamResult replayStream(io::Reader& in) {
  StringOutput out, err;
  const int code = ReplayStream(in, out, err, {.NoColor = true});
  return {code, out.text(), err.text()};
}

// The stream reader removes a carriage return before a line feed and at the end of input, and it
// drops empty lines. A carriage return inside a line stays. On its own, LineRenderer keeps a
// trailing carriage return.
TEST(StreamReader, LineEndings) {
  constexpr Case kCases[] = {
      {"last line without line feed", "a\nb", "a\nb\n"},
      {"final line feed adds no line", "a\n", "a\n"},
      {"crlf removed", "a\r\nb\r\n", "a\nb\n"},
      {"final carriage return removed", "a\r", "a\n"},
      {"line of a carriage return is empty", "a\n\r\n\nb", "a\nb\n"},
      {"inner carriage return kept", "a\rb\n", "a\rb\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    io::StringReader in(c.line);
    const StreamResult r = replayStream(in);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.want);
  }
}

// Complete lines before the error are rendered. The unterminated "partial" is not written, the
// error gets the "vesk: read: " prefix, and the exit code is 1.
TEST(StreamReader, ReadErrorEndsTheInputAfterTheLinesBeforeIt) {
  ScriptedReader in({"{\"msg\":\"a\"}\npartial"}, {}, "read /dev/stdin: input/output error");
  const StreamResult r = replayStream(in);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "INF a\n");
  EXPECT_EQ(r.err, "vesk: read: read /dev/stdin: input/output error\n");
}

// A file name may hold what a terminal obeys (here: up a line, erase it, back to its
// start, a new line): every message that names the file shows it escaped, whichever mode
// and whatever went wrong; a plain name shows as it is.
TEST(ReplayErrors, NameFilesWithTheirControlCharactersEscaped) {
  TempDir dir;
  // The name moves the cursor up, erases the line, returns to its start, and holds a newline, a
  // tab and the two-byte C1 control U+009B. The escaped form shows each of these as an escape, so
  // none of them reach the terminal.
  const std::string hostile = "a\x1b[1A\x1b[2K\rb\nvesk: c \xc2\x9b\t.log";
  const std::string escaped = "a\\x1b[1A\\x1b[2K\\rb\\nvesk: c \\u009b\\t.log";
  // Only three bytes of a gzip header are written, so decompressing this file must report
  // truncated data.
  const std::string cutGzip = dir.write(hostile + ".gz", std::string("\x1f\x8b\x08"));
  const std::string missing = dir.path(hostile), plainMissing = dir.path("plain missing.log");
  const std::vector<std::string> files = {cutGzip, missing, plainMissing};
  StringOutput out, err;
  // ReplayFiles reports each failure and keeps going through the list, so all three messages
  // appear in order, and the result is 1.
  EXPECT_EQ(ReplayFiles(files, out, err, {}), 1);
  EXPECT_EQ(err.text(), "vesk: read: " + dir.path(escaped) + ".gz: truncated gzip data\n" +  //
                            "vesk: open " + dir.path(escaped) + ": no such file or directory\n" +
                            "vesk: open " + plainMissing + ": no such file or directory\n");
  // FollowFile and FollowName both report the missing file with the same escaped message; nothing
  // at all reaches out.
  for (const auto follow : {&FollowFile, &FollowName}) {
    StringOutput followErr;
    EXPECT_EQ(follow(missing, out, followErr, {}, {}), 1);
    EXPECT_EQ(followErr.text(), "vesk: open " + dir.path(escaped) + ": no such file or directory\n");
  }
  EXPECT_EQ(out.text(), "");
}

TEST(StreamReader, OutputIsFlushedWheneverTheInputHasNothingMoreReady) {
  HeldOutput out;
  StringOutput err;
  std::vector<std::string> seenAtRead;
  // The callback records what has been flushed at each read. The first read has seen nothing yet.
  // After the first chunk, the two complete lines are flushed but the partial "par" is held back,
  // and it is shown only once "tial\n" completes it.
  ScriptedReader in({"{\"msg\":\"a\"}\n{\"msg\":\"b\"}\npar", "tial\n"}, [&] { seenAtRead.push_back(out.flushed()); });
  EXPECT_EQ(ReplayStream(in, out, err, {.NoColor = true}), 0);
  EXPECT_EQ(seenAtRead, (std::vector<std::string>{"", "INF a\nINF b\n", "INF a\nINF b\npartial\n"}));
}

// Where two long texts part, for a failure message that does not print megabytes.
std::size_t firstDifference(std::string_view a, std::string_view b) {
  // mismatch stops at the shorter text's end, so texts that are equal, or one a prefix of the
  // other, yield the shorter length.
  return static_cast<std::size_t>(std::ranges::mismatch(a, b).in1 - a.begin());
}

// Lines at and beyond the limit, through both readers. The output and the error stream
// share one transcript, so that it shows where each notice falls among the lines.
TEST(LongLines, AreShownAsTheyAreAndReadingGoesOn) {
  // By the notice text, a line is over-long when it holds more than 1048575 bytes.
  constexpr std::size_t kLimit = kMaxLineBytes;
  const auto x = [](std::size_t n) { return std::string(n, 'x'); };
  const auto message = [](std::size_t lineBytes) { return std::string(lineBytes - 10, 'm'); };  // {"msg":"..."}
  const auto json = [&](std::size_t lineBytes) { return "{\"msg\":\"" + message(lineBytes) + "\"}"; };
  const auto notice = [](int line) {
    return "vesk: line " + std::to_string(line) + " is longer than 1048575 bytes; shown as is\n";
  };
  const std::string debugLine = "{\"level\":\"DEBUG\",\"msg\":\"" + x(kLimit) + "\"}";
  const std::string needle = "needle";
  struct Case {
    std::string name, input, want;
    std::optional<std::string> wantFollow{};  // when it differs
    Options cfg{.NoColor = true};
    std::optional<std::string> failure{};
  };
  // Over-long lines are written as they are, and their notice follows on the shared transcript. A
  // trailing carriage return counts toward the length. Following, plain lines keep their carriage
  // return, and a last line with no line feed gets no notice yet. -level does not apply to
  // over-long lines. A -grep text that ends within the first kLimit + 1 bytes matches, and one
  // that ends a byte later does not, so neither that line nor its notice is written.
  const Case cases[] = {
      {"one byte under the limit", json(kLimit - 1) + "\nnext\n", "INF " + message(kLimit - 1) + "\nnext\n"},
      {"at the limit", json(kLimit) + "\nnext", "INF " + message(kLimit) + "\nnext\n"},
      {"at the limit with its carriage return", json(kLimit - 1) + "\r\nnext\r\n", "INF " + message(kLimit - 1) + "\nnext\n",
       "INF " + message(kLimit - 1) + "\nnext\r\n"},
      {"one byte over", "a\n" + json(kLimit + 1) + "\n{\"msg\":\"next\"}\n",
       "a\n" + json(kLimit + 1) + "\n" + notice(2) + "INF next\n"},
      {"several MiB", x(3 * kLimit + 7) + "\nnext\n", x(3 * kLimit + 7) + "\n" + notice(1) + "next\n"},
      // Following, the line may still be growing: it stays open, its notice to come with its end.
      {"over-long last line without line feed", "a\n\n" + x(kLimit + 1), "a\n" + x(kLimit + 1) + "\n" + notice(3),
       "a\n" + x(kLimit + 1)},
      {"the carriage return counts", x(kLimit) + "\r\nnext\r\n", x(kLimit) + "\n" + notice(1) + "next\n",
       x(kLimit) + "\r\n" + notice(1) + "next\r\n"},
      {"two in a row", x(kLimit + 1) + "\n" + x(kLimit + 2) + "\n",
       x(kLimit + 1) + "\n" + notice(1) + x(kLimit + 2) + "\n" + notice(2)},
      {"-level does not apply", debugLine + "\n{\"level\":\"DEBUG\",\"msg\":\"d\"}\n", debugLine + "\n" + notice(1), {},
       filters(log::LogLevel::Error)},
      {"-grep text ending at the first part's last byte", x(kLimit + 1 - needle.size()) + needle + "y\n",
       x(kLimit + 1 - needle.size()) + needle + "y\n" + notice(1), {}, filters(log::LogLevel::Debug, needle)},
      {"-grep text only beyond the first part", x(kLimit + 2 - needle.size()) + needle + "\n" + needle + "\n",
       needle + "\n", {}, filters(log::LogLevel::Debug, needle)},
      {"read failure inside a shown line", "a\n" + x(kLimit + 5), "a\n" + x(kLimit + 5) + "\nvesk: read: read failed\n",
       "a\n" + x(kLimit + 5) + "\nvesk: read failed\n", {}, "read failed"},
  };
  for (const Case& c : cases) {
    for (const bool follow : {false, true}) {
      SCOPED_TRACE(c.name + (follow ? " (follow)" : ""));
      ScriptedReader in({c.input}, {}, c.failure);
      StringOutput transcript;
      // Each case also runs through FollowReader, which must agree except where wantFollow says
      // otherwise; its error messages lack the "read: " part.
      const int code = follow ? FollowReader(in, transcript, transcript, c.cfg, [] { return false; })
                              : ReplayStream(in, transcript, transcript, c.cfg);
      // The exit code is 1 only when the reader is scripted to fail.
      EXPECT_EQ(code, c.failure ? 1 : 0);
      const std::string& want = follow && c.wantFollow ? *c.wantFollow : c.want;
      const std::string& got = transcript.text();
      // Compared with EXPECT_TRUE and not EXPECT_EQ, so a failure prints the two sizes and the
      // first differing byte instead of megabytes of text.
      EXPECT_TRUE(got == want) << got.size() << " bytes, want " << want.size() << "; they differ from byte "
                               << firstDifference(got, want);
    }
  }
}

}  // namespace
}  // namespace tarvel::replay
