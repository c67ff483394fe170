// corva_block_boundary: the bounded wait for the audio thread to leave the blocks it is in. Any
// thread but the audio thread; no state of its own.
#include "corva_block_boundary.h"

#include <chrono>
#include <thread>

namespace {
constexpr auto kLookEvery = std::chrono::microseconds(100);
}  // namespace

bool corva_block_boundary_wait(const CorvaBlockBoundary* b, int max_ms) {
  const uint64_t entered = b->entered.load(std::memory_order_seq_cst);
  if (b->left.load(std::memory_order_seq_cst) >= entered) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms < 0 ? 0 : max_ms);
  for (;;) {
    std::this_thread::sleep_for(kLookEvery);
    if (b->left.load(std::memory_order_seq_cst) >= entered) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}
