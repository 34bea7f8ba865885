#include "tarvel/audit/verify_blocks.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "tarvel/io/line_reader.h"

namespace tarvel::audit::blocks {
namespace {

// A block's buffer starts at this size and doubles as it fills, so that a short log takes
// only about the memory it needs.
constexpr std::size_t kFirstBufferBytes = 64 * 1024;

// The line in [begin, end) as LineReader hands it out: a carriage return at its end
// dropped, and exact only when it ended in a line feed alone.
LineSpan lineAt(const std::vector<char>& buffer, std::size_t begin, std::size_t end, bool lineFeed) {
  const bool carriageReturn = end > begin && buffer[end - 1] == '\r';
  return LineSpan{.offset = begin, .size = end - begin - (carriageReturn ? 1 : 0), .exact = lineFeed && !carriageReturn};
}

// What a string holds beyond its own object: short ones hold nothing more.
std::size_t heapBytes(const std::string& text) {
  static const std::size_t inlineCapacity = std::string().capacity();
  return text.capacity() > inlineCapacity ? text.capacity() : 0;
}

}  // namespace

// A reused block holds a few lines more or fewer each time: its checks are never shrunk,
// so that the entry strings of a log are allocated about once per block rather than a
// few times per block on the worker threads.
void Block::CheckAll(pass::LineChecker& checker) {
  if (checks.size() < lines.size()) checks.resize(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) checker.Check(Line(i), lines[i].exact, checks[i]);
  checkBytes = 0;
  for (const pass::LineCheck& check : checks) {
    const Entry& e = check.entry;
    for (const std::string* text : {&check.detail, &e.Time, &e.Prev, &e.Data, &e.Hash, &e.Sig}) {
      checkBytes += heapBytes(*text);
    }
  }
}

std::size_t Block::Footprint() const {
  return buffer.capacity() + lines.capacity() * sizeof(LineSpan) + checks.capacity() * sizeof(pass::LineCheck) +
         checkBytes;
}

std::size_t Block::FootprintWhenChecked() const {
  const std::size_t newChecks = lines.size() > checks.capacity() ? lines.size() - checks.capacity() : 0;
  return Footprint() + linesEnd + newChecks * sizeof(pass::LineCheck);
}

void Block::Trim(std::size_t blockBytes) {
  if (buffer.capacity() > 2 * blockBytes) std::vector<char>().swap(buffer);
  if (checkBytes > 2 * blockBytes) {
    std::vector<pass::LineCheck>().swap(checks);
    checkBytes = 0;
  }
}

void BlockReader::Start(Block& block, const Block* before, std::int64_t firstLine) const {
  block.firstLine = firstLine;
  block.lines.clear();
  block.done = false;
  const std::size_t carried = before != nullptr ? before->filled - before->linesEnd : 0;
  const std::size_t first = std::min(blockBytes_, kFirstBufferBytes);
  if (const std::size_t needed = std::max({first, carried, std::size_t{1}}); block.buffer.size() < needed) {
    block.buffer.resize(needed);
  }
  if (carried > 0) std::memcpy(block.buffer.data(), before->buffer.data() + before->linesEnd, carried);
  block.filled = carried;
  block.linesEnd = 0;
  block.scanned = before != nullptr ? before->scanned - before->linesEnd : 0;
}

BlockReader::Filled BlockReader::Fill(Block& block) {
  for (;;) {
    const Scan scan = scanLines(block);
    if (scan == Scan::Full) return Filled::Block;
    if (scan == Scan::TooLong || block.filled - block.linesEnd > maxLine_) return fail(io::LineTooLong(maxLine_));
    if (block.filled == block.buffer.size()) {
      if (!block.lines.empty() && block.buffer.size() >= blockBytes_) return Filled::Block;
      grow(block);
    }
    auto n = input_.Read(std::span(reinterpret_cast<std::uint8_t*>(block.buffer.data()), block.buffer.size())
                             .subspan(block.filled));
    if (!n) return fail(n.error());
    if (*n == 0) {
      // A last line without a line feed is still a line; nothing after the last one is not.
      if (block.filled > block.linesEnd) block.lines.push_back(lineAt(block.buffer, block.linesEnd, block.filled, false));
      block.linesEnd = block.scanned = block.filled;
      return Filled::End;
    }
    block.filled += *n;
  }
}

// Notes the lines that the bytes read so far complete, stopping once the block holds
// enough of them or at an over-long one.
BlockReader::Scan BlockReader::scanLines(Block& block) const {
  while (block.lines.size() < kMaxBlockLines && block.linesEnd < blockBytes_) {
    const char* const base = block.buffer.data();
    const void* lineFeed =
        block.scanned < block.filled ? std::memchr(base + block.scanned, '\n', block.filled - block.scanned) : nullptr;
    if (lineFeed == nullptr) {
      block.scanned = block.filled;
      return Scan::More;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - base);
    if (end - block.linesEnd > maxLine_) return Scan::TooLong;
    block.lines.push_back(lineAt(block.buffer, block.linesEnd, end, true));
    block.linesEnd = block.scanned = end + 1;
  }
  return Scan::Full;
}

// A block grows up to blockBytes; one unfinished line that fills it makes it grow on, up
// to the longest line and its line feed, as the sequential reader's buffer does.
void BlockReader::grow(Block& block) const {
  const std::size_t limit = block.lines.empty() ? std::max(blockBytes_, maxLine_ + 1) : blockBytes_;
  block.buffer.resize(std::min(2 * block.buffer.size(), limit));
}

BlockReader::Filled BlockReader::fail(Error error) {
  failure_ = std::move(error);
  return Filled::Failed;
}

}  // namespace tarvel::audit::blocks
