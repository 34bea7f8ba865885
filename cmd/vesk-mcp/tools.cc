#include "cmd/vesk-mcp/tools.h"

#include <string>
#include <vector>

#include "cmd/vesk-mcp/audit_tools.h"
#include "cmd/vesk-mcp/checkpoint_tool.h"
#include "tarvel/json/reader.h"

namespace tarvel::veskmcp {
namespace {

// The member names under which each tool takes a file path. The decoding rules match
// them in any letter case, as the tools themselves do.
constexpr std::string_view kVerifyPaths[] = {"path", "pubkey_path", "checkpoint_path", "checkpoint_pubkey_path"};
constexpr std::string_view kLogAndPrivateKey[] = {"path", "privkey_path"};
constexpr std::string_view kLogAndPublicKey[] = {"path", "pubkey_path"};
constexpr std::string_view kCheckpointPaths[] = {"path", "privkey_path", "prev_checkpoint_path",
                                                 "prev_pubkey_path"};

constexpr Tool kTools[] = {
    {"verify_audit_log", toolVerify, kVerifyPaths},
    {"append_audit_entry", toolAppend, kLogAndPrivateKey},
    {"read_audit_log", toolRead, kLogAndPublicKey},
    {"checkpoint_audit_log", toolCheckpoint, kCheckpointPaths},
};

struct ToolCallParams {
  std::string name;
  std::string arguments;
};

[[nodiscard]] Result<ToolCallParams> decodeToolCall(std::string_view params) {
  enum Field : std::size_t { kName, kArguments };
  constexpr std::string_view kFields[] = {"name", "arguments"};
  ToolCallParams call;
  // Absent params are a fault too: the empty text is no JSON value.
  auto decoded = json::DecodeObject(params, kFields, [&](std::size_t field, json::RawValue value) -> Status {
    if (field == kName) return setString(call.name, value);
    call.arguments.assign(value.text);
    return {};
  });
  if (!decoded) return Fail(decoded.error());
  return call;
}

}  // namespace

std::span<const Tool> toolTable() { return kTools; }

const ToolContext& ToolContext::Default() {
  static const ServerSettings settings;
  // Room for the envelope of a request id of up to 64 bytes.
  static const ToolContext context{.settings = settings, .resultBudget = settings.maxAnswerBytes - 128};
  return context;
}

Reply handleToolsCall(std::string_view params, const ToolContext& context) {
  auto call = decodeToolCall(params);
  if (!call) return std::unexpected(RpcError{kInvalidParams, "invalid tools/call params: " + call.error().message()});
  if (call->name.empty()) return std::unexpected(RpcError{kInvalidParams, "tools/call requires a tool name"});
  // Member names match in any letter case; tool names match only exactly.
  for (const Tool& tool : kTools) {
    if (tool.name != call->name) continue;
    if (auto refused = checkPathArguments(tool, call->arguments, context.settings.paths)) {
      return std::unexpected(*refused);
    }
    return tool.call(call->arguments, context);
  }
  return std::unexpected(RpcError{kMethodNotFound, "unknown tool: " + call->name});
}

std::optional<RpcError> checkPathArguments(const Tool& tool, std::string_view arguments, const PathPolicy& paths) {
  // Decoded by the same rules as the tool decodes them, so the path checked is the path
  // the tool will open: a repeated member's later value, a name in other letter case.
  std::vector<std::string> given(tool.pathArguments.size());
  auto decoded = decodeArgs(arguments, tool.pathArguments, [&](std::size_t field, json::RawValue value) {
    return setString(given[field], value);
  });
  if (!decoded) return std::nullopt;
  for (const std::string& path : given) {
    if (path.empty()) continue;
    if (auto refused = paths.Check(path)) return refused;
  }
  return std::nullopt;
}

}  // namespace tarvel::veskmcp
