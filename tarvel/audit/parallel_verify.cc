#include "tarvel/audit/parallel_verify.h"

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

// The calling thread's side: reads blocks, hands them to the workers and links them in
// log order as they come back.
class Pipeline {
 public:
  Pipeline(io::Reader& input, const VerifyOptions& options, FunctionRef<void(Entry&&)> onVerified, unsigned workers,
           std::size_t blockBytes)
      : reader_(input, blockBytes, kMaxEntryLineBytes), pass_(options), onVerified_(onVerified),
        maxInFlight_(2 * workers), inline_(options), workers_(options, workers, &Block::CheckAll) {}

  Result<Verification> Run() {
    std::unique_ptr<Block> block = freshBlock(nullptr, 1);
    while (!stopped_) {
      const auto filled = reader_.Fill(*block);
      if (filled != blocks::BlockReader::Filled::Block) {
        // The lines before a read error or an over-long line are linked first: a failure
        // among them is the outcome, as in a sequential pass that never reached the error.
        drain(std::move(block));
        if (filled == blocks::BlockReader::Filled::Failed && !stopped_) return Fail(reader_.Failure());
        break;
      }
      // The next block takes the unfinished line before this one goes to the workers.
      std::unique_ptr<Block> next = freshBlock(block.get(), nextLine(*block));
      submit(std::move(block), false);
      while (!stopped_ && !inFlight_.empty() && (inFlight_.size() >= maxInFlight_ || frontChecked())) linkFront();
      block = std::move(next);
    }
    return pass_.Finish();
  }

 private:
  static std::int64_t nextLine(const Block& block) {
    return block.firstLine + static_cast<std::int64_t>(block.lines.size());
  }

  std::unique_ptr<Block> freshBlock(const Block* before, std::int64_t firstLine) {
    std::unique_ptr<Block> block;
    if (spare_.empty()) {
      block = std::make_unique<Block>();
    } else {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    reader_.Start(*block, before, firstLine);
    return block;
  }

  // Links every line read, unless the pass stopped before.
  void drain(std::unique_ptr<Block> last) {
    if (!last->lines.empty()) submit(std::move(last), inFlight_.empty());
    while (!stopped_ && !inFlight_.empty()) linkFront();
  }

  bool frontChecked() { return workers_.IsDone(inFlight_.front().get()); }

  // The threads start with the first block that is not the whole log, so that a short
  // log costs no thread. Without any thread (none could be started, or the block is the
  // whole log) the calling thread checks the block.
  void submit(std::unique_ptr<Block> block, bool wholeLog) {
    if (wholeLog || !workers_.Start()) {
      block->CheckAll(inline_);
      block->done = true;
    } else {
      workers_.Push(block.get());
    }
    inFlight_.push_back(std::move(block));
  }

  void linkFront() {
    std::unique_ptr<Block> block = std::move(inFlight_.front());
    inFlight_.pop_front();
    workers_.WaitDone(block.get());
    for (std::size_t i = 0; i < block->lines.size() && !stopped_; ++i) {
      const auto step = pass_.Link(block->checks[i], block->firstLine + static_cast<std::int64_t>(i));
      if (step == pass::Pass::Step::Verified) onVerified_(std::move(block->checks[i].entry));
      stopped_ = step == pass::Pass::Step::Stopped;
    }
    spare_.push_back(std::move(block));
  }

  blocks::BlockReader reader_;
  pass::Pass pass_;
  FunctionRef<void(Entry&&)> onVerified_;
  std::size_t maxInFlight_;
  bool stopped_ = false;
  std::deque<std::unique_ptr<Block>> inFlight_;
  std::vector<std::unique_ptr<Block>> spare_;
  pass::LineChecker inline_;  // for the blocks the calling thread checks
  Workers workers_;  // last: its threads are joined before the blocks are freed
};

}  // namespace

std::size_t VerifyBlockBytes(unsigned workers) {
  // A block's checks (the parsed entry of each line) take about three times its bytes.
  constexpr std::size_t kBudget = 24 * 1024 * 1024, kCostPerByte = 4;
  return BlockBytesWithin(kBudget, kCostPerByte, workers, kVerifyBlockBytes);
}

Result<Verification> VerifyLogParallel(io::Reader& input, const VerifyOptions& options,
                                       FunctionRef<void(Entry&&)> onVerified, unsigned workers,
                                       std::size_t blockBytes) {
  return Pipeline(input, options, onVerified, workers, blockBytes).Run();
}

}  // namespace tarvel::audit
