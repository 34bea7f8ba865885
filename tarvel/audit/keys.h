// Ed25519 key pairs for signing audit entries, and their PEM files. A private key file
// holds only the 32-byte seed under "TARVEL ED25519 PRIVATE KEY"; a public key file the
// 32-byte public key under "TARVEL ED25519 PUBLIC KEY". In memory a private key is the
// 64-byte seed-then-public-key form, wiped when it is dropped. Messages begin "audit: ".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/base/error.h"
#include "tarvel/crypto/ed25519.h"
#include "tarvel/io/file_system.h"

namespace tarvel::audit {

inline constexpr std::string_view kPrivateKeyLabel = "TARVEL ED25519 PRIVATE KEY";
inline constexpr std::string_view kPublicKeyLabel = "TARVEL ED25519 PUBLIC KEY";

struct KeyPair {
  crypto::PublicKey publicKey;
  crypto::PrivateKey privateKey;
};

// A fresh key pair from a seed read from the system's random source.
[[nodiscard]] Result<KeyPair> GenerateKey();

// The PEM text of a 64-byte private key (only its seed is written).
[[nodiscard]] Result<std::string> MarshalPrivateKeyPEM(std::span<const std::uint8_t> privateKey);
// The PEM text of a 32-byte public key.
[[nodiscard]] Result<std::string> MarshalPublicKeyPEM(std::span<const std::uint8_t> publicKey);

// The largest key file that is read. A PEM key is about a hundred bytes; a path naming
// /dev/zero or a huge file must fail at once, not fill the memory.
inline constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// The content of a key file, opened through files, which must be a regular file of at
// most kMaxKeyFileBytes: anything else fails at once, with "open PATH: not a regular
// file" or "read PATH: key file too large (more than 65536 bytes)".
[[nodiscard]] Result<std::string> ReadKeyFile(std::string_view path, const io::FileSystem& files = {});

// The content of a regular file of at most maxBytes, opened through files, for the small
// files of this module (keys, checkpoints): "open PATH: not a regular file", or "read
// PATH: WHAT too large (more than MAX bytes)".
[[nodiscard]] Result<std::string> ReadLimitedFile(std::string_view path, std::size_t maxBytes, std::string_view what,
                                                  const io::FileSystem& files = {});

// "sha256:" and the lowercase hex of SHA-256 over the 32 raw public-key bytes, so that
// people can tell keys apart.
std::string KeyFingerprint(const crypto::PublicKey& key);

// Reads the first well-formed PEM block of a private key file and derives the key pair.
[[nodiscard]] Result<crypto::PrivateKey> ParsePrivateKeyPEM(std::string_view fileContent);
// Reads the first well-formed PEM block of a public key file. Whether the bytes encode a
// valid curve point is not tested; such a key fails every signature check.
[[nodiscard]] Result<crypto::PublicKey> ParsePublicKeyPEM(std::string_view fileContent);

}  // namespace tarvel::audit
