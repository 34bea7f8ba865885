/*
 * Reads, writes, signs and opens checkpoints, and makes one from a log that verifies.
 * ParseCheckpointText takes the first three lines through firstLines, then checks the origin, the
 * size and the root in that order, so the first fault found is the one reported. OpenCheckpoint
 * reads bytes as bare text only when no key is trusted and the bytes carry no note marks.
 * Otherwise it parses a note, reads the note's text as a checkpoint and, with keys, verifies it
 * through checkSignature. MakeCheckpoint verifies the log, against Prev's tree when given, before
 * it builds the text and, with a key, signs it.
 */
#include "tarvel/audit/checkpoint.h"

#include <charconv>
#include <vector>

#include "tarvel/audit/keys.h"
#include "tarvel/audit/note.h"
#include "tarvel/base/quote.h"
#include "tarvel/crypto/pem.h"

namespace tarvel::audit {
namespace {

constexpr std::size_t kCheckpointLines = 3;

// from_chars alone would take "07" as 7 and stop early in "7 ", so plain rejects an empty string,
// a leading '+' and a leading zero, and end must reach the last digit. For example, "0" passes,
// "05" fails plain, "7 " leaves end short, and "18446744073709551616" sets ec to out of range.
Result<std::uint64_t> parseSize(std::string_view digits) {
  std::uint64_t size = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  const bool plain = !digits.empty() && digits.front() != '+' && (digits.front() != '0' || digits.size() == 1);
  if (!plain || ec != std::errc() || end != digits.data() + digits.size()) {
    return Fail("malformed checkpoint: size " + Quote(digits) + " is not a decimal number without leading zeros");
  }
  return size;
}

Result<Hash> parseRoot(std::string_view text) {
  auto bytes = crypto::Base64Decode(text);
  // A failed decode and a decode of any length but 32 give the same message, so a caller cannot
  // tell the two apart.
  if (!bytes || bytes->size() != Hash{}.size()) return Fail("malformed checkpoint: root is not the base64 of 32 bytes");
  Hash root{};
  std::copy(bytes->begin(), bytes->end(), root.begin());
  return root;
}

// The first three lines; what follows them is extension lines, which are ignored.
Result<std::vector<std::string_view>> firstLines(std::string_view text) {
  // Checked before splitting, so "\r\n" line endings fail here rather than leaving a '\r' at the
  // end of each line; one in an extension line fails as well.
  if (text.find('\r') != std::string_view::npos) return Fail("malformed checkpoint: carriage return");
  std::vector<std::string_view> lines;
  // Each of the three lines needs its own line feed, so a third line without a final '\n' counts
  // as missing; nothing after the third line is examined.
  while (lines.size() < kCheckpointLines) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return Fail("malformed checkpoint: fewer than three lines");
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Bytes are a note when they carry its marks: a blank line, or a line that begins as a
// signature line. Only bytes with neither are read as the bare text, so that a note
// that lost its blank line is malformed rather than a checkpoint with extension lines.
bool looksLikeNote(std::string_view bytes) {
  static constexpr std::string_view kSignatureLineStart = "\n\xE2\x80\x94 ";
  // Ties the pattern to kNoteSignaturePrefix with a line feed in front, so the two cannot drift
  // apart; starts_with below covers a signature line at the very start of the bytes.
  static_assert(kSignatureLineStart.substr(1) == kNoteSignaturePrefix);
  return bytes.find("\n\n") != std::string_view::npos || bytes.starts_with(kNoteSignaturePrefix) ||
         bytes.find(kSignatureLineStart) != std::string_view::npos;
}

// Each trusted key becomes a verifier under the checkpoint's origin as its key name, so a note
// signed under any other name is not verified by these keys; failing to build any one verifier
// ends the call with its error.
Result<TrustedCheckpoint> checkSignature(const Note& note, Checkpoint checkpoint,
                                         std::span<const crypto::PublicKey> trusted) {
  std::vector<NoteVerifier> verifiers;
  for (const crypto::PublicKey& key : trusted) {
    auto verifier = MakeNoteVerifier(checkpoint.Origin, key);
    if (!verifier) return Fail(verifier.error());
    verifiers.push_back(std::move(*verifier));
  }
  auto verified = VerifyNote(note, verifiers);
  if (!verified) return Fail(verified.error());
  return TrustedCheckpoint{.checkpoint = std::move(checkpoint), .SignatureVerified = true, .KeyId = verified->KeyId};
}

// OK stays false and Note and KeyId stay empty, so a refusal carries only the reason and, when
// given, the log's report.
MadeCheckpoint refused(std::string reason, Report report = {}) {
  MadeCheckpoint made;
  made.Reason = std::move(reason);
  made.report = std::move(report);
  return made;
}

}  // namespace

std::string CheckpointText(const Checkpoint& checkpoint) {
  // std::to_string writes no leading zeros, so every text written here passes parseSize when read
  // back.
  return checkpoint.Origin + "\n" + std::to_string(checkpoint.Tree.Size) + "\n" +
         crypto::Base64Encode(checkpoint.Tree.Root) + "\n";
}

Result<Checkpoint> ParseCheckpointText(std::string_view text) {
  auto lines = firstLines(text);
  if (!lines) return Fail(lines.error());
  const std::string_view origin = (*lines)[0];
  if (!ValidKeyName(origin)) return Fail("malformed checkpoint: origin " + Quote(origin) + " is not a valid key name");
  auto size = parseSize((*lines)[1]);
  if (!size) return Fail(size.error());
  auto root = parseRoot((*lines)[2]);
  if (!root) return Fail(root.error());
  // A zero-size checkpoint may carry only the empty tree's root; it covers no entries, so every
  // log extends it.
  if (*size == 0 && *root != EmptyTreeRoot()) {
    return Fail("malformed checkpoint: size 0 with a root other than the empty tree's");
  }
  return Checkpoint{.Origin = std::string(origin), .Tree = TreeHead{.Size = *size, .Root = *root}};
}

Result<std::string> SignCheckpoint(const Checkpoint& checkpoint, const crypto::PrivateKey& key) {
  return SignNote(CheckpointText(checkpoint), checkpoint.Origin, key);
}

Result<TrustedCheckpoint> OpenCheckpoint(std::string_view bytes, std::span<const crypto::PublicKey> trusted) {
  // With trusted keys, bare text never takes this path: it goes to ParseNote and fails there, so
  // an unsigned text cannot come back as verified.
  if (trusted.empty() && !looksLikeNote(bytes)) {
    auto bare = ParseCheckpointText(bytes);
    if (!bare) return Fail(bare.error());
    return TrustedCheckpoint{.checkpoint = std::move(*bare), .SignatureVerified = false, .KeyId = 0};
  }
  auto note = ParseNote(bytes);
  if (!note) return Fail(note.error());
  auto checkpoint = ParseCheckpointText(note->Text);
  if (!checkpoint) return Fail(checkpoint.error());
  // Without keys, a note's signatures are not looked at; only its text is read.
  if (trusted.empty()) {
    return TrustedCheckpoint{.checkpoint = std::move(*checkpoint), .SignatureVerified = false, .KeyId = 0};
  }
  return checkSignature(*note, std::move(*checkpoint), trusted);
}

Result<std::string> ReadCheckpointFile(std::string_view path, const io::FileSystem& files) {
  return ReadLimitedFile(path, kMaxCheckpointFileBytes, "checkpoint file", files);
}

std::vector<crypto::PublicKey> PrevCheckpointKeys(const crypto::PrivateKey* signingKey,
                                                  std::span<const crypto::PublicKey> given) {
  std::vector<crypto::PublicKey> keys(given.begin(), given.end());
  // The signing key's public key goes first, then the given keys in their order; with neither, the
  // list is empty.
  if (signingKey != nullptr) keys.insert(keys.begin(), signingKey->publicKey());
  return keys;
}

Result<MadeCheckpoint> MakeCheckpoint(std::string_view path, const CheckpointRequest& request) {
  // A bad origin is an error, not a refusal, and it is caught before the log is read.
  if (!ValidKeyName(request.Origin)) return Fail("invalid origin " + Quote(request.Origin) + ": not a valid key name");
  if (request.Prev && request.Prev->Origin != request.Origin) {
    return refused("previous checkpoint is for origin " + request.Prev->Origin + ", not " + request.Origin);
  }
  VerifyOptions options = request.Verify;
  // With Extends set, a log that is cut short or rewritten shows up in the report as a failure
  // rather than as an error.
  if (request.Prev) options.Extends = request.Prev->Tree;
  // The entries themselves are not kept; only the report, tree and head of the pass are used.
  auto verified = VerifyLogFile(path, options, [](Entry&&) {});
  if (!verified) return Fail(verified.error());
  // The refusal carries the failing report, so a caller sees the bad entry's sequence number as
  // well as the reason.
  if (!verified->report.OK) return refused(verified->report.Reason, verified->report);
  MadeCheckpoint made{.OK = true, .Reason = {}, .report = verified->report,
                      .checkpoint = Checkpoint{.Origin = request.Origin, .Tree = verified->tree},
                      .Head = verified->head, .Note = {}, .KeyId = std::nullopt};
  // The bare text is the note when no key is given; a signed note replaces it below.
  made.Note = CheckpointText(made.checkpoint);
  if (request.Key != nullptr) {
    auto note = SignCheckpoint(made.checkpoint, *request.Key);
    if (!note) return Fail(note.error());
    made.Note = std::move(*note);
    made.KeyId = NoteKeyId(request.Origin, request.Key->publicKey());
  }
  return made;
}

}  // namespace tarvel::audit
