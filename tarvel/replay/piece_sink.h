// What replay does with each piece a line reader hands out, shared by the sequential loops
// (replay.cc) and the calling thread of the parallel one (pipeline.cc), so that an
// over-long line and a read error show the same bytes on every path. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tarvel/base/error.h"
#include "tarvel/io/line_reader.h"
#include "tarvel/io/output.h"
#include "tarvel/replay/line.h"
#include "tarvel/replay/options.h"

namespace tarvel::replay {

// Writes prefix, the error's message and a line feed to err. The message, which names
// files, is written as a safe name (tarvel/base/terminal_text.h): a name cannot move the
// cursor or start a line that looks like another message.
void WriteError(io::Output& err, std::string_view prefix, const Error& error);

// Hands each piece of the input on: a whole line to the renderer, written at once; a line
// longer than the limit is copied as it arrives, never decoded, so that it costs no more
// memory than the reader's buffer, and a notice on err follows it.
class PieceSink {
 public:
  PieceSink(io::Output& out, const Options& options, io::Output& err)
      : out_(out), grep_(options.Grep), renderer_(options), err_(err) {}

  void Take(const io::LinePiece& piece, std::uint64_t lineNumber);

  // The fate of the record before the next line, for a caller that rendered the lines
  // before it elsewhere (the parallel replay): a plain-text line may follow it.
  void SetPreviousRecordShown(bool shown) { renderer_.SetPreviousRecordShown(shown); }

  // Reading stopped in the middle of a line being shown: end it, so that the message that
  // follows starts a line of its own.
  void Interrupt();

 private:
  void renderWhole(std::string_view line);

  io::Output& out_;
  std::string grep_;
  LineRenderer renderer_;
  std::string rendered_;  // one line's text, its buffer kept from line to line
  io::Output& err_;
  bool showing_ = false;  // the parts of the current over-long line are being copied
};

}  // namespace tarvel::replay
