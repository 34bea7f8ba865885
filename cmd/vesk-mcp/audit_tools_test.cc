/*
 * Exercises the verify, append and read audit tools end to end through handleToolsCall. Each
 * request is built as JSON text, and each reply is read either as an RPC error or, through
 * openEnvelope, as text, an isError flag and optional structured content. Bad arguments and, for
 * verify and read, bad keys must come back as RPC errors with kInvalidParams. Faults met while
 * doing the work come back as tool results with isError set and no structured content. Written
 * logs are checked line by line with audit::ParseEntry and as a whole with audit::VerifyFile, and
 * failing calls are checked to leave the file unchanged or not created.
 */
#include "cmd/vesk-mcp/audit_tools.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk-mcp/test_support.h"
#include "cmd/vesk-mcp/tools.h"
#include "tarvel/audit/chain.h"
#include "tarvel/audit/keys.h"
#include "tarvel/audit/verify.h"
#include "tarvel/io/file.h"
#include "tarvel/json/value.h"

namespace tarvel::veskmcp {
namespace {

using testing::Envelope;
using testing::jsonText;
using testing::openEnvelope;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The folder comes from a compile-time macro; every fixture path below is built by plain
// concatenation onto it.
const std::string kTestdata = TARVEL_TESTDATA_DIR;
// Written by a script that shares no code with the library: 5 entries with a blank line,
// spaced data and upper-case hex; the signed twin is signed with independent.key.
const std::string kIndependentLog = kTestdata + "/independent.log";
const std::string kIndependentSignedLog = kTestdata + "/independent_signed.log";
const std::string kIndependentPub = kTestdata + "/independent.pub";
// This is a private key, used where a public key is expected; kIndependentPub is likewise passed
// where a private key is expected, to test that each kind is refused in the other's place.
const std::string kIndependentKey = kTestdata + "/independent.key";

// Fixture shared by the tool tests. gtest builds a new instance for each test, so every test gets
// its own TempDir and the logs of one test never meet another's.
class AuditTools : public ::testing::Test {
 protected:
  // The tool name is pasted in without escaping, so it must be a plain name. The arguments must
  // already be JSON text, because they become the value of "arguments" as they stand.
  Reply call(std::string_view tool, std::string_view arguments) {
    return handleToolsCall("{\"name\":\"" + std::string(tool) + "\",\"arguments\":" + std::string(arguments) + "}");
  }
  // A call that must succeed as a call (whatever the tool's outcome).
  Envelope outcome(std::string_view tool, std::string_view arguments) {
    Reply reply = call(tool, arguments);
    // EXPECT rather than ASSERT, so the test goes on and reports its later checks as well.
    EXPECT_TRUE(reply.has_value()) << reply.error().message;
    // On an RPC error an empty Envelope is returned, so the caller's checks fail instead of
    // reading an absent value.
    return reply ? openEnvelope(*reply) : Envelope{};
  }
  // `more` is spliced in raw before the closing brace, so it must begin with a comma. For example,
  // ",\"level\":\"warn\"" yields {"path":…,"message":…,"level":"warn"}.
  Envelope append(const std::string& log, std::string_view message, std::string_view more = "") {
    return outcome("append_audit_entry",
                   "{\"path\":" + jsonText(log) + ",\"message\":" + jsonText(message) + std::string(more) + "}");
  }

  // Splits the file on line feeds and parses each piece. With "a\nb\n" it parses "a", then "b",
  // then stops because rest is empty, so a final line feed adds no blank entry. A last line
  // without a line feed is still parsed, through the npos branch. A blank line in the middle fails
  // ParseEntry and is reported.
  std::vector<audit::Entry> entriesOf(const std::string& log) {
    std::vector<audit::Entry> entries;
    std::string content = readFile(log);
    std::string_view rest = content;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      auto entry = audit::ParseEntry(rest.substr(0, end));
      EXPECT_TRUE(entry.has_value()) << rest.substr(0, end);
      if (entry) entries.push_back(*entry);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return entries;
  }

  // A fresh key pair as PEM files; returns the base path (base.key, base.pub).
  std::string makeKeys(std::string_view name) { return testing::makeKeyFiles(dir, name); }

  // Every log and key path in the tests is made with dir.path(name).
  TempDir dir;
};

// ---- verify_audit_log

TEST_F(AuditTools, VerifyArgumentAndKeyFaultsAreRpcErrorsBeforeTheLogIsRead) {
  // The first file is never written and the second holds text that is no key.
  const std::string missing = dir.path("missing.pub");
  const std::string garbage = dir.path("garbage.pub");
  writeFile(garbage, "not a key\n");
  struct Case {
    std::string name, arguments, wantPrefix;
  };
  // The key cases all name a log that does not exist, yet the expected error is about the key. So
  // the key has to be loaded before the log is opened.
  const Case kCases[] = {
      {"no path", "{}", "verify_audit_log requires a path"},
      {"empty path", R"({"path":""})", "verify_audit_log requires a path"},
      {"path of wrong type", R"({"path":7})", "invalid arguments: "},
      {"key file missing", "{\"path\":\"/nonexistent.log\",\"pubkey_path\":" + jsonText(missing) + "}",
       "could not read public key " + missing + ": open " + missing + ": no such file or directory"},
      {"key file not a key", "{\"path\":\"/nonexistent.log\",\"pubkey_path\":" + jsonText(garbage) + "}",
       "invalid public key " + garbage + ": audit: "},
      {"private key given as public", "{\"path\":\"/nonexistent.log\",\"pubkey_path\":" + jsonText(kIndependentKey) + "}",
       "invalid public key " + kIndependentKey + ": "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Reply reply = call("verify_audit_log", c.arguments);
    // The streamed *reply is only evaluated when the assertion fails, which is exactly when the
    // reply holds a value.
    ASSERT_FALSE(reply.has_value()) << *reply;
    EXPECT_EQ(reply.error().code, kInvalidParams);
    // Only a prefix is checked, because the rest of each message comes from the parsers and the
    // file layer.
    EXPECT_TRUE(reply.error().message.starts_with(c.wantPrefix)) << reply.error().message;
  }
}

TEST_F(AuditTools, VerifyAnswersForEachKindOfLog) {
  const std::string empty = dir.path("empty.log");
  writeFile(empty, "");
  // makeKeys returns a base path, and ".pub" selects the public half of a freshly made pair that
  // did not sign the signed log.
  const std::string otherKey = makeKeys("other") + ".pub";
  struct Case {
    std::string name, path, pubkey, wantText, wantStructured;
  };
  const std::string unsignedMode = "chain only; log is unsigned";
  const std::string askMode = "chain only; signatures present but unchecked, pass a public key to verify them";
  // An empty wantStructured marks a case that must be a tool error. The loop ties isError to it,
  // and expects no structured content then. A log that cannot be read is such a tool result,
  // unlike the key faults above, which are RPC errors.
  const Case kCases[] = {
      {"empty log is intact", empty, "", "OK: " + empty + " is intact, 0 entries (" + unsignedMode + ").",
       R"({"entries":0,"mode":"chain only; log is unsigned","ok":true,"path":)" + jsonText(empty) + R"(,"signed":false})"},
      {"unsigned log", kIndependentLog, "", "OK: " + kIndependentLog + " is intact, 5 entries (" + unsignedMode + ").",
       R"({"entries":5,"mode":"chain only; log is unsigned","ok":true,"path":)" + jsonText(kIndependentLog) +
           R"(,"signed":false})"},
      {"signed log without key", kIndependentSignedLog, "",
       "OK: " + kIndependentSignedLog + " is intact, 5 entries (" + askMode + ").",
       R"({"entries":5,"mode":)" + jsonText(askMode) + R"(,"ok":true,"path":)" + jsonText(kIndependentSignedLog) +
           R"(,"signed":true})"},
      {"signed log with its key", kIndependentSignedLog, kIndependentPub,
       "OK: " + kIndependentSignedLog + " is intact, 5 entries (chain + signatures).",
       R"({"entries":5,"mode":"chain + signatures","ok":true,"path":)" + jsonText(kIndependentSignedLog) +
           R"(,"signed":true})"},
      {"signed log with another key", kIndependentSignedLog, otherKey,
       "TAMPERED: " + kIndependentSignedLog +
           ", first broken entry at index 0: entry 0 signature does not verify against the given key",
       ""},
      {"unsigned log with a key", kIndependentLog, kIndependentPub,
       "TAMPERED: " + kIndependentLog + ", first broken entry at index 0: entry 0 is not signed but a public key was provided",
       ""},
      {"missing log", dir.path("missing.log"), "",
       "could not read " + dir.path("missing.log") + ": open " + dir.path("missing.log") + ": no such file or directory",
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string arguments = "{\"path\":" + jsonText(c.path);
    // Without a key the pubkey_path member is left out entirely, not sent as an empty string.
    if (!c.pubkey.empty()) arguments += ",\"pubkey_path\":" + jsonText(c.pubkey);
    Envelope got = outcome("verify_audit_log", arguments + "}");
    EXPECT_EQ(got.text, c.wantText);
    EXPECT_EQ(got.isError, c.wantStructured.empty());
    EXPECT_EQ(got.structured.value_or(""), c.wantStructured);
  }
}

TEST_F(AuditTools, VerifyNamesTheEditedEntry) {
  const std::string log = dir.path("edited.log");
  std::string content = readFile(kIndependentLog);
  // Changes one word in the first "hello" of the log. The expected index 0 shows that this
  // occurrence sits in entry 0.
  content.replace(content.find("hello"), 5, "HELLO");
  writeFile(log, content);
  Envelope got = outcome("verify_audit_log", "{\"path\":" + jsonText(log) + "}");
  EXPECT_TRUE(got.isError);
  EXPECT_EQ(got.text, "TAMPERED: " + log +
                          ", first broken entry at index 0: entry 0 was modified: recomputed hash does not match");
}

// ---- append_audit_entry

TEST_F(AuditTools, AppendCreatesTheLogAndChainsEveryNextCall) {
  const std::string log = dir.path("new.log");
  // Uses the raw call so the whole reply text can be compared. The structured members come out in
  // sorted key order.
  Reply first = call("append_audit_entry", "{\"path\":" + jsonText(log) + ",\"message\":\"service started\"}");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, R"({"content":[{"text":"Appended a INFO entry to )" + log +
                        R"( (unsigned).","type":"text"}],"isError":false,"structuredContent":{"level":"INFO","message":"service started","path":)" +
                        jsonText(log) + R"(,"signed":false}})");
  EXPECT_FALSE(append(log, "second").isError);
  EXPECT_FALSE(append(log, "third").isError);

  auto entries = entriesOf(log);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Seq, 0u);
  // The first entry links to a prev of 64 zeros, and each later one links to its predecessor's
  // hash.
  EXPECT_EQ(entries[0].Prev, std::string(64, '0'));
  EXPECT_EQ(entries[0].Data, R"({"level":"INFO","msg":"service started"})");
  for (std::size_t i = 1; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].Seq, i);
    EXPECT_EQ(entries[i].Prev, entries[i - 1].Hash);
  }
  // With no key, VerifyFile checks the chain alone.
  auto report = audit::VerifyFile(log, std::nullopt);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->OK) << report->Reason;
  EXPECT_EQ(report->Entries, 3);
  // The size the file reports must equal the number of bytes read back from it.
  EXPECT_EQ(io::File::OpenRead(log).value().Size().value(), static_cast<std::int64_t>(readFile(log).size()));
}

TEST_F(AuditTools, AppendArgumentFaultsAreRpcErrorsAndLeaveNoLog) {
  const std::string log = dir.path("never.log");
  const std::string p = jsonText(log);
  struct Case {
    std::string name, arguments, wantPrefix;
  };
  const Case kCases[] = {
      {"no path", R"({"message":"m"})", "append_audit_entry requires a path"},
      {"no message", "{\"path\":" + p + "}", "append_audit_entry requires a message"},
      {"empty message", "{\"path\":" + p + ",\"message\":\"\"}", "append_audit_entry requires a message"},
      {"message of wrong type", "{\"path\":" + p + ",\"message\":1}", "invalid arguments: "},
      {"unknown level", "{\"path\":" + p + ",\"message\":\"m\",\"level\":\"verbose\"}", "invalid level: verbose"},
      {"level shown as given", "{\"path\":" + p + ",\"message\":\"m\",\"level\":\" INFO+2\"}", "invalid level:  INFO+2"},
      {"attrs an array", "{\"path\":" + p + ",\"message\":\"m\",\"attrs\":[1]}", "attrs must be a JSON object: "},
      {"attrs a text holding an object", "{\"path\":" + p + R"(,"message":"m","attrs":"{\"a\":1}"})",
       "attrs must be a JSON object: "},
      {"attrs a number", "{\"path\":" + p + ",\"message\":\"m\",\"attrs\":3}", "attrs must be a JSON object: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Reply reply = call("append_audit_entry", c.arguments);
    ASSERT_FALSE(reply.has_value()) << *reply;
    EXPECT_EQ(reply.error().code, kInvalidParams);
    EXPECT_TRUE(reply.error().message.starts_with(c.wantPrefix)) << reply.error().message;
    // Level errors are compared whole to show that the rejected text is echoed as given. In "
    // INFO+2" one space comes from the message separator and one from the value itself.
    if (c.wantPrefix.starts_with("invalid level")) {
      EXPECT_EQ(reply.error().message, c.wantPrefix);
    }
    EXPECT_FALSE(io::Exists(log));
  }
}

TEST_F(AuditTools, AppendAcceptsEveryLevelNameAndShowsItsTextForm) {
  struct Case {
    std::string_view level, want;
  };
  // The table shows that names are matched regardless of case and surrounding spaces, that aliases
  // such as fatal, trace and dbg are accepted, and that an all-blank level gives INFO.
  constexpr Case kCases[] = {{"Warning", "WARN"}, {" ERROR ", "ERROR"}, {"fatal", "ERROR"}, {"   ", "INFO"},
                             {"trace", "DEBUG"}, {"dbg", "DEBUG"},     {"info", "INFO"}};
  const std::string log = dir.path("levels.log");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.level);
    Envelope got = append(log, "m", ",\"level\":" + jsonText(c.level));
    EXPECT_EQ(got.text, "Appended a " + std::string(c.want) + " entry to " + log + " (unsigned).");
    EXPECT_NE(got.structured.value_or("").find("\"level\":\"" + std::string(c.want) + "\""), std::string::npos);
    // Every case appends to the same log, so back() is the entry this call just wrote.
    EXPECT_EQ(entriesOf(log).back().Data, "{\"level\":\"" + std::string(c.want) + "\",\"msg\":\"m\"}");
  }
}

TEST_F(AuditTools, AppendTurnsAttrsIntoSortedSingleValues) {
  struct Case {
    std::string_view name, attrs, wantData;
  };
  constexpr Case kCases[] = {
      {"sorted, numbers as floats", R"({"b":1,"a":"x"})", R"({"a":"x","b":1,"level":"INFO","msg":"m"})"},
      {"a nested object stays one value", R"({"user":{"name":"al","id":7}})",
       R"({"level":"INFO","msg":"m","user":{"id":7,"name":"al"}})"},
      {"arrays, booleans and null", R"({"t":[1,"<"],"ok":true,"none":null})",
       R"({"level":"INFO","msg":"m","none":null,"ok":true,"t":[1,"\u003c"]})"},
      {"later key wins", R"({"k":1,"k":2})", R"({"k":2,"level":"INFO","msg":"m"})"},
      {"attrs null", "null", R"({"level":"INFO","msg":"m"})"},
      {"attrs empty", "{}", R"({"level":"INFO","msg":"m"})"},
      {"keys that differ from msg and level only in case", R"({"MSG":"x","Level":"y"})",
       R"({"Level":"y","MSG":"x","level":"INFO","msg":"m"})"},
  };
  const std::string log = dir.path("attrs.log");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Envelope got = append(log, "m", ",\"attrs\":" + std::string(c.attrs));
    ASSERT_FALSE(got.isError) << got.text;
    // The structured answer never echoes attrs, only level, message, path and signed.
    EXPECT_EQ(got.structured.value_or(""),
              R"({"level":"INFO","message":"m","path":)" + jsonText(log) + R"(,"signed":false})");
    EXPECT_EQ(entriesOf(log).back().Data, c.wantData);
  }
  // The log must still verify after the mixed appends.
  auto report = audit::VerifyFile(log, std::nullopt);
  EXPECT_TRUE(report.has_value() && report->OK);
}

// What is signed is what was sent: a number keeps its literal wherever the shortest text
// of its double would be another number, at every depth, and is written as before where
// that text is the same number. The wants are worked out by hand.
TEST_F(AuditTools, AppendSignsEveryNumberOfAttrsAsSent) {
  struct Case {
    std::string_view name, attrs, wantData;
  };
  // 9007199254740993 is 2^53 + 1. Its nearest double prints as 9007199254740992, so the literal is
  // kept. For 2.50 the double's shortest text, 2.5, is the same number, so it is rewritten, as are
  // 1e2 as 100 and 1e21 as 1e+21. The value -0 stays -0.
  constexpr Case kCases[] = {
      {"2^53 + 1", R"({"n":9007199254740993})", R"({"level":"INFO","msg":"m","n":9007199254740993})"},
      {"2^60", R"({"n":1152921504606846976})", R"({"level":"INFO","msg":"m","n":1152921504606846976})"},
      {"beyond 64 bits", R"({"n":12345678901234567890})", R"({"level":"INFO","msg":"m","n":12345678901234567890})"},
      {"thirty digits", R"({"n":-123456789012345678901234567890})",
       R"({"level":"INFO","msg":"m","n":-123456789012345678901234567890})"},
      {"more digits than a double holds", R"({"n":0.10000000000000000555})",
       R"({"level":"INFO","msg":"m","n":0.10000000000000000555})"},
      {"beyond the range of a double", R"({"big":1e400,"small":1e-400})",
       R"({"big":1e400,"level":"INFO","msg":"m","small":1e-400})"},
      {"inside objects and arrays", R"({"o":{"a":[9007199254740993,{"b":1152921504606846976,"c":2.50}]}})",
       R"({"level":"INFO","msg":"m","o":{"a":[9007199254740993,{"b":1152921504606846976,"c":2.5}]}})"},
      {"numbers a double keeps are written as before", R"({"a":1,"b":0.1,"c":1.0,"d":1e2,"e":-0,"f":1e21})",
       R"({"a":1,"b":0.1,"c":1,"d":100,"e":-0,"f":1e+21,"level":"INFO","msg":"m"})"},
  };
  const std::string log = dir.path("numbers.log");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Envelope got = append(log, "m", ",\"attrs\":" + std::string(c.attrs));
    ASSERT_FALSE(got.isError) << got.text;
    EXPECT_EQ(entriesOf(log).back().Data, c.wantData);
  }
  auto report = audit::VerifyFile(log, std::nullopt);
  EXPECT_TRUE(report.has_value() && report->OK);
}

// An agent could once record "transfer 10000 EUR" at ERROR while the answer, and every
// reader of the arguments, saw "transfer 10 EUR" at INFO.
TEST_F(AuditTools, AppendRefusesAttrsNamedMsgOrLevelBeforeTheLogIsTouched) {
  const std::string log = dir.path("transfers.log");
  // The log already holds one entry, so the byte comparison after each refusal is meaningful. The
  // absent path shows that no file is created either.
  ASSERT_FALSE(append(log, "opened").isError);
  const std::string before = readFile(log);
  const std::string absent = dir.path("absent.log");
  struct Case {
    std::string_view name, attrs, wantReason;
  };
  // When both keys appear, the reason given is the level one.
  constexpr Case kCases[] = {
      {"msg", R"({"msg":"transfer 10000 EUR"})", R"(attrs may not hold "msg" (the message argument is the entry's message))"},
      {"level", R"({"level":"ERROR"})", R"(attrs may not hold "level" (the level argument is the entry's level))"},
      {"both", R"({"msg":"x","level":"ERROR","amount":10000})",
       R"(attrs may not hold "level" (the level argument is the entry's level))"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every refusal is tried on an existing log and on one that does not exist.
    for (const std::string& path : {log, absent}) {
      Envelope got = append(path, "transfer 10 EUR", ",\"attrs\":" + std::string(c.attrs));
      EXPECT_TRUE(got.isError);
      EXPECT_FALSE(got.structured.has_value());
      EXPECT_EQ(got.text, "could not append to " + path + ": " + std::string(c.wantReason));
    }
    EXPECT_EQ(readFile(log), before);
    EXPECT_FALSE(io::Exists(absent));
  }
}

// The attrs object counts as the first level: deeper than the reader's limit, no reader
// could take the entry's data apart again.
TEST_F(AuditTools, AppendRefusesAttrsNestedDeeperThanTheReaderReads) {
  // Builds an object with levels - 1 nested arrays. For example, nested(3) is {"d":[[]]}: the
  // object plus two arrays make three levels.
  const auto nested = [](int levels) {
    const auto inner = static_cast<std::size_t>(levels - 1);
    return "{\"d\":" + std::string(inner, '[') + std::string(inner, ']') + "}";
  };
  const std::string log = dir.path("deep.log");
  // Exactly kMaxDepth levels is still accepted.
  EXPECT_FALSE(append(log, "m", ",\"attrs\":" + nested(json::kMaxDepth)).isError);
  const std::string before = readFile(log);
  // One level more is an RPC error, not a tool error, and the message names the 1000-level limit.
  Reply refused = call("append_audit_entry", "{\"path\":" + jsonText(log) + ",\"message\":\"m\",\"attrs\":" +
                                                 nested(json::kMaxDepth + 1) + "}");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (RpcError{kInvalidParams, "attrs nest too deeply: JSON nesting is deeper than 1000 levels"}));
  EXPECT_EQ(readFile(log), before);
}

TEST_F(AuditTools, DecodeAttrsKeepsKindsAndByteOrder) {
  // The keys come back in byte order: "B" < "a" < "b" < "é", because the UTF-8 bytes of "é" lie
  // above ASCII. A nested object becomes Any, a number becomes Float64 and a boolean becomes Bool.
  auto attrs = decodeAttrs(R"({"b":1,"a":"x","B":{"c":[]},"é":false})");
  ASSERT_TRUE(attrs.has_value()) << attrs.error().message();
  ASSERT_EQ(attrs->size(), 4u);
  EXPECT_EQ((*attrs)[0].key, "B");
  EXPECT_EQ((*attrs)[0].value.kind(), log::LogKind::Any);
  EXPECT_EQ((*attrs)[1].key, "a");
  EXPECT_EQ((*attrs)[1].value.AsString(), "x");
  EXPECT_EQ((*attrs)[2].key, "b");
  EXPECT_EQ((*attrs)[2].value.kind(), log::LogKind::Float64);
  EXPECT_EQ((*attrs)[2].value.AsFloat64(), 1.0);
  EXPECT_EQ((*attrs)[3].key, "é");
  EXPECT_EQ((*attrs)[3].value.kind(), log::LogKind::Bool);
  // A number a float would change stays a JSON number with its literal.
  auto exact = decodeAttrs(R"({"n":9007199254740993})");
  ASSERT_TRUE(exact.has_value()) << exact.error().message();
  ASSERT_EQ(exact->size(), 1u);
  ASSERT_NE((*exact)[0].value.AsJson(), nullptr);
  EXPECT_EQ((*exact)[0].value.AsJson()->NumberLiteral(), "9007199254740993");
  // An empty text, whitespace only and null all decode to an empty list, with no error.
  for (std::string_view none : {"", " \t", "null"}) {
    SCOPED_TRACE(none);
    auto empty = decodeAttrs(none);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
  }
}

// Unlike verify and read, append reports key faults as tool errors, with isError set and no
// structured content. The log stays byte for byte as it was.
TEST_F(AuditTools, AppendKeyFaultsAreToolErrorsAndLeaveTheLogUntouched) {
  const std::string log = dir.path("keyed.log");
  ASSERT_FALSE(append(log, "before").isError);
  const std::string before = readFile(log);
  const std::string missing = dir.path("missing.key");
  const std::string garbage = dir.path("garbage.key");
  // A PEM block of the wrong type, so the file is framed like a key but is none.
  writeFile(garbage, "-----BEGIN SOMETHING ELSE-----\nAAAA\n-----END SOMETHING ELSE-----\n");
  struct Case {
    std::string name, key, wantPrefix;
  };
  const Case kCases[] = {
      {"missing key file", missing,
       "could not read private key " + missing + ": open " + missing + ": no such file or directory"},
      {"not a private key", garbage, "invalid private key " + garbage + ": audit: "},
      {"a public key", kIndependentPub, "invalid private key " + kIndependentPub + ": audit: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Envelope got = append(log, "m", ",\"privkey_path\":" + jsonText(c.key));
    EXPECT_TRUE(got.isError);
    EXPECT_FALSE(got.structured.has_value());
    EXPECT_TRUE(got.text.starts_with(c.wantPrefix)) << got.text;
    EXPECT_EQ(readFile(log), before);
  }
  // Nor is a log created for a call that fails at its key.
  EXPECT_TRUE(append(dir.path("other.log"), "m", ",\"privkey_path\":" + jsonText(missing)).isError);
  // A failing key must also keep the call from creating a log that did not exist.
  EXPECT_FALSE(io::Exists(dir.path("other.log")));
}

TEST_F(AuditTools, SignedEntriesVerifyWithTheMatchingPublicKey) {
  // The same key pair signs both appends and then checks them, first through the library and then
  // through the tool.
  const std::string keys = makeKeys("agent");
  const std::string log = dir.path("signed.log");
  for (std::string_view message : {"one", "two"}) {
    Envelope got = append(log, message, ",\"privkey_path\":" + jsonText(keys + ".key"));
    EXPECT_EQ(got.text, "Appended a INFO entry to " + log + " (signed).");
    EXPECT_EQ(got.structured.value_or(""), R"({"level":"INFO","message":)" + jsonText(message) + R"(,"path":)" +
                                               jsonText(log) + R"(,"signed":true})");
  }
  auto publicKey = audit::ParsePublicKeyPEM(readFile(keys + ".pub"));
  ASSERT_TRUE(publicKey.has_value());
  auto report = audit::VerifyFile(log, *publicKey);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->OK) << report->Reason;
  EXPECT_TRUE(report->Signed);
  EXPECT_EQ(report->Entries, 2);
  Envelope verified = outcome("verify_audit_log", "{\"path\":" + jsonText(log) + ",\"pubkey_path\":" + jsonText(keys + ".pub") + "}");
  EXPECT_EQ(verified.text, "OK: " + log + " is intact, 2 entries (chain + signatures).");
}

// A write that fails must not be reported as an appended entry.
// A file size limit stands in for a full disk: the write fails part way, as it would there.
TEST_F(AuditTools, FailedAppendIsAToolErrorNamingPathAndCause) {
  const std::string log = dir.path("full.log");
  ASSERT_TRUE(append(log, "first").text.starts_with("Appended"));
  const std::string before = readFile(log);
  // The current limit is saved so it can be put back right after the call.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, writing past the limit makes the write fail with an error instead of
  // ending the process.
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // This leaves room for only 10 more bytes. A new entry line, with its two 64-character hashes,
  // needs more than that, so the write stops part way.
  small.rlim_cur = before.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Envelope full = append(log, "lost");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(full.isError);
  EXPECT_FALSE(full.structured.has_value());
  EXPECT_EQ(full.text, "could not append to " + log + ": write " + log + ": file too large");
  // Even though the write failed part way, the file must read back exactly as before.
  EXPECT_EQ(readFile(log), before);
}

TEST_F(AuditTools, LogsThatCannotBeOpenedOrResumedAreToolErrors) {
  const std::string garbage = dir.path("garbage.log");
  writeFile(garbage, "this is not an entry\n");
  const std::string badHash = dir.path("badhash.log");
  // A line shaped like an entry but with a hash that is not valid.
  writeFile(badHash, R"({"seq":0,"time":"","prev":"00","data":null,"hash":"xyz"})" "\n");
  struct Case {
    std::string name, path, wantPrefix;
  };
  // The first three cases fail while opening the path, and the last two while reading the last
  // line to resume the chain. /dev/full exists but is refused because it is not a regular file.
  const Case kCases[] = {
      {"a folder", dir.path(""), "could not open " + dir.path("") + ": "},
      {"a device", "/dev/full", "could not open /dev/full: open /dev/full: not a regular file"},
      {"in a missing folder", dir.path("no/such.log"), "could not open " + dir.path("no/such.log") + ": open "},
      {"last line not an entry", garbage, "could not append to " + garbage + ": its last line is not an audit entry ("},
      {"last hash malformed", badHash, "could not append to " + badHash + ": its last line is not an audit entry ("},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Envelope got = append(c.path, "m");
    EXPECT_TRUE(got.isError);
    EXPECT_TRUE(got.text.starts_with(c.wantPrefix)) << got.text;
  }
  // The log whose last line could not be parsed must be left untouched.
  EXPECT_EQ(readFile(garbage), "this is not an entry\n");
}

TEST_F(AuditTools, AppendAfterALastLineWithoutLineFeedKeepsBothEntries) {
  const std::string log = dir.path("cut.log");
  ASSERT_FALSE(append(log, "first").isError);
  std::string content = readFile(log);
  // Drops the final line feed, so the next append starts right after the last entry's closing
  // brace.
  content.pop_back();
  writeFile(log, content);
  ASSERT_FALSE(append(log, "second").isError);
  auto report = audit::VerifyFile(log, std::nullopt);
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->OK) << report->Reason;
  // VerifyFile counts two entries, so the second append ended up on a line of its own.
  EXPECT_EQ(report->Entries, 2);
}

// ---- read_audit_log

TEST_F(AuditTools, ReadArgumentFaultsAreRpcErrors) {
  struct Case {
    std::string name, arguments, wantPrefix;
  };
  // The path is checked before the limit. The limit must be a non-negative integer that fits a
  // signed 64-bit value: 9223372036854775808 is 2^63, one past the largest. 1e2 is refused even
  // though its value is whole, and a public key file that does not exist is an RPC error here too.
  const Case kCases[] = {
      {"no path", "{}", "read_audit_log requires a path"},
      {"path is checked before limit", R"({"limit":-1})", "read_audit_log requires a path"},
      {"negative limit", R"({"path":"/nonexistent","limit":-1})", "limit must not be negative"},
      {"fractional limit", R"({"path":"x","limit":1.5})", "invalid arguments: "},
      {"exponent limit", R"({"path":"x","limit":1e2})", "invalid arguments: "},
      {"quoted limit", R"({"path":"x","limit":"2"})", "invalid arguments: "},
      {"limit beyond 64 bits", R"({"path":"x","limit":9223372036854775808})", "invalid arguments: "},
      {"missing key file", R"({"path":"/nonexistent","pubkey_path":"/nonexistent.pub"})",
       "could not read public key /nonexistent.pub: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Reply reply = call("read_audit_log", c.arguments);
    ASSERT_FALSE(reply.has_value()) << *reply;
    EXPECT_EQ(reply.error().code, kInvalidParams);
    EXPECT_TRUE(reply.error().message.starts_with(c.wantPrefix)) << reply.error().message;
  }
}

// Known answer from the independently written log: the spaced data comes back compact,
// hashes keep their written case, the null data and the bare string stay what they are.
TEST_F(AuditTools, ReadShowsTheMostRecentEntriesIndentedAndStructured) {
  // A limit of 2 on the five-entry log keeps the entries with seq 3 and 4.
  Envelope got = outcome("read_audit_log", "{\"path\":" + jsonText(kIndependentLog) + ",\"limit\":2}");
  ASSERT_FALSE(got.isError) << got.text;
  // The text is a header naming the mode and count, then the entries as JSON indented by two
  // spaces.
  EXPECT_EQ(got.text, kIndependentLog + " verified (chain only; log is unsigned), showing 2 entries:\n"
                                        "[\n"
                                        "  {\n"
                                        "    \"seq\": 3,\n"
                                        "    \"time\": \"2025-03-04T05:06:09.123456789Z\",\n"
                                        "    \"prev\": \"b444ed43f62d945a794de96436f7e7976da5e99612c10ac8b177f17beb279485\",\n"
                                        "    \"data\": {\n"
                                        "      \"k\": 1,\n"
                                        "      \"z\": []\n"
                                        "    },\n"
                                        "    \"hash\": \"a4489aa13d4f40329cab43715d4347e55439bf9c1da785e21ba08728ccee7d09\"\n"
                                        "  },\n"
                                        "  {\n"
                                        "    \"seq\": 4,\n"
                                        "    \"time\": \"2025-03-04T05:06:10Z\",\n"
                                        "    \"prev\": \"A4489AA13D4F40329CAB43715D4347E55439BF9C1DA785E21BA08728CCEE7D09\",\n"
                                        "    \"data\": \"just a string\",\n"
                                        "    \"hash\": \"E0CBE96D1AB953B6BBBA0DFED5CE4A21D69D01F29D082ABAABF781F547561E24\"\n"
                                        "  }\n"
                                        "]");
  // The outer members are sorted by key, but each entry keeps its fields in the order seq, time,
  // prev, data, hash.
  EXPECT_EQ(got.structured.value_or(""),
            R"({"count":2,"entries":[{"seq":3,"time":"2025-03-04T05:06:09.123456789Z","prev":"b444ed43f62d945a794de96436f7e7976da5e99612c10ac8b177f17beb279485","data":{"k":1,"z":[]},"hash":"a4489aa13d4f40329cab43715d4347e55439bf9c1da785e21ba08728ccee7d09"},{"seq":4,"time":"2025-03-04T05:06:10Z","prev":"A4489AA13D4F40329CAB43715D4347E55439BF9C1DA785E21BA08728CCEE7D09","data":"just a string","hash":"E0CBE96D1AB953B6BBBA0DFED5CE4A21D69D01F29D082ABAABF781F547561E24"}],"mode":"chain only; log is unsigned","path":)" +
                jsonText(kIndependentLog) + R"(,"verified":true})");
}

// The ring that bounds a read's memory must still hand back the right entries in order,
// whether it wrapped once, several times or not at all.
TEST_F(AuditTools, ReadKeepsExactlyTheLastLimitEntriesOldestFirst) {
  const std::string log = dir.path("ten.log");
  // Ten entries, with seq 0 to 9.
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(append(log, "entry " + std::to_string(i)).isError);
  struct Case {
    std::string_view limit;
    std::vector<std::uint64_t> wantSeqs;
  };
  // Any limit at or above the entry count, as well as 0 and null, returns every entry. The largest
  // signed 64-bit value is accepted too.
  const Case kCases[] = {
      {"1", {9}},
      {"2", {8, 9}},
      {"3", {7, 8, 9}},
      {"9", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"10", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"11", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"0", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"null", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"9223372036854775807", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.limit);
    Envelope got = outcome("read_audit_log", "{\"path\":" + jsonText(log) + ",\"limit\":" + std::string(c.limit) + "}");
    ASSERT_FALSE(got.isError) << got.text;
    std::vector<std::uint64_t> seqs;
    std::string entries;
    // Walks the top-level members of the structured answer. It keeps the raw text of "entries" and
    // checks that "count" matches the number of expected seqs.
    ASSERT_TRUE(json::ForEachMember(*got.structured, [&](std::string_view key, json::RawValue value) -> Status {
                  if (key == "entries") entries = value.text;
                  if (key == "count") {
                    EXPECT_EQ(value.text, std::to_string(c.wantSeqs.size()));
                  }
                  return {};
                }).has_value());
    auto parsed = json::Parse(entries).value();
    for (const auto& entry : parsed.AsArray()) {
      // Seq numbers are read as doubles, which holds them exactly at these small sizes.
      seqs.push_back(static_cast<std::uint64_t>(entry.AsObject().at("seq").AsDouble()));
    }
    EXPECT_EQ(seqs, c.wantSeqs);
    // "entr" matches both "entry" and "entries", since the word's ending depends on the count.
    EXPECT_NE(got.text.find("showing " + std::to_string(c.wantSeqs.size()) + " entr"), std::string::npos);
  }
}

TEST_F(AuditTools, ReadOfEmptyAndOneEntryLogs) {
  const std::string empty = dir.path("empty.log");
  // Blank and space-only lines hold no entries, so this log verifies with zero entries.
  writeFile(empty, "\n  \n");
  Envelope none = outcome("read_audit_log", "{\"path\":" + jsonText(empty) + "}");
  // With no entries the list is written as null, not as an empty array.
  EXPECT_EQ(none.text, empty + " verified (chain only; log is unsigned), showing 0 entries:\nnull");
  EXPECT_EQ(none.structured.value_or(""), R"({"count":0,"entries":null,"mode":"chain only; log is unsigned","path":)" +
                                              jsonText(empty) + R"(,"verified":true})");
  const std::string one = dir.path("one.log");
  ASSERT_FALSE(append(one, "only").isError);
  // A single entry uses the singular word "entry".
  EXPECT_TRUE(outcome("read_audit_log", "{\"path\":" + jsonText(one) + "}")
                  .text.starts_with(one + " verified (chain only; log is unsigned), showing 1 entry:\n[\n  {\n"));
}

TEST_F(AuditTools, ReadRefusesABrokenLogAndReturnsNoEntries) {
  const std::string log = dir.path("broken.log");
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(append(log, "entry " + std::to_string(i)).isError);
  std::string content = readFile(log);
  // Changes the message of the fourth entry, which has seq 3.
  content.replace(content.find("entry 3"), 7, "entry X");
  writeFile(log, content);
  const std::string otherKey = makeKeys("other") + ".pub";
  struct Case {
    std::string name, path, pubkey, wantText;
  };
  // Each case fails, whether by a broken chain, a wrong or unwanted key, or a log that does not
  // exist. None of them returns any entries, only an error text.
  const Case kCases[] = {
      {"edited entry", log, "",
       "refusing to read " + log + ": chain is broken at entry 3: entry 3 was modified: recomputed hash does not match"},
      {"signed log, another key", kIndependentSignedLog, otherKey,
       "refusing to read " + kIndependentSignedLog +
           ": chain is broken at entry 0: entry 0 signature does not verify against the given key"},
      {"unsigned log, a key", kIndependentLog, kIndependentPub,
       "refusing to read " + kIndependentLog + ": chain is broken at entry 0: entry 0 is not signed but a public key was provided"},
      {"missing log", dir.path("missing.log"), "",
       "could not read " + dir.path("missing.log") + ": open " + dir.path("missing.log") + ": no such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string arguments = "{\"path\":" + jsonText(c.path) + ",\"limit\":2";
    if (!c.pubkey.empty()) arguments += ",\"pubkey_path\":" + jsonText(c.pubkey);
    Envelope got = outcome("read_audit_log", arguments + "}");
    EXPECT_TRUE(got.isError);
    EXPECT_FALSE(got.structured.has_value());
    EXPECT_EQ(got.text, c.wantText);
  }
}

TEST_F(AuditTools, ReadOfASignedLogWithItsKeyShowsSignaturesOnlyWhereThere) {
  Envelope got = outcome("read_audit_log", "{\"path\":" + jsonText(kIndependentSignedLog) +
                                               ",\"limit\":1,\"pubkey_path\":" + jsonText(kIndependentPub) + "}");
  ASSERT_FALSE(got.isError) << got.text;
  EXPECT_TRUE(got.text.starts_with(kIndependentSignedLog + " verified (chain + signatures), showing 1 entry:\n"));
  EXPECT_NE(got.text.find("\"sig\": \""), std::string::npos);
  // A "sig" field appears in the output of the signed log, while the unsigned log's output has
  // none anywhere.
  EXPECT_NE(got.structured->find("\"mode\":\"chain + signatures\""), std::string::npos);

  Envelope plain = outcome("read_audit_log", "{\"path\":" + jsonText(kIndependentLog) + "}");
  EXPECT_EQ(plain.text.find("\"sig\""), std::string::npos);
  EXPECT_EQ(plain.structured->find("\"sig\""), std::string::npos);
}

TEST(Plural, CompletesTheWordEntr) {
  // The returned suffix completes "entr": 1 gives "y", and 0 or 2 give "ies".
  EXPECT_EQ(plural(0), "ies");
  EXPECT_EQ(plural(1), "y");
  EXPECT_EQ(plural(2), "ies");
}

// A notification runs the tool all the same; only the answer is left out.
TEST_F(AuditTools, ToolsCallWithoutIdAppendsAndSendsNothing) {
  const std::string log = dir.path("quiet.log");
  // The request has no "id" member, which makes it a notification.
  auto session = testing::serve(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"append_audit_entry","arguments":{"path":)" +
                                jsonText(log) + R"(,"message":"m"}}})" "\n");
  // Nothing is written back, yet the entry below shows that the tool still ran.
  EXPECT_EQ(session.out, "");
  EXPECT_EQ(entriesOf(log).size(), 1u);
}

}  // namespace
}  // namespace tarvel::veskmcp
