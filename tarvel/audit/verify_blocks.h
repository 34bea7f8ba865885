// The blocks of a parallel verifying pass and the reader that fills them (not installed
// for users of the library). The calling thread reads the log straight into a block's
// buffer and notes where its lines lie, so that it copies no line: only the unfinished
// line at a block's end moves on to the next block. Lines come out exactly as the
// sequential pass's LineReader hands them out: cut at line feeds, a carriage return
// before the line feed or at the very end dropped, a last line without a line feed kept,
// the same over-long lines refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tarvel/audit/verify_pass.h"
#include "tarvel/base/error.h"
#include "tarvel/io/reader.h"

namespace tarvel::audit::blocks {

// Lines per block at most: a block's checks take a few hundred bytes a line whatever the
// line's length, so a log of empty lines must not make a block of millions.
inline constexpr std::size_t kMaxBlockLines = 4096;

struct LineSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
  bool exact = false;  // ended in a line feed alone
};

// Whole lines of the log, as read, and what the worker that took the block learnt of each.
struct Block {
  std::int64_t firstLine = 1;
  std::vector<char> buffer;  // [0, filled) read; the lines lie in [0, linesEnd)
  std::size_t filled = 0;
  std::size_t linesEnd = 0;  // where the unfinished line begins
  std::size_t scanned = 0;   // no line feed lies in [linesEnd, scanned)
  std::vector<LineSpan> lines;
  std::vector<pass::LineCheck> checks;  // the first lines.size() are the lines' once checked
  std::size_t checkBytes = 0;  // what the strings of the checks hold, as the last worker left them
  bool done = false;  // guarded by the work queue's mutex

  std::string_view Line(std::size_t i) const { return {buffer.data() + lines[i].offset, lines[i].size}; }
  void CheckAll(pass::LineChecker& checker);

  // The memory the block holds: its buffer, its lists and the strings of its checks.
  std::size_t Footprint() const;
  // What it may hold once its lines are checked: each entry parsed from a line takes
  // about the line's bytes again (beyond what the checks already hold), and there is a
  // check for every line.
  std::size_t FootprintWhenChecked() const;
  // Gives back what a block of usual lines does not need: the buffer an over-long line
  // grew, and the checks that long entries left large.
  void Trim(std::size_t blockBytes);
};

// Fills blocks from a log, one after the other. Not thread-safe: the calling thread's.
class BlockReader {
 public:
  enum class Filled { Block, End, Failed };

  BlockReader(io::Reader& input, std::size_t blockBytes, std::size_t maxLineBytes)
      : input_(input), blockBytes_(blockBytes), maxLine_(maxLineBytes) {}

  // Starts block after the one before (null for the first): empties it, gives back the
  // memory an over-long line made it take, and moves in the unfinished line.
  void Start(Block& block, const Block* before, std::int64_t firstLine) const;

  // Reads into block until it holds about blockBytes of whole lines or kMaxBlockLines
  // (Block), the input ends (End: the block holds the rest, maybe nothing) or a line is
  // over-long or a read fails (Failed: the block holds the lines before; Failure says why).
  [[nodiscard]] Filled Fill(Block& block);
  const Error& Failure() const { return *failure_; }

 private:
  enum class Scan { More, Full, TooLong };
  Scan scanLines(Block& block) const;
  void grow(Block& block) const;
  Filled fail(Error error);

  io::Reader& input_;
  std::size_t blockBytes_;
  std::size_t maxLine_;
  std::optional<Error> failure_;
};

}  // namespace tarvel::audit::blocks
