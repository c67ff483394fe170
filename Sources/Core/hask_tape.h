// hask_tape: the capture engine's in-memory recording tape. One long address space of stereo
// float frames backed by fixed-size chunks that the grow thread allocates ahead of the write
// position and gives back behind the release mark. Threads: the grow thread does all upkeep; the
// audio thread only writes frames below the writable end; the main thread reads takes and moves
// the release mark. The tape owns its slot table, its chunks, the spare pool and the retired list.
#pragma once

#include <atomic>
#include <cstdint>

#include "hask_compat.h"

// ---------------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------------

constexpr int kHaskTapeRetiredMax = 64;          // chunks waiting before reuse, at most
constexpr uint64_t kHaskTapeRetireWaitMs = 250;  // a retired chunk stays untouched this long
constexpr DWORD kHaskTapeGrowPeriodMs = 200;     // the grow thread's pause between passes
constexpr int kHaskTapeGrowAhead = 3;            // chunks kept backed beyond the write position
constexpr double kHaskTapeCapShare = 0.6;        // share of available memory the tape may use
constexpr int32_t kHaskTapeCapFloor = 6;         // a cap of 5 or less becomes this

// ---------------------------------------------------------------------------------------------
// Record
// ---------------------------------------------------------------------------------------------

// A chunk taken out of its slot, with the millisecond time it was taken out.
struct HaskTapeRetired {
  float* chunk = nullptr;
  uint64_t ms = 0;
};

// Frame f lives in slot f / chunk_frames at sample 2 × (f mod chunk_frames): left, then right.
// Words other threads read are atomics: the grow thread publishes slots (through the helpers
// below), resident, the flags, released_to and writable_end; the main thread stores release_mark.
struct HaskTape {
  int32_t chunk_frames = 0;   // frames per chunk
  int32_t slot_count = 0;     // chunk slots in the address space
  int32_t chunk_samples = 0;  // 2 × chunk_frames
  float** slots = nullptr;    // slot_count entries, null where no chunk is resident; access them
                              // only through hask_tape_chunk / hask_tape_put / hask_tape_get
  std::atomic<int32_t> resident{0};  // chunks in slots
  float** spare = nullptr;           // spare_target zeroed chunks ready for use
  int32_t spare_count = 0;
  int32_t spare_target = 0;
  std::atomic<int64_t> writable_end{0};   // frames below it (from released_to on) are backed
  std::atomic<int32_t> out_of_memory{0};  // a chunk allocation failed (stays set)
  std::atomic<int64_t> release_mark{0};   // main thread: frames below it may be given up
  std::atomic<int64_t> released_to{0};    // frames below it have been given up
  HaskTapeRetired retired[kHaskTapeRetiredMax];
  int32_t retired_count = 0;
  int32_t resident_cap = 0;             // most chunks resident at once
  std::atomic<int32_t> cap_reached{0};  // a chunk was needed at the resident cap (stays set)
};

// ---------------------------------------------------------------------------------------------
// Life cycle and upkeep (not the audio thread)
// ---------------------------------------------------------------------------------------------

// Sizes the tape and fills the spare pool; allocates no slot chunk. 0, or -1 when a table or a
// spare chunk can't be allocated (the record is then left empty).
int hask_tape_init(HaskTape* tape, int spare_count, double chunk_seconds, double length_minutes, double rate);
// Frees every chunk and table and zeroes the record. No other thread may use the tape meanwhile.
void hask_tape_destroy(HaskTape* tape);
// One upkeep pass: release behind the release mark, grow up to `chunks_ahead` chunks beyond the
// write position, refill the spare pool, publish the writable end, recycle retired chunks.
// Every chunk is allocated and has each page written before it becomes visible.
void hask_tape_grow_ahead(HaskTape* tape, int64_t write_position, int chunks_ahead);
// The resident cap for a tape of slot_count chunks of chunk_samples floats when available_bytes
// of physical memory are free: at most 60 % of it, never 5 or less.
int32_t hask_tape_cap_from_memory(int32_t slot_count, int32_t chunk_samples, uint64_t available_bytes);

// The grow thread's loop: while *run is set, a pass with the current *write_position and 3 chunks
// ahead, then 200 ms of sleep. Logs "TAPE FULL - ..." once when a pass finds a flag set.
void hask_tape_grow_loop(HaskTape* tape, const std::atomic<int32_t>* run,
                         const std::atomic<int64_t>* write_position, double rate);
// The engine's tape-grow thread (a CreateThread start routine; `engine` is the HaskEngine). It is
// defined next to the engine record and runs hask_tape_grow_loop on the engine's tape with its
// grow-run word, write position and rate.
DWORD grow_thread_main(LPVOID engine);

// ---------------------------------------------------------------------------------------------
// Frame access (safe on the audio thread: no lock, allocation, log or system call)
// ---------------------------------------------------------------------------------------------

// The chunk of a chunk index, or null when the index is outside the tape or no chunk is there.
inline float* hask_tape_chunk(const HaskTape* tape, int64_t index) {
  if (!tape->slots || index < 0 || index >= tape->slot_count) return nullptr;
  return std::atomic_ref<float*>(tape->slots[index]).load(std::memory_order_acquire);
}

// How far the audio thread may write: the writable end, or the write position itself while it
// lies below the released point (nothing is written until the start is backed again). The grow
// thread lowers the writable end before it lowers released_to, so this pair is read in this order.
inline int64_t hask_tape_write_limit(const HaskTape* tape, int64_t write_position) {
  int64_t released = tape->released_to.load(std::memory_order_acquire);
  int64_t end = tape->writable_end.load(std::memory_order_acquire);
  return write_position < released ? write_position : end;
}

// Stores one frame. 1 when written; 0 (skipped) when the frame is outside the tape, at or past
// the writable end, or its chunk is absent.
inline int hask_tape_put(HaskTape* tape, int64_t frame, float left, float right) {
  if (frame < 0 || frame >= tape->writable_end.load(std::memory_order_acquire)) return 0;
  float* chunk = hask_tape_chunk(tape, frame / tape->chunk_frames);
  if (!chunk) return 0;
  int64_t at = 2 * (frame % tape->chunk_frames);
  chunk[at] = left;
  chunk[at + 1] = right;
  return 1;
}

// Reads one frame; silence for a frame outside the tape or in an absent chunk.
inline void hask_tape_get(const HaskTape* tape, int64_t frame, float* left, float* right) {
  float* chunk = (frame >= 0 && tape->chunk_frames > 0) ? hask_tape_chunk(tape, frame / tape->chunk_frames) : nullptr;
  if (!chunk) {
    *left = 0.0f;
    *right = 0.0f;
    return;
  }
  int64_t at = 2 * (frame % tape->chunk_frames);
  *left = chunk[at];
  *right = chunk[at + 1];
}
