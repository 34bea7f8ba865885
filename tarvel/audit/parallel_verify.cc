#include "tarvel/audit/parallel_verify.h"

#include <deque>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "tarvel/audit/verify_pass.h"
#include "tarvel/base/work_queue.h"
#include "tarvel/io/line_reader.h"

namespace tarvel::audit {
namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;
// Lines per block at most: a block's checks take a few hundred bytes a line whatever the
// line's length, so a log of empty lines must not make a block of millions.
constexpr std::size_t kMaxBlockLines = 4096;

struct LineSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
  bool exact = false;  // ended in a line feed alone
};

// Whole lines of the log, copied out of the reader's buffer, and what the worker that
// took the block learnt of each.
struct Block {
  std::int64_t firstLine = 1;
  std::string bytes;
  std::vector<LineSpan> lines;
  std::vector<pass::LineCheck> checks;
  bool done = false;  // guarded by the queue's mutex

  void Clear(std::int64_t first, std::size_t blockBytes) {
    firstLine = first;
    // A block that once held an over-long line gives its memory back.
    if (bytes.capacity() > 2 * blockBytes) std::string().swap(bytes);
    bytes.clear();
    lines.clear();
    done = false;
  }
  void Append(std::string_view line, bool exact) {
    lines.push_back(LineSpan{.offset = bytes.size(), .size = line.size(), .exact = exact});
    bytes.append(line);
  }
  void CheckAll(pass::LineChecker& checker) {
    checks.resize(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const LineSpan& span = lines[i];
      checker.Check(std::string_view(bytes).substr(span.offset, span.size), span.exact, checks[i]);
    }
  }
};

// The worker threads, stopped and joined before the blocks they point into go away.
class Workers {
 public:
  Workers(const VerifyOptions& options, unsigned count) : options_(options), count_(count), inline_(options) {}
  ~Workers() {
    queue_.Close();
    for (std::thread& thread : threads_) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // The threads start with the first block that is not the whole log, so that a short
  // log costs no thread. Without any thread (none could be started, or the block is the
  // whole log) the calling thread checks the block.
  void Submit(Block* block, bool wholeLog) {
    if (!wholeLog && !started_) {
      started_ = true;
      for (unsigned i = 0; i < count_ && start(); ++i) {
      }
    }
    if (threads_.empty()) {
      block->CheckAll(inline_);
      block->done = true;
    } else {
      queue_.Push(block);
    }
  }
  bool IsDone(const Block* block) { return threads_.empty() || queue_.IsDone(block); }
  void WaitDone(const Block* block) {
    if (!threads_.empty()) queue_.WaitDone(block);
  }

 private:
  bool start() {
    try {
      threads_.emplace_back([this] { work(options_); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void work(const VerifyOptions& options) {
    pass::LineChecker checker(options);
    while (Block* block = queue_.Pop()) {
      block->CheckAll(checker);
      queue_.Done(block);
    }
  }

  const VerifyOptions& options_;
  unsigned count_;
  bool started_ = false;
  WorkQueue<Block> queue_;
  pass::LineChecker inline_;
  std::vector<std::thread> threads_;
};

// The calling thread's side: blocks in flight in log order, linked as they come back.
class Pipeline {
 public:
  Pipeline(const VerifyOptions& options, FunctionRef<void(Entry&&)> onVerified, unsigned workers,
           std::size_t blockBytes)
      : pass_(options), onVerified_(onVerified), blockBytes_(blockBytes), maxInFlight_(2 * workers),
        workers_(options, workers) {
    filling_ = freshBlock(1);
  }

  bool Stopped() const { return stopped_; }

  // Adds one line; a full block goes to the workers, and finished ones are linked.
  void Add(std::string_view line, bool exact) {
    filling_->Append(line, exact);
    if (filling_->bytes.size() < blockBytes_ && filling_->lines.size() < kMaxBlockLines) return;
    submit(false);
    while (!stopped_ && !inFlight_.empty() && (inFlight_.size() >= maxInFlight_ || frontChecked())) linkFront();
  }

  // Links every line added so far, unless the pass stopped before.
  void Drain() {
    if (!filling_->lines.empty()) submit(inFlight_.empty());
    while (!stopped_ && !inFlight_.empty()) linkFront();
  }

  Verification Finish() const { return pass_.Finish(); }

 private:
  std::unique_ptr<Block> freshBlock(std::int64_t firstLine) {
    std::unique_ptr<Block> block;
    if (spare_.empty()) {
      block = std::make_unique<Block>();
    } else {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
    block->Clear(firstLine, blockBytes_);
    return block;
  }

  bool frontChecked() { return workers_.IsDone(inFlight_.front().get()); }

  void submit(bool wholeLog) {
    const std::int64_t next = filling_->firstLine + static_cast<std::int64_t>(filling_->lines.size());
    workers_.Submit(filling_.get(), wholeLog);
    inFlight_.push_back(std::move(filling_));
    filling_ = freshBlock(next);
  }

  void linkFront() {
    std::unique_ptr<Block> block = std::move(inFlight_.front());
    inFlight_.pop_front();
    workers_.WaitDone(block.get());
    for (std::size_t i = 0; i < block->checks.size() && !stopped_; ++i) {
      const auto step = pass_.Link(block->checks[i], block->firstLine + static_cast<std::int64_t>(i));
      if (step == pass::Pass::Step::Verified) onVerified_(std::move(block->checks[i].entry));
      stopped_ = step == pass::Pass::Step::Stopped;
    }
    spare_.push_back(std::move(block));
  }

  pass::Pass pass_;
  FunctionRef<void(Entry&&)> onVerified_;
  std::size_t blockBytes_;
  std::size_t maxInFlight_;
  bool stopped_ = false;
  std::unique_ptr<Block> filling_;
  std::deque<std::unique_ptr<Block>> inFlight_;
  std::vector<std::unique_ptr<Block>> spare_;
  Workers workers_;  // last: its threads are joined before the blocks are freed
};

}  // namespace

Result<Verification> VerifyLogParallel(io::Reader& input, const VerifyOptions& options,
                                       FunctionRef<void(Entry&&)> onVerified, unsigned workers,
                                       std::size_t blockBytes) {
  io::LineReader lines(input, kReadBuffer, kMaxEntryLineBytes);
  Pipeline pipeline(options, onVerified, workers, blockBytes);
  while (!pipeline.Stopped()) {
    auto line = lines.Next();
    if (!line || !*line) {
      // The lines before a read error or an over-long line are linked first: a failure
      // among them is the outcome, as in a sequential pass that never reached the error.
      pipeline.Drain();
      if (!line && !pipeline.Stopped()) return Fail(line.error());
      break;
    }
    pipeline.Add(**line, lines.EndedInLineFeed() && !lines.DroppedCarriageReturn());
  }
  return pipeline.Finish();
}

}  // namespace tarvel::audit
