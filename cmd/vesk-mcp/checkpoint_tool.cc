/*
 * Turns checkpoint_audit_log arguments into a checked request, has audit::MakeCheckpoint verify
 * the log and build the note, and answers with the note text and a JSON summary of its fields.
 * Checking runs in a fixed order: first the argument shapes, then the private key, then the
 * previous checkpoint, whose trusted keys depend on the key just loaded. Any failure up to that
 * point is an RpcError, raised before the log is opened. A log that cannot be read, or that
 * MakeCheckpoint refuses, becomes a tool error instead. loadCheckpoint, checkpointSummary and
 * writeCheckpoint read checkpoint files and report on them.
 */
#include "cmd/vesk-mcp/checkpoint_tool.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "cmd/vesk-mcp/audit_tools.h"
#include "tarvel/audit/note.h"
#include "tarvel/crypto/hex.h"

namespace tarvel::veskmcp {
namespace {

// Every problem with an argument, a key file or the previous checkpoint in this file is reported
// with the invalid-params code.
RpcError invalidParams(std::string message) { return RpcError{kInvalidParams, std::move(message)}; }

// A field the caller does not set stays an empty string, and every later check treats empty as
// absent.
struct CheckpointArgs {
  std::string path;
  std::string origin;
  std::string privkeyPath;
  std::string prevCheckpointPath;
  std::string prevPubkeyPath;

  // Index i here must match case i in set: "privkey_path" is index 2 and fills privkeyPath, so the
  // two lists have to keep the same order.
  static constexpr std::string_view kFields[] = {"path", "origin", "privkey_path", "prev_checkpoint_path",
                                                 "prev_pubkey_path"};
  // The default branch takes index 4, prev_pubkey_path; any index past 3 lands there.
  Status set(std::size_t field, json::RawValue value) {
    switch (field) {
      case 0: return setString(path, value);
      case 1: return setString(origin, value);
      case 2: return setString(privkeyPath, value);
      case 3: return setString(prevCheckpointPath, value);
      default: return setString(prevPubkeyPath, value);
    }
  }
};

// A checkpoint whose arguments, key and previous checkpoint passed every check; the log
// has not been read yet.
struct CheckpointCall {
  std::string path;
  std::string origin;
  std::optional<crypto::PrivateKey> key;
  std::optional<audit::Checkpoint> prev;
};

// Checks only what needs no file: the required fields, the origin's characters and the pairing of
// the two prev paths.
std::expected<CheckpointArgs, RpcError> checkArguments(std::string_view arguments) {
  auto args = unmarshalArgs<CheckpointArgs>(arguments);
  if (!args) return std::unexpected(invalidParams(args.error().message()));
  if (args->path.empty()) return std::unexpected(invalidParams("checkpoint_audit_log requires a path"));
  if (args->origin.empty()) return std::unexpected(invalidParams("checkpoint_audit_log requires an origin"));
  // Not echoed: the name may hold anything, and the rule is what the caller needs.
  if (!audit::ValidKeyName(args->origin)) {
    return std::unexpected(
        invalidParams("invalid origin: it must be valid UTF-8 without spaces, \"+\" or control characters"));
  }
  // A key for the previous checkpoint means nothing without that checkpoint, so the pair is
  // rejected instead of the key being ignored.
  if (!args->prevPubkeyPath.empty() && args->prevCheckpointPath.empty()) {
    return std::unexpected(invalidParams("prev_pubkey_path goes with prev_checkpoint_path"));
  }
  return std::move(*args);
}

// The previous checkpoint, signed by a key that audit::PrevCheckpointKeys trusts: the
// signing key's own or prev_pubkey_path's (the key before a rotation). Otherwise a file
// anyone can write would decide that a log cut short still extends it.
std::expected<audit::Checkpoint, RpcError> loadPrev(const CheckpointArgs& args, const crypto::PrivateKey* signingKey,
                                                 const io::FileSystem& files) {
  // With no prev_pubkey_path, givenKeys stays empty. A path that is given but cannot be read fails
  // the whole call here.
  auto given = loadPub(args.prevPubkeyPath, files);
  if (!given) return std::unexpected(given.error());
  std::vector<crypto::PublicKey> givenKeys;
  if (*given) givenKeys.push_back(**given);
  // audit::PrevCheckpointKeys decides the trusted set from the signing key (or nullptr) together
  // with the given key.
  auto prev = loadCheckpoint(args.prevCheckpointPath, audit::PrevCheckpointKeys(signingKey, givenKeys), files);
  if (!prev) return std::unexpected(prev.error());
  return std::move(prev->checkpoint);
}

// The private key is loaded before the previous checkpoint because that key is one of the keys the
// previous checkpoint may be signed by.
std::expected<CheckpointCall, RpcError> checkCheckpoint(std::string_view arguments, const io::FileSystem& files) {
  auto args = checkArguments(arguments);
  if (!args) return std::unexpected(args.error());
  auto key = loadPrivateKey(args->privkeyPath, files);
  if (!key) return std::unexpected(invalidParams(key.error()));
  CheckpointCall call{.path = args->path, .origin = args->origin, .key = std::move(*key), .prev = std::nullopt};
  // With no previous checkpoint there is nothing to extend, so prev stays nullopt.
  if (args->prevCheckpointPath.empty()) return call;
  // call.key is empty when no privkey_path was given, and nullptr is then passed on as the signing
  // key.
  auto prev = loadPrev(*args, call.key ? &*call.key : nullptr, files);
  if (!prev) return std::unexpected(prev.error());
  call.prev = std::move(*prev);
  return call;
}

// The key ID as 8 lowercase hex digits, as a verifier key text shows it.
std::string keyIdHex(std::uint32_t id) {
  const std::uint8_t bytes[] = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                                static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
  return crypto::HexEncode(bytes);
}

// Members are written in sorted key order and compared as one whole string by the tests. Both
// key_id (null) and signed (false) come from made.KeyId when nothing signed the note.
std::string madeStructured(const audit::MadeCheckpoint& made) {
  return mustMarshal([&](json::Writer& w) {
    w.BeginObject();
    w.Key("head_hash").String(crypto::HexEncode(made.Head));
    w.Key("key_id");
    if (made.KeyId) {
      w.String(keyIdHex(*made.KeyId));
    } else {
      w.Null();
    }
    w.Key("origin").String(made.checkpoint.Origin);
    w.Key("root_hash").String(crypto::HexEncode(made.checkpoint.Tree.Root));
    w.Key("signed").Bool(made.KeyId.has_value());
    w.Key("size").Uint(made.checkpoint.Tree.Size);
    w.EndObject();
  });
}

}  // namespace

Reply toolCheckpoint(std::string_view arguments, const ToolContext& context) {
  const io::FileSystem& files = context.settings.paths.files();
  auto call = checkCheckpoint(arguments, files);
  if (!call) return std::unexpected(call.error());
  audit::CheckpointRequest request{.Origin = call->origin,
                                   .Key = call->key ? &*call->key : nullptr,
                                   .Prev = call->prev,
                                   .Verify = {}};
  // Verify starts value-initialised and only Files is set, so the log is read through the same
  // FileSystem as the keys and the previous checkpoint.
  request.Verify.Files = files;
  auto made = audit::MakeCheckpoint(call->path, request);
  // An error here means the log could not be read. An OK of false means the log was read but
  // MakeCheckpoint refused it for the given Reason.
  if (!made) return toolError("could not read " + call->path + ": " + made.error().message());
  if (!made->OK) return toolError("refusing to checkpoint " + call->path + ": " + made->Reason);
  return toolResult(made->Note, madeStructured(*made));
}

std::expected<audit::TrustedCheckpoint, RpcError> loadCheckpoint(std::string_view path,
                                                                 std::span<const crypto::PublicKey> trusted,
                                                                 const io::FileSystem& files) {
  // Copied once so that both error messages can concatenate the path.
  const std::string shown(path);
  auto bytes = audit::ReadCheckpointFile(path, files);
  if (!bytes) {
    return std::unexpected(invalidParams("could not read checkpoint " + shown + ": " + bytes.error().message()));
  }
  auto checkpoint = audit::OpenCheckpoint(*bytes, trusted);
  if (!checkpoint) {
    return std::unexpected(invalidParams("invalid checkpoint " + shown + ": " + checkpoint.error().message()));
  }
  return std::move(*checkpoint);
}

// For origin "a/b", size 5 and no verified signature, this gives "; checkpoint a/b covers 5,
// signature not checked".
std::string checkpointSummary(const audit::TrustedCheckpoint& checkpoint) {
  std::string text = "; checkpoint " + checkpoint.checkpoint.Origin + " covers " +
                     std::to_string(checkpoint.checkpoint.Tree.Size);
  if (!checkpoint.SignatureVerified) text += ", signature not checked";
  return text;
}

void writeCheckpoint(json::Writer& w, const audit::TrustedCheckpoint& checkpoint) {
  w.Key("checkpoint").BeginObject();
  w.Key("origin").String(checkpoint.checkpoint.Origin);
  // "unchecked" means no key looked at the signature. A signature that fails a check never reaches
  // here, because loadCheckpoint returns an error for it.
  w.Key("signature").String(checkpoint.SignatureVerified ? "verified" : "unchecked");
  w.Key("size").Uint(checkpoint.checkpoint.Tree.Size);
  w.EndObject();
}

}  // namespace tarvel::veskmcp
