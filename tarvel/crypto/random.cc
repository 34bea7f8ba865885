#include "tarvel/crypto/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>

namespace tarvel::crypto {
namespace {

// The reason OpenSSL queued for this thread, which also clears the queue so that a later
// failure does not report a stale cause.
std::string openSslErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no reason given";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

Status RandomBytes(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length, so very large requests go in pieces.
  constexpr std::size_t kMaxChunk = INT_MAX;
  while (!out.empty()) {
    const std::size_t n = std::min(out.size(), kMaxChunk);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      return Fail("random source failed: " + openSslErrorText());
    }
    out = out.subspan(n);
  }
  return {};
}

}  // namespace tarvel::crypto
