// Reads a stream line by line through one growing buffer. Lines end at a line feed; a
// carriage return just before it is dropped, and so is one at the very end of the
// input; a last line without a line feed is still a line. The buffer starts small and
// doubles as long lines need, up to a fixed limit, so memory depends on the longest
// line, never on the length of the stream. Not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/io/reader.h"

namespace tarvel::io {

class LineReader {
 public:
  // A line may hold at most maxLineBytes bytes before its line feed (carriage return
  // included), and so may a last line without one.
  LineReader(Reader& input, std::size_t initialBuffer, std::size_t maxLineBytes);

  // The next line, valid until the next call; none at the end of the input. An over-long
  // line is an error ("line too long (more than N bytes): token too long") and so is a
  // read failure; the reader must not be used after an error.
  [[nodiscard]] Result<std::optional<std::string_view>> Next();

  // Whether the bytes of another whole line are already buffered, so that a caller can
  // tell when it has caught up with its input.
  bool HasBufferedLine() const;

 private:
  [[nodiscard]] Status fill();

  Reader& input_;
  std::size_t maxLine_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last buffered byte
  std::size_t compactedBy_ = 0;  // how far the last fill moved the buffered bytes down
  bool eof_ = false;
  // The line feed that ends the next line, when HasBufferedLine found it; null otherwise.
  mutable const void* lineFeed_ = nullptr;
};

}  // namespace tarvel::io
