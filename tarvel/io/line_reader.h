// Reads a stream line by line through one growing buffer. Lines end at a line feed; a
// last line without one is still a line. The buffer starts small and doubles as long
// lines need, up to a fixed limit, so memory depends on the longest line, never on the
// length of the stream. A line longer than the limit is an error to Next; NextPiece
// hands it out in pieces instead, so that a caller can pass it on in bounded memory.
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tarvel/base/error.h"
#include "tarvel/io/reader.h"

namespace tarvel::io {

// Which part of a line a piece is: a whole line within the limit, or the first, a middle
// or the last part of a longer one. The first part holds the limit's worth of bytes and
// one more (the bytes that proved the line too long; in ToEnd mode a carriage return
// among them may move on to the next part, see Mode); middle and last parts hold what
// the input had ready, the last part possibly nothing.
enum class LinePart { Whole, First, Middle, Last };

struct LinePiece {
  std::string_view bytes;  // never the line feed; valid until the next call
  LinePart part;
};

// The error for a line longer than maxLineBytes, as LineReader::Next words it; for
// readers that cut lines on their own and must report the same.
Error LineTooLong(std::size_t maxLineBytes);

class LineReader {
 public:
  enum class Mode {
    // An input read to its end: the first empty read ends it. A carriage return just
    // before a line feed is dropped, and so is one at the very end of the input.
    ToEnd,
    // A file that is still being written: an empty read means "nothing more yet". The
    // bytes of an unfinished line stay buffered (UnfinishedBytes) until its line feed
    // arrives, until it proves over-long (then its parts go out as they arrive), or until
    // the caller takes them as a line of their own (TakeUnfinished), after which whatever
    // completes it is a line of its own too. Carriage returns are kept, and bytes read
    // before a read failure are handed out as a line before it.
    Follow,
  };

  // A line may hold at most maxLineBytes bytes before its line feed (a carriage return
  // included), and so may a last line without one.
  LineReader(Reader& input, std::size_t initialBuffer, std::size_t maxLineBytes, Mode mode = Mode::ToEnd);

  // The next line, valid until the next call; none at the end of the input. An over-long
  // line is an error ("line too long (more than N bytes): token too long") and so is a
  // read failure; the reader must not be used after an error.
  [[nodiscard]] Result<std::optional<std::string_view>> Next();

  // The next piece: a whole line, or a part of an over-long one; none at the end of the
  // input (in Follow mode: for now). A read failure is an error, after which the reader
  // must not be used.
  [[nodiscard]] Result<std::optional<LinePiece>> NextPiece();

  // The 1-based number of the line that the piece last handed out belongs to, counted
  // by the line feeds before it.
  std::uint64_t LineNumber() const { return pieceLine_; }

  // How the piece last handed out ended: at a line feed (rather than at the end of the
  // input or of what was read so far), and whether a carriage return was dropped from
  // its end. Readers that want exact bytes refuse a line that lacks the one or has the
  // other.
  bool EndedInLineFeed() const { return endedInLineFeed_; }
  bool DroppedCarriageReturn() const { return droppedCarriageReturn_; }

  // Whether the bytes of another whole line are already buffered, so that a caller can
  // tell when it has caught up with its input.
  bool HasBufferedLine() const;

  // Follow mode, after NextPiece said "nothing more yet": the bytes of the unfinished line
  // held back, and those bytes handed out as a whole line (none when nothing is held).
  std::size_t UnfinishedBytes() const { return inLongLine_ ? 0 : end_ - start_; }
  std::optional<LinePiece> TakeUnfinished() { return unfinished(); }

 private:
  [[nodiscard]] Result<std::size_t> fill();
  LinePiece cut(std::size_t length, std::size_t skip, LinePart part);
  std::size_t withoutHeldCarriageReturn(std::size_t length) const;
  std::optional<LinePiece> unfinished();

  Reader& input_;
  std::size_t maxLine_;
  Mode mode_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last buffered byte
  std::size_t compactedBy_ = 0;  // how far the last fill moved the buffered bytes down
  bool eof_ = false;
  bool inLongLine_ = false;         // the first part of an over-long line is out, its last is not
  std::uint64_t lineFeeds_ = 0;     // line feeds consumed so far
  std::uint64_t pieceLine_ = 0;
  bool endedInLineFeed_ = false;
  bool droppedCarriageReturn_ = false;
  std::optional<Error> failure_;    // a read failure met after the bytes last handed out
  // The line feed that ends the next line, when HasBufferedLine found it; null otherwise.
  mutable const void* lineFeed_ = nullptr;
};

}  // namespace tarvel::io
