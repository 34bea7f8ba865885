// Signed notes and checkpoints on any bytes: nothing crashes or leaks, a note that parses
// writes back (text, blank line, signature lines) to exactly its bytes, and a checkpoint
// text that parses writes back to a text that parses to the same checkpoint.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/audit/checkpoint.h"
#include "tarvel/audit/note.h"
#include "tarvel/crypto/pem.h"

namespace {

using namespace tarvel;

void require(bool holds) {
  if (!holds) std::abort();
}

crypto::PublicKey fuzzKey() {
  std::array<std::uint8_t, crypto::kSeedSize> seed;
  seed.fill(1);
  return crypto::PrivateKey::FromSeed(seed).publicKey();
}

std::string serialise(const audit::Note& note) {
  std::string out = note.Text + "\n";
  for (const audit::NoteSignature& sig : note.Signatures) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(sig.KeyId >> 24), static_cast<std::uint8_t>(sig.KeyId >> 16),
                                       static_cast<std::uint8_t>(sig.KeyId >> 8), static_cast<std::uint8_t>(sig.KeyId)};
    bytes.insert(bytes.end(), sig.Bytes.begin(), sig.Bytes.end());
    out += std::string(audit::kNoteSignaturePrefix) + sig.Name + " " + crypto::Base64Encode(bytes) + "\n";
  }
  return out;
}

// Each signer's name trusted with the fuzz key, so that names and key IDs that match
// reach the signature check.
void checkNote(std::string_view bytes) {
  auto note = audit::ParseNote(bytes);
  if (!note) return;
  require(serialise(*note) == bytes);
  std::vector<audit::NoteVerifier> trusted;
  for (const audit::NoteSignature& sig : note->Signatures) trusted.push_back(audit::MakeNoteVerifier(sig.Name, fuzzKey()).value());
  (void)audit::VerifyNote(*note, trusted);
}

void checkCheckpoint(std::string_view bytes) {
  const crypto::PublicKey key = fuzzKey();
  (void)audit::OpenCheckpoint(bytes, std::span(&key, 1));
  auto opened = audit::OpenCheckpoint(bytes, {});
  if (!opened) return;
  auto again = audit::ParseCheckpointText(audit::CheckpointText(opened->checkpoint));
  require(again.has_value() && *again == opened->checkpoint);
}

void checkVerifierKey(std::string_view bytes) {
  auto verifier = audit::ParseVerifierKey(bytes);
  if (!verifier) return;
  auto again = audit::ParseVerifierKey(audit::VerifierKeyText(*verifier));
  require(again.has_value() && again->Name == verifier->Name && again->KeyId == verifier->KeyId && again->Key == verifier->Key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkNote(bytes);
  checkCheckpoint(bytes);
  checkVerifierKey(bytes);
  return 0;
}
