// The worker side of an ordered pipeline (parallel verification, parallel replay): one
// thread cuts the input into blocks and pushes them; worker threads take them in that
// order and process them; the cutting thread waits for a given block to come back, so
// that it can take the results in input order.
//
//   WorkQueue<Block>                 the hand-over; a Block is any type with a `bool done`
//                                    member, which the queue guards once the block is pushed
//   WorkerPool<Block, State, Config> threads started on first need, each with its own State
//                                    made from Config, joined on destruction
//   BlockBytesWithin                 the block size that keeps a pipeline within a memory
//                                    budget however many workers it has
//
// Both are thread-safe, except that one thread (the cutting one) owns a pool's Start.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarvel {

// Blocks alive in a pipeline grow with its workers: two in flight per worker, plus the one
// being filled and the one being written. Each costs about costPerByte bytes of memory per
// byte of input (its input, its results). So that memory stays within budget on a machine
// with many cores, blocks shrink as workers are added, down to a floor under which
// handing a block over would cost more than the work in it.
inline std::size_t BlockBytesWithin(std::size_t budget, std::size_t costPerByte, unsigned workers,
                                    std::size_t largest) {
  constexpr std::size_t kSmallestBlock = 64 * 1024;
  const std::size_t blocks = 2 * std::size_t{workers} + 2;
  return std::clamp(budget / (costPerByte * blocks), std::min(kSmallestBlock, largest), largest);
}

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

// Worker threads over a WorkQueue. Each thread builds its own State from the Config (a
// renderer, a checker: their caches are per thread) and runs every block it takes through
// `process`. Destroy the pool before the blocks it may still hold.
template <class Block, class State, class Config>
class WorkerPool {
 public:
  using Process = void (Block::*)(State&);

  WorkerPool(const Config& config, unsigned count, Process process)
      : config_(config), count_(count), process_(process) {}
  ~WorkerPool() {
    queue_.Close();
    for (std::thread& thread : threads_) thread.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the threads the first time; whether any runs. A pool whose threads could not
  // be started (the system is out of them) leaves the work to the caller.
  bool Start() {
    if (!std::exchange(started_, true)) {
      for (unsigned i = 0; i < count_ && startOne(); ++i) {
      }
    }
    return !threads_.empty();
  }
  // Only after Start returned true.
  void Push(Block* block) { queue_.Push(block); }
  bool IsDone(const Block* block) { return queue_.IsDone(block); }
  void WaitDone(const Block* block) { queue_.WaitDone(block); }

 private:
  bool startOne() {
    try {
      threads_.emplace_back([this] { work(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
  void work() {
    State state(config_);
    while (Block* block = queue_.Pop()) {
      (block->*process_)(state);
      queue_.Done(block);
    }
  }

  const Config& config_;
  unsigned count_;
  Process process_;
  bool started_ = false;
  WorkQueue<Block> queue_;
  std::vector<std::thread> threads_;
};

}  // namespace tarvel
