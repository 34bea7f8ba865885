// What every tool call of vesk-mcp may rely on besides its arguments: the settings the
// server was started with (fixed for its lifetime) and the room its answer has.
#pragma once

#include <chrono>
#include <cstddef>

#include "cmd/vesk-mcp/paths.h"

namespace tarvel::veskmcp {

// The default bound of one answer line, the same as that of a request line, so that a
// client able to send the longest request can read every answer.
inline constexpr std::size_t kDefaultMaxAnswerBytes = 4 * 1024 * 1024;
// The smallest -max-answer: room for the catalogue (tools/list), which cannot be cut,
// with some to spare, and for any answer to a request whose id is at its longest.
inline constexpr std::size_t kMinMaxAnswerBytes = 16384;
// How long a writer waits for the writers' lock of a log before it gives up.
inline constexpr std::chrono::milliseconds kDefaultLockWait{10'000};

struct ServerSettings {
  PathPolicy paths;  // which files the tools may use
  // The most bytes of one answer line, JSON-RPC envelope and line feed included.
  std::size_t maxAnswerBytes = kDefaultMaxAnswerBytes;
  std::chrono::milliseconds lockWait = kDefaultLockWait;
};

// One tool call's view of the server.
struct ToolContext {
  const ServerSettings& settings;
  // The most bytes the tool's encoded result may take: what is left of
  // settings.maxAnswerBytes once the envelope around the result (with this request's id)
  // is counted.
  std::size_t resultBudget;

  // Default settings and the default budget less a small envelope, for callers without
  // a server (tests, benchmarks).
  static const ToolContext& Default();
};

}  // namespace tarvel::veskmcp
