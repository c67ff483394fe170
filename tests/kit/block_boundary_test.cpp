// The wait for the audio block boundary: it returns at once between blocks, waits for the block
// running when it was called and for no block begun after, and gives up after its bound when a
// block never ends. The "audio thread" here is the test's own thread marking blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "corva_block_boundary.h"

namespace {

TEST(BlockBoundaryThreaded, BetweenBlocksThereIsNothingToWaitFor) {
  CorvaBlockBoundary blocks;
  EXPECT_TRUE(corva_block_boundary_wait(&blocks, 0));  // no callback ever ran
  for (int i = 0; i < 3; ++i) {
    corva_block_enter(&blocks);
    corva_block_leave(&blocks);
  }
  EXPECT_TRUE(corva_block_boundary_wait(&blocks, 0));
}

TEST(BlockBoundaryThreaded, WaitsForTheRunningBlockButNotForOneBegunAfter) {
  CorvaBlockBoundary blocks;
  corva_block_enter(&blocks);
  std::atomic<int> answer{-1};
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    started.store(true);
    answer.store(corva_block_boundary_wait(&blocks, 10000) ? 1 : 0);
  });
  // The waiter must have looked at the running block before it ends, or it would wait for the next.
  while (!started.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(-1, answer.load()) << "returned while the block still ran";
  // The block ends and the next one begins at once: the waiter is done with the first.
  corva_block_leave(&blocks);
  corva_block_enter(&blocks);
  waiter.join();
  EXPECT_EQ(1, answer.load());
  corva_block_leave(&blocks);
}

TEST(BlockBoundaryThreaded, ABlockThatNeverEndsIsWaitedForOnlyUpToTheBound) {
  CorvaBlockBoundary blocks;
  corva_block_enter(&blocks);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(corva_block_boundary_wait(&blocks, 30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_FALSE(corva_block_boundary_wait(&blocks, 0));
  EXPECT_FALSE(corva_block_boundary_wait(&blocks, -5));  // a bound below 0 is no wait at all
  corva_block_leave(&blocks);
  EXPECT_TRUE(corva_block_boundary_wait(&blocks, 0));
}

}  // namespace
