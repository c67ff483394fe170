// The effect nodes' cheap level maths: its accuracy over the whole range the followers use, the
// exact values a resting node relies on, the clamping of powers beyond a float's exponent, and the
// four-lane forms' agreement with the one-value forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "corva_fx_util.h"

namespace {

TEST(FxLevelMaths, LogAndPowerStayWithinAFewMillionthsOverTheFollowersRange) {
  double worst_log = 0.0, worst_exp = 0.0;
  for (double x = 1e-20; x < 100.0; x *= 1.001) {
    const float f = (float)x;
    worst_log = std::max(worst_log, std::fabs(corva_fast_log2(f) - std::log2((double)f)));
  }
  for (double y = -120.0; y < 120.0; y += 0.0137) {
    const float f = (float)y;
    worst_exp = std::max(worst_exp, std::fabs(corva_fast_exp2(f) / std::exp2((double)f) - 1.0));
  }
  EXPECT_LT(worst_log, 1e-5);  // under 0.00003 dB as a power level
  EXPECT_LT(worst_exp, 5e-6);
}

TEST(FxLevelMaths, RestingValuesAreExact) {
  struct Case {
    float db, gain;
  };
  for (const Case& c : {Case{0.0f, 1.0f}, Case{20.0f, 10.0f}, Case{-20.0f, 0.1f}, Case{-40.0f, 0.01f}}) {
    SCOPED_TRACE(c.db);
    EXPECT_NEAR(corva_fast_db_gain(c.db), c.gain, c.gain * 2e-6f);
  }
  EXPECT_EQ(corva_fast_db_gain(0.0f), 1.0f);  // a node at 0 dB leaves the signal as it is
  EXPECT_EQ(corva_fast_exp2(3.0f), 8.0f);
  EXPECT_EQ(corva_fast_log2(1.0f), 0.0f);
  EXPECT_EQ(corva_fast_log2(0.25f), -2.0f);
  EXPECT_NEAR(corva_fast_pow_db(1e-20f), -200.0f, 1e-3f);  // the followers' floor
}

TEST(FxLevelMaths, PowersBeyondTheExponentClampToNormalFloats) {
  for (float y : {-1000.0f, -127.0f, 128.0f, 1e30f}) {
    SCOPED_TRACE(y);
    const float v = corva_fast_exp2(y);
    EXPECT_TRUE(std::isnormal(v));
    EXPECT_GT(v, 0.0f);
  }
  EXPECT_EQ(corva_fast_exp2(-1000.0f), std::exp2(-126.0f));
}

// The four-lane forms give each lane the bits of the one-value form, over the followers' range and
// past both ends of the exponent.
TEST(FxLevelMaths, FourLaneFormsMatchTheOneValueFormsBitForBit) {
  auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  int differ = 0, checked = 0;
  for (double x = 1e-30; x < 1e6; x *= 1.0031) {
    const CorvaF4 in = {(float)x, (float)(x * 1.1), (float)(x * 1.41421), (float)(x * 1.9)};
    const CorvaF4 log = corva_fast_log2_x4(in), db = corva_fast_pow_db_x4(in);
    for (int k = 0; k < 4; ++k, ++checked)
      differ += !same(log[k], corva_fast_log2(in[k])) || !same(db[k], corva_fast_pow_db(in[k]));
  }
  for (double y = -300.0; y < 300.0; y += 0.0173) {
    const CorvaF4 in = {(float)y, (float)-y, (float)(y * 0.5), (float)(y + 0.5)};
    const CorvaF4 power = corva_fast_exp2_x4(in), gain = corva_fast_db_gain_x4(in);
    for (int k = 0; k < 4; ++k, ++checked)
      differ += !same(power[k], corva_fast_exp2(in[k])) || !same(gain[k], corva_fast_db_gain(in[k]));
  }
  EXPECT_GT(checked, 40000);
  EXPECT_EQ(differ, 0);
}

}  // namespace
