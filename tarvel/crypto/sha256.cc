#include "tarvel/crypto/sha256.h"

// The low-level digest calls are deprecated in OpenSSL 3 in favour of EVP, but EVP_DigestInit
// frees and re-creates the provider's algorithm context on every digest, which costs as much
// as hashing a short entry. SHA256_CTX is a plain struct hashed by the same assembly (SHA
// extensions where the CPU has them) without any allocation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstdlib>

namespace tarvel::crypto {
namespace {

// Failure means the OpenSSL installation itself is broken, and no digest could ever be
// computed, so the process stops rather than hand out wrong hashes.
void startDigest(SHA256_CTX& ctx) {
  if (SHA256_Init(&ctx) != 1) std::abort();
}

}  // namespace

struct Sha256::Impl {
  SHA256_CTX ctx;
};

Sha256::Sha256() : impl_(new Impl{}) { startDigest(impl_->ctx); }

Sha256::~Sha256() { delete impl_; }

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (SHA256_Update(&impl_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

void Sha256::Update(std::string_view bytes) {
  Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Digest Sha256::Finish() {
  Digest digest;
  if (SHA256_Final(digest.data(), &impl_->ctx) != 1) std::abort();
  startDigest(impl_->ctx);
  return digest;
}

Digest Sha256Of(std::span<const std::uint8_t> bytes) {
  // One running digest per thread, so that one-shot hashing in a loop reuses a context.
  thread_local Sha256 sha;
  sha.Update(bytes);
  return sha.Finish();
}

Digest Sha256Of(std::string_view bytes) {
  return Sha256Of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace tarvel::crypto
