// The three audit tools of vesk-mcp. A fault of the request (arguments that do not decode
// or are not acceptable, a public key that cannot be loaded) is an RpcError; a failure of
// the work on the log (unreadable, broken, not writable) is a tool error. Each call opens
// what it needs and closes it before it returns; nothing is kept between calls, so the
// append tool resumes the chain from the file every time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vesk-mcp/lifecycle.h"
#include "cmd/vesk-mcp/settings.h"
#include "tarvel/base/error.h"
#include "tarvel/crypto/ed25519.h"
#include "tarvel/io/file_system.h"
#include "tarvel/log/value.h"

namespace tarvel::veskmcp {

// Verifies a whole log, with or without a public key, optionally against a checkpoint and
// in strict form.
Reply toolVerify(std::string_view arguments, const ToolContext& context = ToolContext::Default());
// Appends one entry and answers only once it is on stable storage.
Reply toolAppend(std::string_view arguments, const ToolContext& context = ToolContext::Default());
// Verifies a log and returns its entries (the most recent `limit` of them), all from the
// one verifying pass, so an entry that was not verified is never returned.
Reply toolRead(std::string_view arguments, const ToolContext& context = ToolContext::Default());

// The public key at path (opened through files), or none for the empty path. A key that
// cannot be loaded is the caller's fault, so it is an RpcError.
[[nodiscard]] std::expected<std::optional<crypto::PublicKey>, RpcError> loadPub(std::string_view path,
                                                                               const io::FileSystem& files = {});

// The private key at path (opened through files), or none for the empty path; an error
// holds the text that names the key file and what is wrong with it.
[[nodiscard]] std::expected<std::optional<crypto::PrivateKey>, std::string> loadPrivateKey(
    std::string_view path, const io::FileSystem& files = {});

// How a log was checked, for the answers' text and "mode".
std::string_view modeLabel(bool keyGiven, bool logSigned);

// The attributes of an "attrs" object in ascending byte order of their keys: numbers
// become 64-bit floats, except those a float would change, which stay JSON numbers that
// keep their literal (as do numbers inside nested objects and arrays, which stay single
// JSON values). Empty text and null give none; attrs nested deeper than json::kMaxDepth
// (counting the object itself) are refused.
[[nodiscard]] Result<std::vector<log::LogAttr>> decodeAttrs(std::string_view raw);

// The ending of "entr" for count entries.
std::string_view plural(std::int64_t count);

}  // namespace tarvel::veskmcp
