/*
 * Tests the audit handler from the outside. Each test builds a handler over an in-memory writer or
 * a scripted sink and feeds it log records. It then parses the written lines back into entries and
 * checks their fields, the rendered data object, or the verifier's report. Helpers split output
 * into entries, run Verify, build the report of an undamaged log and assemble records without a
 * time. Two fake sinks fail calls on demand or act as if another writer moved the chain. A small
 * log object type and a deferred value type drive the object and lazy paths of rendering.
 */
#include "tarvel/audit/handler.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarvel/audit/chain.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/verify.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/io/reader.h"
#include "tarvel/log/handler.h"

namespace tarvel::audit {
namespace {

using log::LogAttr;
using log::LogLevel;
using log::LogValue;
using HandlerPtr = std::shared_ptr<log::LogHandler>;

// Splits text on line feeds and parses each line with ParseEntry; value() on a failed parse aborts
// the test, so any malformed line in the output fails loudly instead of being skipped.
std::vector<Entry> entriesOf(std::string_view text) {
  std::vector<Entry> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    entries.push_back(ParseEntry(line).value());
    // With no line feed left, find gives npos and the whole rest is dropped; otherwise end + 1
    // skips the line feed, so text ending in "\n" stops cleanly without parsing an empty line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return entries;
}

// Passes the public key only when one is given; value() aborts on a read failure of Verify itself,
// while a broken chain still comes back as a Report to compare.
Report verifyText(std::string_view text, const std::optional<crypto::PublicKey>& key = std::nullopt) {
  io::StringReader input(text);
  return Verify(input, key).value();
}

// The report of an undamaged log: BadSeq -1 and an empty Reason mean no failing entry, so one
// equality checks the entry count, the signed flag and integrity together.
Report intact(std::int64_t entries, bool isSigned) {
  return Report{.Entries = entries, .Signed = isSigned, .OK = true, .BadSeq = -1, .Reason = {}};
}

// Leaves the record's time unset, so the handler writes an empty time field, which the hash test
// relies on.
log::LogRecord record(std::string message, std::vector<LogAttr> attrs = {}, LogLevel level = LogLevel::Info) {
  log::LogRecord r;
  r.level = level;
  r.message = std::move(message);
  r.attrs = std::move(attrs);
  return r;
}

// Takes every line, failing the calls it is told to fail.
class FlakyWriter final : public io::Writer {
 public:
  // Fails only the one call after failNext is set and clears the flag first, so the following
  // write succeeds; failed bytes are never added to text, which lets tests see that nothing of a
  // lost entry was written.
  Status Write(std::string_view bytes) override {
    if (failNext) {
      failNext = false;
      return Fail(Error("write audit.log: no space left on device", 28));
    }
    text += bytes;
    return {};
  }
  bool failNext = false;
  std::string text;
};

// Checks the defaults: with no level source every level is enabled, an unsigned entry has no sig
// member, and the first entry has seq 0 and links to the genesis hash.
TEST(Handler, NewHandlerStartsAtGenesisUnsignedAndEnablesEveryLevel) {
  io::StringWriter out;
  auto handler = NewHandler(out).value();
  EXPECT_TRUE(handler->Enabled(LogLevel::Debug));
  // A level far below Debug is still enabled, since Enabled returns true before any comparison
  // when Options.Level is null.
  EXPECT_TRUE(handler->Enabled(static_cast<LogLevel>(-100)));
  ASSERT_TRUE(handler->Handle(record("hello")));

  const std::string& line = out.text();
  EXPECT_EQ(line.find("\"sig\""), std::string::npos) << line;
  ASSERT_EQ(line.back(), '\n');
  const Entry entry = entriesOf(line).at(0);
  EXPECT_EQ(entry.Seq, 0u);
  EXPECT_EQ(entry.Prev, std::string(64, '0'));
}

// Hashes computed by a separate script from the documented hash input, so the handler
// cannot agree with a mistake of its own.
TEST(Handler, EntriesMatchIndependentlyComputedHashes) {
  io::StringWriter out;
  auto handler = NewHandler(out).value();
  ASSERT_TRUE(handler->Handle(record("hello")));  // no time: an empty time field
  log::LogRecord timed = record("hello");
  // The -5 hour offset changes only the zone, not the instant, so the written time is UTC, and the
  // 250,000,000 ns fraction appears as ".25" with trailing zeros dropped.
  timed.time = log::Time::FromUnix(1741064767, 250'000'000, -5 * 3600);  // written in UTC
  ASSERT_TRUE(handler->Handle(timed));

  const auto entries = entriesOf(out.text());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Time, "");
  EXPECT_EQ(entries[0].Data, R"({"level":"INFO","msg":"hello"})");
  // Fixed hashes pin the exact hash input, so a change to field order, time formatting or data
  // rendering would break this comparison.
  EXPECT_EQ(entries[0].Hash, "d9341460594c01e8c4f36ec92c400b965dfd2d6ddeaea29ca263994f4075cfd0");
  EXPECT_EQ(entries[1].Time, "2025-03-04T05:06:07.25Z");
  EXPECT_EQ(entries[1].Prev, entries[0].Hash);
  EXPECT_EQ(entries[1].Hash, "1c3a57373b0e21f4cc4a656c9545dab68713c21eea4a58dc6191e32736e998ed");
}

// Writes the same five entries under three signing setups; Signed in the report follows whether
// the entries carry signatures, so it is true even when verifying without a key.
TEST(Handler, WrittenLogsVerify) {
  const KeyPair keys = GenerateKey().value();
  struct Case {
    std::string_view name;
    std::optional<crypto::PrivateKey> signer;
    std::optional<crypto::PublicKey> verifyWith;
    bool wantSigned;
  };
  const Case cases[] = {
      {"unsigned", std::nullopt, std::nullopt, false},
      {"signed, checked with the key", keys.privateKey, keys.publicKey, true},
      {"signed, checked without a key", keys.privateKey, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::StringWriter out;
    Options options;
    options.Signer = c.signer;
    auto handler = NewHandler(out, options).value();
    // Each record carries a distinct i, so no two entries have the same data.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(handler->Handle(record("entry", {log::Int("i", i)})));
    EXPECT_EQ(verifyText(out.text(), c.verifyWith), intact(5, c.wantSigned));
  }
}

// A second handler over the same writer, given Seq 7 and the last hash, continues the first one's
// chain, so all eight lines verify as one log.
TEST(Handler, ContinuesALogFromSeqAndPrev) {
  io::StringWriter out;
  auto first = NewHandler(out).value();
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(first->Handle(record("before")));
  std::string lastHash = entriesOf(out.text()).back().Hash;
  // Upper-casing the hex shows that Prev is accepted in either case; the entry re-encodes the
  // decoded bytes, so its Prev still matches the previous entry's Hash and the chain verifies.
  for (char& c : lastHash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  Options options;
  options.Seq = 7;
  options.Prev = lastHash;
  auto resumed = NewHandler(out, options).value();
  ASSERT_TRUE(resumed->Handle(record("after")));
  // The first handler wrote seqs 0 to 6, so the resumed entry must be 7.
  EXPECT_EQ(entriesOf(out.text()).back().Seq, 7u);
  EXPECT_EQ(verifyText(out.text()), intact(8, false));
}

// 66 digits decode to 33 bytes and fail the length check, while 63 digits (an odd count) and 'z'
// digits fail inside the hex decoder, so only the first case carries the length message.
TEST(Handler, NewHandlerRejectsAMalformedPrev) {
  struct Case {
    std::string_view name;
    std::string prev;
    bool lengthFault;  // else the hex decoder's own error
  };
  const Case cases[] = {
      {"66 digits", std::string(66, 'a'), true},
      {"63 digits", std::string(63, 'a'), false},
      {"not hex", std::string(64, 'z'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::StringWriter out;
    Options options;
    options.Prev = c.prev;
    auto handler = NewHandler(out, options);
    ASSERT_FALSE(handler);
    EXPECT_EQ(handler.error().message() == "hash is not 32 bytes", c.lengthFault) << handler.error().message();
  }
}

// The failed write goes back to the caller unchanged, and because append advances the chain only
// after Append succeeds, "one" takes seq 1 and links to "zero", leaving no gap for the verifier to
// flag.
TEST(Handler, FailedWriteIsReturnedAndTheNextEntryReusesItsPlace) {
  FlakyWriter out;
  auto handler = NewHandler(out).value();
  // The assertions rely on the Logger returning the handler's status from Info.
  log::Logger logger(handler);
  ASSERT_TRUE(logger.Info("zero"));
  out.failNext = true;
  auto failed = logger.Info("lost");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error("write audit.log: no space left on device", 28));
  ASSERT_TRUE(logger.Info("one"));

  const auto entries = entriesOf(out.text);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].Seq, 1u);
  EXPECT_EQ(entries[1].Prev, entries[0].Hash);
  EXPECT_EQ(verifyText(out.text), intact(2, false));
}

// NaN and both infinities fail in render through the JSON writer's status, before the lock or any
// write, so nothing reaches the text and the next good record still gets seq 0.
TEST(Handler, UnwritableFloatFailsTheRecordAndWritesNothing) {
  const double cases[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  io::StringWriter out;
  auto handler = NewHandler(out).value();
  for (double value : cases) {
    SCOPED_TRACE(value);
    auto handled = handler->Handle(record("bad", {log::Float("x", value)}));
    ASSERT_FALSE(handled);
    EXPECT_NE(handled.error().message().find("unsupported value"), std::string::npos) << handled.error().message();
  }
  EXPECT_EQ(out.text(), "");
  ASSERT_TRUE(handler->Handle(record("good")));
  EXPECT_EQ(entriesOf(out.text()).at(0).Seq, 0u);
}

// The verifier reads no line longer than kMaxEntryLineBytes (4,194,303 bytes), so the
// writer must write none: one such line would make the whole log unreadable.
TEST(Handler, EntryWhoseLineTheVerifierWouldRefuseIsNeverWritten) {
  io::StringWriter probe;
  ASSERT_TRUE(NewHandler(probe).value()->Handle(record("x")));
  // The probe's message is the one byte "x", so subtracting 2 removes it and the line feed,
  // leaving the fixed bytes of a seq-0 line whose message needs no escaping.
  const std::size_t overhead = probe.text().size() - 2;  // all of the line but the message and its line feed
  // A message of fitting plain 'a' bytes gives a line of exactly 4,194,303 bytes, and one more
  // byte gives 4,194,304.
  const std::size_t fitting = 4194303 - overhead;
  struct Case {
    std::string_view name;
    std::string message;
    std::size_t lineBytes;  // without the line feed
  };
  const Case cases[] = {
      {"1 MB of '<', each written as \\u003c", std::string(1 << 20, '<'), overhead + 6 * (1 << 20)},
      {"one byte over the limit", std::string(fitting + 1, 'a'), 4194304},
      {"exactly the limit", std::string(fitting, 'a'), 4194303},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlakyWriter out;
    auto handler = NewHandler(out).value();
    auto handled = handler->Handle(record(c.message));
    // Accepted cases must write exactly lineBytes plus a line feed and still verify, which shows
    // the limit is inclusive: 4,194,303 passes and 4,194,304 fails.
    if (c.lineBytes <= 4194303) {
      ASSERT_TRUE(handled) << handled.error().message();
      EXPECT_EQ(out.text.size(), c.lineBytes + 1);
      EXPECT_EQ(verifyText(out.text), intact(1, false));
      continue;
    }
    ASSERT_FALSE(handled);
    EXPECT_EQ(handled.error().message(), "entry too large: its line would take " + std::to_string(c.lineBytes) +
                                             " bytes, over the limit of 4194303 bytes per log line");
    EXPECT_EQ(out.text, "");
    // The chain did not move: the next entry is still the first.
    ASSERT_TRUE(handler->Handle(record("small")));
    EXPECT_EQ(entriesOf(out.text).at(0).Seq, 0u);
  }
}

// The derived handler holds the same level source as its root, so both answer alike, and Set on
// the LevelVar takes effect on the next Enabled call without rebuilding any handler.
TEST(Handler, EnabledFollowsTheLevelSource) {
  auto level = std::make_shared<log::LevelVar>(LogLevel::Warn);
  io::StringWriter out;
  Options options;
  options.Level = level;
  auto handler = NewHandler(out, options).value();
  const HandlerPtr derived = handler->WithGroup("g")->WithAttrs(std::vector{log::Int("a", 1)});
  struct Case {
    LogLevel level;
    bool want;
  };
  const Case cases[] = {{LogLevel::Debug, false},
                        {LogLevel::Info, false},
                        {static_cast<LogLevel>(3), false},
                        {LogLevel::Warn, true},
                        {LogLevel::Error, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(log::LevelText(c.level));
    EXPECT_EQ(handler->Enabled(c.level), c.want);
    EXPECT_EQ(derived->Enabled(c.level), c.want);
  }
  level->Set(LogLevel::Debug);
  EXPECT_TRUE(derived->Enabled(LogLevel::Debug));
}

// A sink that another writer seems to share: it reports a moved chain and can fail.
class ScriptedSink final : public EntrySink {
 public:
  // Counts every call, fails when beginError is set, and otherwise hands out movedTo once:
  // exchange clears it, so only the next entry jumps and later ones follow the handler's own
  // state.
  Result<std::optional<ChainState>> Begin() override {
    ++begun;
    if (beginError) return Fail(*beginError);
    return std::exchange(movedTo, std::nullopt);
  }
  Status Append(std::string_view line) override {
    if (appendError) return Fail(*appendError);
    lines += line;
    return {};
  }
  // Counting releases lets a test compare them with begun, showing that End runs on every path.
  void End() override { ++ended; }

  std::optional<ChainState> movedTo;
  std::optional<Error> beginError, appendError;
  int begun = 0, ended = 0;
  std::string lines;
};

// The first entry adopts the reported seq 5 and prev; the second continues from the handler's own
// state, which the first append advanced to seq 6 with the first entry's hash.
TEST(Handler, ContinuesFromTheChainStateItsSinkReports) {
  auto sink = std::make_shared<ScriptedSink>();
  auto handler = NewHandler(sink).value();
  // Any valid hash works here; the test only checks that the first entry links to it.
  const Hash moved = entryHash(4, "", "{}", kGenesis);
  sink->movedTo = ChainState{.seq = 5, .prev = moved};
  ASSERT_TRUE(handler->Handle(record("a")));
  ASSERT_TRUE(handler->Handle(record("b")));

  const auto entries = entriesOf(sink->lines);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Seq, 5u);
  EXPECT_EQ(entries[0].Prev, crypto::HexEncode(moved));
  EXPECT_EQ(entries[1].Seq, 6u);
  EXPECT_EQ(entries[1].Prev, entries[0].Hash);
}

// Three appends: one succeeds, one fails in Begin and one fails in Append; each error comes back
// unchanged, and End runs all three times, even after a failed Begin, because the session is made
// before Begin's result is checked.
TEST(Handler, SinkIsReleasedOnEveryPath) {
  auto sink = std::make_shared<ScriptedSink>();
  auto handler = NewHandler(sink).value();
  ASSERT_TRUE(handler->Handle(record("ok")));
  sink->beginError = Error("lock audit.log: bad file descriptor");
  EXPECT_EQ(handler->Handle(record("x")).error(), *sink->beginError);
  sink->beginError.reset();
  sink->appendError = Error("write audit.log: broken pipe");
  EXPECT_EQ(handler->Handle(record("x")).error(), *sink->appendError);
  EXPECT_EQ(sink->begun, 3);
  EXPECT_EQ(sink->ended, 3);
}

// Four handlers derived from one root share one core, so 200 entries written from four threads
// must form one unbroken chain; a thread stops at its first failure, which would show as a count
// other than 200.
TEST(Handler, ConcurrentHandlesOnDerivedHandlersKeepOneChain) {
  io::StringWriter out;
  auto root = NewHandler(out).value();
  const std::vector<HandlerPtr> handlers = {root, root->WithGroup("a"), root->WithAttrs(std::vector{log::Int("b", 1)}),
                                            root->WithGroup("c")->WithGroup("d")};
  std::vector<std::thread> threads;
  for (const HandlerPtr& handler : handlers) {
    threads.emplace_back([handler] {
      for (int i = 0; i < 50; ++i) {
        if (!handler->Handle(record("concurrent", {log::Int("i", i)}))) return;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(verifyText(out.text()), intact(200, false));
}

// A log object with a text form and, optionally, a JSON form of its own.
class Thing final : public log::LogObject {
 public:
  // Without JSON, AppendJson returns false and the handler falls back to Text; with it, the text
  // is appended untouched, and the handler validates and compacts it.
  Thing(std::string text, std::optional<std::string> json) : text_(std::move(text)), json_(std::move(json)) {}
  std::string Text() const override { return text_; }
  bool AppendJson(std::string& out) const override {
    if (!json_) return false;
    out += *json_;
    return true;
  }

 private:
  std::string text_;
  std::optional<std::string> json_;
};

LogValue thing(std::string text, std::optional<std::string> json = std::nullopt) {
  return LogValue::Object(std::make_shared<Thing>(std::move(text), std::move(json)));
}

// Resolve hands back the stored value, which may itself be lazy; the test nests two of them to
// show both layers are resolved.
class Later final : public log::LogValuer {
 public:
  explicit Later(LogValue value) : value_(std::move(value)) {}
  LogValue Resolve() const override { return value_; }

 private:
  LogValue value_;
};

LogValue later(LogValue value) { return LogValue::Lazy(std::make_shared<Later>(std::move(value))); }

// The data object of one record handled by handler (after derive), as written in the line.
std::string dataOf(const std::function<HandlerPtr(HandlerPtr)>& derive, const log::LogRecord& r) {
  // A fresh handler per call makes each result the data of a seq-0 entry, and a refusal is
  // returned as "error: " text so it can be compared in place of data.
  io::StringWriter out;
  HandlerPtr handler = derive(NewHandler(out).value());
  if (auto handled = handler->Handle(r); !handled) return "error: " + handled.error().message();
  return entriesOf(out.text()).at(0).Data;
}

// The identity derive, for records handled by the root handler itself.
HandlerPtr asIs(HandlerPtr h) { return h; }

TEST(Render, DataObjectOfRecordAttributes) {
  // The object is built with b before a, but the expected output shows its keys written sorted.
  const json::Value::Object decoded = {{"b", 1}, {"a", json::Value::Array{nullptr, "x"}}};
  struct Case {
    std::string_view name;
    std::vector<LogAttr> attrs;
    std::string_view want;
    LogLevel level = LogLevel::Info;
  };
  // Expected strings follow the map's byte order, so "Zeta" sorts before "app" and "app" before
  // "app.id"; a repeated key keeps its last value because later assignments into the map overwrite
  // earlier ones.
  const Case cases[] = {
      {"level and message only", {}, R"({"level":"INFO","msg":"hello"})"},
      {"keys in byte order",
       {log::Int("app.id", 2), log::Int("app", 1), log::Int("Zeta", 0)},
       R"({"Zeta":0,"app":1,"app.id":2,"level":"INFO","msg":"hello"})"},
      {"later duplicate wins", {log::Int("k", 1), log::Int("k", 2)}, R"({"k":2,"level":"INFO","msg":"hello"})"},
      {"dotted key and group member collide, later wins",
       {log::Int("a.b", 1), log::GroupAttr("a", {log::Int("b", 2)})},
       R"({"a.b":2,"level":"INFO","msg":"hello"})"},
      {"nested groups become dotted keys",
       {log::GroupAttr("a", {log::GroupAttr("b", {log::Int("c", 1)}), log::Int("d", 2)})},
       R"({"a.b.c":1,"a.d":2,"level":"INFO","msg":"hello"})"},
      {"inline group", {log::GroupAttr("", {log::Int("x", 1)})}, R"({"level":"INFO","msg":"hello","x":1})"},
      {"empty group gives nothing", {log::GroupAttr("g", {})}, R"({"level":"INFO","msg":"hello"})"},
      {"empty key gives nothing", {log::Int("", 1)}, R"({"level":"INFO","msg":"hello"})"},
      {"duration", {{"d", LogValue::Dur(1'500'000'000)}}, R"({"d":"1.5s","level":"INFO","msg":"hello"})"},
      {"time in another zone is written in UTC",
       {{"t", LogValue::At(log::Time::FromUnix(1741064767, 250'000'000, 2 * 3600))}},
       R"({"level":"INFO","msg":"hello","t":"2025-03-04T05:06:07.25Z"})"},
      {"zero time", {{"t", LogValue::At(log::Time())}}, R"({"level":"INFO","msg":"hello","t":"0001-01-01T00:00:00Z"})"},
      {"decoded JSON stays JSON, null stays null",
       {{"j", LogValue::Any(decoded)}, {"n", LogValue()}},
       R"({"j":{"a":[null,"x"],"b":1},"level":"INFO","msg":"hello","n":null})"},
      {"64-bit integers exactly",
       {{"i", LogValue::Int64(std::numeric_limits<std::int64_t>::min())},
        {"u", LogValue::Uint64(std::numeric_limits<std::uint64_t>::max())}},
       R"({"i":-9223372036854775808,"level":"INFO","msg":"hello","u":18446744073709551615})"},
      {"floats shortest, exponent outside [1e-6, 1e21)",
       {log::Float("a", 1e21), log::Float("b", 1e-7), log::Float("c", 0.1), log::Float("d", -0.0)},
       R"({"a":1e+21,"b":1e-7,"c":0.1,"d":-0,"level":"INFO","msg":"hello"})"},
      {"HTML characters escaped in keys and values",
       {log::Str("<k>", "a&b")},
       R"({"\u003ck\u003e":"a\u0026b","level":"INFO","msg":"hello"})"},
      {"lazy values are resolved, groups included",
       {{"l", later(later(LogValue::Bool(true)))}, {"g", later(LogValue::Group({log::Int("x", 1)}))}},
       R"({"g.x":1,"l":true,"level":"INFO","msg":"hello"})"},
      {"object with a JSON form keeps it, compacted",
       {{"o", thing("text", R"( {"z": 1, "big": 12345678901234567890} )")}},
       R"({"level":"INFO","msg":"hello","o":{"z":1,"big":12345678901234567890}})"},
      {"object without a JSON form gives its text", {{"o", thing("disk full")}},
       R"({"level":"INFO","msg":"hello","o":"disk full"})"},
      {"object with broken JSON gives its text", {{"o", thing("text", "{oops")}},
       R"({"level":"INFO","msg":"hello","o":"text"})"},
      {"level with an offset", {}, R"({"level":"INFO+2","msg":"hello"})", static_cast<LogLevel>(2)},
      {"level below DEBUG", {}, R"({"level":"DEBUG-2","msg":"hello"})", static_cast<LogLevel>(-6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dataOf(asIs, record("hello", c.attrs, c.level)), c.want);
  }
}

// An array holding NaN fails the trial AppendValue, so safeAny falls back to display text; only
// the prefix is checked because that text's form is defined by the library.
TEST(Render, JsonValueTheWriterRefusesBecomesText) {
  const LogValue refused = LogValue::Any(json::Value::Array{std::nan("")});
  const SafeValue safe = safeValue(refused);
  ASSERT_TRUE(std::holds_alternative<std::string>(safe));
  EXPECT_EQ(std::get<std::string>(safe), refused.DisplayText());
  const std::string data = dataOf(asIs, record("hello", {{"v", refused}}));
  // rfind starting at position 0 can match only at the start, making this a prefix test.
  EXPECT_EQ(data.rfind("{\"level\":\"INFO\",\"msg\":\"hello\",\"v\":\"", 0), 0u) << data;
}

// A record handled by a derived handler, and what comes of it.
struct DerivedCase {
  std::string_view name;
  std::function<HandlerPtr(HandlerPtr)> derive;
  std::vector<LogAttr> attrs;
  std::string_view want;
};

TEST(Render, DerivedHandlersPrefixAndBindAttributes) {
  // Under an open group, an attribute named msg becomes g.msg and is not refused, because the
  // refusal compares full keys after prefixing.
  const DerivedCase cases[] = {
      {"open group prefixes a record group",
       [](HandlerPtr h) { return h->WithGroup("req"); },
       {log::GroupAttr("call", {log::Str("status", "ok"), log::Str("path", "/")})},
       R"({"level":"INFO","msg":"hello","req.call.path":"/","req.call.status":"ok"})"},
      {"level and message are never prefixed",
       [](HandlerPtr h) { return h->WithGroup("g"); },
       {log::Str("msg", "x")},
       R"({"g.msg":"x","level":"INFO","msg":"hello"})"},
      {"bound attributes keep the prefix of their binding",
       [](HandlerPtr h) {
         // "a" is bound before any group and keeps no prefix, "b" takes the g. prefix current at
         // its binding, and the record's "c" takes the prefix of the handler that handles it.
         return h->WithAttrs(std::vector{log::Int("a", 1)})->WithGroup("g")->WithAttrs(std::vector{log::Int("b", 2)});
       },
       {log::Int("c", 3)},
       R"({"a":1,"g.b":2,"g.c":3,"level":"INFO","msg":"hello"})"},
      {"empty group name is ignored",
       [](HandlerPtr h) { return h->WithGroup("")->WithGroup("a")->WithGroup(""); },
       {log::Int("x", 1)},
       R"({"a.x":1,"level":"INFO","msg":"hello"})"},
      {"record attribute replaces a bound one",
       [](HandlerPtr h) { return h->WithAttrs(std::vector{log::Int("k", 1)}); },
       {log::Int("k", 2)},
       R"({"k":2,"level":"INFO","msg":"hello"})"},
      {"bound empty group and empty key give nothing",
       [](HandlerPtr h) { return h->WithAttrs(std::vector{log::GroupAttr("g", {}), log::Int("", 1)}); },
       {},
       R"({"level":"INFO","msg":"hello"})"},
      {"bound values are made safe",
       [](HandlerPtr h) { return h->WithAttrs(std::vector<LogAttr>{{"d", LogValue::Dur(250'000)}}); },
       {},
       R"({"d":"250µs","level":"INFO","msg":"hello"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dataOf(c.derive, record("hello", c.attrs)), c.want);
  }
}

// An attribute that took the place of the message or level would make the entry say what
// the record does not, so the record is refused, wherever the attribute came from.
TEST(Render, AttributesNamedMsgOrLevelAreRefusedAndNothingIsWritten) {
  // The exact messages refuseRecordKeys builds from its key and meaning table.
  const std::string_view kMsg = "attribute \"msg\" would take the place of the record's message";
  const std::string_view kLevel = "attribute \"level\" would take the place of the record's level";
  // An inline group keeps its members at the top level, so its "level" is refused; a bound "level"
  // is refused on every render, even though it was bound before the group and the record's own
  // attributes are fine.
  const DerivedCase cases[] = {
      {"record msg", asIs, {log::Str("msg", "bye")}, kMsg},
      {"record level", asIs, {log::Str("level", "ERROR")}, kLevel},
      {"lazy record msg", asIs, {{"msg", later(LogValue::String("bye"))}}, kMsg},
      {"inline group member", asIs, {log::GroupAttr("", {log::Int("level", 8)})}, kLevel},
      {"bound msg", [](HandlerPtr h) { return h->WithAttrs(std::vector{log::Str("msg", "bound")}); }, {}, kMsg},
      {"bound level before a group",
       [](HandlerPtr h) { return h->WithAttrs(std::vector{log::Str("level", "x")})->WithGroup("g"); },
       {log::Int("n", 1)},
       kLevel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::StringWriter out;
    const auto base = NewHandler(out).value();
    HandlerPtr handler = c.derive(base);
    auto handled = handler->Handle(record("hello", c.attrs));
    ASSERT_FALSE(handled.has_value());
    EXPECT_EQ(handled.error().message(), c.want);
    EXPECT_EQ(out.text(), "");
    // The refused record took no place in the chain.
    auto next = base->Write(record("next"));
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_EQ(next->Seq, 0u);
  }
}

// Write returns the entry it built, and its line must equal the parsed second line, so the
// returned Seq, Time, Prev, Data and Hash are exactly what the log holds.
TEST(Handler, WriteReturnsTheEntryAsItIsInTheLog) {
  io::StringWriter out;
  auto handler = NewHandler(out).value();
  ASSERT_TRUE(handler->Handle(record("first")).has_value());
  auto written = handler->Write(record("second", {log::Int("n", 2)}, LogLevel::Warn));
  ASSERT_TRUE(written.has_value()) << written.error().message();
  const auto entries = entriesOf(out.text());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(EntryLine(*written), EntryLine(entries[1]));
  EXPECT_EQ(written->Data, R"({"level":"WARN","msg":"second","n":2})");
}

}  // namespace
}  // namespace tarvel::audit
