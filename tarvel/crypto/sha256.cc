#include "tarvel/crypto/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace tarvel::crypto {
namespace {

// Fetching looks the algorithm up in the provider store under a lock; doing it once keeps
// that cost out of every digest. The method is kept for the life of the process.
// Failure means the OpenSSL installation itself is broken, and no digest could ever be
// computed, so the process stops rather than hand out wrong hashes.
const EVP_MD* sha256Method() {
  static const EVP_MD* const method = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (fetched == nullptr) std::abort();
    return fetched;
  }();
  return method;
}

void startDigest(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex2(ctx, sha256Method(), nullptr) != 1) std::abort();
}

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx;
};

Sha256::Sha256() : impl_(new Impl{EVP_MD_CTX_new()}) {
  if (impl_->ctx == nullptr) std::abort();
  startDigest(impl_->ctx);
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(impl_->ctx);
  delete impl_;
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

void Sha256::Update(std::string_view bytes) {
  Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Digest Sha256::Finish() {
  Digest digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length) != 1 || length != digest.size()) {
    std::abort();
  }
  // Re-initialising the same context keeps the EVP_MD_CTX and the fetched method; only
  // the algorithm's own state is reset.
  startDigest(impl_->ctx);
  return digest;
}

Digest Sha256Of(std::span<const std::uint8_t> bytes) {
  // One running digest per thread, so that one-shot hashing in a loop reuses a context
  // instead of creating and freeing one per call.
  thread_local Sha256 sha;
  sha.Update(bytes);
  return sha.Finish();
}

Digest Sha256Of(std::string_view bytes) {
  return Sha256Of(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace tarvel::crypto
