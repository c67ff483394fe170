// The square video export on an offscreen GL context with the machine's ffmpeg: the video that
// comes out is read back with ffprobe (size, frame count, an audio stream); failures leave no
// output and no scratch files behind. A fake ffmpeg on PATH shows how its log reaches the message.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "corva_audio.h"
#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_library.h"
#include "corva_shared.h"
#include "corva_square.h"
#include "gpu_fixture.h"
#include "test_support.h"

namespace {

int entries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

class Square : public GpuFixture {
 protected:
  void SetUp() override {
    GpuFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!corva_square_can()) GTEST_SKIP() << "no ffmpeg on this machine";
    ASSERT_TRUE(corva_glyphs_font_dir(HASK_SOURCE_RESOURCES "/fonts"));
    corva_shared_set_dir((dir_ / "shared").c_str());
    draw_ = corva_draw_create(&gpu_, kCorvaPixelBGRA);
    ASSERT_NE(draw_, nullptr);
    // A 2 s stereo take with a click every half second over a quiet tone.
    const int rate = 48000, frames = rate * 2;
    std::vector<float> s((size_t)frames * 2);
    for (int f = 0; f < frames; f++) {
      float v = 0.1f * std::sin(2 * 3.14159265f * 220.0f * (float)f / (float)rate);
      if (f % (rate / 2) < 400) v += 0.8f;
      s[(size_t)f * 2] = s[(size_t)f * 2 + 1] = v;
    }
    take_ = dir_ / "take.wav";
    ASSERT_TRUE(corva_audio_write_wav(take_.c_str(), s.data(), 2, frames, rate));
  }
  void TearDown() override {
    if (draw_) corva_draw_destroy(draw_);
    corva_shared_set_dir(nullptr);
    GpuFixture::TearDown();
  }

  // Steps until the export ends (at most 120 s); the last answer of corva_square_done.
  bool finish(CorvaSquare* sq, std::string* message) {
    for (int i = 0; i < 12000 && corva_square_step(sq, 40); i++) usleep(1000);
    char buf[160];
    const bool saved = corva_square_done(sq, buf, sizeof buf);
    *message = buf;
    return saved;
  }

  std::string scratch() const { return (dir_ / "cache/PennFold/scratch"); }

  hask_test::TempDir dir_;
  hask_test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_ / "cache").c_str()};
  CorvaDraw* draw_ = nullptr;
  std::string take_;
};

TEST_F(Square, ExportReadsBackWithItsSizeFramesAndAudio) {
  struct Case {
    int size;
    double start, end;
    int want_size;
    int want_frames;
  } cases[] = {
      {321, 0, 0, 320, 60},      // an odd size is lowered to even; 2 s at 30 fps
      {256, 0.5, 1.5, 256, 30},  // a part of one second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string out = dir_ / ("out" + std::to_string(c.size) + ".mp4");
    CorvaSquareOptions opt{};
    opt.size = c.size;
    opt.start = c.start;
    opt.end = c.end;
    opt.title = "A TAKE";
    CorvaSquare* sq = corva_square_begin(draw_, take_.c_str(), out.c_str(), nullptr, &opt);
    ASSERT_NE(sq, nullptr);
    EXPECT_STREQ(corva_square_what(sq, nullptr), "READING THE TAKE...");
    std::string message;
    const bool saved = finish(sq, &message);
    EXPECT_TRUE(saved) << message;
    EXPECT_EQ(corva__square_size(sq), c.want_size);
    EXPECT_EQ(corva__square_frames(sq), c.want_frames);
    EXPECT_STREQ(corva_square_what(sq, nullptr), "SQUARE SAVED");
    corva_square_end(sq);
    const std::string video = hask_test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                              "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0",
                                              out})
                                  .out;
    EXPECT_EQ(video, std::to_string(c.want_size) + "," + std::to_string(c.want_size) + "," +
                         std::to_string(c.want_frames) + "\n");
    const std::string audio = hask_test::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                              "stream=codec_name", "-of", "csv=p=0", out})
                                  .out;
    EXPECT_EQ(audio, "aac\n");
    EXPECT_EQ(entries(scratch()), 0) << "scratch files left";
  }
}

TEST_F(Square, FailuresLeaveNoOutputAndNoScratchFiles) {
  // A take that never decodes.
  const std::string bad = dir_ / "bad.wav", out = dir_ / "bad.mp4";
  ASSERT_TRUE(hask_test::write_file(bad, "RIFF but nothing of a WAV"));
  CorvaSquare* sq = corva_square_begin(draw_, bad.c_str(), out.c_str(), nullptr, nullptr);
  ASSERT_NE(sq, nullptr);
  std::string message;
  EXPECT_FALSE(finish(sq, &message));
  EXPECT_EQ(message, "THE FILE DIDN'T READ");
  corva_square_end(sq);
  struct stat st;
  EXPECT_NE(stat(out.c_str(), &st), 0);
  EXPECT_EQ(entries(scratch()), 0);

  // Ended while ffmpeg runs.
  const std::string out2 = dir_ / "ended.mp4";
  CorvaSquareOptions opt{};
  opt.size = 128;
  sq = corva_square_begin(draw_, take_.c_str(), out2.c_str(), nullptr, &opt);
  ASSERT_NE(sq, nullptr);
  for (int i = 0; i < 2000 && corva__square_state(sq) < 2; i++) {
    ASSERT_TRUE(corva_square_step(sq, 5));
    usleep(1000);
  }
  ASSERT_EQ(corva__square_state(sq), 2);
  corva_square_end(sq);
  EXPECT_NE(stat(out2.c_str(), &st), 0);
  EXPECT_EQ(entries(scratch()), 0);

  // Refused at once.
  EXPECT_EQ(corva_square_begin(nullptr, take_.c_str(), out2.c_str(), nullptr, nullptr), nullptr);
  EXPECT_EQ(corva_square_begin(draw_, "", out2.c_str(), nullptr, nullptr), nullptr);
  EXPECT_EQ(corva_square_begin(draw_, take_.c_str(), "", nullptr, nullptr), nullptr);
}

// An ffmpeg that stops at once with a line in its log: the export fails with that line.
TEST_F(Square, AnFfmpegThatQuitsGivesItsLogLine) {
  const std::string bin = dir_ / "bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  const std::string fake = bin + "/ffmpeg";
  ASSERT_TRUE(hask_test::write_file(fake, "#!/bin/sh\necho 'no encoder here  ' >&2\nexit 3\n"));
  ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
  hask_test::ScopedEnv path("PATH", bin.c_str());
  const std::string out = dir_ / "fake.mp4";
  CorvaSquareOptions opt{};
  opt.size = 64;
  CorvaSquare* sq = corva_square_begin(draw_, take_.c_str(), out.c_str(), nullptr, &opt);
  if (!sq) GTEST_SKIP() << "another ffmpeg is found before PATH on this machine";
  std::string message;
  EXPECT_FALSE(finish(sq, &message));
  EXPECT_EQ(message, "FFMPEG: no encoder here");
  corva_square_end(sq);
  struct stat st;
  EXPECT_NE(stat(out.c_str(), &st), 0);
  EXPECT_EQ(entries(scratch()), 0);
}

}  // namespace
