#include "tarvel/replay/pipeline.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/base/work_queue.h"
#include "tarvel/replay/block_fate.h"
#include "tarvel/replay/line.h"
#include "tarvel/replay/piece_sink.h"
#include "tarvel/replay/replay.h"


namespace tarvel::replay {
namespace {

constexpr std::size_t kNone = std::string::npos;
// The bytes of a line, without its line feed, that prove it longer than the limit.
constexpr std::size_t kProvesTooLong = kMaxLineBytes + 1;
// What an over-long line is read in, however small the blocks are.
constexpr std::size_t kLongLineRead = 64 * 1024;
// What a block usually renders to for each byte of its input, and so how much output
// room a spare block keeps: colour codes around every key may double a line.
constexpr std::size_t kOutputBytesPerInputByte = 3;

std::string_view withoutCarriageReturn(std::string_view bytes) {
  if (bytes.ends_with('\r')) bytes.remove_suffix(1);
  return bytes;
}

// Lines of the input (every block but the input's last ends in a line feed) and what
// they show.
struct Block {
  std::string input;
  std::string output;
  std::uint64_t lineFeeds = 0;
  BlockFate fate;     // which of its output depends on the record before it
  bool done = false;  // guarded by the queue's mutex once queued

  // The sequential reader's rules: a carriage return before a line feed is dropped, and so
  // is one that ends the input; a last line without line feed is still a line. No line
  // here is over-long: the reader never lets one into a block.
  void Render(LineRenderer& renderer) {
    output.clear();
    lineFeeds = 0;
    fate.Begin(renderer);
    std::string_view rest = input;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const LineRenderer::Outcome outcome = renderer.Render(withoutCarriageReturn(rest.substr(0, end)), output);
      fate.Note(renderer, outcome, output.size());
      if (end == kNone) break;
      ++lineFeeds;
      rest.remove_prefix(end + 1);
    }
    // The worker may wait long for its next block: what a huge line grew goes now.
    renderer.ReleaseHugeBuffers();
  }
};

using Workers = WorkerPool<Block, LineRenderer, Options>;

// When a block's lines must be on the output: before the next read (it may wait), or
// whenever the blocks before it are.
enum class Show { Later, Now };

// The calling thread's side: reads blocks, hands them out, writes them back in order.
class Pipeline {
 public:
  Pipeline(io::Reader& in, io::Output& out, io::Output& err, const Options& options, unsigned workers,
           std::size_t blockBytes)
      : in_(in), out_(out), err_(err), blockBytes_(std::clamp<std::size_t>(blockBytes, 1, kProvesTooLong)),
        maxInFlight_(2 * std::max(workers, 1u)), maxInFlightBytes_(std::max(kInFlightBytes, blockBytes_)),
        renderer_(options), sink_(out, options, err), workers_(options, std::max(workers, 1u), &Block::Render) {
    filling_ = freshBlock();
  }

  int Run() {
    for (;;) {
      if (auto code = step()) return *code;
    }
  }

 private:
  std::optional<int> step() {
    const std::string& input = filling_->input;
    if (lastLineFeed_ != kNone && input.size() >= blockBytes_) {
      submitLines(Show::Later);
      return std::nullopt;
    }
    if (lastLineFeed_ == kNone && input.size() >= kProvesTooLong) return copyLongLine();
    prepareForRead();  // may hand the filling block's lines out
    const std::size_t before = filling_->input.size();
    auto n = readMore(filling_->input, wanted());
    if (!n) return failed(n.error());
    if (*n == 0) return finish();
    noteLineFeeds(before);
    return std::nullopt;
  }

  // A block without a line feed grows, doubling, until it holds one or proves its line
  // too long; memory stays bounded by the longer of a block and a line.
  std::size_t wanted() const {
    const std::size_t size = filling_->input.size();
    return (size < blockBytes_ ? blockBytes_ : std::min(2 * size, kProvesTooLong)) - size;
  }

  // The read may wait for a writer that is still running: show what is done first.
  void prepareForRead() {
    if (in_.ReadReady()) return;
    submitLines(Show::Now);
    drain();
    out_.Flush();
  }

  // Appends what one read gives to buffer. The room is not cleared first: a pipe gives
  // 64 KiB a read, and clearing a block's worth each time would cost the serial stage.
  [[nodiscard]] Result<std::size_t> readMore(std::string& buffer, std::size_t want) {
    const std::size_t size = buffer.size();
    Result<std::size_t> n = 0;
    buffer.resize_and_overwrite(size + want, [&](char* data, std::size_t) {
      n = in_.Read(std::span(reinterpret_cast<std::uint8_t*>(data) + size, want));
      return size + (n ? *n : 0);
    });
    return n;
  }

  void noteLineFeeds(std::size_t from) {
    const std::size_t at = std::string_view(filling_->input).substr(from).rfind('\n');
    if (at != kNone) lastLineFeed_ = from + at;
  }

  // Hands out the filling block's whole lines; the rest of its last line starts the next.
  void submitLines(Show when) {
    if (lastLineFeed_ == kNone) return;
    std::unique_ptr<Block> next = freshBlock();
    next->input.assign(filling_->input, lastLineFeed_ + 1);
    filling_->input.resize(lastLineFeed_ + 1);
    lastLineFeed_ = kNone;
    submit(std::exchange(filling_, std::move(next)), when);
  }

  // A block to be shown before anything else happens is rendered here, unless blocks
  // before it are still out: handing it on would only add a wait.
  void submit(std::unique_ptr<Block> block, Show when) {
    if ((when == Show::Now && inFlight_.empty()) || !workers_.Start()) {
      block->Render(renderer_);
      write(std::move(block));
      return;
    }
    inFlightBytes_ += block->input.size();
    workers_.Push(block.get());
    inFlight_.push_back(std::move(block));
    while (!inFlight_.empty() && (inFlight_.size() >= maxInFlight_ || inFlightBytes_ >= maxInFlightBytes_ ||
                                  workers_.IsDone(inFlight_.front().get()))) {
      writeFront();
    }
  }

  void writeFront() {
    std::unique_ptr<Block> block = std::move(inFlight_.front());
    inFlight_.pop_front();
    inFlightBytes_ -= block->input.size();
    workers_.WaitDone(block.get());
    write(std::move(block));
  }

  void write(std::unique_ptr<Block> block) {
    const std::string_view kept = block->fate.Kept(block->output, previousRecordShown_);
    if (!kept.empty()) (void)out_.Write(kept);
    linesWritten_ += block->lineFeeds;
    spare_.push_back(std::move(block));
  }

  void drain() {
    while (!inFlight_.empty()) writeFront();
  }

  std::unique_ptr<Block> freshBlock() {
    if (spare_.empty()) return std::make_unique<Block>();
    std::unique_ptr<Block> block = std::move(spare_.back());
    spare_.pop_back();
    // A block that held a long line, or rendered to far more than usual, gives its memory
    // back: spare blocks must not pin what one huge line grew.
    if (block->input.capacity() > 2 * blockBytes_) std::string().swap(block->input);
    if (block->output.capacity() > kOutputBytesPerInputByte * blockBytes_) std::string().swap(block->output);
    block->input.clear();
    return block;
  }

  int finish() {
    if (!filling_->input.empty()) submit(std::exchange(filling_, freshBlock()), Show::Now);
    drain();
    return 0;
  }

  // The lines before the error are shown; the part of a line read before it is not.
  int failed(const Error& error) {
    submitLines(Show::Now);
    drain();
    WriteError(err_, "vesk: read: ", error);
    return 1;
  }

  // The filling block is the start of a line longer than the limit, without line feed.
  // The blocks before it are written first, so that its pieces, copied as they arrive,
  // and its notice keep their place.
  std::optional<int> copyLongLine() {
    drain();
    const std::uint64_t lineNumber = linesWritten_ + 1;
    sink_.SetPreviousRecordShown(previousRecordShown_);
    std::string& line = filling_->input;
    // Like the sequential reader, hold back a carriage return that may end the line.
    const std::size_t first = kProvesTooLong - (line[kProvesTooLong - 1] == '\r' ? 1 : 0);
    sink_.Take({std::string_view(line).substr(0, first), io::LinePart::First}, lineNumber);
    line.erase(0, first);
    while (!copiedToLineFeed(lineNumber)) {
      prepareForRead();
      auto n = readMore(line, std::max(blockBytes_, kLongLineRead));
      if (!n) {
        sink_.Interrupt();
        WriteError(err_, "vesk: read: ", n.error());
        return 1;
      }
      if (*n == 0) {
        sink_.Take({withoutCarriageReturn(line), io::LinePart::Last}, lineNumber);
        return 0;
      }
    }
    ++linesWritten_;
    noteLineFeeds(0);
    return std::nullopt;
  }

  // Copies what the filling block holds of the over-long line; true when that was its end.
  bool copiedToLineFeed(std::uint64_t lineNumber) {
    std::string& line = filling_->input;
    if (const std::size_t end = line.find('\n'); end != kNone) {
      sink_.Take({withoutCarriageReturn(std::string_view(line).substr(0, end)), io::LinePart::Last}, lineNumber);
      line.erase(0, end + 1);
      return true;
    }
    if (const std::size_t ready = withoutCarriageReturn(line).size(); ready > 0) {
      sink_.Take({std::string_view(line).substr(0, ready), io::LinePart::Middle}, lineNumber);
      line.erase(0, ready);
    }
    return false;
  }

  io::Reader& in_;
  io::Output& out_;
  io::Output& err_;
  std::size_t blockBytes_;
  std::size_t maxInFlight_;
  std::size_t maxInFlightBytes_;
  std::size_t inFlightBytes_ = 0;  // the input of the blocks handed out and not yet written
  LineRenderer renderer_;  // for the blocks the calling thread renders
  PieceSink sink_;         // for over-long lines
  std::unique_ptr<Block> filling_;
  std::size_t lastLineFeed_ = kNone;  // in the filling block
  std::uint64_t linesWritten_ = 0;    // line feeds of the input written so far
  bool previousRecordShown_ = true;   // the fate of the last record written (plain lines may follow it)
  std::deque<std::unique_ptr<Block>> inFlight_;
  std::vector<std::unique_ptr<Block>> spare_;
  Workers workers_;  // last: its threads are joined before the blocks are freed
};

}  // namespace

std::size_t ReplayBlockBytes(unsigned workers) {
  // Two blocks in flight for each worker share the budget of the bytes in flight.
  return std::clamp<std::size_t>(kInFlightBytes / (2 * std::size_t{std::max(workers, 1u)}), kSmallestReplayBlock,
                                 kReplayBlockBytes);
}

int ReplayParallel(io::Reader& in, io::Output& out, io::Output& err, const Options& options, unsigned workers,
                   std::size_t blockBytes) {
  return Pipeline(in, out, err, options, workers, blockBytes).Run();
}

}  // namespace tarvel::replay
