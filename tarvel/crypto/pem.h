// PEM text (RFC 7468): one block is a begin line naming a type label, optional header
// lines ("Name: value") ended by a blank line, the content in standard Base64 with
// padding broken into lines of 64 characters, and an end line naming the same label.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/crypto/secure_bytes.h"

namespace tarvel::crypto {

struct PemBlock {
  std::string type;
  SecureBytes bytes;  // may hold key material: wiped when released
};

// The standard PEM text of one block without headers; every line ends with a line feed.
std::string PemEncode(std::string_view type, std::span<const std::uint8_t> bytes);

// The first well-formed block in text. Text before it is skipped and text after it is
// ignored; header lines inside are accepted and ignored; a block that is not well formed
// is passed over and the search goes on after it. None when there is no such block.
std::optional<PemBlock> PemDecodeFirst(std::string_view text);

// Standard Base64 with padding.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
// Strict standard Base64 with padding; none for anything else.
std::optional<SecureBytes> Base64Decode(std::string_view text);

}  // namespace tarvel::crypto
