/*
 * Parses, builds and checks signed notes and verifier keys. Text is checked rune by rune by
 * textFault. Signature lines are split off after the last blank line and decoded into a name, a
 * key ID and signature bytes. VerifyNote then matches each parsed signature against the trusted
 * verifiers by name and key ID before checking it with Ed25519. Key IDs come from NoteKeyId and
 * are carried as big-endian 32-bit values, converted by keyIdBytes and keyIdOf, so the same ID
 * appears in signature lines, verifier-key text and error messages.
 */
#include "tarvel/audit/note.h"

#include <algorithm>
#include <array>
#include <optional>

#include "tarvel/base/quote.h"
#include "tarvel/base/utf8.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/crypto/pem.h"
#include "tarvel/crypto/sha256.h"

namespace tarvel::audit {
namespace {

// The algorithm byte that precedes an Ed25519 key in key IDs and verifier keys.
constexpr std::uint8_t kEd25519 = 0x01;
// Key IDs take 4 bytes, so they print as 8 hex digits, and a signature line's decoded bytes must
// hold more than these 4.
constexpr std::size_t kKeyIdSize = 4;

// Views the characters as bytes without copying, so the span is valid only while the storage
// behind text lives.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// True for C0 controls (below 0x20), DEL and the C1 range 0x80-0x9F; each caller decides whether a
// line feed is allowed.
bool isControl(char32_t r) {
  return r < 0x20 || (r >= 0x7F && r < 0xA0);
}

// Why text is not well-formed note text, or none: UTF-8 lines, each ending in a line
// feed, with no other control character (a carriage return above all, which would let
// two readers split the same bytes differently).
std::optional<std::string> textFault(std::string_view text) {
  // Empty text fails here too, so note text always has at least one line.
  if (text.empty() || !text.ends_with('\n')) return "text does not end in a line feed";
  for (std::string_view rest = text; !rest.empty();) {
    const utf8::Rune r = utf8::Decode(rest);
    if (!r.valid) return "text is not valid UTF-8";
    if (r.value != '\n' && isControl(r.value)) return "text holds a control character";
    // Advancing by the decoded width keeps multi-byte runes whole; invalid input has already
    // returned above.
    rest.remove_prefix(static_cast<std::size_t>(r.width));
  }
  return std::nullopt;
}

// Big-endian, the inverse of keyIdOf: 0x530d903a becomes the bytes 53 0d 90 3a.
std::array<std::uint8_t, kKeyIdSize> keyIdBytes(std::uint32_t id) {
  return {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
          static_cast<std::uint8_t>(id)};
}

// Reads only the first 4 bytes, so it serves both a 32-byte digest and a decoded signature;
// callers ensure at least 4 are present.
std::uint32_t keyIdOf(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

std::string keyIdHex(std::uint32_t id) {
  return crypto::HexEncode(keyIdBytes(id));
}

// "NAME+KEYID", the form in which error messages name a signer, e.g. "example.com/foo+530d903a".
std::string signerName(std::string_view name, std::uint32_t id) {
  return std::string(name) + "+" + keyIdHex(id);
}

// "— NAME BASE64": the name, then the key ID and signature bytes.
Result<NoteSignature> parseSignatureLine(std::string_view line) {
  if (!line.starts_with(kNoteSignaturePrefix)) {
    return Fail("malformed note: a signature line does not begin with an em dash and a space");
  }
  line.remove_prefix(kNoteSignaturePrefix.size());
  // Names cannot hold spaces, so the first space ends the name: "log example X" yields the name
  // "log" and the base64 "example X", which then fails to decode.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return Fail("malformed note: a signature line has no space after the key name");
  NoteSignature sig{.Name = std::string(line.substr(0, space)), .KeyId = 0, .Bytes = {}};
  if (!ValidKeyName(sig.Name)) {
    return Fail("malformed note: invalid key name " + Quote(sig.Name) + " in a signature line");
  }
  auto bytes = crypto::Base64Decode(line.substr(space + 1));
  // Only more than 4 bytes is required here; a signature of the wrong length still parses and is
  // refused later by signatureHolds, and only when a trusted key matches it.
  if (!bytes || bytes->size() <= kKeyIdSize) {
    return Fail("malformed note: signature of " + Quote(sig.Name) + " is not base64 of a key ID and signature");
  }
  sig.KeyId = keyIdOf(*bytes);
  sig.Bytes.assign(bytes->begin() + kKeyIdSize, bytes->end());
  return sig;
}

Result<std::vector<NoteSignature>> parseSignatureLines(std::string_view lines) {
  std::vector<NoteSignature> signatures;
  while (!lines.empty()) {
    // Checked before each line is parsed, so the 101st line fails while exactly 100 parse.
    if (signatures.size() == kMaxNoteSignatures) {
      return Fail("malformed note: more than " + std::to_string(kMaxNoteSignatures) + " signatures");
    }
    // ParseNote has checked that the bytes end in a line feed, so find never returns npos here.
    const std::size_t end = lines.find('\n');  // lines ends in a line feed
    auto sig = parseSignatureLine(lines.substr(0, end));
    if (!sig) return Fail(sig.error());
    signatures.push_back(std::move(*sig));
    lines.remove_prefix(end + 1);
  }
  // Also reached when the note ends right after its blank line.
  if (signatures.empty()) return Fail("malformed note: no signature lines");
  return signatures;
}

bool signatureHolds(const NoteVerifier& verifier, const NoteSignature& sig, std::string_view text) {
  // The fixed-extent span below needs exactly kSignatureSize bytes, so any other length fails
  // before the span is built.
  if (sig.Bytes.size() != crypto::kSignatureSize) return false;
  const std::span<const std::uint8_t, crypto::kSignatureSize> signature(sig.Bytes.data(), sig.Bytes.size());
  return crypto::VerifySignature(verifier.Key, bytesOf(text), signature);
}

// The comma-separated "NAME+KEYID" list for the unverifiable message; an empty trusted list gives
// an empty string.
std::string trustedNames(std::span<const NoteVerifier> trusted) {
  std::string names;
  for (const NoteVerifier& v : trusted) {
    if (!names.empty()) names += ", ";
    names += signerName(v.Name, v.KeyId);
  }
  return names;
}

}  // namespace

bool ValidKeyName(std::string_view name) {
  if (name.empty()) return false;
  for (std::string_view rest = name; !rest.empty();) {
    const utf8::Rune r = utf8::Decode(rest);
    // Refusing '+' keeps the name separable in verifier-key text and in signerName; refusing
    // spaces keeps it separable in signature lines.
    if (!r.valid || r.value == '+' || isControl(r.value) || utf8::IsSpace(r.value)) return false;
    rest.remove_prefix(static_cast<std::size_t>(r.width));
  }
  return true;
}

std::uint32_t NoteKeyId(std::string_view name, const crypto::PublicKey& key) {
  crypto::Sha256 sha;
  sha.Update(name);
  // The line feed and the algorithm byte sit between the name and the key in the hashed input;
  // keyIdOf then takes the digest's first 4 bytes.
  const std::uint8_t separator[] = {'\n', kEd25519};
  sha.Update(separator);
  sha.Update(key);
  return keyIdOf(sha.Finish());
}

Result<NoteVerifier> MakeNoteVerifier(std::string_view name, const crypto::PublicKey& key) {
  if (!ValidKeyName(name)) return Fail("invalid key name " + Quote(name));
  return NoteVerifier{.Name = std::string(name), .KeyId = NoteKeyId(name, key), .Key = key};
}

std::string VerifierKeyText(const NoteVerifier& verifier) {
  std::array<std::uint8_t, 1 + crypto::kPublicKeySize> typed{kEd25519};
  std::ranges::copy(verifier.Key, typed.begin() + 1);
  return signerName(verifier.Name, verifier.KeyId) + "+" + crypto::Base64Encode(typed);
}

Result<NoteVerifier> ParseVerifierKey(std::string_view text) {
  // Only the first two '+' split the text: a name cannot contain '+', while the base64 key may, so
  // everything after the second '+' is the key.
  const std::size_t plus = text.find('+');
  const std::size_t plus2 = plus == std::string_view::npos ? plus : text.find('+', plus + 1);
  if (plus2 == std::string_view::npos) return Fail("malformed verifier key: want NAME+KEYID+KEY");
  const std::string_view name = text.substr(0, plus);
  const std::string_view idHex = text.substr(plus + 1, plus2 - plus - 1);
  std::array<std::uint8_t, kKeyIdSize> id{};
  auto idSize = crypto::HexDecodeInto(idHex, id);
  if (!ValidKeyName(name)) return Fail("malformed verifier key: invalid key name " + Quote(name));
  // A key ID of too few hex digits, such as "530d90", decodes to 3 bytes and fails here.
  if (!idSize || *idSize != kKeyIdSize) return Fail("malformed verifier key: key ID is not 8 hex digits");
  auto typed = crypto::Base64Decode(text.substr(plus2 + 1));
  if (!typed || typed->size() != 1 + crypto::kPublicKeySize || (*typed)[0] != kEd25519) {
    return Fail("malformed verifier key: not base64 of an Ed25519 key");
  }
  NoteVerifier verifier{.Name = std::string(name), .KeyId = keyIdOf(id), .Key = {}};
  std::copy(typed->begin() + 1, typed->end(), verifier.Key.begin());
  // Recomputing the ID ties it to this name and key, so a key with a copied ID or a changed name
  // is refused.
  if (NoteKeyId(name, verifier.Key) != verifier.KeyId) {
    return Fail("malformed verifier key: key ID does not match the name and key");
  }
  return verifier;
}

Result<Note> ParseNote(std::string_view bytes) {
  if (!bytes.ends_with('\n')) return Fail("malformed note: does not end in a line feed");
  // The last blank line splits, so the text may hold blank lines itself: for "a\n\n\n— ..." rfind
  // finds index 2, the text is "a\n\n" and the signature lines start at index 4.
  const std::size_t blank = bytes.rfind("\n\n");
  if (blank == std::string_view::npos) return Fail("malformed note: no blank line before the signatures");
  // blank + 1 keeps the first line feed of the pair as the text's final line feed.
  Note note{.Text = std::string(bytes.substr(0, blank + 1)), .Signatures = {}};
  if (auto fault = textFault(note.Text)) return Fail("malformed note: " + *fault);
  auto signatures = parseSignatureLines(bytes.substr(blank + 2));
  if (!signatures) return Fail(signatures.error());
  note.Signatures = std::move(*signatures);
  return note;
}

Result<std::string> SignNote(std::string_view text, std::string_view name, const crypto::PrivateKey& key) {
  if (auto fault = textFault(text)) return Fail("invalid note text: " + *fault);
  if (!ValidKeyName(name)) return Fail("invalid key name " + Quote(name));
  // The signature covers only the text bytes, not the blank line or the signature line.
  const crypto::Signature sig = crypto::Sign(key, bytesOf(text));
  std::vector<std::uint8_t> idAndSig(kKeyIdSize + sig.size());
  // The key ID is taken from the private key's public half, so it equals what MakeNoteVerifier
  // computes for the same name.
  std::ranges::copy(keyIdBytes(NoteKeyId(name, key.publicKey())), idAndSig.begin());
  std::ranges::copy(sig, idAndSig.begin() + kKeyIdSize);
  std::string note(text);
  // This line feed and the text's own final one form the blank line that ParseNote splits on.
  note += "\n";
  note += kNoteSignaturePrefix;
  note += name;
  note += " " + crypto::Base64Encode(idAndSig) + "\n";
  return note;
}

// Every trusted key's signature is checked, not just the first that holds: a note that
// one trusted key vouches for and another contradicts has been tampered with.
Result<NoteVerifier> VerifyNote(const Note& note, std::span<const NoteVerifier> trusted) {
  const NoteVerifier* found = nullptr;
  for (const NoteSignature& sig : note.Signatures) {
    for (const NoteVerifier& verifier : trusted) {
      // A signature whose name or key ID matches no trusted key is skipped, so a stranger's
      // co-signature, good or garbled, cannot fail the note.
      if (verifier.Name != sig.Name || verifier.KeyId != sig.KeyId) continue;
      if (!signatureHolds(verifier, sig, note.Text)) {
        return Fail("invalid signature by " + signerName(sig.Name, sig.KeyId));
      }
      // Only the first holding match is kept, in note order: with signatures by v1 then v2 and
      // both trusted, v1 is returned whatever the order of trusted.
      if (found == nullptr) found = &verifier;
    }
  }
  if (found == nullptr) return Fail("unverifiable: no signature by a trusted key (" + trustedNames(trusted) + ")");
  return *found;
}

}  // namespace tarvel::audit
