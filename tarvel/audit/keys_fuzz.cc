// Key files on any bytes: a private or public key that parses is written back as a PEM
// file that parses to the same key.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tarvel/audit/keys.h"

namespace {

using namespace tarvel;

void require(bool holds) {
  if (!holds) std::abort();
}

void checkPrivate(std::string_view file) {
  auto key = audit::ParsePrivateKeyPEM(file);
  if (!key) return;
  auto pem = audit::MarshalPrivateKeyPEM(key->bytes());
  require(pem.has_value());
  auto again = audit::ParsePrivateKeyPEM(*pem);
  require(again.has_value() && std::ranges::equal(again->bytes(), key->bytes()));
}

void checkPublic(std::string_view file) {
  auto key = audit::ParsePublicKeyPEM(file);
  if (!key) return;
  auto pem = audit::MarshalPublicKeyPEM(*key);
  require(pem.has_value());
  auto again = audit::ParsePublicKeyPEM(*pem);
  require(again.has_value() && *again == *key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  checkPrivate(file);
  checkPublic(file);
  return 0;
}
