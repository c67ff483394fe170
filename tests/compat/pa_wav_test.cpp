// The File input's WAV header reader: the formats it takes, and damaged or foreign headers it
// turns away (a file it can't read must not become a device).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "hask_pa_internal.h"
#include "pa_fixture.h"

namespace {

using hask_pa::WavInfo;
using pa_test::make_wav;
using pa_test::Wav;

float ramp(int f, int c) { return (float)((f % 100) * 0.01 - c * 0.001); }

bool probe_bytes(const std::string& bytes, WavInfo* info) {
  hask_test::TempDir dir;
  const std::string path = dir / "x.wav";
  hask_test::write_file(path, bytes);
  int fd = open(path.c_str(), O_RDONLY);
  bool ok = hask_pa::wav_probe(fd, info);
  close(fd);
  return ok;
}

// Replaces bytes at an offset of a well-formed file.
std::string patched(std::string s, size_t at, const std::string& with) {
  s.replace(at, with.size(), with);
  return s;
}

std::string le16(uint16_t v) { return std::string{(char)(v & 0xFF), (char)(v >> 8)}; }
std::string le32(uint32_t v) {
  std::string s;
  pa_test::put32(&s, v);
  return s;
}

struct GoodCase {
  const char* name;
  std::string bytes;
  hask_pa::SampleFormat format;
  int channels;
  unsigned rate;
  uint64_t frames;
  uint64_t data_offset;
};

class WavGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(WavGood, ReadsTheLayout) {
  const GoodCase& c = GetParam();
  WavInfo w;
  ASSERT_TRUE(probe_bytes(c.bytes, &w));
  EXPECT_EQ(w.format, c.format);
  EXPECT_EQ(w.channels, c.channels);
  EXPECT_EQ(w.rate, c.rate);
  EXPECT_EQ(w.frames, c.frames);
  EXPECT_EQ(w.data_offset, c.data_offset);
}

std::string with_list_chunk() {
  // An odd-sized chunk before "fmt " is padded to an even length.
  std::string w = make_wav(Wav::S16, 2, 44100, 10, ramp);
  std::string list = "LIST" + le32(3) + "abc" + std::string(1, '\0');
  w.insert(12, list);
  return w;
}

std::string streamed_header() {  // data length left at 0 by a writer that never finished
  std::string w = make_wav(Wav::S16, 1, 8000, 50, ramp);
  return patched(w, 40, le32(0));
}

std::string cut_file() {  // the header promises more than the file holds, and a partial frame
  std::string w = make_wav(Wav::S24, 2, 48000, 40, ramp);
  return w.substr(0, w.size() - 6 * 10 - 2);
}

INSTANTIATE_TEST_SUITE_P(
    PaWav, WavGood,
    ::testing::Values(
        GoodCase{"s16", make_wav(Wav::S16, 2, 44100, 100, ramp), hask_pa::kFmtS16, 2, 44100, 100, 44},
        GoodCase{"s24", make_wav(Wav::S24, 3, 96000, 7, ramp), hask_pa::kFmtS24Packed, 3, 96000, 7, 44},
        GoodCase{"s32", make_wav(Wav::S32, 1, 8000, 9, ramp), hask_pa::kFmtS32, 1, 8000, 9, 44},
        GoodCase{"f32", make_wav(Wav::F32, 2, 48000, 5, ramp), hask_pa::kFmtF32, 2, 48000, 5, 44},
        GoodCase{"extensible", make_wav(Wav::F32Ext, 4, 48000, 6, ramp), hask_pa::kFmtF32, 4, 48000, 6, 68},
        GoodCase{"padded_chunk", with_list_chunk(), hask_pa::kFmtS16, 2, 44100, 10, 56},
        GoodCase{"streamed", streamed_header(), hask_pa::kFmtS16, 1, 8000, 50, 44},
        GoodCase{"cut", cut_file(), hask_pa::kFmtS24Packed, 2, 48000, 29, 44}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  std::string bytes;
};

class WavBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(WavBad, IsTurnedAway) {
  WavInfo w;
  EXPECT_FALSE(probe_bytes(GetParam().bytes, &w));
}

const std::string kGood = make_wav(Wav::S16, 2, 44100, 20, ramp);

std::string without_data() { return kGood.substr(0, 36); }
std::string without_fmt() { return patched(kGood, 12, "junk"); }
std::string eight_bit() {
  std::string w = patched(kGood, 34, le16(8));
  return patched(w, 32, le16(2));
}

INSTANTIATE_TEST_SUITE_P(
    PaWav, WavBad,
    ::testing::Values(
        BadCase{"empty", ""}, BadCase{"short", kGood.substr(0, 10)},
        BadCase{"not_riff", patched(kGood, 0, "RIFX")}, BadCase{"not_wave", patched(kGood, 8, "AVI ")},
        BadCase{"no_fmt", without_fmt()}, BadCase{"no_data", without_data()},
        BadCase{"fmt_too_short", patched(kGood, 16, le32(12))},
        BadCase{"eight_bit", eight_bit()},
        BadCase{"float64", patched(patched(patched(kGood, 20, le16(3)), 34, le16(64)), 32, le16(16))},
        BadCase{"alaw", patched(kGood, 20, le16(6))},
        BadCase{"no_channels", patched(kGood, 22, le16(0))},
        BadCase{"too_many_channels", patched(patched(kGood, 22, le16(300)), 32, le16(600))},
        BadCase{"zero_rate", patched(kGood, 24, le32(0))},
        BadCase{"align_mismatch", patched(kGood, 32, le16(3))},
        BadCase{"extensible_cut", patched(kGood, 20, le16(0xFFFE))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
