/*
 * Tests the server's request handling through serve, which feeds newline-separated JSON-RPC
 * request lines and captures what is written back. The initialize and tools/list answers are
 * compared byte for byte with hand-written constants, so any change in member order, escaping or
 * the trailing newline shows up as a mismatch. The answer and errorAnswer helpers build the
 * expected reply lines around those constants. The tools/call tests pin which faults become
 * JSON-RPC errors and with which code, and which faults reach the tool. The later tests call the
 * helpers that build, elide and fit tool outcomes directly.
 */
#include "cmd/vesk-mcp/lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk-mcp/test_support.h"
#include "cmd/vesk-mcp/tools.h"

namespace tarvel::veskmcp {
namespace {

using testing::serve;

// Written out by hand from the published catalogue, not produced by the code under test.
constexpr std::string_view kInitializeResult =
    R"({"capabilities":{"tools":{"listChanged":false}},"instructions":"Tarvel audit tools. Use verify_audit_log to check a hash-chained log's integrity, append_audit_entry to add a tamper-evident entry, read_audit_log to read entries back after verification, and checkpoint_audit_log to make a checkpoint of a log to keep elsewhere and verify against later.","protocolVersion":"2025-06-18","serverInfo":{"name":"vesk","version":"0.3.0"}})";

// Members are in byte order of their names at every level, as in the server's output. A change to
// a tool's arguments must be made both here and in toolDefinitions, or the tools/list tests fail.
constexpr std::string_view kVerifyTool =
    R"({"description":"Verify the integrity of a Tarvel hash-chained audit log file. Reports whether the chain is intact or, if not, the index and detail of the first entry that was edited, deleted, reordered, or forged. Optionally checks Ed25519 signatures when a public key PEM path is given. With checkpoint_path it also catches a log that was truncated, emptied or rewritten since that checkpoint was made.","inputSchema":{"properties":{"checkpoint_path":{"description":"Optional path to a checkpoint of this log made earlier by checkpoint_audit_log and kept away from it. The log must still hold every entry the checkpoint covers, unchanged; entries appended since are fine.","type":"string"},"checkpoint_pubkey_path":{"description":"Optional path to the Ed25519 public key PEM that signed the checkpoint. Defaults to pubkey_path; with neither, the checkpoint's size and root are checked but not its signature.","type":"string"},"path":{"description":"Filesystem path to the audit log file (JSONL).","type":"string"},"pubkey_path":{"description":"Optional path to an Ed25519 public key PEM. When set, every entry must carry a signature that verifies against it.","type":"string"},"strict":{"description":"When true, every line must be exactly the bytes the Tarvel writer makes of its entry, so that nothing outside the hashed fields can pass as part of an entry. Use it for logs that only Tarvel writes.","type":"boolean"}},"required":["path"],"type":"object"},"name":"verify_audit_log"})";

// Both required names, path and message, are also declared as properties;
// CatalogueAndDispatchTableNameTheSameToolsInOrder checks that rule against toolDefinitions.
constexpr std::string_view kAppendTool =
    R"({"description":"Append one tamper-evident entry to a Tarvel audit log, creating the file if needed and resuming the existing hash chain across calls. Optionally signs the entry with an Ed25519 private key PEM. Each call adds exactly one hash-chained record.","inputSchema":{"properties":{"attrs":{"description":"Optional structured key/value attributes recorded with the entry.","type":"object"},"level":{"description":"Log level: debug, info, warn, or error. Defaults to info.","enum":["debug","info","warn","error"],"type":"string"},"message":{"description":"The log message for this entry.","type":"string"},"path":{"description":"Filesystem path to the audit log file. Created if absent, appended otherwise.","type":"string"},"privkey_path":{"description":"Optional path to an Ed25519 private key PEM. When set, the entry is signed.","type":"string"}},"required":["path","message"],"type":"object"},"name":"append_audit_entry"})";

constexpr std::string_view kReadTool =
    R"({"description":"Read entries back from a Tarvel audit log. The chain is verified first, so tampered data is never surfaced as trustworthy; the result reports the verification outcome alongside the entries. Use limit to return only the most recent entries.","inputSchema":{"properties":{"limit":{"description":"Maximum number of most-recent entries to return. Omit or 0 for all entries.","minimum":0,"type":"integer"},"path":{"description":"Filesystem path to the audit log file (JSONL).","type":"string"},"pubkey_path":{"description":"Optional path to an Ed25519 public key PEM used to verify signatures before reading.","type":"string"}},"required":["path"],"type":"object"},"name":"read_audit_log"})";

// Of the four tools, only this one carries annotations, and that member sorts ahead of
// description.
constexpr std::string_view kCheckpointTool =
    R"({"annotations":{"readOnlyHint":true},"description":"Make a checkpoint of a Tarvel audit log: verify its chain, then return a checkpoint note that states the log's origin name, its number of entries and the Merkle root over them, signed when an Ed25519 private key PEM path is given. This tool writes no file: store the returned text where the log's host cannot change it (another machine, object storage with a retention lock, a ticket), since a checkpoint kept beside the log protects nothing. Later, verify_audit_log with checkpoint_path reports a log that was truncated, emptied or rewritten since. Refuses a log that does not verify or does not extend the previous checkpoint.","inputSchema":{"properties":{"origin":{"description":"A name for this log without spaces or \"+\", by convention a URL without scheme such as example.com/billing-audit. It also names the checkpoint's signing key.","type":"string"},"path":{"description":"Filesystem path to the audit log file (JSONL).","type":"string"},"prev_checkpoint_path":{"description":"Optional path to the last checkpoint made of this log. The log must extend it (still hold its entries, unchanged), or no checkpoint is made. With privkey_path, it must be signed by that key or by prev_pubkey_path.","type":"string"},"prev_pubkey_path":{"description":"Optional path to the Ed25519 public key PEM that signed prev_checkpoint_path, when that was another key (the one before a key rotation).","type":"string"},"privkey_path":{"description":"Optional path to an Ed25519 private key PEM that signs the checkpoint. Without it, the checkpoint is its unsigned text.","type":"string"}},"required":["path","origin"],"type":"object"},"name":"checkpoint_audit_log"})";

// The whole "tools" array, in catalogue order.
std::string catalogue() {
  // The entries are joined with bare commas in verify, append, read, checkpoint order. tools/list
  // must return exactly this text, so this order fixes the order the server announces.
  return "{\"tools\":[" + std::string(kVerifyTool) + "," + std::string(kAppendTool) + "," + std::string(kReadTool) +
         "," + std::string(kCheckpointTool) + "]}";
}

// The id is spliced in raw, so a string id must be passed with its quotes: answer("\"l\"", r)
// gives "id":"l". The line puts "jsonrpc" first and ends in a newline, as every reply line does.
std::string answer(std::string_view id, std::string_view result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(id) + ",\"result\":" + std::string(result) + "}\n";
}

// The message is inserted without escaping, so this helper only suits messages with no quotes,
// backslashes or control characters.
std::string errorAnswer(std::string_view id, int code, std::string_view message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(id) + ",\"error\":{\"code\":" + std::to_string(code) +
         ",\"message\":\"" + std::string(message) + "\"}}\n";
}

TEST(Initialize, WireExampleIsReproducedByteForByte) {
  auto session = serve("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n");
  EXPECT_EQ(session.out,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"capabilities\":{\"tools\":{\"listChanged\":false}},"
            "\"instructions\":\"Tarvel audit tools. Use verify_audit_log to check a hash-chained log's integrity, "
            "append_audit_entry to add a tamper-evident entry, read_audit_log to read entries back after "
            "verification, and checkpoint_audit_log to make a checkpoint of a log to keep elsewhere and verify "
            "against later.\",\"protocolVersion\":\"2025-06-18\",\"serverInfo\":{\"name\":\"vesk\",\"version\":"
            "\"0.3.0\"}}}\n");
}

// Also covers an empty version string and a version member written in upper case.
TEST(Initialize, AnswersTheSameWhateverVersionIsAskedFor) {
  // Every variant, whatever version string it names, must get the same result. The server
  // therefore answers with its one fixed protocol version and does not negotiate.
  constexpr std::string_view kParams[] = {
      "",  // no params member at all
      R"(,"params":null)",
      R"(,"params":{})",
      R"(,"params":{"protocolVersion":"2024-11-05"})",
      R"(,"params":{"protocolVersion":"1999-01-01","capabilities":{"roots":{}},"clientInfo":{"name":"x","version":"1"}})",
      R"(,"params":{"protocolVersion":""})",
      R"(,"params":{"PROTOCOLVERSION":"2025-06-18"})",
  };
  for (std::string_view params : kParams) {
    SCOPED_TRACE(params);
    // The request carries no "jsonrpc" member, yet the expected reply has one, so the server
    // neither requires nor echoes that member.
    auto session = serve("{\"id\":1,\"method\":\"initialize\"" + std::string(params) + "}\n");
    EXPECT_EQ(session.out, answer("1", kInitializeResult));
  }
}

TEST(Initialize, MalformedParamsAreInvalidParams) {
  // Params are present here but of the wrong JSON type: a numeric protocolVersion, an array, a
  // string and a number. Only the prefix is pinned; the text after it is not.
  constexpr std::string_view kParams[] = {R"({"protocolVersion":5})", "[]", "\"2025-06-18\"", "7"};
  for (std::string_view params : kParams) {
    SCOPED_TRACE(params);
    auto session = serve("{\"id\":1,\"method\":\"initialize\",\"params\":" + std::string(params) + "}\n");
    EXPECT_TRUE(session.out.starts_with(
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid initialize params: )"))
        << session.out;
  }
}

TEST(Lifecycle, RepeatedCallsGetIdenticalAnswersAndNeedNoInitialize) {
  // The same id sent twice is answered twice, so ids are not tracked for duplicates. tools/list
  // comes before any initialize, so no handshake order is enforced. Params 5 is ignored by
  // tools/list, although initialize rejects a number.
  auto session = serve(
      "{\"id\":1,\"method\":\"tools/list\"}\n{\"id\":1,\"method\":\"tools/list\",\"params\":5}\n"
      "{\"id\":2,\"method\":\"initialize\"}\n{\"id\":2,\"method\":\"initialize\"}\n");
  const std::string list = answer("1", catalogue());
  const std::string init = answer("2", kInitializeResult);
  // Each request gets exactly one reply line, in request order.
  EXPECT_EQ(session.out, list + list + init + init);
}

TEST(ToolsList, EveryParamsValueGetsTheWholeCatalogue) {
  const std::string want = answer("\"l\"", catalogue());
  // A cursor or an array as params still gets the full list, so there is no paging.
  for (std::string_view params : {"", R"(,"params":null)", R"(,"params":{"cursor":"x"})", R"(,"params":[1])"}) {
    SCOPED_TRACE(params);
    // The request has no trailing newline, yet it is still answered with a newline-terminated
    // line.
    EXPECT_EQ(serve("{\"id\":\"l\",\"method\":\"tools/list\"" + std::string(params) + "}").out, want);
  }
}

// The catalogue cannot be cut to fit an answer's bound, so the least bound must hold it,
// with an id at its longest.
TEST(ToolsList, TheCatalogueFitsTheLeastAnswerBound) {
  // The id used here is three bytes, so adding kMaxIdBytes slightly overstates the longest-id
  // case. The check fails as soon as the catalogue grows past the least bound the server accepts.
  EXPECT_LE(answer("\"l\"", catalogue()).size() + kMaxIdBytes, kMinMaxAnswerBytes);
}

// The catalogue describes what the dispatch table calls; a tool added to one and not the
// other would be announced but unreachable, or reachable but unannounced.
TEST(ToolsList, CatalogueAndDispatchTableNameTheSameToolsInOrder) {
  const auto definitions = toolDefinitions();
  const auto table = toolTable();
  // ASSERT rather than EXPECT: with unequal sizes, the indexed loop below would read past the end
  // of definitions.
  ASSERT_EQ(definitions.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(definitions[i].name, table[i].name);
  for (const ToolDefinition& tool : definitions) {
    SCOPED_TRACE(tool.name);
    // Written in table order, so the table must already be in byte order of the names.
    EXPECT_TRUE(std::is_sorted(tool.arguments.begin(), tool.arguments.end(),
                               [](const ToolArgument& a, const ToolArgument& b) { return a.name < b.name; }));
    // Each required name must also appear among the declared arguments. Otherwise the schema would
    // require a member it never describes.
    for (std::string_view required : tool.required) {
      EXPECT_TRUE(std::any_of(tool.arguments.begin(), tool.arguments.end(),
                              [&](const ToolArgument& a) { return a.name == required; }))
          << required;
    }
  }
}

// name labels the case in SCOPED_TRACE, and wantCode is the expected JSON-RPC error code.
struct CallCase {
  std::string_view name;
  std::string_view params;  // the text after "params": or empty for none
  std::string_view wantMessage;
  int wantCode;
};

TEST(ToolsCall, FaultsOfTheCallItselfAreRpcErrors) {
  // Member names in params match case-insensitively, so "Name" selects the tool. A tool name's
  // value must still match exactly, and an unknown name gives -32601. With params absent, decoding
  // sees empty input and fails. Null or {} decodes to no name and gives -32602. Unknown arguments
  // are ignored, so the first fault found is the absent path.
  constexpr CallCase kCases[] = {
      {"no params", "", "invalid tools/call params: unexpected end of JSON input", -32602},
      {"params null", "null", "tools/call requires a tool name", -32602},
      {"params empty", "{}", "tools/call requires a tool name", -32602},
      {"empty name", R"({"name":""})", "tools/call requires a tool name", -32602},
      {"name null", R"({"name":null})", "tools/call requires a tool name", -32602},
      {"tool names are case-sensitive", R"({"name":"Verify_Audit_Log"})", "unknown tool: Verify_Audit_Log", -32601},
      {"unknown tool", R"({"name":"delete_audit_log","arguments":{}})", "unknown tool: delete_audit_log", -32601},
      {"member Name reaches the tool", R"({"Name":"verify_audit_log"})", "verify_audit_log requires a path", -32602},
      {"arguments missing", R"({"name":"append_audit_entry"})", "append_audit_entry requires a path", -32602},
      {"arguments null", R"({"name":"read_audit_log","arguments":null})", "read_audit_log requires a path", -32602},
      {"arguments empty", R"({"name":"verify_audit_log","arguments":{}})", "verify_audit_log requires a path", -32602},
      {"unknown arguments ignored", R"({"name":"verify_audit_log","arguments":{"paths":["x"],"mode":1}})",
       "verify_audit_log requires a path", -32602},
  };
  for (const CallCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string line = "{\"id\":5,\"method\":\"tools/call\"";
    // An empty params field means the member is left out entirely; it is never sent as empty text.
    if (!c.params.empty()) line += ",\"params\":" + std::string(c.params);
    EXPECT_EQ(serve(line + "}").out, errorAnswer("5", c.wantCode, c.wantMessage));
  }
}

TEST(ToolsCall, ArgumentsThatAreNotAnObjectAreInvalidArguments) {
  // The first case is a JSON string holding an object's text. It is not parsed a second time, so
  // it is refused just like 5, [] or true.
  for (std::string_view arguments : {R"("{\"path\":\"x\"}")", "5", "[]", "true"}) {
    for (std::string_view tool : {"verify_audit_log", "append_audit_entry", "read_audit_log"}) {
      SCOPED_TRACE(std::string(tool) + " " + std::string(arguments));
      auto session = serve("{\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"" + std::string(tool) +
                           "\",\"arguments\":" + std::string(arguments) + "}}");
      EXPECT_TRUE(session.out.starts_with(
          R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"invalid arguments: )"))
          << session.out;
    }
  }
}

TEST(ToolsCall, ParamsOfTheWrongTypeAreInvalidParams) {
  // Unlike null or {}, which reach the name check, these fail while params are decoded. That
  // includes a name that is a number or an array.
  for (std::string_view params : {"[]", "\"verify_audit_log\"", R"({"name":5})", R"({"name":["x"]})"}) {
    SCOPED_TRACE(params);
    auto session = serve("{\"id\":5,\"method\":\"tools/call\",\"params\":" + std::string(params) + "}");
    EXPECT_TRUE(session.out.starts_with(
        R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"invalid tools/call params: )"))
        << session.out;
  }
}

TEST(ToolResult, EnvelopeKeepsMemberOrderAndEscapesText) {
  EXPECT_EQ(toolError("a <b> & \"c\"\n\x01 it's"),
            R"({"content":[{"text":"a \u003cb\u003e \u0026 \"c\"\n\u0001 it's","type":"text"}],"isError":true})");
  EXPECT_EQ(toolResult("ok", R"({"a":1})"),
            R"({"content":[{"text":"ok","type":"text"}],"isError":false,"structuredContent":{"a":1}})");
  // Invalid UTF-8 in a text (a path given by the client) is replaced, not passed on.
  EXPECT_EQ(toolError("p\xff"), R"({"content":[{"text":"p\ufffd","type":"text"}],"isError":true})");
}

// The client's path appears twice in the message, and both copies are escaped.
TEST(ToolResult, ToolOutcomeTextIsEscapedOnTheWire) {
  auto session = serve(
      R"({"id":1,"method":"tools/call","params":{"name":"verify_audit_log","arguments":{"path":"/nonexistent/a<b>&c\nd"}}})");
  EXPECT_EQ(session.out,
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"could not read /nonexistent/a\u003cb\u003e\u0026c\nd: open /nonexistent/a\u003cb\u003e\u0026c\nd: no such file or directory","type":"text"}],"isError":true}})"
            "\n");
}

TEST(ElideMiddle, KeepsTheStartAndTheEndOfWholeCharactersWithinTheBound) {
  struct Case {
    std::string name, text;
    std::size_t maxEscapedBytes;
  };
  // Builds the multi-byte inputs: "\xc3\xa9" repeated 2,500 times gives 5,000 bytes of two-byte
  // characters.
  const auto repeated = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // "fits as it is" is exactly 31 bytes, so it passes at equality. A \x01 escapes to six bytes, so
  // 5,000 of them are 30,000 escaped bytes against a bound of 500. Odd bounds such as 301 force a
  // cut that cannot land on a two-byte character's edge. A bound of 10 leaves no room even for the
  // note.
  const Case kCases[] = {
      {"fits as it is", "could not read /x: no such file", 31},
      {"plain", std::string(10'000, 'a'), 300},
      {"two-byte characters", repeated("\xc3\xa9", 2'500), 301},
      {"escaped six times over", std::string(5'000, '\x01'), 500},
      {"every kind of character", repeated("a\xc3\xa9<\xf0\x9f\x98\x80\xff\n", 700), 1000},
      {"no room for a note", std::string(100, 'a'), 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string got = elideMiddle(c.text, c.maxEscapedBytes);
    // The bound is on the escaped size of the result, not on its raw bytes, and it holds in every
    // case.
    EXPECT_LE(json::EscapedSize(got), c.maxEscapedBytes);
    if (json::EscapedSize(c.text) <= c.maxEscapedBytes) {
      EXPECT_EQ(got, c.text);
      continue;
    }
    const std::size_t noteStart = got.find(" [… ");
    // With no note, the bound could not hold even the note, and the whole text must be dropped.
    if (noteStart == std::string::npos) {
      EXPECT_EQ(got, "");
      continue;
    }
    // The note's ellipsis is multi-byte UTF-8, so its length is taken from the literal rather than
    // counted by hand.
    const std::size_t noteEnd = got.find(" bytes left out …] ") + std::string_view(" bytes left out …] ").size();
    const std::string head = got.substr(0, noteStart), tail = got.substr(noteEnd);
    EXPECT_TRUE(c.text.starts_with(head));
    EXPECT_TRUE(c.text.ends_with(tail));
    // The number in the note counts raw bytes removed, not escaped bytes. For the plain case it is
    // 10,000 minus the lengths of the head and the tail.
    EXPECT_EQ(got.substr(noteStart, noteEnd - noteStart),
              " [… " + std::to_string(c.text.size() - head.size() - tail.size()) + " bytes left out …] ");
    // Cut between characters: the head and the tail escape as they do within the text.
    EXPECT_EQ(json::EscapedSize(head) + json::EscapedSize(c.text.substr(head.size(), c.text.size() - head.size())),
              json::EscapedSize(c.text));
    // The same check made for the tail: the cut before it must fall on a character boundary.
    EXPECT_EQ(json::EscapedSize(c.text.substr(0, c.text.size() - tail.size())) + json::EscapedSize(tail),
              json::EscapedSize(c.text));
    // The room is used: what is left is less than the longest note and two characters.
    EXPECT_GT(json::EscapedSize(got) + 50, c.maxEscapedBytes);
  }
}

// An error response must fit the same line as a result: its message is cut exactly where
// the line would pass the bound.
TEST(FitReply, AnErrorMessageIsCutOnlyWhenItsLineWouldNotFit) {
  // Runs the server with -max-answer set to the least bound it accepts.
  const std::vector<std::string> args = {"-max-answer", std::to_string(kMinMaxAnswerBytes)};
  // around is the error line with an empty method name. fits fills the rest, so the full reply is
  // exactly kMinMaxAnswerBytes long, as the check on its size confirms.
  const std::string around = errorAnswer("1", kMethodNotFound, "method not found: ");
  const std::string fits(kMinMaxAnswerBytes - around.size(), 'm');
  auto session = serve("{\"id\":1,\"method\":\"" + fits + "\"}\n", args);
  EXPECT_EQ(session.out, errorAnswer("1", kMethodNotFound, "method not found: " + fits));
  EXPECT_EQ(session.out.size(), kMinMaxAnswerBytes);
  // One more 'm' pushes the line one byte over the bound. The message is then elided with the note
  // so that the line fits again.
  session = serve("{\"id\":1,\"method\":\"" + fits + "m\"}\n", args);
  EXPECT_LE(session.out.size(), kMinMaxAnswerBytes);
  EXPECT_NE(session.out.find(" bytes left out …] "), std::string::npos) << session.out;
}

TEST(FitReply, AToolOutcomeThatCannotFitKeepsItsTextCutAndLosesItsStructuredContent) {
  // Each '<' escapes to six bytes, so the text alone is about 30,000 escaped bytes against a bound
  // of 4,000.
  const std::string text = "start " + std::string(5'000, '<') + " end";
  const std::string tooLarge = toolResult(text, R"({"a":1})").value();
  ASSERT_GT(tooLarge.size(), 4'000u);
  // Fitting drops structuredContent, cuts the text in the middle and keeps isError as it was.
  const std::string fitted = fitReply(tooLarge, 4'000).value();
  EXPECT_LE(fitted.size(), 4'000u);
  const testing::Envelope outcome = testing::openEnvelope(fitted);
  EXPECT_FALSE(outcome.isError);
  EXPECT_FALSE(outcome.structured.has_value());
  EXPECT_TRUE(outcome.text.starts_with("start <<<"));
  EXPECT_TRUE(outcome.text.ends_with("<<< end"));
  // An error outcome keeps isError true after fitting.
  EXPECT_TRUE(testing::openEnvelope(fitReply(toolError(text), 4'000).value()).isError);
  // What fits, and results that are not tool outcomes, stay as they are.
  EXPECT_EQ(fitReply(tooLarge, tooLarge.size()), tooLarge);
  const std::string list = handleToolsList("").value();
  // The tools/list result is far over 100 bytes but is not a tool outcome, so it is left whole.
  // The catalogue must fit the bound by itself instead.
  EXPECT_EQ(fitReply(list, 100), list);
}

TEST(MustMarshal, AValueTheWriterRefusesIsAnInternalFault) {
  // NaN has no JSON form, so the Writer refuses it and mustMarshal turns the refusal into a
  // MarshalFault throw.
  EXPECT_THROW(mustMarshal([](json::Writer& w) { w.Double(std::numeric_limits<double>::quiet_NaN()); }), MarshalFault);
  // A value the Writer accepts comes back as compact text with no spaces.
  EXPECT_EQ(mustMarshal([](json::Writer& w) { w.BeginObject().Key("n").Int(1).EndObject(); }), R"({"n":1})");
}

}  // namespace
}  // namespace tarvel::veskmcp
