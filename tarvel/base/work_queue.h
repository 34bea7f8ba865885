// The hand-over between the thread that cuts an input into blocks and the worker threads
// of an ordered pipeline (parallel verification, parallel replay): blocks go out in the
// order they are pushed, and the cutting thread waits for a given block to come back, so
// that it can take the results in input order. A Block is any type with a `bool done`
// member, which the queue guards once the block is pushed. Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tarvel {

template <class Block>
class WorkQueue {
 public:
  void Push(Block* block) {
    {
      std::lock_guard lock(mutex_);
      block->done = false;
      pending_.push_back(block);
    }
    work_.notify_one();
  }
  // The next block to work on; null once the queue is closed.
  Block* Pop() {
    std::unique_lock lock(mutex_);
    work_.wait(lock, [&] { return closed_ || !pending_.empty(); });
    if (closed_) return nullptr;
    Block* block = pending_.front();
    pending_.pop_front();
    return block;
  }
  void Done(Block* block) {
    {
      std::lock_guard lock(mutex_);
      block->done = true;
    }
    done_.notify_all();
  }
  bool IsDone(const Block* block) {
    std::lock_guard lock(mutex_);
    return block->done;
  }
  void WaitDone(const Block* block) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return block->done; });
  }
  // Blocks not yet taken stay undone; workers finish the block they hold and stop.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    work_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<Block*> pending_;
  bool closed_ = false;
};

}  // namespace tarvel
