// Loading the key files the audit subcommands name on their command lines. Errors carry
// the library's text ("open PATH: ...", "audit: ..."), which the subcommands print after
// "vesk: ".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/crypto/ed25519.h"

namespace tarvel::veskcmd {

[[nodiscard]] Result<crypto::PublicKey> loadPublicKey(std::string_view path);
// The keys of paths, in their order; the first that fails to load is the error.
[[nodiscard]] Result<std::vector<crypto::PublicKey>> loadPublicKeys(std::span<const std::string> paths);
[[nodiscard]] Result<crypto::PrivateKey> loadPrivateKey(std::string_view path);

}  // namespace tarvel::veskcmd
