// Tests of the WAV split: every sample format cut into two parts that read back with the right
// lengths, the cut at a zero crossing with both sides faded, names continuing a time of day or
// taking "-2" and never replacing a file, chunks before the data kept byte for byte, and refusals
// that leave the file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corva_audio.h"
#include "test_support.h"

namespace {

using hask_test::put16;
using hask_test::put32;
using hask_test::TempDir;

constexpr uint32_t kRate = 48000;

// A WAV of `frames` frames of a 440 Hz sine (or silence), with optional chunks before "data".
std::string wav(int format, int bits, int channels, int64_t frames, bool silent = false, const std::string& extra = "",
                int32_t data_size_field = -1) {
  std::string fmt;
  put16(fmt, (uint32_t)format);
  put16(fmt, (uint32_t)channels);
  put32(fmt, kRate);
  put32(fmt, kRate * (uint32_t)(channels * bits / 8));
  put16(fmt, (uint32_t)(channels * bits / 8));
  put16(fmt, (uint32_t)bits);
  std::string data;
  for (int64_t i = 0; i < frames; i++) {
    const double v = silent ? 0.0 : 0.5 * std::sin(2 * M_PI * 440 * (double)i / kRate);
    for (int c = 0; c < channels; c++) {
      if (format == 3 && bits == 32) {
        const float f = (float)v;
        data.append((const char*)&f, 4);
      } else if (format == 3) {
        data.append((const char*)&v, 8);
      } else if (bits == 8) {
        data += (char)(uint8_t)(128 + std::lround(v * 127));
      } else {
        const int64_t q = std::llround(v * std::ldexp(1.0, bits - 1) * 0.999);
        for (int k = 0; k < bits / 8; k++) data += (char)(uint8_t)(q >> (8 * k));
      }
    }
  }
  std::string body = "WAVE";
  body += "fmt ";
  put32(body, (uint32_t)fmt.size());
  body += fmt;
  body += extra;
  body += "data";
  put32(body, data_size_field < 0 ? (uint32_t)data.size() : (uint32_t)data_size_field);
  body += data;
  if (data.size() & 1) body += '\0';
  std::string out = "RIFF";
  put32(out, (uint32_t)body.size());
  return out + body;
}

int64_t frames_of(const std::string& path) {
  CorvaAudio a{};
  char err[128];
  if (corva_audio_decode(path.c_str(), &a, nullptr, err, sizeof err) != 0) return -1;
  const int64_t n = a.frames;
  corva_audio_free(&a);
  return n;
}

TEST(AudioSplit, EverySampleFormatSplitsIntoTwoPartsThatReadBack) {
  const struct {
    int format, bits;
  } cases[] = {{1, 8}, {1, 16}, {1, 24}, {1, 32}, {3, 32}, {3, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << "/" << c.bits);
    TempDir tmp;
    const std::string path = tmp / "memo.wav";
    ASSERT_TRUE(hask_test::write_file(path, wav(c.format, c.bits, 2, kRate)));
    char second[600];
    double cut = 0;
    ASSERT_EQ(corva_audio_split_wav(path.c_str(), second, sizeof second, &cut, 0.4), 0);
    EXPECT_EQ(std::string(second), tmp / "memo-2.wav");
    EXPECT_NEAR(cut, 0.4, 0.0051);
    const int64_t a = frames_of(path), b = frames_of(second);
    EXPECT_EQ(a, std::llround(cut * kRate));
    EXPECT_EQ(a + b, (int64_t)kRate);
    struct stat st {};
    EXPECT_NE(stat((path + ".split").c_str(), &st), 0) << "no temporary file remains";
  }
}

TEST(AudioSplit, TheCutLandsOnAZeroCrossingAndBothSidesFade) {
  TempDir tmp;
  const std::string path = tmp / "tone.wav";
  ASSERT_TRUE(hask_test::write_file(path, wav(3, 32, 1, kRate)));
  char second[600];
  double cut = 0;
  ASSERT_EQ(corva_audio_split_wav(path.c_str(), second, sizeof second, &cut, 0.30113), 0);
  // 440 Hz crosses zero every 48000 / 880 frames; the cut is within 5 ms of the ask.
  const double crossing = cut * 880;
  EXPECT_NEAR(crossing, std::round(crossing), 0.02) << "a zero crossing";
  CorvaAudio first{}, rest{};
  char err[128];
  ASSERT_EQ(corva_audio_decode(path.c_str(), &first, nullptr, err, sizeof err), 0);
  ASSERT_EQ(corva_audio_decode(second, &rest, nullptr, err, sizeof err), 0);
  EXPECT_NEAR(first.samples[first.frames - 1], 0.0f, 1e-6) << "the fade-out ends in silence";
  EXPECT_LT(std::fabs(rest.samples[0]), 0.01f) << "the fade-in starts from silence";
  EXPECT_GT(std::fabs(rest.samples[2000]), 0.0f) << "past the fade the sound is whole";
  corva_audio_free(&first);
  corva_audio_free(&rest);

  // In digital silence the cut is exactly the frame asked for.
  const std::string quiet = tmp / "quiet.wav";
  ASSERT_TRUE(hask_test::write_file(quiet, wav(1, 16, 2, kRate, true)));
  ASSERT_EQ(corva_audio_split_wav(quiet.c_str(), second, sizeof second, &cut, 0.25), 0);
  EXPECT_DOUBLE_EQ(cut, 0.25);
}

TEST(AudioSplit, NamesContinueATimeOfDayOrTakeMinusTwoAndNeverReplace) {
  const struct {
    const char* name;
    double at;
    const char* second;
  } cases[] = {
      {"take-093015.wav", 75.4, "take-093130.wav"},
      {"interview.wav", 1.0, "interview-2.wav"},
      {"x1234567.wav", 1.0, "x1234567-2.wav"},  // seven digits: no time
      {"y246000.wav", 1.0, "y246000-2.wav"},    // hour 24: no time
      {"late-235959.wav", 2.0, "late-000001.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp / c.name;
    ASSERT_TRUE(hask_test::write_file(path, wav(1, 16, 1, (int64_t)(c.at * kRate) + kRate, true)));
    char second[600];
    ASSERT_EQ(corva_audio_split_wav(path.c_str(), second, sizeof second, nullptr, c.at), 0);
    EXPECT_EQ(std::string(second), tmp / c.second);
  }
  // Taken names move on to "-2", "-3"; with every name up to "-99" taken nothing is split.
  TempDir tmp;
  const std::string path = tmp / "take-093015.wav";
  const std::string original = wav(1, 16, 1, 80 * kRate, true);
  ASSERT_TRUE(hask_test::write_file(path, original));
  ASSERT_TRUE(hask_test::write_file(tmp / "take-093130.wav", "mine"));
  char second[600];
  ASSERT_EQ(corva_audio_split_wav(path.c_str(), second, sizeof second, nullptr, 75.4), 0);
  EXPECT_EQ(std::string(second), tmp / "take-093130-2.wav");
  EXPECT_EQ(hask_test::read(tmp / "take-093130.wav"), "mine");
  const std::string busy = tmp / "busy.wav";
  ASSERT_TRUE(hask_test::write_file(busy, original));
  ASSERT_TRUE(hask_test::write_file(tmp / "busy-2.wav", "taken"));
  for (int n = 2; n <= 99; n++) ASSERT_TRUE(hask_test::write_file(tmp / ("busy-2-" + std::to_string(n) + ".wav"), "taken"));
  EXPECT_EQ(corva_audio_split_wav(busy.c_str(), second, sizeof second, nullptr, 1.0), -1);
  EXPECT_EQ(hask_test::read(busy), original) << "the file is unchanged";
  EXPECT_EQ(hask_test::read(tmp / "busy-2-99.wav"), "taken") << "never replaced";
}

// A path whose name without its extension runs past 599 bytes keeps 599 bytes of it for the
// second part, cut back to the last whole character.
TEST(AudioSplit, ALongNameIsCutAtACharacter) {
  TempDir tmp;
  const std::string dir = tmp / (std::string(200, 'a') + "/" + std::string(200, 'b'));
  ASSERT_EQ(mkdir((tmp / std::string(200, 'a')).c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // Byte 599 of the base falls on the second byte of a two-byte character.
  std::string name = ((599 - (dir.size() + 1)) % 2 == 0) ? "x" : "";
  for (int i = 0; i < 110; i++) name += "\xC3\xA9";
  const std::string path = dir + "/" + name + ".wav";
  ASSERT_TRUE(hask_test::write_file(path, wav(1, 16, 1, 2 * kRate, true)));
  char second[1024];
  ASSERT_EQ(corva_audio_split_wav(path.c_str(), second, sizeof second, nullptr, 1.0), 0);
  const std::string base = path.substr(0, path.size() - 4);
  EXPECT_EQ(std::string(second), base.substr(0, 598) + "-2.wav");
}

TEST(AudioSplit, ChunksBeforeTheDataAreKeptByteForByte) {
  TempDir tmp;
  const std::string path = tmp / "tagged.wav";
  std::string extra = "LIST";
  put32(extra, 10);
  extra += "INFOabcdef";
  extra += "fact";
  put32(extra, 4);
  put32(extra, 96000);
  const std::string source = wav(1, 16, 2, kRate * 2, false, extra);
  ASSERT_TRUE(hask_test::write_file(path, source));
  char second[600];
  ASSERT_EQ(corva_audio_split_wav(path.c_str(), second, sizeof second, nullptr, 1.0), 0);
  const size_t head = source.find("data");
  for (const std::string& part : {hask_test::read(path), hask_test::read(second)}) {
    ASSERT_GT(part.size(), head);
    EXPECT_EQ(part.substr(12, head - 12), source.substr(12, head - 12)) << "fmt, LIST and fact as they were";
    EXPECT_EQ(part.substr(head, 4), "data");
  }
  // A data size field of 0 means the rest of the file.
  const std::string zero = tmp / "zero.wav";
  ASSERT_TRUE(hask_test::write_file(zero, wav(1, 16, 1, kRate, true, "", 0)));
  ASSERT_EQ(corva_audio_split_wav(zero.c_str(), second, sizeof second, nullptr, 0.5), 0);
  EXPECT_EQ(frames_of(zero) + frames_of(second), (int64_t)kRate);
}

TEST(AudioSplit, RefusalsLeaveTheFileAsItWas) {
  TempDir tmp;
  const std::string good = wav(1, 16, 1, kRate, true);
  std::string adpcm = wav(2, 16, 1, kRate, true);
  std::string misaligned = good;
  misaligned[32] = 7;  // block align
  // At 50 Hz the 10 ms bound is less than a frame: a cut at either end still leaves a part empty.
  std::string slow = good;
  slow.replace(24, 8, std::string("\x32\0\0\0\x64\0\0\0", 8));  // rate 50, 100 bytes a second
  const struct {
    std::string bytes;
    double at;
    int result;
  } cases[] = {
      {good, 0.005, -3},  // within 10 ms of the start
      {good, 0.995, -3},  // within 10 ms of the end
      {slow, 0.001, -3},  // frame 0
      {slow, kRate / 50.0, -3},  // the last frame's end
      {adpcm, 0.5, -2},
      {misaligned, 0.5, -2},
      {"RIFX" + good.substr(4), 0.5, -2},
      {std::string(40, 'x'), 0.5, -1},  // too short to be a WAV
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    const std::string path = tmp / ("f" + std::to_string(i++) + ".wav");
    ASSERT_TRUE(hask_test::write_file(path, c.bytes));
    char second[600] = "x";
    EXPECT_EQ(corva_audio_split_wav(path.c_str(), second, sizeof second, nullptr, c.at), c.result);
    EXPECT_EQ(hask_test::read(path), c.bytes);
    EXPECT_STREQ(second, "");
  }
  char small[4];
  EXPECT_EQ(corva_audio_split_wav((tmp / "f0.wav").c_str(), small, sizeof small, nullptr, 0.5), -1);
  EXPECT_EQ(corva_audio_split_wav(nullptr, small, 8, nullptr, 0.5), -1);
}

}  // namespace
