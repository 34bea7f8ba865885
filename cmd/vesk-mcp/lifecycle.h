// The MCP side of vesk-mcp: "initialize", "tools/list", the tool catalogue, and what every
// tool shares (argument decoding, the result envelope, the final encoding step).
//
// Every method handler and tool receives raw JSON text and returns a Reply: either its
// result, already encoded as JSON, or an RpcError. None of them writes to a stream; only
// the transport (server.h) does. Nothing here keeps state, so every answer is built anew
// and "initialize" may come any number of times, or never.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/base/function_ref.h"
#include "tarvel/json/reader.h"
#include "tarvel/json/writer.h"

namespace tarvel::veskmcp {

// The JSON-RPC error object. Its "data" member is never sent, so it has no field.
struct RpcError {
  std::int64_t code = 0;
  std::string message;
  friend bool operator==(const RpcError&, const RpcError&) = default;
};

// The only codes the server sends: failures inside a tool travel in the tool result.
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;

// What a method handler or a tool answers: the encoded result, or an error object.
using Reply = std::expected<std::string, RpcError>;

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::string_view kServerName = "vesk";
// The project version the program was built from.
std::string_view serverVersion();

Reply handleInitialize(std::string_view params);
// Ignores its params, whatever they are: the catalogue has no paging.
Reply handleToolsList(std::string_view params);

struct ToolArgument {
  std::string_view name;
  std::string_view type;
  std::string_view description;
  std::vector<std::string_view> enumValues;  // written as "enum" when not empty
  std::optional<std::int64_t> minimum;
};

struct ToolDefinition {
  std::string_view name;
  std::string_view description;
  std::vector<ToolArgument> arguments;  // in ascending byte order of their names, as written
  std::vector<std::string_view> required;
  // Announced as the hint "readOnlyHint", so that a host may let the agent call the tool
  // without asking: it changes no file.
  bool readOnly = false;
};

// The tools in catalogue order. The schemas are announced, not enforced: tools
// check their arguments only by decoding them and by their own rules.
std::vector<ToolDefinition> toolDefinitions();

// A successful tool outcome: text for people, structured content (encoded JSON) for programs.
[[nodiscard]] Reply toolResult(std::string_view text, std::string_view structuredContent);
// toolResult for a text already escaped as the content of a JSON string (json::AppendEscaped),
// so that a long text built in pieces is not escaped and copied once more.
[[nodiscard]] Reply toolResultEscaped(std::string_view escapedText, std::string_view structuredContent);
// A failed tool outcome. It is a result, not an RpcError: the request itself was fine.
[[nodiscard]] Reply toolError(std::string_view text);

// Sets a text field from a member's value; null leaves it empty, any other non-text fails.
[[nodiscard]] Status setString(std::string& field, json::RawValue value);
// Sets a flag from a member's value; null leaves it false, any other non-boolean fails.
[[nodiscard]] Status setBool(bool& field, json::RawValue value);

// Decodes a tool's raw arguments into a record (see unmarshalArgs). Empty arguments and
// null leave the record as created; a fault is "invalid arguments: " and the decoder's text.
[[nodiscard]] Status decodeArgs(std::string_view raw, std::span<const std::string_view> fields,
                                FunctionRef<Status(std::size_t field, json::RawValue value)> set);

// Args provides `static constexpr std::string_view kFields[]` (its JSON member names) and
// `Status set(std::size_t field, json::RawValue value)`.
template <class Args>
[[nodiscard]] Result<Args> unmarshalArgs(std::string_view raw) {
  Args args;
  auto decoded = decodeArgs(raw, Args::kFields, [&](std::size_t field, json::RawValue value) {
    return args.set(field, value);
  });
  if (!decoded) return Fail(decoded.error());
  return args;
}

// The reply unchanged when it fits in resultBudget bytes (an error counted as it sits in its
// response, in place of a result), so that no answer line outgrows the client's bound
// whatever a request echoes. Otherwise an error keeps its message, and a tool outcome its
// text, cut in the middle to fit; the outcome loses its structured content, which cannot
// be cut and stay true. Other results are left as they are: they echo nothing.
[[nodiscard]] Reply fitReply(Reply reply, std::size_t resultBudget);

// text with its middle replaced by a note of how many bytes were left out, so that its
// escaped form (json::EscapedSize) takes at most maxEscapedBytes; text itself when it fits.
std::string elideMiddle(std::string_view text, std::size_t maxEscapedBytes);

// An internally built value that could not be encoded. Only a programming fault causes
// it; run reports it and ends the process with status 2 instead of answering.
struct MarshalFault {
  std::string message;
};

// Runs build on a fresh writer and returns the text; throws MarshalFault if the writer
// refused a value (a NaN or infinite number).
std::string mustMarshal(FunctionRef<void(json::Writer&)> build);

}  // namespace tarvel::veskmcp
