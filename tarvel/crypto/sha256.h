// SHA-256 through OpenSSL (which uses the CPU's SHA extensions where present), without an
// allocation per digest. A Sha256 object is one running digest; it is not thread-safe, but
// it can be reused after Finish, which is how hot paths keep their state in one place.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvel::crypto {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  void Update(std::string_view bytes);
  // Returns the digest of everything fed since construction or the last Finish, and
  // starts a fresh digest.
  Digest Finish();

 private:
  struct Impl;
  Impl* impl_;
};

// The digest of bytes in one call.
Digest Sha256Of(std::span<const std::uint8_t> bytes);
Digest Sha256Of(std::string_view bytes);

}  // namespace tarvel::crypto
