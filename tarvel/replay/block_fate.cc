/*
 * Tracks, while a block renders, where the output of its leading plain lines ends and whether its
 * last record showed; Kept then applies both.
 */
#include "tarvel/replay/block_fate.h"

namespace tarvel::replay {

void BlockFate::Begin(LineRenderer& renderer) {
  leadingEnd_ = 0;
  lastRecordShown_.reset();
  renderer.SetPreviousRecordShown(true);
}

void BlockFate::Note(const LineRenderer& renderer, LineRenderer::Outcome outcome, std::size_t outputEnd) {
  if (outcome.record) {
    lastRecordShown_ = outcome.shown;
    return;
  }
  // Once the block has a record, later plain lines follow it rather than the record before the
  // block.
  if (!lastRecordShown_ && renderer.PlainLinesFollowRecords()) leadingEnd_ = outputEnd;
}

std::string_view BlockFate::Kept(std::string_view output, bool& previousShown) const {
  const std::string_view kept = previousShown ? output : output.substr(leadingEnd_);
  if (lastRecordShown_) previousShown = *lastRecordShown_;
  return kept;
}

}  // namespace tarvel::replay
