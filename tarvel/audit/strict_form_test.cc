// The writer's form of time and data, as strict verification demands it: the spellings
// that another program may use for the same meaning are refused, everything the writer
// itself writes is accepted, including logs made by the audit handler from every kind of
// value.
#include "tarvel/audit/strict_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "tarvel/audit/handler.h"
#include "tarvel/audit/test_support.h"
#include "tarvel/io/reader.h"
#include "tarvel/json/value.h"
#include "tarvel/log/value.h"

namespace tarvel::audit {
namespace {

// One input for a form check, with the verdict expected for it; the name is what SCOPED_TRACE
// shows when the verdict differs.
struct FormCase {
  std::string_view name;
  std::string_view text;
  bool writers;
};

// Check is any callable from a string_view to bool: a free function such as IsWriterNumber, or a
// lambda that forwards to a DataFormChecker. EXPECT_EQ does not stop the loop, so every case is
// tried and each mismatch is reported.
template <class Check>
void expectForms(std::span<const FormCase> cases, Check isWriters) {
  for (const FormCase& c : cases) {
    // Labels any failure in this iteration with the case name, since the text itself may hold raw
    // bytes that print badly.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isWriters(c.text), c.writers) << c.text;
  }
}

// Two spellings of 2^60 both pass: 1152921504606846976 is the exact integer, and
// 1152921504606847000 is the shortest text for the same double but a different number, so the
// writer keeps the literal. "0.50" fails because 0.5 is exact and "0.5" denotes the same number.
TEST(StrictForm, NumbersAreTheWritersShortestTextOrALiteralItKeeps) {
  const FormCase cases[] = {
      {"small integer", "42", true},
      {"negative integer", "-7", true},
      {"zero", "0", true},
      {"negative zero", "-0", true},
      {"decimal", "0.1", true},
      {"uint64 max, above 2^53", "18446744073709551615", true},
      {"int64 min", "-9223372036854775808", true},
      {"2^53 + 1, which a double rounds", "9007199254740993", true},
      {"more digits than a double holds", "0.10000000000000000555", true},
      {"2^60 as its exact digits", "1152921504606846976", true},
      {"2^60 as the writer's shortest text", "1152921504606847000", true},
      {"exponent form above 1e21", "1e+21", true},
      {"exponent form below 1e-6", "1e-7", true},
      {"smallest subnormal", "5e-324", true},
      {"largest double", "1.7976931348623157e+308", true},
      {"beyond a double", "1e400", true},
      {"trailing zero of a fraction", "1.0", false},
      {"exponent where plain is written", "1e0", false},
      {"upper-case exponent", "1E+21", false},
      {"exponent without a sign", "1e21", false},
      {"plain where an exponent is written", "1000000000000000000000", false},
      {"negative zero with a fraction", "-0.0", false},
      {"zero with an exponent", "0e5", false},
      {"leading zeros of an exponent", "1e-07", false},
      {"more digits than needed for a double that is exact", "0.50", false},
      {"2^53 + 1 spelled with a fraction", "9007199254740993.0", true},
  };
  // The free function is passed directly as the check.
  expectForms(cases, IsWriterNumber);
}

TEST(StrictForm, StringsAreEscapedAsTheWriterEscapes) {
  const FormCase cases[] = {
      {"plain", R"("hello")", true},
      {"empty", R"("")", true},
      {"short escapes", R"("\" \\ \b \f \n \r \t")", true},
      {"DEL escaped", R"("\u007f")", false},
      {"controls the writer writes", R"("\u0000\u0001\u001f")", true},
      {"html characters escaped", R"("\u003c\u003e\u0026")", true},
      {"line separators escaped", R"("\u2028\u2029")", true},
      {"an invalid byte as the writer writes it", R"("a\ufffdb")", true},
      {"raw non-ASCII", "\"\xC5\xBD" "ofie \xE6\x97\xA5\"", true},
      {"raw replacement character", "\"\xEF\xBF\xBD\"", true},
      {"DEL as it is", "\"\x7f\"", true},
      {"raw invalid UTF-8", "\"a\xFF" "b\"", false},
      {"raw overlong form", "\"\xC0\xAF\"", false},
      {"raw html character", R"("<b>")", false},
      {"raw ampersand", R"("a&b")", false},
      {"raw line separator", "\"\xE2\x80\xA8\"", false},
      {"escaped letter", R"("\u0041")", false},
      {"escaped slash", R"("\/")", false},
      {"upper-case hex in an escape", R"("\u003C")", false},
      {"long form of a short escape", R"("\u000a")", false},
      {"escaped non-ASCII", R"("\u00e9")", false},
      {"surrogate pair", R"("\ud83d\ude00")", false},
  };
  expectForms(cases, IsWriterString);
}

TEST(StrictForm, DataIsCompactWithSortedUniqueKeys) {
  const FormCase cases[] = {
      {"object", R"({"level":"INFO","msg":"hi","n":1})", true},
      {"nested values", R"({"a":[1,{"x":true,"y":null}],"b":{"c":"d"},"e":[]})", true},
      {"empty object", "{}", true},
      {"not an object", R"([1,"a",false])", true},
      {"keys in byte order, not by length", R"({"B":1,"a":2,"aa":3,"b":4})", true},
      {"escaped keys ordered by their text", R"({"\u0026":1,"\u003c":2,"a":3})", true},
      {"unsorted keys", R"({"msg":"hi","level":"INFO"})", false},
      {"duplicate keys", R"({"level":"INFO","level":"ERROR"})", false},
      {"duplicate keys in a nested object", R"({"a":{"k":1,"k":2}})", false},
      {"unsorted keys in an object in an array", R"({"a":[{"b":1,"a":2}]})", false},
      {"escaped keys out of order", R"({"a":1,"\u003c":2})", false},
      {"the same key escaped and not", "{\"\\ufffd\":1,\"\xEF\xBF\xBD\":2}", false},
      {"an order that holds only in an outer object", R"({"a":{"z":1},"b":{"a":1}})", true},
      {"white space", R"({"a": 1})", false},
      {"white space in an array", "[1,\n2]", false},
      {"a number not in the writer's form", R"({"a":1.0})", false},
      {"a string not in the writer's form", R"({"a":"\u0041"})", false},
      {"a key not in the writer's form", R"({"\u0041":1})", false},
      {"a literal kept for its precision", R"({"id":9007199254740993,"p":0.10000000000000000555})", true},
  };
  // One checker serves every case, so its buffers carry over between calls; a refused case must
  // leave nothing that changes the next verdict.
  DataFormChecker checker;
  expectForms(cases, [&](std::string_view data) { return checker.IsWriterData(data); });
}

// Nesting as deep as a line allows is walked without recursion.
TEST(StrictForm, DeepNestingIsWalked) {
  // Half a million levels, deep enough that a frame per level of recursion could exhaust the
  // stack.
  constexpr std::size_t kDepth = 500'000;
  std::string arrays(kDepth, '[');
  arrays.append(kDepth, ']');
  std::string objects;
  // Each level is an object whose only key "a" holds the next level; the innermost value is 1.
  for (std::size_t i = 0; i < kDepth; ++i) objects += "{\"a\":";
  objects += "1";
  objects.append(kDepth, '}');
  DataFormChecker checker;
  EXPECT_TRUE(checker.IsWriterData(arrays));
  EXPECT_TRUE(checker.IsWriterData(objects));
  // The insertion point falls before the last 250,000 closing braces, so ,"a":2 lands inside an
  // object at depth 250,000 that already holds "a". The duplicate key must be caught that deep.
  objects.insert(objects.size() - kDepth / 2, ",\"a\":2");
  EXPECT_FALSE(checker.IsWriterData(objects));
}

// The zero time fails because the writer writes an empty time for a record without one.
TEST(StrictForm, TimesAreTheWritersUtcForm) {
  const FormCase cases[] = {
      {"no time", "", true},
      {"whole seconds", "2026-01-02T03:04:05Z", true},
      {"nanoseconds", "2026-01-02T03:04:05.123456789Z", true},
      {"trailing zeros dropped", "2026-01-02T03:04:05.12Z", true},
      {"trailing zero kept", "2026-01-02T03:04:05.120Z", false},
      {"an offset", "2026-01-02T05:04:05+02:00", false},
      {"UTC as an offset", "2026-01-02T03:04:05+00:00", false},
      {"lower-case separators", "2026-01-02t03:04:05z", false},
      {"ten fractional digits", "2026-01-02T03:04:05.1234567891Z", false},
      {"the zero time, which stands for no time", "0001-01-01T00:00:00Z", false},
      {"not a time", "yesterday", false},
      {"a space", "2026-01-02 03:04:05Z", false},
  };
  expectForms(cases, IsWriterTime);
}

// A value whose JSON form it gives itself: the writer keeps it as it is.
class NumberText final : public log::LogObject {
 public:
  // The value writes its own JSON text unchanged, so a record can carry a literal such as
  // 0.10000000000000000555 that a double would round.
  explicit NumberText(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  bool AppendJson(std::string& out) const override {
    out += text_;
    return true;
  }

 private:
  std::string text_;
};

// Every kind of value, with the characters the writer escapes and numbers at the edges
// of their forms, as the audit handler writes them.
std::vector<log::LogRecord> recordsOfEveryKind() {
  // The array holds 1e21, where the exponent form begins, negative zero, and a "<" that must be
  // escaped inside nested JSON too.
  const json::Value::Array list{json::Value(1e21), json::Value(-0.0), json::Value("x<y")};
  // The keys are given as "z" before "a"; strict verification passes only if the written data has
  // them in byte order.
  const json::Value::Object nested{{"z", json::Value(1.5)}, {"a", json::Value(list)}};
  // The text holds every kind of character the writer escapes or replaces: tab, html characters, a
  // quote, a backslash, U+2028, a control byte, DEL, the invalid bytes FF and C0, a raw
  // replacement character and non-ASCII letters. The second key starts with an invalid byte.
  const std::vector<log::LogAttr> attrs = {
      log::Str("text", "tab\t<b> & \"q\" \\ \xE2\x80\xA8 \x01 \x7f bad\xFF\xC0 \xEF\xBF\xBD Žofie"),
      log::Str("\xFF key<", "odd key"),
      log::Int("int min", std::numeric_limits<std::int64_t>::min()),
      {"uint max", log::LogValue::Uint64(std::numeric_limits<std::uint64_t>::max())},
      {"beyond 2^53", log::LogValue::Int64(9007199254740993)},
      log::Float("tenth", 0.1),
      log::Float("huge", 1.7976931348623157e308),
      log::Float("tiny", 5e-324),
      log::Float("negative zero", -0.0),
      log::Float("big", 1e21),
      log::Float("small", 1e-7),
      log::BoolAttr("yes", true),
      {"took", log::LogValue::Dur(1'500'000'000)},
      {"at", log::LogValue::At(log::Time::FromUnix(1'700'000'000, 5, 3600))},
      log::GroupAttr("g", {log::Str("b", "1"), log::Int("a", 2)}),
      {"json", log::LogValue::Any(json::Value(nested))},
      {"kept literal", log::LogValue::Object(std::make_shared<NumberText>("0.10000000000000000555"))},
  };
  // Each of the four times gives its own record with the same attributes. The first is the default
  // log::Time(), which checks how a record without a time is written.
  std::vector<log::LogRecord> records;
  for (const log::Time time : {log::Time(), log::Time::FromUnix(1'767'225'600, 0, 0),
                               log::Time::FromUnix(1'767'225'600, 120'000'000, -18000),
                               log::Time::FromUnix(0, 999'999'999, 0)}) {
    // The message itself needs escapes as well: "<", "&" and U+2029.
    log::LogRecord record = audittest::record("message with <html> & \xE2\x80\xA9");
    record.time = time;
    record.level = log::LogLevel::Warn;
    record.attrs = attrs;
    records.push_back(std::move(record));
  }
  return records;
}

// Four records from the loop plus one through the "outer" group make the five entries expected
// below.
TEST(StrictForm, LogsTheHandlerWritesAreStrictlyIntact) {
  io::StringWriter text;
  auto handler = NewHandler(text, {});
  ASSERT_TRUE(handler);
  for (const log::LogRecord& record : recordsOfEveryKind()) ASSERT_TRUE((*handler)->Handle(record));
  const auto records = recordsOfEveryKind();
  // The handler from WithGroup writes the same attributes again under a group, so strict form is
  // checked in grouped data too.
  ASSERT_TRUE((*handler)->WithGroup("outer")->Handle(records[1]));
  // The log must pass strict verification both with one thread and with three.
  for (unsigned threads : {1u, 3u}) {
    io::StringReader input(text.text());
    const VerifyOptions options{.PublicKeys = {}, .Strict = true, .Extends = std::nullopt, .Threads = threads};
    // The entries themselves are not needed; only the report is checked.
    auto verified = VerifyLog(input, options, [](Entry&&) {});
    ASSERT_TRUE(verified);
    EXPECT_TRUE(verified->report.OK) << verified->report.Reason << "\n" << text.text();
    EXPECT_EQ(verified->report.Entries, 5);
  }
}

// Lines of a valid chain whose time or data means what the writer would write in other
// bytes: every reader accepts them, since the hash covers those bytes as they are; only
// strict verification refuses them, at their entry.
TEST(StrictForm, VerificationRefusesDataAndTimesTheWriterNeverWrites) {
  struct Case {
    std::string_view name, time, data;
  };
  // Each case breaks strict form in its time or in its data, never in both.
  const Case cases[] = {
      {"raw invalid UTF-8", "", "{\"msg\":\"a\xFF\"}"},
      {"unsorted keys", "", R"({"msg":"hi","level":"INFO"})"},
      {"duplicate keys", "", R"({"level":"INFO","level":"ERROR"})"},
      {"an escaped letter", "", R"({"msg":"\u0041"})"},
      {"a number with a fraction of zeros", "", R"({"n":1.0})"},
      {"a time with an offset", "2026-01-01T02:00:00+02:00", R"({"n":1})"},
      {"a time that is no time", "yesterday", R"({"n":1})"},
      {"the zero time", "0001-01-01T00:00:00Z", R"({"n":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    // The chain starts at kGenesis, and each entry's hash becomes the next entry's "prev".
    Hash prev = kGenesis;
    for (std::uint64_t seq = 0; seq < 3; ++seq) {
      // Only entry 1 takes the case's time and data. Entries 0 and 2 are in the writer's form, so
      // a strict refusal must name entry 1.
      Entry e{.Seq = seq,
              .Time = seq == 1 ? std::string(c.time) : "2026-01-01T00:00:00Z",
              .Prev = crypto::HexEncode(prev),
              .Data = seq == 1 ? std::string(c.data) : R"({"level":"INFO","msg":"ok"})",
              .Hash = {},
              .Sig = {}};
      // The hash covers the time and data bytes exactly as given, so the chain is valid whichever
      // form they take.
      prev = entryHash(e.Seq, e.Time, e.Data, prev);
      e.Hash = crypto::HexEncode(prev);
      text += EntryLine(e);
    }
    // Verification must accept the chain when not strict and refuse it when strict (OK equals
    // !strict), with one thread and with two.
    for (bool strict : {false, true}) {
      for (unsigned threads : {1u, 2u}) {
        io::StringReader input(text);
        const VerifyOptions options{.PublicKeys = {}, .Strict = strict, .Extends = std::nullopt, .Threads = threads};
        auto verified = VerifyLog(input, options, [](Entry&&) {});
        ASSERT_TRUE(verified);
        EXPECT_EQ(verified->report.OK, !strict) << verified->report.Reason;
        if (strict) {
          EXPECT_EQ(verified->report.Reason, "entry 1 is not in canonical form");
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvel::audit
