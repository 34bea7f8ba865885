// Ed25519 as RFC 8032 defines it (plain Ed25519: no pre-hashing, no context), through
// libsodium. A private key is the 64-byte form of RFC 8032 key generation: the 32-byte
// seed followed by the 32-byte public key; it wipes its memory when destroyed.
// All functions are thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvel::crypto {

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kPrivateKeySize = 64;
inline constexpr std::size_t kSignatureSize = 64;

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;
using Signature = std::array<std::uint8_t, kSignatureSize>;

class PrivateKey {
 public:
  // Derives the key pair from a 32-byte seed.
  static PrivateKey FromSeed(std::span<const std::uint8_t, kSeedSize> seed);

  PrivateKey(const PrivateKey&) = default;
  PrivateKey& operator=(const PrivateKey&) = default;
  ~PrivateKey();

  // Seed followed by public key.
  std::span<const std::uint8_t, kPrivateKeySize> bytes() const { return bytes_; }
  std::span<const std::uint8_t, kSeedSize> seed() const { return std::span(bytes_).first<kSeedSize>(); }
  PublicKey publicKey() const;

 private:
  PrivateKey() = default;
  std::array<std::uint8_t, kPrivateKeySize> bytes_{};
};

// Signs message with the private key.
Signature Sign(const PrivateKey& key, std::span<const std::uint8_t> message);

// True when signature is a valid signature of message under key.
bool VerifySignature(const PublicKey& key, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t, kSignatureSize> signature);

}  // namespace tarvel::crypto
