// corva_block_boundary: the wait for the audio block boundary. The audio thread marks the start and
// the end of each block it runs (one atomic add each, nothing more); a thread that has just taken
// something out of the audio path (a plug-in, a buffer, a hook) waits, bounded, until every block
// that may still be using it is over. Owns nothing: the caller keeps the record.
#pragma once

#include <atomic>
#include <cstdint>

// Blocks entered and left. Between blocks the two are equal; while one runs, entered is ahead.
struct CorvaBlockBoundary {
  std::atomic<uint64_t> entered{0};
  std::atomic<uint64_t> left{0};
};

// Audio thread, first and last thing of a block. Sequentially consistent, so a waiter either sees
// a block begun or the block sees whatever the waiter changed before it began waiting.
inline void corva_block_enter(CorvaBlockBoundary* b) { b->entered.fetch_add(1, std::memory_order_seq_cst); }
inline void corva_block_leave(CorvaBlockBoundary* b) { b->left.fetch_add(1, std::memory_order_seq_cst); }

// Any thread but the audio thread: waits until every block entered before the call has been left,
// looking every 100 microseconds for at most max_ms milliseconds. True at once when no block runs
// (between blocks, or no callback running at all) and as soon as the running one ends; false when
// the bound passed first (a callback stuck in a block, or one that stopped inside it).
bool corva_block_boundary_wait(const CorvaBlockBoundary* b, int max_ms);
