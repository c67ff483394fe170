// hask_tape: sizing, upkeep and the grow loop of the recording tape (see hask_tape.h).
// Threads: init and destroy run on the main thread while no other thread uses the tape; every
// upkeep pass runs on the grow thread (once on the main thread before the stream starts). The
// grow thread is the only writer of the slots, the pools, the flags and the published ends.

#include "hask_tape.h"

#include <cstdlib>
#include <cstring>

#include "hask_log.h"

// ---------------------------------------------------------------------------------------------
// [SECTION] Chunks
// ---------------------------------------------------------------------------------------------

// Stride of the page touch; no page of the system is smaller.
constexpr size_t kTouchStride = 4096;

// A new zeroed chunk. Its pages are left as calloc gives them (a fresh mapping of a chunk's size
// is not written, so it costs no memory yet): a spare waits untouched until it is put in a slot.
static float* chunk_new(const HaskTape* tape) {
  return (float*)std::calloc(1, (size_t)tape->chunk_samples * sizeof(float));
}

// Writes every page of a chunk, so the audio thread never takes a page fault on it: done just
// before the chunk goes into a slot. Spares are zero throughout, so the zeros written change
// nothing; on a chunk back from the retired list (zeroed and backed already) it is a quick pass.
static void chunk_back(const HaskTape* tape, float* chunk) {
  const size_t bytes = (size_t)tape->chunk_samples * sizeof(float);
  volatile unsigned char* p = (volatile unsigned char*)chunk;
  for (size_t at = 0; at < bytes; at += kTouchStride) p[at] = 0;
  p[bytes - 1] = 0;
}

static void chunk_zero(const HaskTape* tape, float* chunk) {
  std::memset(chunk, 0, (size_t)tape->chunk_samples * sizeof(float));
}

static float* slot_load(const HaskTape* tape, int64_t index) {
  return std::atomic_ref<float*>(tape->slots[index]).load(std::memory_order_acquire);
}

static void slot_store(HaskTape* tape, int64_t index, float* chunk) {
  std::atomic_ref<float*>(tape->slots[index]).store(chunk, std::memory_order_release);
}

static void record_clear(HaskTape* tape) {
  tape->chunk_frames = 0;
  tape->slot_count = 0;
  tape->chunk_samples = 0;
  tape->slots = nullptr;
  tape->resident.store(0);
  tape->spare = nullptr;
  tape->spare_count = 0;
  tape->spare_target = 0;
  tape->writable_end.store(0);
  tape->out_of_memory.store(0);
  tape->release_mark.store(0);
  tape->released_to.store(0);
  for (HaskTapeRetired& entry : tape->retired) entry = HaskTapeRetired{};
  tape->retired_count = 0;
  tape->resident_cap = 0;
  tape->cap_reached.store(0);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Life cycle
// ---------------------------------------------------------------------------------------------

// Truncates a size; 1 when it is below 2 (or not a number). -1 when it does not fit `limit`.
static int64_t size_or_one(double value, double limit) {
  if (!(value >= 2.0)) return 1;
  if (value > limit) return -1;
  return (int64_t)value;
}

int32_t hask_tape_cap_from_memory(int32_t slot_count, int32_t chunk_samples, uint64_t available_bytes) {
  int32_t cap = slot_count;
  double h = kHaskTapeCapShare * (double)available_bytes / ((double)chunk_samples * sizeof(float));
  if ((double)cap > h) cap = (int32_t)h;
  if (cap <= kHaskTapeCapFloor - 1) cap = kHaskTapeCapFloor;
  return cap;
}

int hask_tape_init(HaskTape* tape, int spare_count, double chunk_seconds, double length_minutes, double rate) {
  record_clear(tape);
  // Two samples per frame must still fit the signed 32-bit sample count.
  int64_t frames = size_or_one(chunk_seconds * rate, (double)(INT32_MAX / 2));
  int64_t slots = size_or_one(length_minutes * 60.0 / chunk_seconds, (double)INT32_MAX);
  if (frames < 0 || slots < 0) return -1;
  tape->chunk_frames = (int32_t)frames;
  tape->slot_count = (int32_t)slots;
  tape->chunk_samples = 2 * tape->chunk_frames;
  tape->spare_target = spare_count < 2 ? 1 : spare_count;

  tape->resident_cap = tape->slot_count;
  MEMORYSTATUSEX memory;
  std::memset(&memory, 0, sizeof memory);
  memory.dwLength = sizeof memory;
  if (GlobalMemoryStatusEx(&memory))
    tape->resident_cap = hask_tape_cap_from_memory(tape->slot_count, tape->chunk_samples, memory.ullAvailPhys);

  // The slot table stays untouched until chunks land in it: a year of 10 s slots is 25 MB of
  // address space but only the pages under resident chunks are ever backed.
  tape->slots = (float**)std::calloc((size_t)tape->slot_count, sizeof(float*));
  tape->spare = (float**)std::calloc((size_t)tape->spare_target, sizeof(float*));
  if (!tape->slots || !tape->spare) {
    hask_tape_destroy(tape);
    return -1;
  }
  while (tape->spare_count < tape->spare_target) {
    float* chunk = chunk_new(tape);
    if (!chunk) {
      hask_tape_destroy(tape);
      return -1;
    }
    tape->spare[tape->spare_count++] = chunk;
  }
  return 0;
}

void hask_tape_destroy(HaskTape* tape) {
  if (tape->slots) {
    for (int64_t i = 0; i < tape->slot_count; i++) std::free(tape->slots[i]);
    std::free(tape->slots);
  }
  if (tape->spare) {
    for (int32_t i = 0; i < tape->spare_count; i++) std::free(tape->spare[i]);
    std::free(tape->spare);
  }
  for (int32_t i = 0; i < tape->retired_count; i++) std::free(tape->retired[i].chunk);
  record_clear(tape);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Upkeep pass
// ---------------------------------------------------------------------------------------------

// First frame at or after chunk `index` that has no chunk behind it, scanning filled slots.
static int64_t backed_end_from(const HaskTape* tape, int64_t index) {
  while (index < tape->slot_count && slot_load(tape, index)) index++;
  return index * tape->chunk_frames;
}

static void release_behind_mark(HaskTape* tape, uint64_t now) {
  const int64_t c = tape->chunk_frames;
  int64_t mark = tape->release_mark.load(std::memory_order_acquire);
  if (mark < 0) mark = 0;
  int64_t released = tape->released_to.load(std::memory_order_relaxed);
  if (mark < released) {
    // The mark moved back (a clear or a cull): nothing is freed, and the range below the old
    // released point is to be backed again. Lower the writable end first, so that a reader that
    // sees the lowered released point never sees a writable end over the empty slots.
    int64_t end = backed_end_from(tape, mark / c);
    if (end < tape->writable_end.load(std::memory_order_relaxed))
      tape->writable_end.store(end, std::memory_order_release);
    tape->released_to.store(mark, std::memory_order_release);
    return;
  }
  int count = 0;
  int64_t last = mark / c;
  if (last > tape->slot_count) last = tape->slot_count;
  for (int64_t i = released / c; i < last && tape->retired_count < kHaskTapeRetiredMax; i++) {
    float* chunk = slot_load(tape, i);
    if (chunk) {
      slot_store(tape, i, nullptr);
      tape->resident.fetch_sub(1, std::memory_order_relaxed);
      tape->retired[tape->retired_count++] = HaskTapeRetired{chunk, now};
      count++;
    }
    released = (i + 1) * c;
  }
  tape->released_to.store(released, std::memory_order_release);
  if (count > 0)
    hask_logf("released %d chunk%s (%.0f MB back to the system)", count, count == 1 ? "" : "s",
              (double)count * tape->chunk_samples * 4.0 / 1048576.0);
}

static void grow_to(HaskTape* tape, int64_t target) {
  const int64_t c = tape->chunk_frames;
  for (int64_t i = tape->released_to.load(std::memory_order_relaxed) / c; i < target; i++) {
    if (slot_load(tape, i)) continue;
    if (tape->resident.load(std::memory_order_relaxed) >= tape->resident_cap) {
      tape->cap_reached.store(1, std::memory_order_relaxed);
      return;
    }
    float* chunk = tape->spare_count > 0 ? tape->spare[--tape->spare_count] : chunk_new(tape);
    if (!chunk) {
      tape->out_of_memory.store(1, std::memory_order_relaxed);
      continue;
    }
    chunk_back(tape, chunk);
    slot_store(tape, i, chunk);
    tape->resident.fetch_add(1, std::memory_order_relaxed);
  }
}

static void refill_spares(HaskTape* tape) {
  while (tape->spare_count < tape->spare_target) {
    float* chunk = chunk_new(tape);
    if (!chunk) {
      tape->out_of_memory.store(1, std::memory_order_relaxed);
      return;
    }
    tape->spare[tape->spare_count++] = chunk;
  }
}

// Retired chunks older than the wait go back to the spare pool (zeroed) or to the system.
static void recycle_retired(HaskTape* tape, uint64_t now) {
  int32_t kept = 0;
  for (int32_t i = 0; i < tape->retired_count; i++) {
    HaskTapeRetired entry = tape->retired[i];
    if (now - entry.ms < kHaskTapeRetireWaitMs) {
      tape->retired[kept++] = entry;
    } else if (tape->spare_count < tape->spare_target) {
      chunk_zero(tape, entry.chunk);
      tape->spare[tape->spare_count++] = entry.chunk;
    } else {
      std::free(entry.chunk);
    }
  }
  for (int32_t i = kept; i < tape->retired_count; i++) tape->retired[i] = HaskTapeRetired{};
  tape->retired_count = kept;
}

void hask_tape_grow_ahead(HaskTape* tape, int64_t write_position, int chunks_ahead) {
  if (!tape->slots || tape->chunk_frames <= 0) return;
  const uint64_t now = GetTickCount64();
  const int64_t c = tape->chunk_frames;
  int64_t target = (write_position < 0 ? 0 : write_position) / c + (chunks_ahead < 1 ? 1 : chunks_ahead);
  if (target > tape->slot_count) target = tape->slot_count;

  release_behind_mark(tape, now);
  grow_to(tape, target);
  refill_spares(tape);
  tape->writable_end.store(backed_end_from(tape, tape->released_to.load(std::memory_order_relaxed) / c),
                           std::memory_order_release);
  recycle_retired(tape, now);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Grow loop
// ---------------------------------------------------------------------------------------------

void hask_tape_grow_loop(HaskTape* tape, const std::atomic<int32_t>* run,
                         const std::atomic<int64_t>* write_position, double rate) {
  bool told = false;
  while (run->load(std::memory_order_acquire)) {
    hask_tape_grow_ahead(tape, write_position->load(std::memory_order_relaxed), kHaskTapeGrowAhead);
    int oom = tape->out_of_memory.load(std::memory_order_relaxed);
    if (!told && (oom || tape->cap_reached.load(std::memory_order_relaxed))) {
      told = true;
      double minutes = rate > 0 ? (double)tape->writable_end.load(std::memory_order_relaxed) / rate / 60.0 : 0.0;
      hask_logf("TAPE FULL - %s; capture stops at %.1f min (save + clear to keep going)",
                oom ? "out of memory" : "resident RAM cap", minutes);
    }
    Sleep(kHaskTapeGrowPeriodMs);
  }
}
