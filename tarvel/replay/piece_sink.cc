#include "tarvel/replay/piece_sink.h"

#include <utility>

#include "tarvel/base/terminal_text.h"
#include "tarvel/replay/replay.h"

namespace tarvel::replay {

void WriteError(io::Output& err, std::string_view prefix, const Error& error) {
  std::string line(prefix);
  // Messages name files, and a file's name may hold what a terminal obeys.
  AppendSafeName(line, error.message());
  line += '\n';
  (void)err.Write(line);
}

void PieceSink::Take(const io::LinePiece& piece, std::uint64_t lineNumber) {
  if (piece.part == io::LinePart::Whole) return renderWhole(piece.bytes);
  // -grep can only search what was buffered when the line proved too long: its first part.
  if (piece.part == io::LinePart::First) {
    // Such a line is never decoded, so it counts as plain text.
    showing_ = (grep_.empty() || piece.bytes.find(grep_) != std::string_view::npos) && renderer_.ShowsPlainLine();
  }
  if (!showing_) return;
  (void)out_.Write(piece.bytes);
  if (piece.part != io::LinePart::Last) return;
  showing_ = false;
  (void)out_.Write("\n");
  (void)err_.Write("vesk: line " + std::to_string(lineNumber) + " is longer than " + std::to_string(kMaxLineBytes) +
                   " bytes; shown as is\n");
}

void PieceSink::Interrupt() {
  if (std::exchange(showing_, false)) (void)out_.Write("\n");
}

void PieceSink::renderWhole(std::string_view line) {
  rendered_.clear();
  renderer_.Render(line, rendered_);
  if (!rendered_.empty()) (void)out_.Write(rendered_);
}

}  // namespace tarvel::replay
