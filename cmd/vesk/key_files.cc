/*
 * Reads each key file named on the command line through the audit library and parses its PEM text;
 * a read failure is passed on as is, and the parse result, key or error, is returned unchanged.
 */
#include "cmd/vesk/key_files.h"

#include "tarvel/audit/keys.h"

namespace tarvel::veskcmd {

Result<crypto::PublicKey> loadPublicKey(std::string_view path) {
  auto pem = audit::ReadKeyFile(path);
  if (!pem) return Fail(pem.error());
  return audit::ParsePublicKeyPEM(*pem);
}

Result<std::vector<crypto::PublicKey>> loadPublicKeys(std::span<const std::string> paths) {
  std::vector<crypto::PublicKey> keys;
  for (const std::string& path : paths) {
    auto key = loadPublicKey(path);
    // Stops at the first bad path, dropping the keys already loaded.
    if (!key) return Fail(key.error());
    keys.push_back(*key);
  }
  return keys;
}

Result<crypto::PrivateKey> loadPrivateKey(std::string_view path) {
  auto pem = audit::ReadKeyFile(path);
  if (!pem) return Fail(pem.error());
  return audit::ParsePrivateKeyPEM(*pem);
}

}  // namespace tarvel::veskcmd
