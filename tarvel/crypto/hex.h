// Hexadecimal text: written in lowercase ("0123456789abcdef", high half first), read in
// either case. Decoding errors say which fault it is: the first invalid character (quoted),
// or an odd number of digits when every character is a digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"

namespace tarvel::crypto {

std::string HexEncode(std::span<const std::uint8_t> bytes);
void AppendHex(std::string& out, std::span<const std::uint8_t> bytes);

[[nodiscard]] Result<std::vector<std::uint8_t>> HexDecode(std::string_view text);

// Decodes text into out when it holds exactly out.size() bytes. Returns the number of
// bytes the text holds: on success out.size(); when it differs, out is left unspecified
// and the caller reports the length fault. Character and parity faults are errors and
// come first, as for HexDecode.
[[nodiscard]] Result<std::size_t> HexDecodeInto(std::string_view text, std::span<std::uint8_t> out);

}  // namespace tarvel::crypto
