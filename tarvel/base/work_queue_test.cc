#include "tarvel/base/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace tarvel {
namespace {

struct Counters {
  mutable std::atomic<int> states{0};  // the pool hands its config out const
};

// Per-thread state: counts how often it was built, and which thread uses it.
struct State {
  explicit State(const Counters& counters) : owner(std::this_thread::get_id()) { ++counters.states; }
  std::thread::id owner;
  int processed = 0;
};

struct Block {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  int runs = 0;
  bool onOwnThread = false;
  bool done = false;

  void Square(State& state) {
    output = input * input;
    ++runs;
    ++state.processed;
    onOwnThread = state.owner == std::this_thread::get_id();
  }
};

using Pool = WorkerPool<Block, State, Counters>;

// More threads than cores and a bounded window of blocks, as the pipelines use it: every
// block is processed exactly once, by a thread with its own state, and each comes back
// when waited for in push order.
TEST(ParallelWorkerPool, ProcessesEveryBlockOnceAndHandsThemBackInOrder) {
  Counters counters;
  constexpr unsigned kThreads = 4;
  constexpr std::uint64_t kBlocks = 2000;
  Pool pool(counters, kThreads, &Block::Square);
  ASSERT_TRUE(pool.Start());
  ASSERT_TRUE(pool.Start());  // starts its threads once only

  std::vector<std::unique_ptr<Block>> blocks;
  std::size_t next = 0;  // the oldest block not taken back yet
  for (std::uint64_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(std::make_unique<Block>(Block{.input = i}));
    pool.Push(blocks.back().get());
    while (blocks.size() - next > 2 * kThreads || (next < blocks.size() && pool.IsDone(blocks[next].get()))) {
      pool.WaitDone(blocks[next].get());
      ++next;
    }
  }
  for (; next < blocks.size(); ++next) pool.WaitDone(blocks[next].get());

  for (std::uint64_t i = 0; i < kBlocks; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i]->output, i * i);
    EXPECT_EQ(blocks[i]->runs, 1);
    EXPECT_TRUE(blocks[i]->onOwnThread);
  }
  EXPECT_GE(counters.states.load(), 1);
  EXPECT_LE(counters.states.load(), static_cast<int>(kThreads));
}

// A pool destroyed with blocks still queued (the consumer stopped early: a failure, a
// closed output) finishes what its threads hold and stops; it neither hangs nor touches
// a block twice.
TEST(ParallelWorkerPool, StopsWithBlocksStillQueued) {
  Counters counters;
  std::vector<std::unique_ptr<Block>> blocks;
  {
    Pool pool(counters, 2, &Block::Square);
    ASSERT_TRUE(pool.Start());
    for (std::uint64_t i = 0; i < 500; ++i) {
      blocks.push_back(std::make_unique<Block>(Block{.input = i}));
      pool.Push(blocks.back().get());
    }
  }
  for (const auto& block : blocks) EXPECT_LE(block->runs, 1);
}

// A pool never started costs no thread and builds no state.
TEST(ParallelWorkerPool, StartsNothingUntilAsked) {
  Counters counters;
  { Pool pool(counters, 8, &Block::Square); }
  EXPECT_EQ(counters.states.load(), 0);
}

TEST(BlockBytesWithin, ShrinksBlocksAsWorkersGrowWithinTheBudgetAndAFloor) {
  constexpr std::size_t kMiB = 1024 * 1024, kKiB = 1024;
  struct Case {
    unsigned workers;
    std::size_t largest;
    std::size_t want;
  };
  // Budget 24 MiB at 3 bytes per byte: 8 MiB of input across 2w+2 blocks.
  const Case cases[] = {
      {1, kMiB, kMiB},                 // 4 blocks: 2 MiB each, capped at the largest
      {3, kMiB, kMiB},                 // 8 blocks: exactly 1 MiB each
      {4, kMiB, 8 * kMiB / 10},        // 10 blocks
      {8, kMiB, 8 * kMiB / 18},        // 18 blocks
      {63, kMiB, 8 * kMiB / 128},      // exactly the floor
      {1000, kMiB, 64 * kKiB},         // below the floor: the floor
      {1000, 16 * kKiB, 16 * kKiB},    // a largest below the floor wins
      {1, 16 * kKiB, 16 * kKiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workers);
    EXPECT_EQ(BlockBytesWithin(24 * kMiB, 3, c.workers, c.largest), c.want);
  }
}

}  // namespace
}  // namespace tarvel
