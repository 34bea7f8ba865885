#include "tarvel/io/line_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace tarvel::io {

LineReader::LineReader(Reader& input, std::size_t initialBuffer, std::size_t maxLineBytes)
    : input_(input), maxLine_(maxLineBytes) {
  // The buffer never needs more than one maximal line and its line feed.
  buffer_.resize(std::max<std::size_t>(1, std::min(initialBuffer, maxLineBytes + 1)));
}

bool LineReader::HasBufferedLine() const {
  // Remembered, so that the Next call that usually follows does not search again.
  lineFeed_ = start_ < end_ ? std::memchr(buffer_.data() + start_, '\n', end_ - start_) : nullptr;
  return lineFeed_ != nullptr;
}

Result<std::optional<std::string_view>> LineReader::Next() {
  std::size_t scanned = start_;
  for (;;) {
    const void* lf = std::exchange(lineFeed_, nullptr);
    if (lf == nullptr) lf = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
    std::size_t lineEnd = lf ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - buffer_.data()) : end_;
    if (lineEnd - start_ > maxLine_) {
      return Fail("line too long (more than " + std::to_string(maxLine_) + " bytes): token too long");
    }
    if (lf != nullptr || (eof_ && start_ < end_)) {
      std::string_view line(reinterpret_cast<const char*>(buffer_.data() + start_), lineEnd - start_);
      start_ = lf ? lineEnd + 1 : end_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    if (eof_) return std::nullopt;
    scanned = end_;
    if (auto filled = fill(); !filled) return Fail(filled.error());
    scanned -= std::exchange(compactedBy_, 0);
  }
}

Status LineReader::fill() {
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    compactedBy_ = start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) {
    buffer_.resize(std::min(buffer_.size() * 2, maxLine_ + 1));
  }
  auto n = input_.Read(std::span(buffer_).subspan(end_));
  if (!n) return Fail(n.error());
  if (*n == 0) eof_ = true;
  end_ += *n;
  return {};
}

}  // namespace tarvel::io
