/*
 * Tests LogValue: the kind each factory gives, the JSON and object accessors, the in-place reset
 * methods and their effect on earlier copies, shared group members, the display text of every
 * kind, float formatting, and the Resolve rounds and their cutoff. Three helpers feed them:
 * ErrorObject is a plain text object, CountingValuer wraps a value in one lazy layer (stacked by
 * lazyChain), and SelfValuer resolves to itself so that resolving never ends on its own.
 */
#include "tarvel/log/value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tarvel::log {
namespace {

// A LogObject whose text is its message; it keeps the default AppendJson, so it has no JSON form.
class ErrorObject final : public LogObject {
 public:
  explicit ErrorObject(std::string message) : message_(std::move(message)) {}
  std::string Text() const override { return message_; }

 private:
  std::string message_;
};

// Yields next, counting how often it was asked.
class CountingValuer final : public LogValuer {
 public:
  explicit CountingValuer(LogValue next) : next_(std::move(next)) {}
  LogValue Resolve() const override {
    ++calls;
    return next_;
  }
  // Mutable because Resolve is const; each call is one round of LogValue::Resolve.
  mutable int calls = 0;

 private:
  LogValue next_;
};

// Yields a lazy value of itself: a loop that never ends on its own.
class SelfValuer final : public LogValuer, public std::enable_shared_from_this<SelfValuer> {
 public:
  // shared_from_this needs this valuer to be owned by a shared_ptr, as make_shared does in the
  // loop test; otherwise it throws std::bad_weak_ptr.
  LogValue Resolve() const override {
    ++calls;
    return LogValue::Lazy(shared_from_this());
  }
  mutable int calls = 0;
};

// Wraps end in depth lazy layers, each needing one round to peel off; depth 0 returns end as it
// is, and depth 2 around Bool(true) takes two rounds to reach the bool.
LogValue lazyChain(int depth, LogValue end) {
  for (int i = 0; i < depth; ++i) end = LogValue::Lazy(std::make_shared<CountingValuer>(end));
  return end;
}

// Keys are inserted out of order and include an uppercase B, so the display test checks byte
// order: B (0x42) sorts before a (0x61).
json::Value sampleObject() {
  json::Value::Object object;
  object["b"] = json::Value(json::Value::Array{"x", "y"});
  object["a"] = 1;
  object["B"] = nullptr;
  return object;
}

// Both a JSON value and a LogObject report kind Any, and so does a default value.
TEST(LogValue, KindFollowsTheFactory) {
  struct Case {
    std::string_view name;
    LogValue value;
    LogKind want;
  };
  const Case cases[] = {
      {"string", LogValue::String("s"), LogKind::String},
      {"int64", LogValue::Int64(-1), LogKind::Int64},
      {"uint64", LogValue::Uint64(1), LogKind::Uint64},
      {"float64", LogValue::Float64(0.5), LogKind::Float64},
      {"bool", LogValue::Bool(true), LogKind::Bool},
      {"duration", LogValue::Dur(5), LogKind::Duration},
      {"time", LogValue::At(Time()), LogKind::Time},
      {"group", LogValue::Group({}), LogKind::Group},
      {"json", LogValue::Any(json::Value("x")), LogKind::Any},
      {"object", LogValue::Object(std::make_shared<ErrorObject>("e")), LogKind::Any},
      {"default", LogValue(), LogKind::Any},
      {"lazy", lazyChain(1, LogValue::Int64(1)), LogKind::Lazy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.kind(), c.want);
  }
}

// The default value holds an empty JSON pointer, yet AsJson returns a static null value rather
// than nullptr.
TEST(LogValue, DefaultIsJsonNullAndObjectsAreNotJson) {
  const LogValue empty;
  ASSERT_NE(empty.AsJson(), nullptr);
  EXPECT_TRUE(empty.AsJson()->IsNull());
  EXPECT_EQ(empty.AsObject(), nullptr);

  const auto error = std::make_shared<ErrorObject>("boom");
  const LogValue object = LogValue::Object(error);
  EXPECT_EQ(object.AsJson(), nullptr);
  EXPECT_EQ(object.AsObject(), error.get());

  const LogValue json = LogValue::Any(json::Value(true));
  ASSERT_NE(json.AsJson(), nullptr);
  EXPECT_TRUE(json.AsJson()->AsBool());
  EXPECT_EQ(json.AsObject(), nullptr);
}

// Whatever the value held before, it becomes an empty string that is filled in place;
// a copy taken earlier keeps its own content.
TEST(LogValue, ResetToStringLeavesAnEmptyStringOfKindString) {
  // The long string is meant to sit on the heap; the other cases go through the emplace path,
  // because only a value that already holds a string keeps its buffer.
  const LogValue kBefore[] = {LogValue::String("old text that is long enough to be on the heap"),
                              LogValue::Float64(1.5), LogValue::Any(json::Value("nested")),
                              LogValue::Group({{"k", LogValue::Bool(true)}}), LogValue()};
  for (const LogValue& before : kBefore) {
    SCOPED_TRACE(before.DisplayText());
    LogValue value = before;
    std::string& text = value.ResetToString();
    EXPECT_EQ(text, "");
    text += "new";
    EXPECT_EQ(value.kind(), LogKind::String);
    EXPECT_EQ(value.AsString(), "new");
    // The copy in value had its own string, so clearing and refilling it leaves before unchanged.
    EXPECT_NE(before.DisplayText(), "new");
  }
}

// The JSON text is refilled in place only when nothing else holds it: a copy taken
// earlier, which shares the JSON value, must keep its own text.
TEST(LogValue, ResetToJsonStringNeverChangesACopy) {
  // In the first case before and value share one JSON value (use count 2), so ResetToJsonString
  // must allocate a new one; the number and non-JSON cases take the same path because they hold no
  // JSON string.
  const LogValue kBefore[] = {LogValue::Any(json::Value("nested text long enough to be on the heap")),
                              LogValue::Any(json::Value(1.5)), LogValue::String("old"), LogValue()};
  for (const LogValue& before : kBefore) {
    SCOPED_TRACE(before.DisplayText());
    const std::string beforeText = before.DisplayText();
    LogValue value = before;
    std::string& text = value.ResetToJsonString();
    EXPECT_EQ(text, "");
    text += "new";
    EXPECT_EQ(value.kind(), LogKind::Any);
    EXPECT_EQ(value.DisplayText(), "new");
    // This only holds because the buffer is reused only when the use count is one.
    EXPECT_EQ(before.DisplayText(), beforeText);
  }
}

TEST(LogValue, CopiesShareGroupMembers) {
  const LogValue group = LogValue::Group({Int("a", 1), Str("b", "x")});
  const LogValue copy = group;  // NOLINT(performance-unnecessary-copy-initialization): the copy is the point
  // The same address shows that the copy shares the member vector through the shared pointer.
  EXPECT_EQ(&copy.AsGroup(), &group.AsGroup());
  ASSERT_EQ(copy.AsGroup().size(), 2u);
  EXPECT_EQ(copy.AsGroup()[1].key, "b");
}

TEST(LogValue, DisplayTextOfEveryKind) {
  const auto time = Time::FromUnix(1741064767, 250000000, 7200);  // 07:06:07.25+02:00
  struct Case {
    std::string_view name;
    LogValue value;
    std::string_view want;
  };
  const Case cases[] = {
      {"string as is", LogValue::String("a b=\"c\""), "a b=\"c\""},
      {"negative int", LogValue::Int64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"large uint", LogValue::Uint64(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"bool", LogValue::Bool(false), "false"},
      {"duration", LogValue::Dur(1'500'000'000), "1.5s"},
      {"time in its own offset", LogValue::At(time), "2025-03-04T07:06:07.25+02:00"},
      {"zero time", LogValue::At(Time()), "0001-01-01T00:00:00Z"},
      {"group", LogValue::Group({Int("a", 1), GroupAttr("g", {Str("c", "x y")})}), "[a=1 g=[c=x y]]"},
      {"empty group", LogValue::Group({}), "[]"},
      {"json null", LogValue(), "<nil>"},
      {"json string bare", LogValue::Any(json::Value("say \"hi\"")), "say \"hi\""},
      {"json number", LogValue::Any(json::Value(1e6)), "1e+06"},
      {"json map sorted by bytes", LogValue::Any(sampleObject()), "map[B:<nil> a:1 b:[x y]]"},
      {"json empty list", LogValue::Any(json::Value(json::Value::Array{})), "[]"},
      {"error message", LogValue::Object(std::make_shared<ErrorObject>("disk full")), "disk full"},
      {"lazy resolved first", lazyChain(2, LogValue::Bool(true)), "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.DisplayText(), c.want);
  }
}

// For example 123456 goes to scientific 1.23456e+05, giving digits 123456 and exponent 5, inside
// -4 to 5, so it prints plain; 1e6 has exponent 6 and prints 1e+06; 0.00001 has exponent -5 and
// prints 1e-05.
TEST(LogValue, FloatsUseTheShortestDigitsInPrintfGLayout) {
  struct Case {
    double value;
    std::string_view want;
  };
  const Case cases[] = {
      {42, "42"},
      {-2, "-2"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {100000, "100000"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {-1000000, "-1e+06"},
      {1734567890123, "1.734567890123e+12"},
      {1'700'000'000'000, "1.7e+12"},
      {-9007199254740991, "-9.007199254740991e+15"},  // the last whole number below 2^53
      {9007199254740992, "9.007199254740992e+15"},    // 2^53
      {9007199254740994, "9.007199254740994e+15"},
      {1e17, "1e+17"},
      {1234567.5, "1.2345675e+06"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(LogValue::Float64(c.value).DisplayText(), c.want);
  }
}

TEST(LogValueResolve, FollowsNestedLazyValuesToTheEnd) {
  // Three rounds, one per CountingValuer, reach the string.
  const LogValue resolved = lazyChain(3, LogValue::String("done")).Resolve();
  ASSERT_EQ(resolved.kind(), LogKind::String);
  EXPECT_EQ(resolved.AsString(), "done");

  // Members of a group are not resolved by resolving the group; handlers do that
  // when they reach each member.
  const LogValue group = LogValue::Group({{"lazy", lazyChain(1, LogValue::Int64(7))}});
  // Resolve replaces only a lazy value at the top, so the group comes back as it was; DisplayText
  // still prints 7 because it calls DisplayText on each member, and that resolves the member.
  EXPECT_EQ(group.Resolve().AsGroup()[0].value.kind(), LogKind::Lazy);
  EXPECT_EQ(group.DisplayText(), "[lazy=7]");
}

TEST(LogValueResolve, OtherKindsAreReturnedAsTheyAre) {
  EXPECT_EQ(LogValue::Int64(5).Resolve().AsInt64(), 5);
  // A lazy value with no valuer resolves to the default value, JSON null of kind Any.
  EXPECT_EQ(LogValue::Lazy(nullptr).Resolve().kind(), LogKind::Any);
}

TEST(LogValueResolve, AHundredRoundsAreAllowed) {
  // Exactly 100 layers: the hundredth round yields Int64, so the check after the loop returns it
  // rather than the loop error.
  const LogValue resolved = lazyChain(100, LogValue::Int64(1)).Resolve();
  ASSERT_EQ(resolved.kind(), LogKind::Int64);
}

TEST(LogValueResolve, ALoopStopsAfterAHundredRoundsAsAnError) {
  const auto self = std::make_shared<SelfValuer>();
  const LogValue resolved = LogValue::Lazy(self).Resolve();
  // One call per round; after 100 rounds the value is still lazy, so Resolve returns the
  // ResolveLoop object.
  EXPECT_EQ(self->calls, 100);
  ASSERT_EQ(resolved.kind(), LogKind::Any);
  ASSERT_NE(resolved.AsObject(), nullptr);
  EXPECT_EQ(resolved.AsObject()->Text(), "LogValue loop");
  EXPECT_EQ(LogValue::Lazy(self).DisplayText(), "LogValue loop");

  // With 101 layers one lazy layer is left after 100 rounds, so the result is the loop error even
  // though the chain would have ended.
  const LogValue tooDeep = lazyChain(101, LogValue::Int64(1)).Resolve();
  EXPECT_EQ(tooDeep.DisplayText(), "LogValue loop");
}

}  // namespace
}  // namespace tarvel::log
