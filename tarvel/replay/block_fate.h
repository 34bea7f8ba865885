// Rendering a block of lines apart from the lines before it, as a worker thread does: the
// block's leading plain-text lines (those before its first record) depend on the fate of
// the record before the block, which only the writer learns, in input order. The worker
// renders them as if that record was shown and notes where their output ends; the writer
// drops that output when the record was dropped, and carries the fate of the block's last
// record on to the next block.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "tarvel/replay/line.h"

namespace tarvel::replay {

class BlockFate {
 public:
  // Before the block's first line: renderer is to assume that the record before it was shown.
  void Begin(LineRenderer& renderer);
  // After each line of the block, with what Render reported and the size of the block's
  // output so far.
  void Note(const LineRenderer& renderer, LineRenderer::Outcome outcome, std::size_t outputEnd);

  // The part of the block's output to write, given whether the record before the block
  // was shown; previousShown then becomes the fate of the last record up to the block's end.
  std::string_view Kept(std::string_view output, bool& previousShown) const;

 private:
  std::size_t leadingEnd_ = 0;  // the end of the output of the leading plain lines that follow a record
  std::optional<bool> lastRecordShown_;
};

}  // namespace tarvel::replay
