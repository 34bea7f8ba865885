// The system's cryptographic random source.
#pragma once

#include <cstdint>
#include <span>

#include "tarvel/base/error.h"

namespace tarvel::crypto {

// Fills out with random bytes; fails only when the random source fails.
[[nodiscard]] Status RandomBytes(std::span<std::uint8_t> out);

}  // namespace tarvel::crypto
