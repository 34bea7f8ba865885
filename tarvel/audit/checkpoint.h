// Checkpoints: a signed statement of a log's head, kept away from the log, that a later
// verification compares the log against, so that a log cut short, emptied or rewritten no
// longer passes as intact. A checkpoint is a signed note (note.h) whose text is three
// lines:
//
//   the origin: the log's name, a valid key name (by convention a URL without scheme)
//   the size N: the number of entries covered, in decimal without leading zeros
//   the standard base64 of the Merkle root (merkle.h) over the first N entries' hashes
//
// Further text lines are extension lines, accepted and ignored. We sign with the key name
// equal to the origin. The log file itself does not change at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/audit/merkle.h"
#include "tarvel/audit/verify.h"
#include "tarvel/base/error.h"
#include "tarvel/crypto/ed25519.h"

namespace tarvel::audit {

struct Checkpoint {
  std::string Origin;
  TreeHead Tree;

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// The three lines of the checkpoint's text, each ending in a line feed.
std::string CheckpointText(const Checkpoint& checkpoint);

// Reads a checkpoint's text (a note's text, or the bare three lines). Errors begin
// "malformed checkpoint: " (an origin that is not a valid key name, a size with leading
// zeros or out of range, a root that is not base64 of 32 bytes, a size 0 whose root is
// not the empty tree's, a carriage return, fewer than three lines).
[[nodiscard]] Result<Checkpoint> ParseCheckpointText(std::string_view text);

// The signed note of the checkpoint under the key name of its origin.
[[nodiscard]] Result<std::string> SignCheckpoint(const Checkpoint& checkpoint, const crypto::PrivateKey& key);

// A checkpoint as read from a file and checked against the trusted keys.
struct TrustedCheckpoint {
  Checkpoint checkpoint;
  bool SignatureVerified = false;  // false only when no key was given
  std::uint32_t KeyId = 0;         // of the key that verified it, when it did
};

// Reads checkpoint bytes: a signed note, or (only when no key is given) the bare text.
// Each trusted key is taken under the checkpoint's origin as its key name. With keys,
// the note must carry a valid signature by one of them (VerifyNote's errors); without,
// its signatures are not looked at. Errors: the note's and the text's "malformed ..."
// and VerifyNote's.
[[nodiscard]] Result<TrustedCheckpoint> OpenCheckpoint(std::string_view bytes,
                                                       std::span<const crypto::PublicKey> trusted);

// The largest checkpoint file that is read: a checkpoint is a few hundred bytes.
inline constexpr std::size_t kMaxCheckpointFileBytes = 64 * 1024;

// The content of a checkpoint file, opened through files, which must be a regular file of
// at most kMaxCheckpointFileBytes ("open PATH: not a regular file", "read PATH:
// checkpoint file too large (more than 65536 bytes)").
[[nodiscard]] Result<std::string> ReadCheckpointFile(std::string_view path, const io::FileSystem& files = {});

// The keys the previous checkpoint must be signed by before a new one is signed over it:
// the signing key's own and the keys given for it (after a key rotation the previous
// checkpoint carries the old key). Otherwise a file anyone can write, an unsigned text or
// a note signed by any key, would decide that a log cut short still extends it. None
// when there is neither: an unsigned checkpoint vouches for nothing, so its previous one
// is only compared with.
std::vector<crypto::PublicKey> PrevCheckpointKeys(const crypto::PrivateKey* signingKey,
                                                  std::span<const crypto::PublicKey> given);

// What making a checkpoint of a log asks for.
struct CheckpointRequest {
  std::string Origin;
  const crypto::PrivateKey* Key = nullptr;  // signs the note when set
  std::optional<Checkpoint> Prev;           // the log must extend it (same origin)
  VerifyOptions Verify;                     // how the log itself is verified first
};

// A checkpoint made, or the reason it was refused.
struct MadeCheckpoint {
  bool OK = false;
  std::string Reason;  // why it was refused; empty when OK
  Report report;       // the log's verification (with Prev as the checkpoint it must extend)
  Checkpoint checkpoint;
  Hash Head{};       // the hash of the log's last entry (kGenesis for an empty log)
  std::string Note;  // the signed note, or the bare text when no key was given
  std::optional<std::uint32_t> KeyId;  // of the signing key
};

// Verifies the log at path (as VerifyLogFile does, through Verify.Files) and makes its
// checkpoint over every entry. Refused (OK false, a one-line Reason) when the log does
// not verify, when Prev names another origin, or when the log does not extend Prev
// (fewer entries than it covers, or another root over its size): a log must never get
// two checkpoints that contradict each other. Errors: the origin is not a valid key
// name, and the log's read errors.
[[nodiscard]] Result<MadeCheckpoint> MakeCheckpoint(std::string_view path, const CheckpointRequest& request);

}  // namespace tarvel::audit
