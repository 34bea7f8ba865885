#include "tarvel/audit/parallel_verify.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "tarvel/audit/verify_blocks.h"
#include "tarvel/audit/verify_pass.h"
#include "tarvel/base/work_queue.h"

namespace tarvel::audit {
namespace {

using blocks::Block;

using Workers = WorkerPool<Block, pass::LineChecker, VerifyOptions>;

// The memory that the blocks of one pass may hold together, whatever the number of
// workers and whatever the lines: on hostile input (lines near the longest allowed, or
// millions of empty ones) a block costs far more than its share of the usual budget, so
// the bytes are counted, not only the blocks. One block is always allowed, however
// large, so that the longest line still passes.
constexpr std::size_t kVerifyMemoryBudget = 24 * 1024 * 1024;

// A block and what the calling thread counts it as holding. Only the calling thread
// touches the count, and it looks at a block's memory only while no worker holds it.
struct HeldBlock {
  std::unique_ptr<Block> block;
  std::size_t counted = 0;
};

// The calling thread's side: reads blocks, hands them to the workers and links them in
// log order as they come back, holding at most 2 x workers blocks in flight and about
// kVerifyMemoryBudget bytes in all of its blocks.
class Pipeline {
 public:
  Pipeline(io::Reader& input, const VerifyOptions& options, FunctionRef<void(Entry&&)> onVerified, unsigned workers,
           std::size_t blockBytes)
      : reader_(input, blockBytes, kMaxEntryLineBytes), blockBytes_(blockBytes), pass_(options),
        onVerified_(onVerified), maxInFlight_(2 * workers), inline_(options),
        workers_(options, workers, &Block::CheckAll) {}

  Result<Verification> Run() {
    HeldBlock block = freshBlock(nullptr, 1);
    while (!stopped_) {
      const auto filled = reader_.Fill(*block.block);
      recount(block, block.block->FootprintWhenChecked());
      if (filled != blocks::BlockReader::Filled::Block) {
        // The lines before a read error or an over-long line are linked first: a failure
        // among them is the outcome, as in a sequential pass that never reached the error.
        drain(std::move(block));
        if (filled == blocks::BlockReader::Filled::Failed && !stopped_) return Fail(reader_.Failure());
        break;
      }
      // The next block takes the unfinished line before this one goes to the workers.
      HeldBlock next = freshBlock(block.block.get(), nextLine(*block.block));
      submit(std::move(block), false);
      while (!stopped_ && !inFlight_.empty() && mustWait()) linkFront();
      block = std::move(next);
    }
    return pass_.Finish();
  }

 private:
  static std::int64_t nextLine(const Block& block) {
    return block.firstLine + static_cast<std::int64_t>(block.lines.size());
  }

  // Whether the oldest block must be linked before another is read: it is done anyway,
  // or too many blocks or bytes are in flight.
  bool mustWait() {
    return inFlight_.size() >= maxInFlight_ || held_ > kVerifyMemoryBudget || frontChecked();
  }

  void recount(HeldBlock& held, std::size_t bytes) {
    held_ = held_ - held.counted + bytes;
    held.counted = bytes;
  }

  HeldBlock freshBlock(const Block* before, std::int64_t firstLine) {
    HeldBlock held;
    if (spare_.empty()) {
      held.block = std::make_unique<Block>();
    } else {
      held = std::move(spare_.back());
      spare_.pop_back();
    }
    reader_.Start(*held.block, before, firstLine);
    recount(held, held.block->Footprint());
    return held;
  }

  // A linked block is kept for reuse, without the memory that long lines made it take,
  // while the pass holds no more than its budget, and always as the one spare that the
  // next block is about to take; otherwise it is freed.
  void keepOrFree(HeldBlock held) {
    held.block->Trim(blockBytes_);
    recount(held, held.block->Footprint());
    if (held_ <= kVerifyMemoryBudget || spare_.empty()) {
      spare_.push_back(std::move(held));
    } else {
      recount(held, 0);
    }
  }

  // Links every line read, unless the pass stopped before.
  void drain(HeldBlock last) {
    if (!last.block->lines.empty()) submit(std::move(last), inFlight_.empty());
    while (!stopped_ && !inFlight_.empty()) linkFront();
  }

  bool frontChecked() { return workers_.IsDone(inFlight_.front().block.get()); }

  // The threads start with the first block that is not the whole log, so that a short
  // log costs no thread. Without any thread (none could be started, or the block is the
  // whole log) the calling thread checks the block.
  void submit(HeldBlock held, bool wholeLog) {
    if (wholeLog || !workers_.Start()) {
      held.block->CheckAll(inline_);
      held.block->done = true;
    } else {
      workers_.Push(held.block.get());
    }
    inFlight_.push_back(std::move(held));
  }

  void linkFront() {
    HeldBlock held = std::move(inFlight_.front());
    inFlight_.pop_front();
    Block& block = *held.block;
    workers_.WaitDone(&block);
    for (std::size_t i = 0; i < block.lines.size() && !stopped_; ++i) {
      const auto step = pass_.Link(block.checks[i], block.firstLine + static_cast<std::int64_t>(i));
      if (step == pass::Pass::Step::Verified) onVerified_(std::move(block.checks[i].entry));
      stopped_ = step == pass::Pass::Step::Stopped;
    }
    keepOrFree(std::move(held));
  }

  blocks::BlockReader reader_;
  std::size_t blockBytes_;
  pass::Pass pass_;
  FunctionRef<void(Entry&&)> onVerified_;
  std::size_t maxInFlight_;
  bool stopped_ = false;
  std::size_t held_ = 0;  // what all blocks of the pass are counted as holding
  std::deque<HeldBlock> inFlight_;
  std::vector<HeldBlock> spare_;
  pass::LineChecker inline_;  // for the blocks the calling thread checks
  Workers workers_;  // last: its threads are joined before the blocks are freed
};

}  // namespace

std::size_t VerifyBlockBytes(unsigned workers) {
  // A block's checks (the parsed entry of each line) take about three times its bytes.
  constexpr std::size_t kCostPerByte = 4;
  return BlockBytesWithin(kVerifyMemoryBudget, kCostPerByte, std::min(workers, kMaxVerifyWorkers), kVerifyBlockBytes);
}

Result<Verification> VerifyLogParallel(io::Reader& input, const VerifyOptions& options,
                                       FunctionRef<void(Entry&&)> onVerified, unsigned workers,
                                       std::size_t blockBytes) {
  return Pipeline(input, options, onVerified, std::min(workers, kMaxVerifyWorkers), blockBytes).Run();
}

}  // namespace tarvel::audit
