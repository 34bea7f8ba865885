#include "tarvel/crypto/ed25519.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "tarvel/crypto/secure_bytes.h"

namespace tarvel::crypto {
namespace {

// sodium_init picks the fastest implementations for this CPU and seeds libsodium's own
// random source; it must run before the first signature. A function-local static makes
// that happen once even when the first calls race. It fails only when the system gives
// libsodium no usable random source, and then no key operation can be trusted.
void ensureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

}  // namespace

static_assert(crypto_sign_SEEDBYTES == kSeedSize);
static_assert(crypto_sign_PUBLICKEYBYTES == kPublicKeySize);
static_assert(crypto_sign_SECRETKEYBYTES == kPrivateKeySize);
static_assert(crypto_sign_BYTES == kSignatureSize);

PrivateKey PrivateKey::FromSeed(std::span<const std::uint8_t, kSeedSize> seed) {
  ensureSodium();
  PrivateKey key;
  PublicKey publicHalf;
  // libsodium's secret key has the same layout as ours: seed, then public key.
  if (crypto_sign_seed_keypair(publicHalf.data(), key.bytes_.data(), seed.data()) != 0) {
    std::abort();
  }
  return key;
}

PrivateKey::~PrivateKey() { Wipe(bytes_.data(), bytes_.size()); }

PublicKey PrivateKey::publicKey() const {
  PublicKey key;
  std::ranges::copy(std::span(bytes_).last<kPublicKeySize>(), key.begin());
  return key;
}

Signature Sign(const PrivateKey& key, std::span<const std::uint8_t> message) {
  ensureSodium();
  Signature signature;
  if (crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                           key.bytes().data()) != 0) {
    std::abort();
  }
  return signature;
}

bool VerifySignature(const PublicKey& key, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t, kSignatureSize> signature) {
  ensureSodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

}  // namespace tarvel::crypto
