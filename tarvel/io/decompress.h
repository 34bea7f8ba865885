// Reads a file that may be compressed: the first bytes decide. The gzip magic (1f 8b)
// means gzip members, one after another as "cat a.gz b.gz" makes them; the zstd magic
// (28 b5 2f fd) means zstd frames; anything else is handed out unchanged, each read going
// straight to the input once the first bytes have been looked at.
// Memory is fixed whatever the data says: one input buffer of kCompressedBuffer bytes,
// the decoder's state, and for zstd a window of at most 2^kZstdWindowLogMax bytes (a
// frame that asks for more is refused). Output goes straight into the caller's buffer.
// Bad data is an error where it is found, after every byte decoded before it has been
// handed out: corrupt data, data that ends inside a member or frame, and anything after
// the last gzip member that is not another one. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/io/reader.h"

namespace tarvel::io {

inline constexpr std::size_t kCompressedBuffer = 64 * 1024;
// 128 MiB: what zstd's own tools write at most unless asked for a long window.
inline constexpr int kZstdWindowLogMax = 27;

enum class Compression { Undecided, None, Gzip, Zstd };

class DecompressingReader final : public Reader {
 public:
  // name begins the errors about the compressed data ("app.log.gz: truncated gzip data").
  DecompressingReader(Reader& input, std::string name);
  ~DecompressingReader() override;

  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override;
  // Ready when bytes read ahead, a decoder holding more, or a failure are waiting, or
  // when the input is.
  bool ReadReady() override {
    return (compression_ == Compression::None && peekedOut_ < peekedSize_) || inStart_ < inEnd_ || outputPending_ || failure_ || input_.ReadReady();
  }

  // What the first bytes said; Undecided before the first read.
  Compression compression() const { return compression_; }

  // The decoder of one compressed format (in the .cc).
  class Decoder;

 private:
  [[nodiscard]] Status decide();
  std::size_t handOutPeeked(std::span<std::uint8_t> buffer);
  [[nodiscard]] Result<std::size_t> decompress(std::span<std::uint8_t> buffer);
  void step(std::span<std::uint8_t> out, std::size_t& produced);
  Status refill();

  Reader& input_;
  std::string name_;
  Compression compression_ = Compression::Undecided;
  std::uint8_t peeked_[4] = {};  // the first bytes, read to tell the format
  std::size_t peekedSize_ = 0;
  std::size_t peekedOut_ = 0;  // how many of them plain input has handed out
  std::unique_ptr<Decoder> decoder_;
  std::vector<std::uint8_t> in_;  // compressed bytes read ahead
  std::size_t inStart_ = 0;
  std::size_t inEnd_ = 0;
  bool inputEnded_ = false;
  bool outputPending_ = false;  // the decoder filled the last buffer and may hold more
  std::optional<Error> failure_;  // found after the bytes handed out so far
};

}  // namespace tarvel::io
