// The byte-stream interface the readers of this system are written against, so the same
// verification and replay code serves files, standard input and in-memory text in tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/base/error.h"

namespace tarvel::io {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buffer.size() bytes; 0 means the end of the input.
  [[nodiscard]] virtual Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
  // Whether a Read now returns without waiting for a writer (bytes, the end or an error),
  // so that a caller may read on before showing what it has. A reader that cannot tell
  // says no: the caller then shows everything first, as before any read that may wait.
  virtual bool ReadReady() { return false; }
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of bytes or fails.
  [[nodiscard]] virtual Status Write(std::string_view bytes) = 0;
};

// Reads from a string held by the caller.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string_view text) : text_(text) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    std::size_t n = std::min(buffer.size(), text_.size());
    if (n > 0) std::memcpy(buffer.data(), text_.data(), n);
    text_.remove_prefix(n);
    return n;
  }
  bool ReadReady() override { return true; }

 private:
  std::string_view text_;
};

// Reads at most limit bytes of another reader, then reports the end: a reader of a file
// that is growing sees exactly the prefix that was there when it started.
class LimitedReader final : public Reader {
 public:
  LimitedReader(Reader& input, std::uint64_t limit) : input_(input), left_(limit) {}
  Result<std::size_t> Read(std::span<std::uint8_t> buffer) override {
    if (left_ < buffer.size()) buffer = buffer.first(static_cast<std::size_t>(left_));
    if (buffer.empty()) return 0;
    auto n = input_.Read(buffer);
    if (n) left_ -= *n;
    return n;
  }
  bool ReadReady() override { return left_ == 0 || input_.ReadReady(); }

 private:
  Reader& input_;
  std::uint64_t left_;
};

// Collects everything written into a string.
class StringWriter final : public Writer {
 public:
  Status Write(std::string_view bytes) override {
    text_ += bytes;
    return {};
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace tarvel::io
