// Tests of the recording tape: sizing, the resident cap, growth ahead of the write position,
// what of its chunks is in memory, the writable end, release behind the mark with the retire
// wait, the full flags, and the grow thread racing a writer (the Threaded suites also run under
// ThreadSanitizer).

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hask_tape.h"
#include "test_support.h"

namespace {

// A small tape: 100 frames per chunk (1 s at 100 Hz) and `slots` slots.
struct SmallTape {
  HaskTape tape;
  explicit SmallTape(int slots, int spares = 2, double chunk_seconds = 1.0, double rate = 100.0) {
    // Half a slot of slack so the truncation to whole slots lands on `slots` exactly.
    double minutes = (slots + 0.5) * chunk_seconds / 60.0;
    EXPECT_EQ(0, hask_tape_init(&tape, spares, chunk_seconds, minutes, rate));
    EXPECT_EQ(slots, tape.slot_count);
  }
  ~SmallTape() { hask_tape_destroy(&tape); }
  int64_t c() const { return tape.chunk_frames; }
  bool has(int64_t index) const { return hask_tape_chunk(&tape, index) != nullptr; }
};

void sleep_past_retire_wait() {
  std::this_thread::sleep_for(std::chrono::milliseconds(kHaskTapeRetireWaitMs + 30));
}

// ---------------------------------------------------------------------------------------------
// Sizes and the resident cap
// ---------------------------------------------------------------------------------------------

struct SizeCase {
  double chunk_seconds, minutes, rate;
  int spares;
  int32_t chunk_frames, slot_count, spare_target;
};

TEST(TapeInit, SizesFollowRateLengthAndChunkSeconds) {
  const SizeCase cases[] = {
      {10, 525600, 48000, 4, 480000, 3153600, 4},  // the engine's tape: a year of 10 s chunks
      {1.5, 1, 44100.7, 2, 66151, 40, 2},          // truncated frames and slots
      {1.0 / 65536, 1, 48000, 0, 1, 3932160, 1},    // under 2 frames per chunk: 1; spare 0 -> 1
      {10, 0.1, 48000, 1, 480000, 1, 1},           // under 2 slots: 1
      {2, 1, 8000, 3, 16000, 30, 3},
  };
  for (const SizeCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.chunk_seconds << " s, " << k.minutes << " min, " << k.rate << " Hz");
    HaskTape tape;
    ASSERT_EQ(0, hask_tape_init(&tape, k.spares, k.chunk_seconds, k.minutes, k.rate));
    EXPECT_EQ(k.chunk_frames, tape.chunk_frames);
    EXPECT_EQ(2 * k.chunk_frames, tape.chunk_samples);
    EXPECT_EQ(k.slot_count, tape.slot_count);
    EXPECT_EQ(k.spare_target, tape.spare_target);
    // The pool is full of zeroed chunks, but no slot holds one yet and nothing is writable.
    EXPECT_EQ(k.spare_target, tape.spare_count);
    for (int i = 0; i < tape.spare_count; i++) {
      EXPECT_EQ(0.0f, tape.spare[i][0]);
      EXPECT_EQ(0.0f, tape.spare[i][tape.chunk_samples - 1]);
    }
    EXPECT_EQ(0, tape.resident.load());
    EXPECT_EQ(0, tape.writable_end.load());
    EXPECT_FALSE(hask_tape_chunk(&tape, 0));
    hask_tape_destroy(&tape);
    EXPECT_EQ(nullptr, tape.slots);
    EXPECT_EQ(0, tape.chunk_frames);
    EXPECT_EQ(0, tape.spare_count);
  }
}

TEST(TapeInit, RefusesAChunkTooLargeToAddress) {
  HaskTape tape;
  EXPECT_EQ(-1, hask_tape_init(&tape, 4, 1e6, 60, 48000));  // 4.8e10 frames per chunk
  EXPECT_EQ(nullptr, tape.slots);
  EXPECT_EQ(nullptr, tape.spare);
  EXPECT_EQ(0, tape.chunk_frames);
}

TEST(TapeCap, ComesFromSixtyPercentOfAvailableMemory) {
  const uint64_t chunk_bytes = 960000ull * 4;  // a 10 s chunk at 48 kHz
  struct Case {
    int32_t slots;
    double chunks_available;  // available memory, in chunks, of which 60 % may be used
    int32_t cap;
  };
  const Case cases[] = {
      {3153600, 4 / 0.6, 6},     // room for 4 chunks: the floor of 6 wins
      {3153600, 5.9 / 0.6, 6},   // 5 (truncated) is still under the floor
      {3153600, 7 / 0.6, 7},
      {3153600, 100 / 0.6, 100},
      {3153600, 0, 6},
      {50, 1e6, 50},             // plenty of memory: the slot count
      {3, 1e6, 6},               // a short tape's cap is raised to the floor too
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.slots << " slots, " << k.chunks_available << " chunks free");
    uint64_t available = (uint64_t)(k.chunks_available * (double)chunk_bytes + 0.5);
    EXPECT_EQ(k.cap, hask_tape_cap_from_memory(k.slots, 960000, available));
  }
}

TEST(TapeCap, ATapeOfTinyChunksMayHoldEverySlot) {
  SmallTape t(10);
  EXPECT_EQ(10, t.tape.resident_cap);
}

// ---------------------------------------------------------------------------------------------
// Growth, writable end and frame access
// ---------------------------------------------------------------------------------------------

TEST(TapeGrow, BacksChunksAheadOfTheWritePosition) {
  SmallTape t(10);
  hask_tape_grow_ahead(&t.tape, 0, 3);
  EXPECT_TRUE(t.has(0) && t.has(1) && t.has(2));
  EXPECT_FALSE(t.has(3));
  EXPECT_EQ(3, t.tape.resident.load());
  EXPECT_EQ(300, t.tape.writable_end.load());
  EXPECT_EQ(t.tape.spare_target, t.tape.spare_count);  // the pool was refilled after use

  hask_tape_grow_ahead(&t.tape, 250, 3);  // chunk 2 + 3 ahead
  EXPECT_EQ(5, t.tape.resident.load());
  EXPECT_EQ(500, t.tape.writable_end.load());

  hask_tape_grow_ahead(&t.tape, 520, 0);  // at least one chunk ahead
  EXPECT_EQ(600, t.tape.writable_end.load());
}

TEST(TapeGrow, NeverBacksAChunkBeyondTheLastSlot) {
  SmallTape t(4);
  hask_tape_grow_ahead(&t.tape, 350, 3);
  EXPECT_EQ(4, t.tape.resident.load());
  EXPECT_EQ(400, t.tape.writable_end.load());
  EXPECT_EQ(1, hask_tape_put(&t.tape, 399, 0.5f, 0.5f));
  EXPECT_EQ(0, hask_tape_put(&t.tape, 400, 0.5f, 0.5f));
  EXPECT_FALSE(hask_tape_chunk(&t.tape, 4));
}

TEST(TapeGrow, NewChunksAreZeroed) {
  SmallTape t(6);
  hask_tape_grow_ahead(&t.tape, 0, 6);
  for (int64_t f = 0; f < 600; f++) {
    float l = 1, r = 1;
    hask_tape_get(&t.tape, f, &l, &r);
    ASSERT_EQ(0.0f, l) << f;
    ASSERT_EQ(0.0f, r) << f;
  }
}

// Pages of a chunk that are in memory now, and how many pages it spans (whole pages inside it).
std::pair<size_t, size_t> resident_pages(const float* chunk, const HaskTape& tape) {
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t from = ((uintptr_t)chunk + page - 1) & ~(page - 1);
  const uintptr_t to = ((uintptr_t)chunk + (size_t)tape.chunk_samples * sizeof(float)) & ~(page - 1);
  std::vector<unsigned char> in((to - from) / page);
  if (in.empty() || mincore((void*)from, to - from, in.data()) != 0) return {0, 0};
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return {n, in.size()};
}

// The spare pool costs no memory while it waits; a chunk put in a slot has every page in memory
// before the audio thread may write it. Chunks of a real tape's size (10 s at 48 kHz), which the
// allocator maps fresh.
TEST(TapeMemory, SparesWaitUnbackedAndAChunkInASlotIsBackedWhole) {
  HaskTape tape;
  ASSERT_EQ(0, hask_tape_init(&tape, 4, 10.0, 5.0, 48000));
  for (int i = 0; i < tape.spare_count; i++) {
    const auto [in, pages] = resident_pages(tape.spare[i], tape);
    ASSERT_GT(pages, 900u);
    EXPECT_LE(in, 2u) << "spare " << i;  // at most the allocator's own header page
  }
  hask_tape_grow_ahead(&tape, 0, 3);
  for (int64_t slot = 0; slot < 3; slot++) {
    const auto [in, pages] = resident_pages(hask_tape_chunk(&tape, slot), tape);
    EXPECT_EQ(in, pages) << "slot " << slot;
  }
  for (int i = 0; i < tape.spare_count; i++) EXPECT_LE(resident_pages(tape.spare[i], tape).first, 2u) << i;
  hask_tape_destroy(&tape);
}

TEST(TapeFrames, WritesStopAtTheWritableEnd) {
  SmallTape t(10);
  hask_tape_grow_ahead(&t.tape, 0, 2);
  struct Case {
    int64_t frame;
    int written;
  };
  const Case cases[] = {{0, 1}, {99, 1}, {100, 1}, {199, 1}, {200, 0}, {999, 0}, {1000, 0}, {-1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.frame);
    EXPECT_EQ(k.written, hask_tape_put(&t.tape, k.frame, 0.25f, -0.75f));
    float l = 9, r = 9;
    hask_tape_get(&t.tape, k.frame, &l, &r);
    EXPECT_EQ(k.written ? 0.25f : 0.0f, l);
    EXPECT_EQ(k.written ? -0.75f : 0.0f, r);
  }
  // Frame f lives at sample 2 × (f mod chunk frames) of its chunk, left then right.
  hask_tape_put(&t.tape, 137, 0.125f, 0.375f);
  EXPECT_EQ(0.125f, hask_tape_chunk(&t.tape, 1)[74]);
  EXPECT_EQ(0.375f, hask_tape_chunk(&t.tape, 1)[75]);
}

TEST(TapeFrames, AnUninitialisedTapeReadsSilenceAndTakesNothing) {
  HaskTape tape;
  float l = 1, r = 1;
  hask_tape_get(&tape, 5, &l, &r);
  EXPECT_EQ(0.0f, l);
  EXPECT_EQ(0.0f, r);
  EXPECT_EQ(0, hask_tape_put(&tape, 5, 1, 1));
  hask_tape_grow_ahead(&tape, 0, 3);  // no tables: nothing to do
  EXPECT_EQ(0, tape.writable_end.load());
}

// ---------------------------------------------------------------------------------------------
// Release behind the mark
// ---------------------------------------------------------------------------------------------

TEST(TapeRelease, RetiredChunksStayReadableForTheWaitThenGo) {
  SmallTape t(10);
  hask_tape_grow_ahead(&t.tape, 200, 3);  // chunks 0..4
  ASSERT_EQ(1, hask_tape_put(&t.tape, 50, 0.5f, -0.5f));
  float* first = hask_tape_chunk(&t.tape, 0);

  t.tape.release_mark = 250;  // covers chunks 0 and 1 and half of 2
  hask_tape_grow_ahead(&t.tape, 200, 3);
  EXPECT_FALSE(t.has(0));
  EXPECT_FALSE(t.has(1));
  EXPECT_TRUE(t.has(2));
  EXPECT_EQ(200, t.tape.released_to.load());
  EXPECT_EQ(3, t.tape.resident.load());
  EXPECT_EQ(500, t.tape.writable_end.load());
  ASSERT_EQ(2, t.tape.retired_count);
  // A reader that fetched the pointer before the release still reads what it wrote.
  EXPECT_EQ(first, t.tape.retired[0].chunk);
  EXPECT_EQ(0.5f, first[100]);
  EXPECT_EQ(-0.5f, first[101]);
  // Frames below the released point read as silence and take no writes.
  float l = 1, r = 1;
  hask_tape_get(&t.tape, 50, &l, &r);
  EXPECT_EQ(0.0f, l);
  EXPECT_EQ(0, hask_tape_put(&t.tape, 50, 1, 1));

  hask_tape_grow_ahead(&t.tape, 200, 3);  // too soon: still waiting
  EXPECT_EQ(2, t.tape.retired_count);
  EXPECT_EQ(0.5f, first[100]);

  sleep_past_retire_wait();
  hask_tape_grow_ahead(&t.tape, 200, 3);
  EXPECT_EQ(0, t.tape.retired_count);
  EXPECT_EQ(t.tape.spare_target, t.tape.spare_count);
  EXPECT_EQ(200, t.tape.released_to.load());
}

TEST(TapeRelease, AMarkMovedBackFreesNothingAndIsBackedAgainOnTheSamePass) {
  SmallTape t(10);
  hask_tape_grow_ahead(&t.tape, 200, 3);
  t.tape.release_mark = 300;
  hask_tape_grow_ahead(&t.tape, 300, 3);
  ASSERT_EQ(300, t.tape.released_to.load());
  ASSERT_EQ(3, t.tape.retired_count);
  // Before the next pass the start of the tape is not backed: a writer at 0 may write nothing.
  t.tape.release_mark = 0;
  EXPECT_EQ(0, hask_tape_write_limit(&t.tape, 0));

  hask_tape_grow_ahead(&t.tape, 0, 3);
  EXPECT_EQ(0, t.tape.released_to.load());
  EXPECT_EQ(3, t.tape.retired_count);  // still waiting, not reused early
  EXPECT_TRUE(t.has(0) && t.has(1) && t.has(2) && t.has(3) && t.has(4) && t.has(5));
  EXPECT_EQ(6, t.tape.resident.load());
  EXPECT_EQ(600, t.tape.writable_end.load());
  EXPECT_EQ(600, hask_tape_write_limit(&t.tape, 0));
  EXPECT_EQ(1, hask_tape_put(&t.tape, 0, 0.5f, 0.5f));
}

TEST(TapeRelease, AMarkBackInsideAChunkStartsTheWritableEndAtThatChunk) {
  SmallTape t(10);
  hask_tape_grow_ahead(&t.tape, 400, 1);  // chunks 0..4
  t.tape.release_mark = 400;
  hask_tape_grow_ahead(&t.tape, 400, 1);  // 0..3 retired, chunk 4 kept
  t.tape.release_mark = 250;
  hask_tape_grow_ahead(&t.tape, 250, 3);  // back into chunk 2: 2 and 3 are backed again
  EXPECT_EQ(250, t.tape.released_to.load());
  EXPECT_FALSE(t.has(1));
  EXPECT_TRUE(t.has(2) && t.has(3) && t.has(4));
  EXPECT_EQ(500, t.tape.writable_end.load());
  EXPECT_EQ(1, hask_tape_put(&t.tape, 250, 1, 1));
  EXPECT_EQ(500, hask_tape_write_limit(&t.tape, 250));
  EXPECT_EQ(249, hask_tape_write_limit(&t.tape, 249));  // below the released point: nothing
}

TEST(TapeRelease, StopsAtSixtyFourRetiredAndGoesOnLater) {
  SmallTape t(100);
  hask_tape_grow_ahead(&t.tape, 7000, 3);  // chunks 0..72
  ASSERT_EQ(73, t.tape.resident.load());
  t.tape.release_mark = 7000;
  hask_tape_grow_ahead(&t.tape, 7000, 3);
  EXPECT_EQ(kHaskTapeRetiredMax, t.tape.retired_count);
  EXPECT_EQ(6400, t.tape.released_to.load());
  EXPECT_EQ(9, t.tape.resident.load());
  EXPECT_TRUE(t.has(64));

  hask_tape_grow_ahead(&t.tape, 7000, 3);  // list full and young: nothing more
  EXPECT_EQ(6400, t.tape.released_to.load());

  sleep_past_retire_wait();
  hask_tape_grow_ahead(&t.tape, 7000, 3);  // releases before it recycles: the list was full
  EXPECT_EQ(0, t.tape.retired_count);
  EXPECT_EQ(6400, t.tape.released_to.load());
  hask_tape_grow_ahead(&t.tape, 7000, 3);
  EXPECT_EQ(6, t.tape.retired_count);
  EXPECT_EQ(7000, t.tape.released_to.load());
  EXPECT_EQ(3, t.tape.resident.load());
  EXPECT_EQ(7300, t.tape.writable_end.load());
}

TEST(TapeRelease, AMarkPastTheEndReleasesTheWholeTapeOnly) {
  SmallTape t(4);
  hask_tape_grow_ahead(&t.tape, 0, 4);
  t.tape.release_mark = 1000000;
  hask_tape_grow_ahead(&t.tape, 1000000, 3);
  EXPECT_EQ(400, t.tape.released_to.load());
  EXPECT_EQ(0, t.tape.resident.load());
  EXPECT_EQ(400, t.tape.writable_end.load());
  EXPECT_EQ(0, hask_tape_put(&t.tape, 399, 1, 1));
}

// ---------------------------------------------------------------------------------------------
// A full tape
// ---------------------------------------------------------------------------------------------

TEST(TapeFull, TheResidentCapStopsGrowthOnlyWhileItLasts) {
  SmallTape t(10);
  t.tape.resident_cap = 2;
  hask_tape_grow_ahead(&t.tape, 0, 3);
  EXPECT_EQ(2, t.tape.resident.load());
  EXPECT_EQ(1, t.tape.cap_reached.load());
  EXPECT_EQ(0, t.tape.out_of_memory.load());
  EXPECT_EQ(200, t.tape.writable_end.load());
  EXPECT_EQ(0, hask_tape_put(&t.tape, 200, 1, 1));

  // Once a take is on disk and the mark lets its chunk go, growth goes on.
  t.tape.release_mark = 100;
  hask_tape_grow_ahead(&t.tape, 150, 3);
  EXPECT_FALSE(t.has(0));
  EXPECT_TRUE(t.has(1) && t.has(2));
  EXPECT_FALSE(t.has(3));
  EXPECT_EQ(2, t.tape.resident.load());
  EXPECT_EQ(300, t.tape.writable_end.load());
  EXPECT_EQ(1, t.tape.cap_reached.load());  // the flag records that it happened
}

// Data-segment size of this process in bytes, from /proc.
uint64_t data_segment_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmData:") {
      uint64_t kb = 0;
      status >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

// Failed allocations leave their slots empty, set the flag and are retried on later passes.
// The allocator can only be made to fail in a fresh process whose sanitizer returns null on
// failure, so the test runs itself again in a child with a data-size limit.
TEST(TapeFull, OutOfMemoryLeavesSlotsEmptyAndLaterPassesRetry) {
  if (!std::getenv("HASK_TAPE_OOM_CHILD")) {
    auto child = hask_test::run(
        {"/proc/self/exe", "--gtest_filter=TapeFull.OutOfMemoryLeavesSlotsEmptyAndLaterPassesRetry"},
        {"HASK_TAPE_OOM_CHILD=1", "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1",
         "TSAN_OPTIONS=allocator_may_return_null=1"},
        60000);
    EXPECT_EQ(0, child.exit_code) << child.out << child.err;
    EXPECT_NE(std::string::npos, child.out.find("[  PASSED  ] 1 test")) << child.out;
    return;
  }
  const double rate = 2097152;  // 1 s chunks of 16 MiB
  HaskTape tape;
  ASSERT_EQ(0, hask_tape_init(&tape, 1, 1.0, 10.5 / 60.0, rate));
  ASSERT_EQ(10, tape.slot_count);
  const uint64_t chunk_bytes = (uint64_t)tape.chunk_samples * 4;
  rlimit old{};
  ASSERT_EQ(0, getrlimit(RLIMIT_DATA, &old));
  rlimit tight = old;
  tight.rlim_cur = data_segment_bytes() + 2 * chunk_bytes + chunk_bytes / 2;  // room for 2 more
  ASSERT_EQ(0, setrlimit(RLIMIT_DATA, &tight));
  hask_tape_grow_ahead(&tape, 0, 8);
  ASSERT_EQ(0, setrlimit(RLIMIT_DATA, &old));

  EXPECT_EQ(1, tape.out_of_memory.load());
  EXPECT_EQ(0, tape.cap_reached.load());
  EXPECT_EQ(3, tape.resident.load());  // the spare plus two new chunks
  EXPECT_FALSE(hask_tape_chunk(&tape, 3));
  EXPECT_EQ(3 * tape.chunk_frames, tape.writable_end.load());
  EXPECT_EQ(0, hask_tape_put(&tape, 3 * (int64_t)tape.chunk_frames, 1, 1));

  hask_tape_grow_ahead(&tape, 0, 8);
  EXPECT_EQ(8, tape.resident.load());
  EXPECT_EQ(8 * tape.chunk_frames, tape.writable_end.load());
  EXPECT_EQ(tape.spare_target, tape.spare_count);
  EXPECT_EQ(1, tape.out_of_memory.load());
  hask_tape_destroy(&tape);
}

// ---------------------------------------------------------------------------------------------
// The grow thread against a writer
// ---------------------------------------------------------------------------------------------

float frame_value(int64_t f) { return (float)(f % 1000) / 1000.0f; }

// The test thread plays the audio thread (writes up to the limit, never past it) and the main
// thread (reads back what was written and moves the release mark behind it) while the grow loop
// runs on its own thread. Half-way the tape is cleared: the write position and the mark go back to
// 0, and writing resumes only once the grow thread has backed the start again.
TEST(TapeThreaded, GrowThreadKeepsAheadOfTheWriterAndFreesWhatIsReleased) {
  SmallTape t(200, 2, 0.1, 4800);  // 480-frame chunks
  const int64_t c = t.c();
  std::atomic<int32_t> run{1};
  std::atomic<int64_t> write_position{0};
  hask_tape_grow_ahead(&t.tape, 0, kHaskTapeGrowAhead);  // as the engine does before starting
  std::thread grower(hask_tape_grow_loop, &t.tape, &run, &write_position, 4800.0);

  int64_t w = 0;
  int max_resident = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto write_to = [&](int64_t goal) {
    while (w < goal && std::chrono::steady_clock::now() < deadline) {
      const int64_t limit = hask_tape_write_limit(&t.tape, w);
      // Every frame below the limit is backed; the first one at the limit is refused.
      for (; w < limit && w < goal; w++) ASSERT_EQ(1, hask_tape_put(&t.tape, w, frame_value(w), -frame_value(w))) << w;
      if (w == limit) {
        ASSERT_EQ(0, hask_tape_put(&t.tape, w, 1, 1)) << w;
      }
      write_position.store(w);
      // Read back what the last chunk held, then give up everything more than a chunk behind.
      const int64_t mark = w - c > 0 ? w - c : 0;
      for (int64_t f = mark; f < w; f += 37) {
        float l, r;
        hask_tape_get(&t.tape, f, &l, &r);
        ASSERT_EQ(frame_value(f), l) << f;
        ASSERT_EQ(-frame_value(f), r) << f;
      }
      t.tape.release_mark = mark;
      max_resident = std::max(max_resident, t.tape.resident.load());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(goal, w) << "the grow thread fell behind";
  };

  write_to(10 * c);
  const int first_max_resident = max_resident;
  const int64_t mark_before_clear = t.tape.release_mark.load();
  w = 0;
  write_position.store(0);
  t.tape.release_mark = 0;
  if (t.tape.released_to.load() > 0) {
    EXPECT_EQ(0, hask_tape_write_limit(&t.tape, 0));  // not backed again yet
  }
  write_to(8 * c);
  EXPECT_GT(mark_before_clear, 8 * c - c);  // the clear really moved the mark back

  // Wait until the grow thread has caught up with the last mark.
  const int64_t last_mark = t.tape.release_mark.load();
  while (t.tape.released_to.load() < last_mark / c * c && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  run = 0;
  grower.join();

  EXPECT_EQ(last_mark / c * c, t.tape.released_to.load());
  EXPECT_GE(t.tape.writable_end.load(), w);
  // Only the chunks between the mark and a few chunks ahead were ever resident at once; after the
  // clear, the chunks above the lowered mark stay until the mark passes them again.
  EXPECT_LE(first_max_resident, 2 + kHaskTapeGrowAhead + 2);
  EXPECT_LE(max_resident, 2 * (2 + kHaskTapeGrowAhead + 2));
  EXPECT_LE(t.tape.resident.load(), 2 + kHaskTapeGrowAhead + 1);
  EXPECT_EQ(0, t.tape.out_of_memory.load());
  EXPECT_EQ(0, t.tape.cap_reached.load());
}

TEST(TapeThreaded, AFullTapeIsLoggedOnceForTheLifeOfTheThread) {
  SmallTape t(10, 2, 30.0, 100.0);  // 3,000-frame chunks: two of them hold one minute
  t.tape.resident_cap = 2;
  std::atomic<int32_t> run{1};
  std::atomic<int64_t> write_position{0};
  testing::internal::CaptureStderr();
  std::thread grower(hask_tape_grow_loop, &t.tape, &run, &write_position, 100.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kHaskTapeGrowPeriodMs + 100));
  run = 0;
  grower.join();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "TAPE FULL - resident RAM cap; capture stops at 1.0 min (save + clear to keep going)";
  const size_t first = err.find(line);
  EXPECT_NE(std::string::npos, first) << err;
  EXPECT_EQ(std::string::npos, err.find("TAPE FULL", first + 1)) << err;
}

}  // namespace
