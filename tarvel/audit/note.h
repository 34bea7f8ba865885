// Signed notes: a text and one or more Ed25519 signatures over it, in the common shape
// that transparency logs and their witnesses exchange, so that stock tools can read and
// check what we sign. A note is its text (one or more lines, each ending in a line feed),
// one blank line, then one signature line per signer:
//
//   U+2014 (em dash), a space, the key name, a space, base64(key ID || signature)
//
// where the key ID is the first 4 bytes (big-endian) of
// SHA-256(key name || 0x0A || 0x01 || public key) and the signature is Ed25519 over the
// text's bytes. The verifier-key text of a key is
// "<name>+<8 hex digits of key ID>+<base64(0x01 || public key)>".
//
// Reading is strict about shape and lenient about strangers: line feeds only, valid UTF-8,
// no control characters; up to kMaxNoteSignatures signature lines; a signature whose name
// and key ID match no trusted key is ignored; a matching key whose signature fails makes
// the note invalid; a note with no signature by a trusted key is unverifiable, which is
// not the same as tampered. Everything here is pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/crypto/ed25519.h"

namespace tarvel::audit {

// More signature lines than this make a note malformed: a bound on the work one note
// can ask for, well above what any note carries.
inline constexpr std::size_t kMaxNoteSignatures = 100;

// The beginning of every signature line: U+2014 EM DASH and a space.
inline constexpr std::string_view kNoteSignaturePrefix = "\xE2\x80\x94 ";

struct NoteSignature {
  std::string Name;
  std::uint32_t KeyId = 0;
  std::vector<std::uint8_t> Bytes;  // what follows the key ID (64 bytes for Ed25519)
};

struct Note {
  std::string Text;  // the signed text, ending in a line feed
  std::vector<NoteSignature> Signatures;
};

// An Ed25519 key under a name, as a note's reader trusts it.
struct NoteVerifier {
  std::string Name;
  std::uint32_t KeyId = 0;
  crypto::PublicKey Key{};
};

// A key name is non-empty UTF-8 without spaces (any Unicode white space), "+" or control
// characters.
bool ValidKeyName(std::string_view name);

std::uint32_t NoteKeyId(std::string_view name, const crypto::PublicKey& key);

// The verifier for key under name. Error: "invalid key name ...".
[[nodiscard]] Result<NoteVerifier> MakeNoteVerifier(std::string_view name, const crypto::PublicKey& key);

// "<name>+<8 hex digits>+<base64(0x01 || key)>", and back. Parsing checks that the key ID
// matches the name and key; errors begin "malformed verifier key: ".
std::string VerifierKeyText(const NoteVerifier& verifier);
[[nodiscard]] Result<NoteVerifier> ParseVerifierKey(std::string_view text);

// Splits note bytes into text and signatures, checking the shape only (no signature is
// verified). Errors begin "malformed note: ".
[[nodiscard]] Result<Note> ParseNote(std::string_view bytes);

// The whole note: text (which must be well-formed note text ending in a line feed), the
// blank line, and the signature line of key under name.
[[nodiscard]] Result<std::string> SignNote(std::string_view text, std::string_view name, const crypto::PrivateKey& key);

// Checks note against the trusted verifiers and returns the first one whose signature is
// on it and holds. Errors: "invalid signature by NAME+KEYID" when a trusted key's
// signature fails (the note was altered or forged), "unverifiable: no signature by a
// trusted key (NAME+KEYID, ...)" when none of them signed it.
[[nodiscard]] Result<NoteVerifier> VerifyNote(const Note& note, std::span<const NoteVerifier> trusted);

}  // namespace tarvel::audit
