// Sample conversion between device layouts and the callback's float blocks: exact values at
// the edges of each integer format, clipping, and the channel mapping (first channels of a
// wider device; stereo to mono, and to wider devices with silent extra channels).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hask_pa_internal.h"

namespace {

using namespace hask_pa;

struct DecodeCase {
  const char* name;
  SampleFormat format;
  std::vector<uint8_t> bytes;  // one sample
  float expected;
};

class PaConvertDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PaConvertDecode, GivesTheValue) {
  const DecodeCase& c = GetParam();
  float out = 99;
  to_float(c.format, c.bytes.data(), 1, &out, 1, 1);
  EXPECT_FLOAT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PaConvertDecode,
    ::testing::Values(
        DecodeCase{"s16_min", kFmtS16, {0x00, 0x80}, -1.0f},
        DecodeCase{"s16_half", kFmtS16, {0x00, 0x40}, 0.5f},
        DecodeCase{"s16_minus_one", kFmtS16, {0xFF, 0xFF}, -1.0f / 32768},
        DecodeCase{"s24_min", kFmtS24Packed, {0x00, 0x00, 0x80}, -1.0f},
        DecodeCase{"s24_half", kFmtS24Packed, {0x00, 0x00, 0x40}, 0.5f},
        DecodeCase{"s24_minus_one", kFmtS24Packed, {0xFF, 0xFF, 0xFF}, -1.0f / 8388608},
        // 24 bits in 32: the top byte is padding, whatever it holds.
        DecodeCase{"s24in32_half", kFmtS24In32, {0x00, 0x00, 0x40, 0x00}, 0.5f},
        DecodeCase{"s24in32_padding", kFmtS24In32, {0x00, 0x00, 0x40, 0xFF}, 0.5f},
        DecodeCase{"s24in32_negative", kFmtS24In32, {0x00, 0x00, 0xC0, 0x00}, -0.5f},
        DecodeCase{"s32_min", kFmtS32, {0x00, 0x00, 0x00, 0x80}, -1.0f},
        DecodeCase{"s32_quarter", kFmtS32, {0x00, 0x00, 0x00, 0x20}, 0.25f},
        DecodeCase{"f32_value", kFmtF32, {0x00, 0x00, 0x40, 0x3F}, 0.75f},
        DecodeCase{"f32_nan", kFmtF32, {0x00, 0x00, 0xC0, 0x7F}, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

class PaConvertRoundTrip : public ::testing::TestWithParam<SampleFormat> {};

// Stereo written to a device layout and read back: within one step of the format, and clipped
// at full scale rather than wrapped.
TEST_P(PaConvertRoundTrip, KeepsValuesAndClips) {
  const SampleFormat f = GetParam();
  const std::vector<float> in = {0.0f, 0.5f, -0.25f, 0.999f, -1.0f, 0.123456f, 1.5f, -3.0f};
  const int frames = (int)in.size() / 2;
  std::vector<uint8_t> dev((size_t)frames * 2 * sample_bytes(f));
  from_stereo(f, in.data(), dev.data(), 2, frames);
  std::vector<float> back(in.size());
  to_float(f, dev.data(), 2, back.data(), 2, frames);
  const double step = f == kFmtS16 ? 1.0 / 32768 : f == kFmtF32 ? 1e-7 : 1.0 / 8388608;
  for (size_t i = 0; i < in.size(); i++) {
    const float want = in[i] > 1 ? 1.0f : in[i] < -1 ? -1.0f : in[i];
    EXPECT_NEAR(back[i], want, 1.01 * step) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PaConvertRoundTrip,
                         ::testing::Values(kFmtS16, kFmtS24Packed, kFmtS24In32, kFmtS32, kFmtF32));

TEST(PaConvertChannels, TakesTheFirstChannelsOfAWiderDevice) {
  // 4-channel S16 frames: channel c of frame f holds (f * 4 + c) steps.
  std::vector<int16_t> dev(3 * 4);
  for (size_t i = 0; i < dev.size(); i++) dev[i] = (int16_t)(i * 100);
  std::vector<float> out(3 * 2, 99.0f);
  to_float(kFmtS16, dev.data(), 4, out.data(), 2, 3);
  for (int f = 0; f < 3; f++)
    for (int c = 0; c < 2; c++) EXPECT_FLOAT_EQ(out[f * 2 + c], (f * 4 + c) * 100 / 32768.0f);
}

TEST(PaConvertChannels, StereoOnMonoAndWiderDevices) {
  const float stereo[] = {1.0f, 0.0f, -0.5f, 0.5f};
  float mono[2];
  from_stereo(kFmtF32, stereo, mono, 1, 2);
  EXPECT_FLOAT_EQ(mono[0], 0.5f);
  EXPECT_FLOAT_EQ(mono[1], 0.0f);

  // Float stereo: a value that is not a number goes out as silence, the rest clipped.
  const float odd[] = {std::nanf(""), 2.0f, -INFINITY, -0.25f};
  float pair[4];
  from_stereo(kFmtF32, odd, pair, 2, 2);
  EXPECT_EQ(pair[0], 0.0f);
  EXPECT_EQ(pair[1], 1.0f);
  EXPECT_EQ(pair[2], 0.0f);
  EXPECT_EQ(pair[3], -0.25f);

  std::vector<int16_t> quad(2 * 4, 123);
  from_stereo(kFmtS16, stereo, quad.data(), 4, 2);
  EXPECT_EQ(quad[0], 32767);
  EXPECT_EQ(quad[1], 0);
  EXPECT_EQ(quad[2], 0);
  EXPECT_EQ(quad[3], 0);
  EXPECT_EQ(quad[4], -16384);
  EXPECT_EQ(quad[5], 16384);
  EXPECT_EQ(quad[6], 0);
  EXPECT_EQ(quad[7], 0);
}

}  // namespace
