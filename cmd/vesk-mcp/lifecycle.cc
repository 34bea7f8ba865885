/*
 * Builds the JSON results of the MCP handshake and tool catalogue, wraps tool outcomes in the
 * envelope every tool shares, and trims a reply to an answer-size budget. Every object goes
 * through mustMarshal, which runs a builder on a fresh json::Writer and throws MarshalFault if the
 * writer refused a value; members are written in byte order throughout. fitReply works after a
 * tool or handler has answered: when a reply is too long, it reads a tool outcome back out of its
 * own envelope with openOutcome and rebuilds it around a text that elideMiddle has cut in the
 * middle.
 */
#include "cmd/vesk-mcp/lifecycle.h"

#include <algorithm>
#include <limits>
#include <string>

#include "tarvel/base/utf8.h"

namespace tarvel::veskmcp {
namespace {

// Sent as the initialize result's "instructions", telling the client which tool does what.
constexpr std::string_view kInstructions =
    "Tarvel audit tools. Use verify_audit_log to check a hash-chained log's integrity, append_audit_entry to add "
    "a tamper-evident entry, read_audit_log to read entries back after verification, and checkpoint_audit_log to "
    "make a checkpoint of a log to keep elsewhere and verify against later.";

// Writes one entry of a tool's "properties" with keys description, enum, minimum and type in that
// byte order; enum and minimum appear only when set, so the limit argument's minimum of 0 is
// written because the optional holds a value.
void writeArgument(json::Writer& w, const ToolArgument& argument) {
  w.Key(argument.name).BeginObject();
  w.Key("description").String(argument.description);
  if (!argument.enumValues.empty()) {
    w.Key("enum").BeginArray();
    for (std::string_view value : argument.enumValues) w.String(value);
    w.EndArray();
  }
  if (argument.minimum) w.Key("minimum").Int(*argument.minimum);
  w.Key("type").String(argument.type);
  w.EndObject();
}

// Writes one catalogue entry with its keys in byte order: the optional annotations, description,
// inputSchema with properties, required and type "object", then name.
void writeTool(json::Writer& w, const ToolDefinition& tool) {
  w.BeginObject();
  // Only read-only tools get annotations; the others omit the key rather than send false.
  if (tool.readOnly) w.Key("annotations").BeginObject().Key("readOnlyHint").Bool(true).EndObject();
  w.Key("description").String(tool.description);
  w.Key("inputSchema").BeginObject();
  w.Key("properties").BeginObject();
  for (const ToolArgument& argument : tool.arguments) writeArgument(w, argument);
  w.EndObject();
  w.Key("required").BeginArray();
  for (std::string_view name : tool.required) w.String(name);
  w.EndArray();
  w.Key("type").String("object");
  w.EndObject();
  w.Key("name").String(tool.name);
  w.EndObject();
}

// The envelope of every tool outcome; members in byte order, as all objects built here.
std::string envelope(std::string_view escapedText, bool isError, std::optional<std::string_view> structuredContent) {
  // The content array always holds one text item; the text is written as given because callers
  // pass it escaped, and structured content is copied in as raw JSON when present.
  return mustMarshal([&](json::Writer& w) {
    w.BeginObject();
    w.Key("content").BeginArray().BeginObject();
    w.Key("text").EscapedString(escapedText);
    w.Key("type").String("text");
    w.EndObject().EndArray();
    w.Key("isError").Bool(isError);
    if (structuredContent) w.Key("structuredContent").Raw(*structuredContent);
    w.EndObject();
  });
}

// What stands in for the middle of a text that was cut.
std::string leftOutNote(std::size_t bytes) { return " [… " + std::to_string(bytes) + " bytes left out …] "; }

// JSON-escapes text without surrounding quotes, ready for envelope.
std::string escaped(std::string_view text) {
  std::string out;
  json::AppendEscaped(out, text);
  return out;
}

// What an error response holds around its message in place of a result: the object
// {"code":-32602,"message":""} (every code the server sends has six characters), less the
// one byte by which its member name "error" is shorter than "result".
constexpr std::size_t kErrorAround = std::string_view(R"({"code":-32602,"message":""})").size() - 1;

// The text of a tool outcome and whether it is an error, read back from its envelope;
// none for a result that is not a tool outcome.
struct ToolOutcome {
  // The decoded text, not its escaped form, so that elideMiddle measures and cuts characters.
  std::string text;
  // Only the literal true sets it; a missing isError reads as success.
  bool isError = false;
};

// Walks the top-level members of an encoded result; within "content" it walks the members of the
// object envelope writes there and decodes "text". A result without a text item, such as an
// initialize result, gives none, which fitReply takes as not a tool outcome.
std::optional<ToolOutcome> openOutcome(std::string_view result) {
  ToolOutcome outcome;
  bool hasText = false;
  auto walked = json::ForEachMember(result, [&](std::string_view key, json::RawValue value) -> Status {
    if (key == "isError") outcome.isError = value.text == "true";
    if (key != "content" || value.type != json::Type::Array) return {};
    // Dropping [ and ] leaves the text of the single object that envelope puts in the array.
    const std::string_view items = value.text.substr(1, value.text.size() - 2);
    return json::ForEachMember(items, [&](std::string_view member, json::RawValue text) -> Status {
      if (member != "text") return {};
      hasText = true;
      return json::DecodeStringInto(text, outcome.text);
    });
  });
  // A walk that fails on bad JSON or an undecodable text also yields none, so fitReply leaves such
  // a reply untouched.
  if (!walked || !hasText) return std::nullopt;
  return outcome;
}

}  // namespace

// TARVEL_VERSION is supplied at build time; the same text appears in the usage line and in the
// initialize serverInfo.
std::string_view serverVersion() { return TARVEL_VERSION; }

Reply handleInitialize(std::string_view params) {
  // Empty params, as when the request carries none, skip decoding altogether.
  if (!params.empty()) {
    // The version the client asks for is decoded only to reject a malformed one: the
    // answer always names the one version this server speaks.
    constexpr std::string_view kFields[] = {"protocolVersion"};
    std::string version;
    // setString fails on a protocolVersion that is neither a string nor null, which becomes an
    // invalid-params error below.
    auto decoded = json::DecodeObject(params, kFields, [&](std::size_t, json::RawValue value) {
      return setString(version, value);
    });
    // The fault goes back as a JSON-RPC error with kInvalidParams, not as a result.
    if (!decoded) return std::unexpected(RpcError{kInvalidParams, "invalid initialize params: " + decoded.error().message()});
  }
  return mustMarshal([](json::Writer& w) {
    w.BeginObject();
    // listChanged is false because toolDefinitions returns a fixed catalogue.
    w.Key("capabilities").BeginObject().Key("tools").BeginObject().Key("listChanged").Bool(false).EndObject().EndObject();
    w.Key("instructions").String(kInstructions);
    // The answer names kProtocolVersion whatever the client asked for.
    w.Key("protocolVersion").String(kProtocolVersion);
    w.Key("serverInfo").BeginObject().Key("name").String(kServerName).Key("version").String(serverVersion()).EndObject();
    w.EndObject();
  });
}

Reply handleToolsList(std::string_view /*params*/) {
  // Rebuilt on every call; nothing is cached between requests.
  const std::vector<ToolDefinition> tools = toolDefinitions();
  return mustMarshal([&](json::Writer& w) {
    w.BeginObject().Key("tools").BeginArray();
    for (const ToolDefinition& tool : tools) writeTool(w, tool);
    w.EndArray().EndObject();
  });
}

std::vector<ToolDefinition> toolDefinitions() {
  // Properties are written in list order, so each argument list is kept sorted by name to keep the
  // schema's members in byte order; only checkpoint_audit_log is marked read-only, only limit
  // carries a minimum and only level an enum.
  return {
      {.name = "verify_audit_log",
       .description = "Verify the integrity of a Tarvel hash-chained audit log file. Reports whether the chain is "
                      "intact or, if not, the index and detail of the first entry that was edited, deleted, "
                      "reordered, or forged. Optionally checks Ed25519 signatures when a public key PEM path is "
                      "given. With checkpoint_path it also catches a log that was truncated, emptied or rewritten "
                      "since that checkpoint was made.",
       .arguments = {{"checkpoint_path", "string",
                      "Optional path to a checkpoint of this log made earlier by checkpoint_audit_log and kept away "
                      "from it. The log must still hold every entry the checkpoint covers, unchanged; entries "
                      "appended since are fine.",
                      {}, {}},
                     {"checkpoint_pubkey_path", "string",
                      "Optional path to the Ed25519 public key PEM that signed the checkpoint. Defaults to "
                      "pubkey_path; with neither, the checkpoint's size and root are checked but not its signature.",
                      {}, {}},
                     {"path", "string", "Filesystem path to the audit log file (JSONL).", {}, {}},
                     {"pubkey_path", "string",
                      "Optional path to an Ed25519 public key PEM. When set, every entry must carry a signature "
                      "that verifies against it.",
                      {}, {}},
                     {"strict", "boolean",
                      "When true, every line must be exactly the bytes the Tarvel writer makes of its entry, so "
                      "that nothing outside the hashed fields can pass as part of an entry. Use it for logs that "
                      "only Tarvel writes.",
                      {}, {}}},
       .required = {"path"}},
      {.name = "append_audit_entry",
       .description = "Append one tamper-evident entry to a Tarvel audit log, creating the file if needed and "
                      "resuming the existing hash chain across calls. Optionally signs the entry with an Ed25519 "
                      "private key PEM. Each call adds exactly one hash-chained record.",
       .arguments = {{"attrs", "object", "Optional structured key/value attributes recorded with the entry.", {}, {}},
                     {"level", "string", "Log level: debug, info, warn, or error. Defaults to info.",
                      {"debug", "info", "warn", "error"}, {}},
                     {"message", "string", "The log message for this entry.", {}, {}},
                     {"path", "string", "Filesystem path to the audit log file. Created if absent, appended otherwise.",
                      {}, {}},
                     {"privkey_path", "string",
                      "Optional path to an Ed25519 private key PEM. When set, the entry is signed.", {}, {}}},
       .required = {"path", "message"}},
      {.name = "read_audit_log",
       .description = "Read entries back from a Tarvel audit log. The chain is verified first, so tampered data is "
                      "never surfaced as trustworthy; the result reports the verification outcome alongside the "
                      "entries. Use limit to return only the most recent entries.",
       .arguments = {{"limit", "integer",
                      "Maximum number of most-recent entries to return. Omit or 0 for all entries.", {}, 0},
                     {"path", "string", "Filesystem path to the audit log file (JSONL).", {}, {}},
                     {"pubkey_path", "string",
                      "Optional path to an Ed25519 public key PEM used to verify signatures before reading.", {}, {}}},
       .required = {"path"}},
      {.name = "checkpoint_audit_log",
       .description = "Make a checkpoint of a Tarvel audit log: verify its chain, then return a checkpoint note "
                      "that states the log's origin name, its number of entries and the Merkle root over them, "
                      "signed when an Ed25519 private key PEM path is given. This tool writes no file: store the "
                      "returned text where the log's host cannot change it (another machine, object storage with "
                      "a retention lock, a ticket), since a checkpoint kept beside the log protects nothing. Later, "
                      "verify_audit_log with checkpoint_path reports a log that was truncated, emptied or "
                      "rewritten since. Refuses a log that does not verify or does not extend the previous "
                      "checkpoint.",
       .arguments = {{"origin", "string",
                      "A name for this log without spaces or \"+\", by convention a URL without scheme such as "
                      "example.com/billing-audit. It also names the checkpoint's signing key.",
                      {}, {}},
                     {"path", "string", "Filesystem path to the audit log file (JSONL).", {}, {}},
                     {"prev_checkpoint_path", "string",
                      "Optional path to the last checkpoint made of this log. The log must extend it (still hold "
                      "its entries, unchanged), or no checkpoint is made. With privkey_path, it must be signed by "
                      "that key or by prev_pubkey_path.",
                      {}, {}},
                     {"prev_pubkey_path", "string",
                      "Optional path to the Ed25519 public key PEM that signed prev_checkpoint_path, when that was "
                      "another key (the one before a key rotation).",
                      {}, {}},
                     {"privkey_path", "string",
                      "Optional path to an Ed25519 private key PEM that signs the checkpoint. Without it, the "
                      "checkpoint is its unsigned text.",
                      {}, {}}},
       .required = {"path", "origin"},
       .readOnly = true},
  };
}

// Escapes the text once and wraps it, with its structured content, as a success.
Reply toolResult(std::string_view text, std::string_view structuredContent) {
  return envelope(escaped(text), false, structuredContent);
}

Reply toolResultEscaped(std::string_view escapedText, std::string_view structuredContent) {
  return envelope(escapedText, false, structuredContent);
}

// Errors carry text only, so fitReply never has structured content to drop from them.
Reply toolError(std::string_view text) { return envelope(escaped(text), true, std::nullopt); }

Reply fitReply(Reply reply, std::size_t resultBudget) {
  // An error's budget is what remains after kErrorAround: {"code":-32602,"message":""} is 28
  // bytes, less one because "error" is one byte shorter than "result", so a budget of 100 leaves
  // 73 escaped bytes for the message.
  if (!reply) {
    RpcError& error = reply.error();
    // A budget of 27 or less leaves no room, and the message is cut to nothing.
    const std::size_t room = resultBudget > kErrorAround ? resultBudget - kErrorAround : 0;
    if (json::EscapedSize(error.message) > room) error.message = elideMiddle(error.message, room);
    return reply;
  }
  // A fitting success is returned unchanged, structured content included.
  if (reply->size() <= resultBudget) return reply;
  std::optional<ToolOutcome> outcome = openOutcome(*reply);
  // Not a tool outcome: initialize and tools/list results are returned as they are, even over
  // budget.
  if (!outcome) return reply;
  // The envelope is measured with an empty text and no structured content, so room is exactly what
  // the escaped text may take; isError is kept because true and false differ in length.
  const std::size_t around = envelope("", outcome->isError, std::nullopt).size();
  const std::size_t room = resultBudget > around ? resultBudget - around : 0;
  // The text is escaped again after the cut, so room bounds its escaped form.
  return envelope(escaped(elideMiddle(outcome->text, room)), outcome->isError, std::nullopt);
}

std::string elideMiddle(std::string_view text, std::size_t maxEscapedBytes) {
  const std::size_t whole = json::EscapedSize(text);
  // A text that fits is returned whole after one measuring pass.
  if (whole <= maxEscapedBytes) return std::string(text);
  // The note is counted as long as it can be, so that the cut never has to be made again.
  const std::size_t longestNote = leftOutNote(std::numeric_limits<std::size_t>::max()).size();
  // When even the note cannot fit, the result is empty rather than a note alone.
  if (maxEscapedBytes < longestNote) return {};
  // If the longest note is 47 bytes, a bound of 147 gives half = (147 - 47) / 2 = 50 escaped bytes
  // for the head and 50 for the tail.
  const std::size_t half = (maxEscapedBytes - longestNote) / 2;
  // One walk over the characters, as AppendString escapes them: the head is the longest
  // start whose escaped form fits in half, the tail the longest end that does.
  std::size_t headEnd = 0, tailStart = text.size(), before = 0;
  for (std::size_t i = 0; i < text.size();) {
    // A byte that starts no valid UTF-8 sequence counts as one byte, so the walk always moves
    // forward and a multi-byte character is never split between head and tail.
    const int length = json::Utf8SequenceLength(text.substr(i));
    const std::size_t width = length == 0 ? 1 : static_cast<std::size_t>(length);
    // After this step, before is the escaped size of text[0, i).
    before += json::EscapedSize(text.substr(i, width));
    i += width;
    // headEnd keeps moving forward while the prefix still fits in half.
    if (before <= half) headEnd = i;
    // tailStart is set once, at the first character boundary where the rest, whole - before, fits
    // in half; the end of the text stays the default.
    if (tailStart == text.size() && i < text.size() && whole - before <= half) tailStart = i;
  }
  // Keeps tailStart - headEnd from going below zero in the note's count.
  tailStart = std::max(tailStart, headEnd);
  // The note counts the raw bytes left out, tailStart - headEnd, not their escaped size.
  return std::string(text.substr(0, headEnd)) + leftOutNote(tailStart - headEnd) + std::string(text.substr(tailStart));
}

// A failed decode leaves field as it was.
Status setString(std::string& field, json::RawValue value) {
  auto text = json::DecodeString(value);
  if (!text) return Fail(text.error());
  field = std::move(*text);
  return {};
}

// As with setString, a failed decode leaves field unchanged.
Status setBool(bool& field, json::RawValue value) {
  auto flag = json::DecodeBool(value);
  if (!flag) return Fail(flag.error());
  field = *flag;
  return {};
}

Status decodeArgs(std::string_view raw, std::span<const std::string_view> fields,
                  FunctionRef<Status(std::size_t field, json::RawValue value)> set) {
  // A call without "arguments" is a call with none: each tool then names what is missing.
  if (utf8::TrimSpace(raw).empty()) return {};
  // A decoder fault is prefixed so that the tool can report it as its own invalid-arguments text.
  if (auto decoded = json::DecodeObject(raw, fields, set); !decoded) {
    return Fail("invalid arguments: " + decoded.error().message());
  }
  return {};
}

std::string mustMarshal(FunctionRef<void(json::Writer&)> build) {
  // Each call starts from an empty string, so nothing carries over from one answer to the next.
  std::string text;
  json::Writer w(text);
  build(w);
  // Checked once build returns: a refusal anywhere in build ends the whole call with MarshalFault
  // instead of a partial text.
  if (auto status = w.status(); !status) throw MarshalFault{status.error().message()};
  return text;
}

}  // namespace tarvel::veskmcp
