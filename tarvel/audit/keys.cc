/*
 * Handles Ed25519 key pairs and their PEM files: generating a pair from a random seed, naming a
 * public key by its SHA-256 fingerprint, reading small key files with a size bound, and turning
 * keys into PEM text and back. Both parsers go through readBlock, which takes the first
 * well-formed PEM block and requires its label, and only then check the byte length. A private key
 * is 64 bytes in memory, but only its 32-byte seed is written; parsing rebuilds the full key from
 * that seed.
 */
#include "tarvel/audit/keys.h"

#include <algorithm>
#include <cerrno>

#include "tarvel/base/quote.h"
#include "tarvel/crypto/hex.h"
#include "tarvel/crypto/pem.h"
#include "tarvel/crypto/random.h"
#include "tarvel/crypto/secure_bytes.h"
#include "tarvel/crypto/sha256.h"

namespace tarvel::audit {
namespace {

// Builds the length refusal shared by marshaling and parsing, e.g. "audit: private key is 32
// bytes, want 64".
std::string sizeMismatch(std::string_view what, std::size_t got, std::size_t want) {
  return "audit: " + std::string(what) + " is " + std::to_string(got) + " bytes, want " + std::to_string(want);
}

// The content of the first well-formed block, which must carry label.
Result<crypto::SecureBytes> readBlock(std::string_view fileContent, std::string_view label) {
  // Text before the block and blocks that fail to decode are passed over, but only the first
  // well-formed block is judged: a later block with the right label is never tried.
  auto block = crypto::PemDecodeFirst(fileContent);
  if (!block) return Fail("audit: no PEM block found");
  if (block->type != label) {
    return Fail("audit: unexpected PEM type " + Quote(block->type) + ", want " + Quote(label));
  }
  return std::move(block->bytes);
}

}  // namespace

Result<std::string> ReadLimitedFile(std::string_view path, std::size_t maxBytes, std::string_view what,
                                    const io::FileSystem& files) {
  auto content = files.ReadRegularFile(path, maxBytes);
  // Only EFBIG is reworded, to name the kind of file and its limit, and it keeps that errno so
  // callers can still test it; every other failure, such as "not a regular file", is returned as
  // it came.
  if (!content && content.error().sysErrno() == EFBIG) {
    return Fail(Error("read " + std::string(path) + ": " + std::string(what) + " too large (more than " +
                          std::to_string(maxBytes) + " bytes)",
                      EFBIG));
  }
  return content;
}

Result<std::string> ReadKeyFile(std::string_view path, const io::FileSystem& files) {
  return ReadLimitedFile(path, kMaxKeyFileBytes, "key file", files);
}

std::string KeyFingerprint(const crypto::PublicKey& key) {
  // The hash covers the 32 raw key bytes, not the PEM text, so the same key gives the same
  // fingerprint whatever the file around it looks like.
  return "sha256:" + crypto::HexEncode(crypto::Sha256Of(key));
}

Result<KeyPair> GenerateKey() {
  crypto::SecureBytes seed(crypto::kSeedSize);
  // If the random source fails, no key is made and its error is passed on.
  if (auto ok = crypto::RandomBytes(seed); !ok) return Fail(ok.error());
  // The fixed-extent span needs exactly kSeedSize bytes, which holds because seed was made with
  // that size.
  auto key = crypto::PrivateKey::FromSeed(std::span<const std::uint8_t, crypto::kSeedSize>(seed.data(), seed.size()));
  return KeyPair{key.publicKey(), key};
}

Result<std::string> MarshalPrivateKeyPEM(std::span<const std::uint8_t> privateKey) {
  // The length is checked before first(kSeedSize), so that call never reaches past the end of the
  // input.
  if (privateKey.size() != crypto::kPrivateKeySize) {
    return Fail(sizeMismatch("private key", privateKey.size(), crypto::kPrivateKeySize));
  }
  // Only the first kSeedSize bytes, the seed, are written; the public half is derived again when
  // the file is parsed.
  return crypto::PemEncode(kPrivateKeyLabel, privateKey.first(crypto::kSeedSize));
}

Result<std::string> MarshalPublicKeyPEM(std::span<const std::uint8_t> publicKey) {
  if (publicKey.size() != crypto::kPublicKeySize) {
    return Fail(sizeMismatch("public key", publicKey.size(), crypto::kPublicKeySize));
  }
  return crypto::PemEncode(kPublicKeyLabel, publicKey);
}

Result<crypto::PrivateKey> ParsePrivateKeyPEM(std::string_view fileContent) {
  auto seed = readBlock(fileContent, kPrivateKeyLabel);
  if (!seed) return Fail(seed.error());
  // This check must come before the fixed-extent span; a 64-byte block fails here with "private
  // seed is 64 bytes, want 32".
  if (seed->size() != crypto::kSeedSize) {
    return Fail(sizeMismatch("private seed", seed->size(), crypto::kSeedSize));
  }
  return crypto::PrivateKey::FromSeed(std::span<const std::uint8_t, crypto::kSeedSize>(seed->data(), seed->size()));
}

Result<crypto::PublicKey> ParsePublicKeyPEM(std::string_view fileContent) {
  auto bytes = readBlock(fileContent, kPublicKeyLabel);
  if (!bytes) return Fail(bytes.error());
  if (bytes->size() != crypto::kPublicKeySize) {
    return Fail(sizeMismatch("public key", bytes->size(), crypto::kPublicKeySize));
  }
  crypto::PublicKey key;
  // The earlier length check makes the block exactly as long as key, so the copy fills it
  // completely and never overruns it.
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

}  // namespace tarvel::audit
