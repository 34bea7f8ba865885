/*
 * Tests the JSON reader: checking syntax and finding a value's exact span, walking an object's
 * members, matching member names to fields, and decoding scalars and strings. Two small helpers
 * shape most tests. errorOf turns any Status or Result into its message, so a test compares
 * message text and an unexpected success still prints. raw validates text to get the RawValue the
 * decoders take. Several tests check one path against another that must agree: the walk over raw
 * text against the walk over a validated value, CollectMembers against ForEachMember, and
 * DecodeDouble against strtod.
 */
#include "tarvel/json/reader.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvel::json {
namespace {

using namespace std::string_view_literals;

// Gives "no error" for a passing Status, so EXPECT_EQ on a message also fails readably when a call
// that should fail succeeds.
std::string errorOf(const Status& s) { return s ? std::string("no error") : s.error().message(); }
// The same for any Result, whose error is held the same way.
template <class T>
std::string errorOf(const Result<T>& r) {
  return r ? std::string("no error") : r.error().message();
}

// Validation failure is a non-fatal expectation here: the test goes on with a default RawValue, so
// one bad input does not hide the other cases.
RawValue raw(std::string_view text) {
  auto v = Validate(text);
  EXPECT_TRUE(v) << text << ": " << errorOf(v);
  return v ? *v : RawValue{};
}

// The span drops white space around the value but keeps everything inside it, escapes undecoded.
TEST(Validate, AcceptsEveryValueAndSpansItWithoutSurroundingSpace) {
  struct Case {
    std::string_view name, input, span;
    Type type;
  };
  // The invalid UTF-8 case shows Validate does not check bytes inside strings; DecodeString
  // replaces them later.
  const Case cases[] = {
      {"zero", "0", "0", Type::Number},
      {"negative zero with exponent", "-0.0e+0", "-0.0e+0", Type::Number},
      {"upper-case exponent", "1E-2", "1E-2", Type::Number},
      {"keywords", " true ", "true", Type::Bool},
      {"null amid all four white spaces", " \t\r\nnull\n\r\t ", "null", Type::Null},
      {"escapes kept", R"( "a\"b\u00e9" )", R"("a\"b\u00e9")", Type::String},
      {"invalid UTF-8 accepted", "\"\xff\xc0\"", "\"\xff\xc0\"", Type::String},
      {"inner space kept", "\n{ \"a\" : [ 1 , {} ] }\n", "{ \"a\" : [ 1 , {} ] }", Type::Object},
      {"empty containers", "[{},[],\"\"]", "[{},[],\"\"]", Type::Array},
  };
  // SCOPED_TRACE names the case in any failure from the loop body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RawValue v = raw(c.input);
    EXPECT_EQ(v.text, c.span);
    EXPECT_EQ(v.type, c.type);
  }
}

// Besides plain grammar faults, these cover leading zeros, a bare sign, hexadecimal, NaN and
// Infinity, comments, two top-level values, and white space other than the four JSON allows
// (vertical tab, form feed, no-break space).
TEST(Validate, RejectsWhatTheGrammarDoesNotAllow) {
  const std::string_view inputs[] = {
      "", " ", "01", "-01", "+1", ".5", "1.", "1e", "1e+", "-", "0x10", "NaN", "Infinity", "'a'",
      "True", "nul", "nulll", "[1,]", "[,1]", "[1 2]", "{,}", "{\"a\":1,}", "{\"a\"}", "{a:1}",
      "{\"a\":1}}", "[]]", "[", "{\"a\":", "\"abc", "\"a\tb\"", "\"\\u00\"", "\"\\a\"", "\"\\\"",
      "/* c */ 1", "1 // c", "[1] [2]", "\v1", "\f1", "\xc2\xa0" "1", "{\"a\":1 \"b\":2}", "[}", "{]",
  };
  for (std::string_view input : inputs) {
    EXPECT_FALSE(Validate(input)) << '"' << input << '"';
  }
}

TEST(Validate, ErrorsNameTheFaultAndItsOffset) {
  struct Case {
    std::string_view name, input, want;
  };
  // Offsets count bytes from 0 at the offending character. In "{\"a\":1} a" the object ends at 6,
  // the space is 7 and 'a' is 8. In "01" the 0 is already a whole value, so the '1' counts as text
  // after it, not as a leading zero. Input that simply ends carries no offset.
  const Case cases[] = {
      {"empty", "", "unexpected end of JSON input"},
      {"cut short", "{\"a\":[tru", "unexpected end of JSON input"},
      {"after value", "{\"a\":1} a", "invalid character 'a' after top-level value at offset 8"},
      {"leading zero", "01", "invalid character '1' after top-level value at offset 1"},
      {"trailing comma", "[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"trailing member comma", "{\"a\":1,}",
       "invalid character '}' looking for beginning of object key string at offset 7"},
      {"no colon", "{\"a\" 1}", "invalid character '1' after object key at offset 5"},
      {"no comma in object", "{\"a\":1 \"b\":2}",
       "invalid character '\"' after object key:value pair at offset 7"},
      {"no comma in array", "[1 2]", "invalid character '2' after array element at offset 3"},
      {"wrong closer", "[1}", "invalid character '}' after array element at offset 2"},
      {"raw control", "\"a\x01\"", "invalid character '\\x01' in string literal at offset 2"},
      {"raw line feed", "\"\n\"", "invalid character '\\n' in string literal at offset 1"},
      {"bad escape", "\"\\x\"", "invalid character 'x' in string escape code at offset 2"},
      {"bad hex", "\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape at offset 5"},
      {"bad literal", "nul1", "invalid character '1' in literal null at offset 3"},
      {"sign alone", "-a", "invalid character 'a' in numeric literal at offset 1"},
      {"empty fraction", "1.e5", "invalid character 'e' after decimal point in numeric literal at offset 2"},
      {"empty exponent", "1ea", "invalid character 'a' in exponent of numeric literal at offset 2"},
      {"comment", "/", "invalid character '/' looking for beginning of value at offset 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(Validate(c.input)), c.want);
  }
}

// The validator keeps open containers on a stack of its own, so nesting far deeper than
// the call stack could take is fine, and the kind of every level is remembered.
TEST(Validate, DeepNestingNeitherOverflowsNorConfusesContainerKinds) {
  // 200,000 levels, far more than a recursive walk would survive on a typical call stack.
  constexpr int kDepth = 200'000;
  EXPECT_TRUE(Validate(std::string(kDepth, '[') + std::string(kDepth, ']')));
  // Openers with no closers must end as cut-short input, not as any other error.
  EXPECT_EQ(errorOf(Validate(std::string(kDepth, '['))), "unexpected end of JSON input");

  // Alternating kinds, well past the levels kept inline.
  std::string open, close;
  // Every third level, from the first on, opens an object with key "k"; the others open arrays.
  // Each closer is inserted at the front, so close runs from the innermost level outward.
  for (int i = 0; i < 3000; ++i) {
    open += i % 3 == 0 ? "{\"k\":" : "[";
    close.insert(0, i % 3 == 0 ? "}" : "]");
  }
  EXPECT_TRUE(Validate(open + "1" + close));
  // The last three levels are i = 2997, 2998 and 2999, which open an object, an array and an
  // array, so close begins with the innermost level's closer.
  std::string swapped = close;
  std::swap(swapped[0], swapped[2]);  // "]]}" -> "}]]": kinds no longer match
  EXPECT_FALSE(Validate(open + "1" + swapped));
}

// The key is copied into a string because the test keeps it after the callback returns; the value
// stays a view into the input.
struct Member {
  std::string key;
  std::string_view value;
  Type type;
  friend bool operator==(const Member&, const Member&) = default;
};

// The callback returns an empty Status so the walk continues to the next member.
std::vector<Member> membersOf(std::string_view text) {
  std::vector<Member> members;
  Status s = ForEachMember(text, [&](std::string_view key, RawValue value) -> Status {
    members.push_back({std::string(key), value.text, value.type});
    return {};
  });
  EXPECT_TRUE(s) << errorOf(s);
  return members;
}

TEST(ForEachMember, HandsOutDecodedKeysAndExactValueTextInInputOrder) {
  // The repeated "b" is handed out twice in input order; the escaped key arrives as UTF-8 bytes
  // while the value text keeps its escapes and inner spaces.
  const std::string_view text = R"( { "b" : { "x" : "\u0041" } , "a\u00e9" :[1, 2 ],"b":null } )";
  const std::vector<Member> want = {
      {"b", R"({ "x" : "\u0041" })", Type::Object},
      {"a\xc3\xa9", "[1, 2 ]", Type::Array},
      {"b", "null", Type::Null},
  };
  EXPECT_EQ(membersOf(text), want);
  // A null in place of an object yields no members and no error, as membersOf's own expectation
  // checks.
  EXPECT_TRUE(membersOf(" null ").empty());
  EXPECT_TRUE(membersOf("{ }").empty());
}

// Same collection as membersOf, but through the overload that walks a value already validated.
std::vector<Member> membersOfValue(RawValue object) {
  std::vector<Member> members;
  Status s = ForEachMember(object, [&](std::string_view key, RawValue value) -> Status {
    members.push_back({std::string(key), value.text, value.type});
    return {};
  });
  EXPECT_TRUE(s) << errorOf(s);
  return members;
}

// The walk over an already validated value trusts the syntax, so it must find the same
// ends of values as the validating walk, also where strings hold brackets, quotes and
// escapes, or sit inside nested containers.
TEST(ForEachMember, OfAValidatedValueHandsOutWhatTheValidatingWalkDoes) {
  // Cases hold strings with brackets, quotes and escapes, an invalid byte in a key, and keys and
  // values longer than sixteen bytes.
  const std::string_view inputs[] = {
      R"({"a":1,"b":"x"})",
      R"( { "b" : { "x" : "\u0041" } , "a\u00e9" :[1, 2 ],"b":null } )",
      R"({"s":"]}\"{[","n":[[],{"k":["}"]}],"e":-1.5e3,"t":true,"f":false})",
      "{\"\xff\":\"caf\xc3\xa9\",\"long key past sixteen bytes\":\"a value that is longer than a word\"}",
      "{ }",
      " null ",
  };
  for (std::string_view input : inputs) {
    SCOPED_TRACE(input);
    // raw validates once; the other side validates as it walks; both must give equal member lists.
    EXPECT_EQ(membersOfValue(raw(input)), membersOf(input));
  }
  const auto none = [](std::string_view, RawValue) -> Status { return {}; };
  // The validated-value walk refuses a non-object with the same message as the raw-text walk.
  EXPECT_EQ(errorOf(ForEachMember(raw("[1]"), none)), "cannot decode array into an object");
}

// Strings are read several bytes at a time: a quote, backslash or control byte must be
// found wherever it falls in such a block, and non-ASCII bytes must not end a string.
TEST(Validate, FindsTheEndOfAStringAtEveryOffset) {
  // Forty offsets slide each special byte across every position of the blocks read at once.
  for (std::size_t offset = 0; offset < 40; ++offset) {
    SCOPED_TRACE(offset);
    const std::string before(offset, 'a');
    const std::string after = "\xc3\xa9 tail";
    // For offset 0 the text is "\"\" 1": quotes at 0 and 1, space at 2, so '1' sits at offset + 3.
    const std::string plain = "\"" + before + "\" 1";
    EXPECT_EQ(errorOf(Validate(plain)), "invalid character '1' after top-level value at offset " +
                                            std::to_string(offset + 3));
    // An escaped quote must not end the string, and the following two-byte UTF-8 letter must not
    // either.
    const std::string escaped = "\"" + before + "\\\"" + after + "\"";
    EXPECT_EQ(raw(escaped).text, escaped);
    EXPECT_EQ(DecodeString(raw(escaped)), before + "\"" + after);
    // The lone 0xff byte becomes U+FFFD, written as the three bytes EF BF BD.
    EXPECT_EQ(DecodeString(raw("\"" + before + "\xff" + "tail\"")), before + "\xef\xbf\xbd" + "tail");
    const std::string control = "\"" + before + "\x01" + after + "\"";
    // The control byte follows the opening quote and the run of a's, so it sits at offset + 1.
    EXPECT_EQ(errorOf(Validate(control)),
              "invalid character '\\x01' in string literal at offset " + std::to_string(offset + 1));
    // Keys go through the same block scan, so a key ending in non-ASCII bytes must still be read
    // whole.
    const std::string key = "{\"" + before + "\xc3\xa9\":0}";
    EXPECT_EQ(membersOf(key), (std::vector<Member>{{before + "\xc3\xa9", "0", Type::Number}}));
  }
}

// Syntax is checked before kind: "[1,]" reports its trailing comma rather than being an array.
TEST(ForEachMember, RefusesOtherValuesButOnlyWhenTheyAreValid) {
  const auto none = [](std::string_view, RawValue) -> Status { return {}; };
  EXPECT_EQ(errorOf(ForEachMember("[1]", none)), "cannot decode array into an object");
  EXPECT_EQ(errorOf(ForEachMember("\"x\"", none)), "cannot decode string into an object");
  EXPECT_EQ(errorOf(ForEachMember("[1,]", none)),
            "invalid character ']' looking for beginning of value at offset 3");
}

TEST(ForEachMember, KeepsTheFirstVisitErrorButASyntaxErrorWins) {
  int calls = 0;
  const auto failing = [&](std::string_view key, RawValue) -> Status {
    ++calls;
    return Fail("bad " + std::string(key));
  };
  // The walk stops at the first callback error: "b" is never visited, as calls shows.
  EXPECT_EQ(errorOf(ForEachMember(R"({"a":1,"b":2})", failing)), "bad a");
  EXPECT_EQ(calls, 1);
  // The callback fails on "a" first, yet the syntax error further on at offset 14 (the ']' after
  // "2,") is what is reported.
  EXPECT_EQ(errorOf(ForEachMember(R"({"a":1,"b":[2,]})", failing)),
            "invalid character ']' looking for beginning of value at offset 14");
  // Text after the closing brace is checked too, after every member has been visited.
  EXPECT_EQ(errorOf(ForEachMember(R"({"a":1} x)", failing)),
            "invalid character 'x' after top-level value at offset 8");
}

TEST(MatchField, PrefersExactThenFoldsCase) {
  // Both "id" and "ID" are fields, so an exact match must beat a case fold that an earlier field
  // would give.
  constexpr std::string_view kFields[] = {"id", "ID", "kind", "seq", "sig"};
  struct Case {
    std::string_view name, key;
    int want;
  };
  const Case cases[] = {
      {"exact", "id", 0},
      {"exact wins over an earlier fold", "ID", 1},
      {"folded", "Id", 0},
      {"folded upper", "KIND", 2},
      {"kelvin sign is k", "\xE2\x84\xAAind", 2},
      {"long s is s", "\xC5\xBF" "eq", 3},
      {"long s in the middle", "SI\xC5\xBF", -1},
      {"dotted capital I is not i", "\xC4\xB0" "d", -1},
      {"prefix", "se", -1},
      {"longer", "seqs", -1},
      {"empty", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchField(c.key, kFields), c.want);
  }
}

// data is a view into the decoded text and is valid only as long as that text.
struct Record {
  std::uint64_t seq = 0;
  std::string time;
  std::string_view data;
};

// The order here fixes the index DecodeObject passes: 0 for seq, 1 for time, 2 for data.
constexpr std::string_view kRecordFields[] = {"seq", "time", "data"};

// Decoder errors are rewrapped by Fail and returned from the callback; DecodeObject then prefixes
// the field name, as the next test checks.
Result<Record> decodeRecord(std::string_view text) {
  Record r;
  Status s = DecodeObject(text, kRecordFields, [&](std::size_t field, RawValue value) -> Status {
    switch (field) {
      case 0: {
        auto seq = DecodeUint64(value);
        if (!seq) return Fail(seq.error());
        r.seq = *seq;
        return {};
      }
      case 1: {
        auto time = DecodeString(value);
        if (!time) return Fail(time.error());
        r.time = *time;
        return {};
      }
      // Field 2 keeps the member's raw text undecoded, whatever its type.
      default: r.data = value.text; return {};
    }
  });
  if (!s) return Fail(s.error());
  return r;
}

TEST(DecodeObject, MatchesFieldsLaterDuplicatesWinAndUnknownMembersAreIgnored) {
  // "SEQ" and "seq" both match field 0 and the later value, 2, is kept; "TIME" overrides "Time"
  // the same way; "other" matches no field and never reaches the callback.
  auto r = decodeRecord(R"({"SEQ":1,"seq":2,"Time":"t1","other":[1],"TIME":"t2","Data": { "a" : 1 } })");
  ASSERT_TRUE(r) << errorOf(r);
  EXPECT_EQ(r->seq, 2u);
  EXPECT_EQ(r->time, "t2");
  EXPECT_EQ(r->data, R"({ "a" : 1 })");

  // Null decodes to zero and empty for the number and string, while data keeps the literal text
  // "null".
  auto nulls = decodeRecord(R"({"seq":null,"time":null,"data":null})");
  ASSERT_TRUE(nulls) << errorOf(nulls);
  EXPECT_EQ(nulls->seq, 0u);
  EXPECT_EQ(nulls->time, "");
  EXPECT_EQ(nulls->data, "null");
}

TEST(DecodeObject, WrapsAFieldErrorWithTheFieldName) {
  // The prefix uses the field's name from kRecordFields, not the key as written ("Seq").
  EXPECT_EQ(errorOf(decodeRecord(R"({"Seq":"1"})")), R"(field "seq": cannot decode string as unsigned integer)");
  EXPECT_EQ(errorOf(decodeRecord(R"({"seq":1.0})")), R"(field "seq": cannot decode number 1.0 as unsigned integer)");
  // The syntax error comes later in the text and still wins.
  EXPECT_EQ(errorOf(decodeRecord(R"({"seq":-1,"time":"x)")), "unexpected end of JSON input");
  EXPECT_EQ(errorOf(decodeRecord("[]")), "cannot decode array into an object");
}

TEST(DecodeUint64, TakesOnlyPlainNonNegativeIntegersThatFit) {
  struct Case {
    std::string_view input;
    std::uint64_t want;
  };
  // Null reads as 0, and the largest uint64 is accepted.
  const Case good[] = {{"0", 0}, {"null", 0}, {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& c : good) {
    auto v = DecodeUint64(raw(c.input));
    EXPECT_EQ(v, c.want) << c.input << ": " << errorOf(v);
  }
  struct Bad {
    std::string_view input, want;
  };
  // Integral values written with a fraction or exponent are refused, as is -0. One past the
  // largest uint64 gets a separate range message.
  const Bad bad[] = {
      {"1.0", "cannot decode number 1.0 as unsigned integer"},
      {"1e0", "cannot decode number 1e0 as unsigned integer"},
      {"-1", "cannot decode number -1 as unsigned integer"},
      {"-0", "cannot decode number -0 as unsigned integer"},
      {"18446744073709551616", "number 18446744073709551616 is out of range for unsigned integer"},
      {"\"1\"", "cannot decode string as unsigned integer"},
      {"true", "cannot decode boolean as unsigned integer"},
  };
  for (const auto& c : bad) EXPECT_EQ(errorOf(DecodeUint64(raw(c.input))), c.want) << c.input;
}

TEST(DecodeInt64, TakesPlainIntegersWithinSignedRange) {
  // The full signed range is accepted, and -0 is read as 0, unlike for unsigned.
  EXPECT_EQ(DecodeInt64(raw("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(DecodeInt64(raw("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(DecodeInt64(raw("-0")), 0);
  EXPECT_EQ(errorOf(DecodeInt64(raw("9223372036854775808"))),
            "number 9223372036854775808 is out of range for integer");
  EXPECT_EQ(errorOf(DecodeInt64(raw("-2.5"))), "cannot decode number -2.5 as integer");
  EXPECT_EQ(errorOf(DecodeInt64(raw("1E3"))), "cannot decode number 1E3 as integer");
  EXPECT_EQ(errorOf(DecodeInt64(raw("\"2\""))), "cannot decode string as integer");
}

TEST(DecodeDouble, RefusesOverflowButReadsUnderflowAsZero) {
  struct Case {
    std::string_view input;
    double want;
  };
  // 5e-324 is the smallest subnormal, while 1e-400 and 100e-330 (that is, 1e-328) fall below it
  // and read as 0. 0.0001e312 fits because the mantissa's digits pull the exponent back to 308.
  const Case good[] = {
      {"0.1", 0.1},
      {"-2.5E+3", -2500},
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"1e-310", 1e-310},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1e-400", 0.0},
      {"100e-330", 0.0},
      {"0.0001e312", 1e308},
      {"1e-99999999999999999999999", 0.0},
      {"null", 0.0},
  };
  for (const auto& c : good) {
    auto v = DecodeDouble(raw(c.input));
    EXPECT_EQ(v, c.want) << c.input << ": " << errorOf(v);
  }
  // 1.7976931348623159e308 lies more than half a step above the largest double, so it rounds past
  // it; 0.1e310 is 1e309.
  const std::string_view overflowing[] = {"1e400", "-1e400", "1.7976931348623159e308", "0.1e310",
                                          "1e99999999999999999999999"};
  for (std::string_view input : overflowing) {
    EXPECT_EQ(errorOf(DecodeDouble(raw(input))), "number " + std::string(input) + " is out of range");
  }
  EXPECT_EQ(errorOf(DecodeDouble(raw("\"1\""))), "cannot decode string as number");
}

// Short decimals take a path of their own; every result must still be the double nearest
// the literal, exactly what the C library reads, and a negative zero must stay negative.
TEST(DecodeDouble, ShortDecimalsReadAsTheNearestDouble) {
  std::vector<std::string> inputs = {"514.749", "0.1",  "-0.0", "-0", "123456789012345", "1234567890123456",
                                     "9007199254740993", "0.30000000000000004", "99999999999999.9", "0.000000000000001",
                                     "1.5e3", "-7.25"};
  // The fixed seed makes every run test the same 20,000 decimals.
  std::uint64_t state = 88172645463325252u;  // xorshift: the same pseudo-random decimals every run
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Each decimal has up to 18 digits from mod 10^18, a point at a random inner position (none when
  // the pick lands on either end), and a random sign.
  for (int i = 0; i < 20000; ++i) {
    std::string digits = std::to_string(next() % 1'000'000'000'000'000u);
    const std::size_t point = next() % (digits.size() + 1);
    if (point > 0 && point < digits.size()) digits.insert(point, ".");
    inputs.push_back((next() % 2 == 0 ? "-" : "") + digits);
  }
  for (const std::string& input : inputs) {
    // strtod is the reference; comparing bit patterns keeps -0.0 apart from 0.0, which == would
    // treat as equal.
    const double want = std::strtod(input.c_str(), nullptr);
    auto got = DecodeDouble(raw(input));
    ASSERT_TRUE(got) << input;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(want)) << input;
  }
}

// Null reads as false; numbers, even 1, are refused.
TEST(DecodeBool, ReadsBooleansAndNullOnly) {
  EXPECT_EQ(DecodeBool(raw("true")), true);
  EXPECT_EQ(DecodeBool(raw("false")), false);
  EXPECT_EQ(DecodeBool(raw("null")), false);
  EXPECT_EQ(errorOf(DecodeBool(raw("1"))), "cannot decode number as boolean");
}

TEST(DecodeString, UnescapesAndReplacesInvalidUtf8ByteByByte) {
  struct Case {
    std::string_view name, literal, want;
  };
  // Invalid UTF-8 is replaced one U+FFFD per byte: overlong C0 80 gives two, encoded surrogate ED
  // A0 80 three, F4 90 80 80 four. An unpaired escaped surrogate gives one, and a high surrogate
  // before a full pair spoils only itself.
  const Case cases[] = {
      {"plain UTF-8 unchanged", "\"h\xc3\xa9llo \xe2\x82\xac \xf0\x9d\x84\x9e\"", "h\xc3\xa9llo \xe2\x82\xac \xf0\x9d\x84\x9e"},
      {"short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"NUL escape", R"("a\u0000b")", "a\0b"sv},
      {"BMP escape", R"("\u00E9\u20ac")", "\xc3\xa9\xe2\x82\xac"},
      {"surrogate pair", R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"lone high", R"("\ud83dx")", "\xef\xbf\xbdx"},
      {"lone high at end", R"("\ud83d")", "\xef\xbf\xbd"},
      {"lone low", R"("\ude00")", "\xef\xbf\xbd"},
      {"high then non-surrogate", R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},
      {"high then pair", R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"invalid byte", "\"a\xff" "b\"", "a\xef\xbf\xbd" "b"},
      {"overlong", "\"\xc0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"encoded surrogate", "\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"truncated then ASCII", "\"\xe2\x82z\"", "\xef\xbf\xbd\xef\xbf\xbdz"},
      {"above U+10FFFF", "\"\xf4\x90\x80\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"cyrillic and cjk among ascii and escapes", "\"a\xd0\x96" "b\\n\xe4\xb8\xad\\u00e9\xd0\x96\"",
       "a\xd0\x96" "b\n\xe4\xb8\xad\xc3\xa9\xd0\x96"},
      {"two-byte lead at end", "\"a\xd0\"", "a\xef\xbf\xbd"},
      {"two-byte lead before ASCII", "\"\xd0" "A\"", "\xef\xbf\xbd" "A"},
      {"three-byte lead and one continuation at end", "\"\xe4\xb8\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"three-byte overlong", "\"\xe0\x80\xaf\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"last BMP code point", "\"\xef\xbf\xbf\"", "\xef\xbf\xbf"},
  };
  // One buffer reused for every case, as a verifier decodes a field of each line: what
  // an earlier (longer) value left in it must never show.
  std::string reused = "left over from an earlier line, longer than any case";
  // Each case is checked both as a fresh string and decoded into the shared buffer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeString(raw(c.literal)), std::string(c.want));
    ASSERT_TRUE(DecodeStringInto(raw(c.literal), reused));
    EXPECT_EQ(reused, std::string(c.want));
  }
  EXPECT_EQ(DecodeString(raw("null")), "");
  EXPECT_EQ(errorOf(DecodeString(raw("[]"))), "cannot decode array as string");
  // Null empties the buffer rather than leaving the last case's text.
  ASSERT_TRUE(DecodeStringInto(raw("null"), reused));
  EXPECT_EQ(reused, "");
  reused = "stale";
  // A failed decode also leaves the buffer empty, as the next check shows, not holding its old
  // text.
  EXPECT_EQ(DecodeStringInto(raw("[]"), reused).error().message(), "cannot decode array as string");
  EXPECT_EQ(reused, "");
}

TEST(ForEachMember, DecodesEscapedAndInvalidKeys) {
  // Key escapes are decoded and an invalid byte in a key becomes U+FFFD, as in values.
  const auto members = membersOf("{\"\\u0041\\n\":1,\"\xff\":2}");
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].key, "A\n");
  EXPECT_EQ(members[1].key, "\xef\xbf\xbd");
}

// Decoded keys must stay valid after the call, each in a place of its own.
TEST(CollectMembers, GathersWhatForEachMemberHandsOutAndFailsAlike) {
  // Failing inputs are included: a non-object, a trailing comma, trailing text. Both calls must
  // then report the same message, or both none.
  const std::string_view inputs[] = {
      R"( { "b" : { "x" : "\u0041" } , "a\u00e9" :[1, 2 ],"b":null } )",
      "{\"\\u0041\\n\":1,\"\xff\":2,\"\\t\":3,\"plain\":4}",
      " null ", "{}", "[1]", R"({"a":1,})", R"({"a":1} x)", R"({"a":[1e999]})",
  };
  for (std::string_view input : inputs) {
    SCOPED_TRACE(input);
    std::vector<Member> visited;
    const Status visitedStatus = ForEachMember(input, [&](std::string_view key, RawValue value) -> Status {
      visited.push_back({std::string(key), value.text, value.type});
      return {};
    });
    std::vector<RawMember> collected;
    // A std::list keeps every string it holds in place as more are added, unlike a vector that may
    // reallocate.
    std::list<std::string> decodedKeys;
    const Status collectedStatus = CollectMembers(input, collected, decodedKeys);
    EXPECT_EQ(errorOf(collectedStatus), errorOf(visitedStatus));
    std::vector<Member> gathered;
    // Keys are copied here, after CollectMembers returns, which shows they are still readable
    // then.
    for (const RawMember& member : collected) {
      gathered.push_back({std::string(member.key), member.value.text, member.value.type});
    }
    EXPECT_EQ(gathered, visited);
  }
}

TEST(Utf8SequenceLength, AcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string_view bytes;
    int want;
  };
  // The result is the length of the well-formed sequence at the start, or 0. The cases reject
  // overlong forms (C1, E0 9F, F0 8F), an encoded surrogate (ED A0), code points above U+10FFFF
  // (F4 90) and F5 as a lead byte. They also reject a stray continuation byte and truncated
  // sequences.
  const Case cases[] = {
      {"", 0},
      {"\x7f", 1},
      {"\x80", 0},
      {"\xc1\xbf", 0},
      {"\xc2\x80", 2},
      {"\xc2", 0},
      {"\xe0\x9f\xbf", 0},
      {"\xe0\xa0\x80", 3},
      {"\xed\x9f\xbf", 3},
      {"\xed\xa0\x80", 0},
      {"\xef\xbf\xbf", 3},
      {"\xe2\x82" "A", 0},
      {"\xf0\x8f\xbf\xbf", 0},
      {"\xf0\x90\x80\x80", 4},
      {"\xf4\x8f\xbf\xbf", 4},
      {"\xf4\x90\x80\x80", 0},
      {"\xf5\x80\x80\x80", 0},
  };
  // PrintToString renders the raw bytes readably in a failure message.
  for (const auto& c : cases) EXPECT_EQ(Utf8SequenceLength(c.bytes), c.want) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace tarvel::json
