// The "tools/call" method: decodes which tool is called and hands it the call's
// arguments. The table in tools.cc is the only place where tool names are bound to code;
// the catalogue that describes them to clients is toolDefinitions (lifecycle.h).
#pragma once

#include <span>
#include <string_view>

#include "cmd/vesk-mcp/lifecycle.h"

namespace tarvel::veskmcp {

struct Tool {
  std::string_view name;
  // Receives the "arguments" text as sent (empty when missing, "null" when null).
  Reply (*call)(std::string_view arguments);
};

// The callable tools, in catalogue order.
std::span<const Tool> toolTable();

// Whatever the tool returns, result or RpcError, is passed on unchanged.
Reply handleToolsCall(std::string_view params);

}  // namespace tarvel::veskmcp
