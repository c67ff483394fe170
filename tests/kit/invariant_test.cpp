// Tests of the invariant checks: a passing check changes nothing and its condition is evaluated
// only where the checks are built in; there, a broken invariant stops the process with a report
// that names the place, the invariant and its condition. Then the kit's checked places, each broken
// through its record as only a fault could: the player's read position and the effect rack's node
// order. Test thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "corva_audio.h"
#include "corva_fxrack.h"
#include "corva_invariant.h"
#include "corva_player.h"

namespace {

#if defined(CORVA_INVARIANT_CHECKS) && CORVA_INVARIANT_CHECKS
constexpr bool kChecksBuilt = true;
#else
constexpr bool kChecksBuilt = false;
#endif

// What a checked function looks like: the check states what must hold, then the work.
int checked_count(int n) {
  CORVA_ASSERT_INVARIANT(n >= 0, "a count is never negative");
  return n + 1;
}

TEST(InvariantCheck, APassingCheckChangesNothingAndItsConditionRunsOnlyWhereBuilt) {
  EXPECT_EQ(checked_count(0), 1);
  EXPECT_EQ(checked_count(41), 42);
  // Compiled out, the condition is not evaluated at all: the check costs nothing.
  int evaluated = 0;
  const auto holds = [&] { return ++evaluated > 0; };
  CORVA_ASSERT_INVARIANT(holds(), "evaluating the condition counts");
  EXPECT_EQ(evaluated, kChecksBuilt ? 1 : 0);
}

class InvariantCheckDeath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kChecksBuilt) GTEST_SKIP() << "invariant checks are built only in the sanitizer and Debug builds";
    // The child re-runs the program up to the test, so each check meets a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(InvariantCheckDeath, ABrokenInvariantStopsWithThePlaceTheInvariantAndTheCondition) {
  EXPECT_DEATH(checked_count(-1),
               "invariant_test\\.cpp:[0-9]+: checked_count: invariant broken: a count is never negative \\(n >= 0\\)");
}

// A player whose read position lies before its buffer: the next render would read outside it.
TEST_F(InvariantCheckDeath, PlayerReadingOutsideItsBuffer) {
  const auto render_from = [](double pos) {
    CorvaPlayer p{};
    corva_player_init(&p);
    auto* a = new CorvaAudio{};
    a->channels = 1;
    a->rate = 1000.0;
    a->frames = 100;
    a->samples = static_cast<float*>(std::calloc(100, sizeof(float)));
    corva_player_load(&p, a, true);
    std::vector<float> l(16), r(16);
    corva_player_render(&p, l.data(), r.data(), 16, 1000.0);  // takes the buffer in
    p.pos = pos;                                               // the audio thread's own position
    corva_player_render(&p, l.data(), r.data(), 16, 1000.0);
    corva_player_empty(&p);
  };
  render_from(50.0);  // inside: plays on
  EXPECT_DEATH(render_from(-3.0),
               "corva_player.cpp:[0-9]+: read_frame: invariant broken: the player reads a frame and the one after "
               "it inside its buffer");
}

// A rack whose published order names a node twice would run it twice on a block.
TEST_F(InvariantCheckDeath, RackOrderNamingANodeTwice) {
  const auto process_with = [](uint64_t packed) {
    auto rack = std::make_unique<CorvaFxRack>();
    corva_fxrack_init(rack.get(), nullptr, 256, 48000);
    if (packed) rack->packed_order.store(packed);
    std::vector<float> l(64, 0.1f), r(64, 0.1f);
    corva_fxrack_process(rack.get(), l.data(), r.data(), 64, 48000);
    corva_fxrack_shutdown(rack.get());
  };
  process_with(0);  // the order init publishes
  uint64_t twice = 0;
  const int order[kCorvaFxNodes] = {0, 1, 8, 2, 3, 3, 5, 6, 7};  // slot 1 twice, slot 2 never
  for (int k = 0; k < kCorvaFxNodes; ++k) twice |= (uint64_t)order[k] << (4 * k);
  EXPECT_DEATH(process_with(twice),
               "corva_fxrack_process: invariant broken: the rack's order word names each of its nodes once");
}

}  // namespace
