// Checkpoints in vesk-mcp: the checkpoint tool, which states a verified log's size and
// Merkle root as a (signed) note and hands it back without writing any file, and the
// reading of checkpoint files, which the verify tool shares. A checkpoint protects a log
// only while it is kept where whoever can change the log cannot change it too, so the
// tool leaves storing it to the agent. A checkpoint file or key that cannot be used is a
// fault of the request (an RpcError), as the key files are; a log that cannot be
// checkpointed is a tool error.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cmd/vesk-mcp/lifecycle.h"
#include "cmd/vesk-mcp/settings.h"
#include "tarvel/audit/checkpoint.h"
#include "tarvel/crypto/ed25519.h"
#include "tarvel/io/file_system.h"
#include "tarvel/json/writer.h"

namespace tarvel::veskmcp {

// Verifies a log and returns its checkpoint: the note as the text, its fields as the
// structured content. Refuses a log that does not verify or does not extend the previous
// checkpoint given, so that one log never gets two checkpoints that contradict each other.
Reply toolCheckpoint(std::string_view arguments, const ToolContext& context = ToolContext::Default());

// The checkpoint file at path (opened through files), checked against the trusted keys;
// with none, its signatures are not looked at. Errors: "could not read checkpoint PATH:
// ..." for a file that cannot be opened or read, "invalid checkpoint PATH: ..." for one
// that is malformed, has no signature by a trusted key or an invalid one.
[[nodiscard]] std::expected<audit::TrustedCheckpoint, RpcError> loadCheckpoint(
    std::string_view path, std::span<const crypto::PublicKey> trusted, const io::FileSystem& files = {});

// What a verification against checkpoint adds to the verify tool's mode text:
// "; checkpoint ORIGIN covers N", and ", signature not checked" when no key checked it.
std::string checkpointSummary(const audit::TrustedCheckpoint& checkpoint);

// Writes the member "checkpoint": {"origin", "signature": "verified" | "unchecked", "size"}.
void writeCheckpoint(json::Writer& w, const audit::TrustedCheckpoint& checkpoint);

}  // namespace tarvel::veskmcp
