#include "tarvel/io/line_reader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace tarvel::io {

Error LineTooLong(std::size_t maxLineBytes) {
  return Error("line too long (more than " + std::to_string(maxLineBytes) + " bytes): token too long");
}

LineReader::LineReader(Reader& input, std::size_t initialBuffer, std::size_t maxLineBytes, Mode mode)
    : input_(input), maxLine_(maxLineBytes), mode_(mode) {
  // The buffer never needs more than one maximal line and its line feed.
  buffer_.resize(std::max<std::size_t>(1, std::min(initialBuffer, maxLineBytes + 1)));
}

bool LineReader::HasBufferedLine() const {
  // Remembered, so that the call that usually follows does not search again.
  lineFeed_ = start_ < end_ ? std::memchr(buffer_.data() + start_, '\n', end_ - start_) : nullptr;
  return lineFeed_ != nullptr;
}

Result<std::optional<std::string_view>> LineReader::Next() {
  auto piece = NextPiece();
  if (!piece) return Fail(piece.error());
  if (!*piece) return std::nullopt;
  if ((*piece)->part != LinePart::Whole) {
    return Fail(LineTooLong(maxLine_));
  }
  return (*piece)->bytes;
}

Result<std::optional<LinePiece>> LineReader::NextPiece() {
  if (failure_) return Fail(*std::exchange(failure_, std::nullopt));
  std::size_t scanned = start_;
  for (;;) {
    const void* lf = std::exchange(lineFeed_, nullptr);
    if (lf == nullptr) lf = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
    const std::size_t lineEnd = lf ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - buffer_.data()) : end_;
    if (!inLongLine_ && lineEnd - start_ > maxLine_) {
      inLongLine_ = true;
      return cut(withoutHeldCarriageReturn(maxLine_ + 1), 0, LinePart::First);
    }
    if (lf != nullptr || eof_) {
      if (lf == nullptr && start_ == end_ && !inLongLine_) return std::nullopt;
      const LinePart part = std::exchange(inLongLine_, false) ? LinePart::Last : LinePart::Whole;
      return cut(lineEnd - start_, lf != nullptr ? 1 : 0, part);
    }
    // The middle of an over-long line goes out as it arrives.
    if (const std::size_t ready = withoutHeldCarriageReturn(end_ - start_); inLongLine_ && ready > 0) {
      return cut(ready, 0, LinePart::Middle);
    }
    scanned = end_;
    auto n = fill();
    scanned -= std::exchange(compactedBy_, 0);
    if (!n) {
      if (mode_ == Mode::ToEnd || start_ == end_) return Fail(n.error());
      failure_ = n.error();
      return unfinished();
    }
    if (*n > 0) continue;
    if (mode_ == Mode::Follow) return std::nullopt;
    eof_ = true;
  }
}

// Hands out length bytes from the start and consumes skip more (the line feed).
LinePiece LineReader::cut(std::size_t length, std::size_t skip, LinePart part) {
  std::string_view bytes(reinterpret_cast<const char*>(buffer_.data() + start_), length);
  start_ += length + skip;
  pieceLine_ = lineFeeds_ + 1;
  lineFeeds_ += skip;
  const bool endsLine = part == LinePart::Whole || part == LinePart::Last;
  endedInLineFeed_ = skip > 0;
  droppedCarriageReturn_ = mode_ == Mode::ToEnd && endsLine && bytes.ends_with('\r');
  if (droppedCarriageReturn_) bytes.remove_suffix(1);
  return {bytes, part};
}

// Reading to the end drops the carriage return of a CRLF, so a piece that stops before
// the whole line does must not end in one: it may be the line's end, split by a read.
std::size_t LineReader::withoutHeldCarriageReturn(std::size_t length) const {
  if (mode_ == Mode::ToEnd && length > 0 && buffer_[start_ + length - 1] == '\r') return length - 1;
  return length;
}

// Follow mode, at the file's current end or before a read failure: the bytes of the line
// being written so far.
std::optional<LinePiece> LineReader::unfinished() {
  if (start_ == end_) return std::nullopt;
  return cut(end_ - start_, 0, inLongLine_ ? LinePart::Middle : LinePart::Whole);
}

Result<std::size_t> LineReader::fill() {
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
  end_ += *n;
  return *n;
}

}  // namespace tarvel::io
