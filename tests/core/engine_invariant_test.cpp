// Tests of the capture engine's invariant checks, built in the sanitizer and Debug builds: each
// case breaks one invariant of the tape positions, the rings or the overview through the engine's
// record, as only a fault could, and expects the next block (or the view that reads it) to stop
// the process naming the invariant. Test thread, playing the device.
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"

using namespace engine_test;

namespace {

class EngineInvariantDeath : public ::testing::Test {
 protected:
  void SetUp() override {
#if !(defined(CORVA_INVARIANT_CHECKS) && CORVA_INVARIANT_CHECKS)
    GTEST_SKIP() << "invariant checks are built only in the sanitizer and Debug builds";
#endif
    // The child re-runs the program up to the test, so each case meets a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

struct Case {
  const char* name;
  void (*fault)(HaskEngine* e);
  const char* report;  // what the report says
  bool view = false;   // met by the main thread's read of the sealed takes rather than by a block
};

// An armed engine with a 0.1 s pre-roll, recording a loud tone: the gate open, a take going onto
// the tape. The fault goes in, then the engine gets four more loud blocks (or the view is read).
void run_with(const Case& c) {
  Engine eng;
  eng.gate(0.1f, -6.0f, 0, 4800, 0, 48000);
  eng.feed(Signal().tone(24000, 0.5f));
  c.fault(eng.get());
  if (c.view) {
    HaskTakeSeg seg;
    hask_engine_next_segment(eng.get(), &seg);
  } else {
    eng.feed(Signal().tone(4 * kBlock, 0.5f));
  }
}

TEST_F(EngineInvariantDeath, ABrokenInvariantStopsTheEngineNamingIt) {
  const Case cases[] = {
      // Tape positions
      {"the play position past the write position",
       [](HaskEngine* e) { e->play_position.store(e->write_position.load() + 48000); },
       "the play position lies between the tape's start and the write position"},
      {"a pre-roll in use as long as the history", [](HaskEngine* e) { e->pre_roll_in_use = e->history_frames; },
       "the pre-roll in use reaches back less than the history holds"},
      // Ring indices
      {"the history ring's index at its end", [](HaskEngine* e) { e->history_index = e->history_frames; },
       "the history ring's write index lies inside the ring"},
      {"the mono ring's index below its start", [](HaskEngine* e) { e->mono_index = -1; },
       "the mono ring's write index lies inside the ring"},
      {"a scope column already full", [](HaskEngine* e) { e->column_frames = e->frames_per_column; },
       "the open scope column holds fewer frames than a column"},
      {"more held frames than the stash holds", [](HaskEngine* e) { e->stash_count.store(e->history_frames + 1); },
       "the stash holds at most a history of frames"},
      {"a cull of a take start pushed out of the ring",
       [](HaskEngine* e) {
         e->take_start_head = e->take_start_count - 1;
         hask_engine_cull_last(e);
       },
       "the take starts a cull can find are still in their ring"},
      {"the sealed-take reader ahead of the writer",
       [](HaskEngine* e) { e->seal_read.store(e->seal_write.load() + 1); },
       "the sealed-take ring holds no more unread takes than it has slots", true},
      // Overview bins
      {"bins of 1,000 frames", [](HaskEngine* e) { e->overview_bin_frames.store(1000); },
       "an overview bin covers a power-of-two number of frames, no fewer than the first bin"},
      {"peaks past the write position",
       [](HaskEngine* e) {
         const int64_t bin = e->write_position.load() / e->overview_bin_frames.load();
         for (int64_t b = bin + 1; b < kHaskEngineOverviewBins; b++) e->overview[b].store(0.5f);
       },
       "the overview holds no peak past the write position's bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(run_with(c), std::string("invariant broken: ") + c.report);
  }
}

}  // namespace
