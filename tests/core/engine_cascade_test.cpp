// Tests the trigger's cut banks, one bank or both, at every kind of stage count, alone and with
// the band-pass after them: with one-frame blocks each step has a single stage with a frame, so
// every stage runs alone in order; larger blocks run most steps with all stages at once and only
// the first and last steps with some stages idle. Both have to leave the same filter states and
// trigger levels, bit for bit.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine_fixture.h"

using namespace engine_test;

namespace {

// The banks' states, the envelope and each scope column's trigger level after the signal.
std::vector<float> trigger_bits(float low_cut, int low_order, float high_cut, int high_order, float focus, int block) {
  Engine eng;
  eng.gate(0.3f, -6.0f, 0, 480, 0, 2400);
  eng->low_cut.store(low_cut);
  eng->high_cut.store(high_cut);
  eng->low_cut_order.store(low_order);
  eng->high_cut_order.store(high_order);
  eng->focus.store(focus);
  const Signal s = Signal().sine(3000, 0.2f, 90.0).tone(2000, 0.5f).silence(1000).sine(3000, 0.7f, 4000.0);
  eng.feed(s, block);
  std::vector<float> bits;
  const float* banks[] = {&eng->low_cut_in[0][0], &eng->low_cut_out[0][0], &eng->high_cut_state[0][0]};
  for (const float* b : banks) bits.insert(bits.end(), b, b + 2 * kHaskEngineFilterStages);
  for (int c = 0; c < 2; c++)
    bits.insert(bits.end(), {eng->band_x1[c], eng->band_x2[c], eng->band_y1[c], eng->band_y2[c]});
  bits.push_back(eng->envelope);
  std::vector<HaskScopeCol> cols(kHaskEngineScopeColumns);
  int32_t first = 0;
  const int got = hask_engine_scope_at(eng.get(), cols.data(), kHaskEngineScopeColumns, &first);
  for (int c = 0; c < got; c++) bits.push_back(cols[c].trigger);
  return bits;
}

struct Case {
  const char* name;
  float low_cut;
  int low_order;
  float high_cut;
  int high_order;
  float focus;
};

TEST(EngineCascade, EveryBankShapeGivesTheBitsOfOneStageAtATime) {
  const Case cases[] = {
      {"low bank alone, one stage", 200, 1, 0, 1, 0},
      {"low bank alone, odd", 200, 5, 0, 1, 0},
      {"low bank alone, twelve", 200, 12, 0, 1, 0},
      {"high bank alone, one stage", 0, 1, 3000, 1, 0},
      {"high bank alone, odd", 0, 1, 3000, 9, 0},
      {"high bank alone, twelve", 0, 1, 3000, 12, 0},
      {"one stage each", 200, 1, 3000, 1, 0},
      {"odd low under even high", 200, 3, 3000, 2, 0},
      {"even low under odd high", 200, 12, 3000, 11, 0},
      {"one stage, then the band-pass", 200, 1, 0, 1, 900},
      {"odd high bank, then the band-pass", 0, 1, 3000, 7, 900},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<float> want = trigger_bits(k.low_cut, k.low_order, k.high_cut, k.high_order, k.focus, 1);
    for (int block : {5, 23, 256}) {
      SCOPED_TRACE(testing::Message() << "block " << block);
      const std::vector<float> got = trigger_bits(k.low_cut, k.low_order, k.high_cut, k.high_order, k.focus, block);
      ASSERT_EQ(want.size(), got.size());
      EXPECT_EQ(0, std::memcmp(want.data(), got.data(), sizeof(float) * want.size()));
    }
  }
}

// The eight-lane build holds four stages to a vector, so its top vectors leave one to three
// stages spare and its edge steps mask four stages at once; every stage count of each bank, with
// and without the other bank and the band-pass, has to give the four-lane build's bits.
TEST(EngineCascade, TheEightLaneBuildGivesTheBitsOfTheFourLaneOne) {
  if (!hask_engine_internal::g_cascade_wide_supported) GTEST_SKIP() << "the processor has no AVX2";
  std::vector<Case> cases = {
      {"low bank alone", 200, 1, 0, 1, 0},
      {"low bank alone", 200, 6, 0, 1, 0},
      {"high bank alone, then the band-pass", 0, 1, 3000, 3, 900},
      {"high bank alone, then the band-pass", 0, 1, 3000, 12, 900},
  };
  for (int n = 1; n <= kHaskEngineFilterStages; n++)  // every place of each bank's last stage
    cases.push_back({"both banks", 200, n, 3000, kHaskEngineFilterStages + 1 - n, n % 2 ? 900.0f : 0.0f});
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.name << ", " << k.low_order << " low, " << k.high_order << " high");
    for (int block : {7, 256}) {  // edge steps only; mostly full steps
      SCOPED_TRACE(testing::Message() << "block " << block);
      std::vector<float> narrow;
      {
        NarrowCascade four_lanes;
        narrow = trigger_bits(k.low_cut, k.low_order, k.high_cut, k.high_order, k.focus, block);
      }
      const std::vector<float> wide = trigger_bits(k.low_cut, k.low_order, k.high_cut, k.high_order, k.focus, block);
      ASSERT_EQ(narrow.size(), wide.size());
      EXPECT_EQ(0, std::memcmp(narrow.data(), wide.data(), sizeof(float) * narrow.size()));
    }
  }
}

}  // namespace
