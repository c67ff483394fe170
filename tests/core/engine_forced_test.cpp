// Tests that forcing the gate open leaves the would-open detector and the onsets alone: the
// detector is the gate's machine run unforced, so a forced engine and a free one fed the same
// sound must agree on it frame for frame, while the forced one takes its frames in whole
// stretches that the free one goes through in other ways (shut runs, opening and closing frames).

#include <gtest/gtest.h>

#include <vector>

#include "engine_fixture.h"

using namespace engine_test;

namespace {

// The detector's machine and the onsets heard so far.
std::vector<int64_t> detector(Engine& eng) {
  std::vector<int64_t> v = {eng->would_open, eng->would_over, eng->would_under, eng->would_closed, eng->onset_count};
  const int32_t n = std::min(eng->onset_count, kHaskEngineOnsets);
  for (int32_t m = 0; m < n; m++) v.push_back(eng->onsets[(eng->onset_count - 1 - m) % kHaskEngineOnsets]);
  return v;
}

TEST(EngineForced, TheDetectorAndOnsetsDoNotDependOnForcing) {
  // Bursts at and under the threshold, dips shorter and longer than the 120 ms that restarts the
  // hold count, a tail between the close level and the threshold, and a loud stretch.
  const Signal s = Signal()
                       .marker(3000, 0.05f)
                       .tone(3000, 0.12f)
                       .silence(2000)
                       .tone(3000, 0.12f)
                       .tone(4000, 0.07f)
                       .silence(9000)
                       .tone(700, 0.3f)
                       .marker(8000, 0.02f)
                       .sine(12000, 0.5f, 700.0)
                       .silence(20000);
  struct Case {
    const char* name;
    int hold;
  };
  for (const Case& k : {Case{"hold", 4800}, Case{"no hold", 0}}) {
    SCOPED_TRACE(k.name);
    Engine free_eng, forced_eng;
    free_eng.gate(0.1f, -6.0f, k.hold, 480, 2400, 2400);
    forced_eng.gate(0.1f, -6.0f, k.hold, 480, 2400, 2400);
    forced_eng->force_open.store(1);
    for (int64_t at = 0; at < s.frames(); at += 1000) {
      const int64_t to = std::min<int64_t>(at + 1000, s.frames());
      free_eng.feed(s, at, to);
      forced_eng.feed(s, at, to);
      SCOPED_TRACE(testing::Message() << "frame " << to);
      ASSERT_EQ(detector(free_eng), detector(forced_eng));
    }
    EXPECT_GT(free_eng->onset_count, 2);
  }
}

}  // namespace
