// The decompressing reader on any bytes: it never crashes or grows without bound, plain
// input comes out unchanged, and the size of the caller's buffer changes neither the
// error nor the bytes handed out before the end or the error, sound data or not.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/io/decompress.h"

namespace {

using namespace tarvel::io;

void require(bool holds) {
  if (!holds) std::abort();
}

// Enough to see every decoder path; a small input can decode to far more than that.
constexpr std::size_t kOutputCap = 8 << 20;

struct Outcome {
  std::string bytes;
  std::optional<std::string> error;
  Compression compression = Compression::Undecided;
  bool capped = false;
};

Outcome readAll(std::string_view input, std::size_t bufferSize) {
  StringReader raw(input);
  DecompressingReader reader(raw, "x");
  Outcome outcome;
  std::vector<std::uint8_t> buffer(bufferSize);
  for (;;) {
    auto n = reader.Read(buffer);
    if (!n) {
      outcome.error = n.error().message();
      break;
    }
    if (*n == 0) break;
    outcome.bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
    if (outcome.bytes.size() > kOutputCap) {
      outcome.capped = true;
      break;
    }
  }
  outcome.compression = reader.compression();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Outcome small = readAll(input, 7);
  if (small.compression == Compression::None) require(!small.error && small.bytes == input);
  if (small.capped) return 0;
  const Outcome large = readAll(input, 64 * 1024);
  if (large.capped) return 0;
  require(large.error == small.error);
  require(large.bytes == small.bytes);
  return 0;
}
