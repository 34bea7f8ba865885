#include "tarvel/io/decompress.h"

#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

namespace tarvel::io {

// What one call of a decoder did: bytes taken from the input and written to the output,
// and the fault it met after writing them, if any.
struct DecodeStep {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  std::optional<std::string> fault;
};

class DecompressingReader::Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes from the start of in into out; in is never empty unless out was filled last time.
  virtual DecodeStep decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) = 0;
  // Whether the input may end here: not inside a member or frame.
  virtual bool atBoundary() const = 0;
  virtual std::string_view format() const = 0;
};

namespace {

constexpr std::uint8_t kGzipMagic[] = {0x1f, 0x8b};
constexpr std::uint8_t kZstdMagic[] = {0x28, 0xb5, 0x2f, 0xfd};

bool startsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

bool isProperPrefix(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic) {
  return bytes.size() < magic.size() && std::equal(bytes.begin(), bytes.end(), magic.begin());
}

// Undecided while the bytes could still grow into a magic.
Compression formatOf(std::span<const std::uint8_t> bytes) {
  if (startsWith(bytes, kGzipMagic)) return Compression::Gzip;
  if (startsWith(bytes, kZstdMagic)) return Compression::Zstd;
  if (isProperPrefix(bytes, kGzipMagic) || isProperPrefix(bytes, kZstdMagic)) return Compression::Undecided;
  return Compression::None;
}

uInt clampToUInt(std::size_t size) { return static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX)); }

class GzipDecoder final : public DecompressingReader::Decoder {
 public:
  GzipDecoder() { ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  ~GzipDecoder() override {
    if (ready_) inflateEnd(&stream_);
  }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  DecodeStep decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
    if (!ready_) return {.fault = "gzip: out of memory"};
    // Rotated files are often joined; what follows a member must be another one, and
    // anything else (padding, a torn copy) would otherwise pass unnoticed.
    if (betweenMembers_ && !in.empty() && in.front() != kGzipMagic[0]) return {.fault = "trailing garbage after gzip data"};
    stream_.next_in = const_cast<Bytef*>(in.data());
    stream_.avail_in = clampToUInt(in.size());
    stream_.next_out = out.data();
    stream_.avail_out = clampToUInt(out.size());
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    DecodeStep step{.consumed = clampToUInt(in.size()) - stream_.avail_in,
                    .produced = clampToUInt(out.size()) - stream_.avail_out,
                    .fault = std::nullopt};
    if (step.consumed > 0) betweenMembers_ = false;
    if (rc == Z_STREAM_END) {
      betweenMembers_ = true;
      inflateReset(&stream_);
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      step.fault = std::string("corrupt gzip data: ") + (stream_.msg != nullptr ? stream_.msg : zError(rc));
    }
    return step;
  }
  bool atBoundary() const override { return betweenMembers_; }
  std::string_view format() const override { return "gzip"; }

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool betweenMembers_ = true;
};

// libzstd's streaming call both hands out what it decoded before and decodes on, and when
// the decoding fails it reports the error alone: the bytes it had handed out in that call
// are lost, and how many depends on the room the caller gave. So decoding and handing out
// are kept to calls of their own: a decoding call gets no room for output (the frame's
// next block is decoded into libzstd's own buffer, and a fault there loses nothing), and
// handing-out calls get no input (they copy out what was decoded and never decode).
// Every byte before a fault is handed out, and the bytes are the same whatever the
// caller's buffer.
class ZstdDecoder final : public DecompressingReader::Decoder {
 public:
  ZstdDecoder() : stream_(ZSTD_createDStream()) {
    if (stream_ != nullptr) ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, kZstdWindowLogMax);
  }
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  DecodeStep decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
    if (stream_ == nullptr) return {.fault = "zstd: out of memory"};
    if (holding_) {
      DecodeStep step = handOut(out);
      if (step.produced > 0 || step.fault) return step;
    }
    ZSTD_inBuffer src{in.data(), in.size(), 0};
    ZSTD_outBuffer noRoom{out.data(), 0, 0};
    const std::size_t rc = ZSTD_decompressStream(stream_, &noRoom, &src);
    if (ZSTD_isError(rc)) return {.fault = fault(rc)};
    noteProgress(rc, src.pos > 0);
    holding_ = rc != 0;
    DecodeStep step = handOut(out);
    step.consumed = src.pos;
    return step;
  }
  bool atBoundary() const override { return frameDone_; }
  std::string_view format() const override { return "zstd"; }

 private:
  // Copies out what the last decoding call left in libzstd's buffer.
  DecodeStep handOut(std::span<std::uint8_t> out) {
    ZSTD_inBuffer nothing{nullptr, 0, 0};
    ZSTD_outBuffer dst{out.data(), out.size(), 0};
    const std::size_t rc = ZSTD_decompressStream(stream_, &dst, &nothing);
    if (ZSTD_isError(rc)) return {.fault = fault(rc)};
    noteProgress(rc, dst.pos > 0);
    // A full buffer may have left more behind; otherwise all of it is out.
    holding_ = rc != 0 && dst.pos == out.size();
    return {.consumed = 0, .produced = dst.pos, .fault = std::nullopt};
  }

  // rc 0: a frame has ended and all of it is out; the next bytes start another. A call
  // that moved nothing says only how much input it would like.
  void noteProgress(std::size_t rc, bool moved) {
    if (moved) frameDone_ = rc == 0;
  }

  static std::string fault(std::size_t rc) {
    if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge) {
      return "zstd frame needs a window larger than " + std::to_string((std::size_t{1} << kZstdWindowLogMax) >> 20) +
             " MiB";
    }
    return std::string("corrupt zstd data: ") + ZSTD_getErrorName(rc);
  }

  ZSTD_DStream* stream_;
  bool frameDone_ = true;
  bool holding_ = false;  // libzstd may hold decoded bytes not yet handed out
};

}  // namespace

DecompressingReader::DecompressingReader(Reader& input, std::string name) : input_(input), name_(std::move(name)) {}

DecompressingReader::~DecompressingReader() = default;

Result<std::size_t> DecompressingReader::Read(std::span<std::uint8_t> buffer) {
  // Plain input, once its first bytes are out, costs one test per read and no copy.
  if (compression_ == Compression::None && peekedOut_ == peekedSize_) return input_.Read(buffer);
  if (buffer.empty()) return 0;
  if (compression_ == Compression::Undecided) {
    if (auto decided = decide(); !decided) return Fail(decided.error());
  }
  if (compression_ == Compression::None) return handOutPeeked(buffer);
  return decompress(buffer);
}

// Reads just enough to tell the format: a read that shows no magic decides at once, so a
// pipe that holds a short plain line is not waited on.
Status DecompressingReader::decide() {
  for (;;) {
    compression_ = formatOf(std::span(peeked_, peekedSize_));
    if (compression_ != Compression::Undecided) break;
    auto n = input_.Read(std::span(peeked_).subspan(peekedSize_));
    if (!n) return Fail(n.error());
    if (*n == 0) {
      compression_ = Compression::None;
      break;
    }
    peekedSize_ += *n;
  }
  if (compression_ == Compression::None) return {};
  if (compression_ == Compression::Gzip) {
    decoder_ = std::make_unique<GzipDecoder>();
  } else {
    decoder_ = std::make_unique<ZstdDecoder>();
  }
  in_.resize(kCompressedBuffer);
  std::memcpy(in_.data(), peeked_, peekedSize_);
  inEnd_ = peekedSize_;
  return {};
}

std::size_t DecompressingReader::handOutPeeked(std::span<std::uint8_t> buffer) {
  const std::size_t n = std::min(buffer.size(), peekedSize_ - peekedOut_);
  std::memcpy(buffer.data(), peeked_ + peekedOut_, n);
  peekedOut_ += n;
  return n;
}

Result<std::size_t> DecompressingReader::decompress(std::span<std::uint8_t> buffer) {
  std::size_t produced = 0;
  while (produced == 0 && !failure_) {
    if (outputPending_ || inStart_ < inEnd_) {
      step(buffer, produced);
    } else if (!inputEnded_) {
      if (auto read = refill(); !read) failure_ = read.error();
    } else {
      if (!decoder_->atBoundary()) failure_ = Error(name_ + ": truncated " + std::string(decoder_->format()) + " data");
      break;
    }
  }
  if (produced > 0) return produced;
  if (failure_) return Fail(*failure_);
  return 0;
}

void DecompressingReader::step(std::span<std::uint8_t> out, std::size_t& produced) {
  const std::size_t offered = inEnd_ - inStart_;
  DecodeStep step = decoder_->decode(std::span(in_).subspan(inStart_, offered), out.subspan(produced));
  inStart_ += step.consumed;
  produced += step.produced;
  outputPending_ = produced == out.size();
  if (step.fault) {
    failure_ = Error(name_ + ": " + *step.fault);
  } else if (offered > 0 && step.consumed == 0 && step.produced == 0) {
    // Cannot happen with a sound decoder; refused rather than spun on.
    failure_ = Error(name_ + ": " + std::string(decoder_->format()) + " data makes no progress");
  }
}

Status DecompressingReader::refill() {
  auto n = input_.Read(in_);
  if (!n) return Fail(n.error());
  inStart_ = 0;
  inEnd_ = *n;
  inputEnded_ = *n == 0;
  return {};
}

}  // namespace tarvel::io
