// The "tools/call" method: decodes which tool is called, checks the path arguments of the
// call against the server's PathPolicy, and hands the tool the call's arguments. The
// table in tools.cc is the only place where tool names are bound to code and where a
// tool's path arguments are named; the catalogue that describes the tools to clients is
// toolDefinitions (lifecycle.h).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "cmd/vesk-mcp/lifecycle.h"
#include "cmd/vesk-mcp/settings.h"

namespace tarvel::veskmcp {

struct Tool {
  std::string_view name;
  // Receives the "arguments" text as sent (empty when missing, "null" when null).
  Reply (*call)(std::string_view arguments, const ToolContext& context);
  // The arguments that name files: every one is checked before the tool runs, so a
  // refused call touches no file.
  std::span<const std::string_view> pathArguments;
};

// The callable tools, in catalogue order.
std::span<const Tool> toolTable();

// Whatever the tool returns, result or RpcError, is passed on unchanged. A path argument
// that the context's paths refuse is answered with its RpcError instead, and the tool is
// not called.
Reply handleToolsCall(std::string_view params, const ToolContext& context = ToolContext::Default());

// The first of the tool's path arguments in arguments that paths refuses, with its error.
// Arguments that do not decode are left to the tool, which refuses them before it opens
// anything; an empty path is left to it too.
std::optional<RpcError> checkPathArguments(const Tool& tool, std::string_view arguments, const PathPolicy& paths);

}  // namespace tarvel::veskmcp
