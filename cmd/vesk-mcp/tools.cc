#include "cmd/vesk-mcp/tools.h"

#include <string>

#include "cmd/vesk-mcp/audit_tools.h"
#include "tarvel/json/reader.h"

namespace tarvel::veskmcp {
namespace {

constexpr Tool kTools[] = {
    {"verify_audit_log", toolVerify},
    {"append_audit_entry", toolAppend},
    {"read_audit_log", toolRead},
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

Reply handleToolsCall(std::string_view params) {
  auto call = decodeToolCall(params);
  if (!call) return std::unexpected(RpcError{kInvalidParams, "invalid tools/call params: " + call.error().message()});
  if (call->name.empty()) return std::unexpected(RpcError{kInvalidParams, "tools/call requires a tool name"});
  // Member names match in any letter case; tool names match only exactly.
  for (const Tool& tool : kTools) {
    if (tool.name == call->name) return tool.call(call->arguments);
  }
  return std::unexpected(RpcError{kMethodNotFound, "unknown tool: " + call->name});
}

}  // namespace tarvel::veskmcp
