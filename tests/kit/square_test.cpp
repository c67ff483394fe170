// The square video export on an offscreen GL context with the machine's ffmpeg: the video that
// comes out is read back with ffprobe (size, frame count, an audio stream); failures leave no
// output and no scratch files behind. A fake ffmpeg on PATH shows how its log reaches the message.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "corva_audio.h"
#include "corva_convert.h"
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

// An export that stops before ffmpeg started has written nothing to its output path, so a video
// already there from an earlier export stays as it was; once ffmpeg has started, it does not.
TEST_F(Square, AnEarlierVideoStaysUntilFfmpegStarts) {
  const std::string bad = dir_ / "bad.wav";
  ASSERT_TRUE(hask_test::write_file(bad, "RIFF but nothing of a WAV"));
  // An ffmpeg whose interpreter is missing: found on PATH, but it never starts.
  const std::string broken = dir_ / "broken";
  ASSERT_EQ(mkdir(broken.c_str(), 0755), 0);
  ASSERT_TRUE(hask_test::write_file(broken + "/ffmpeg", "#!/nonexistent/interpreter\n"));
  ASSERT_EQ(chmod((broken + "/ffmpeg").c_str(), 0755), 0);

  struct Case {
    const char* name;
    std::string take;
    const char* path_env;  // PATH while the export runs, or null to keep it
    int run_to_state;      // step until this state (then end), or -1 to step to the finish
    const char* message;   // when stepped to the finish
    bool earlier_stays;
  } cases[] = {
      {"take never reads", bad, nullptr, -1, "THE FILE DIDN'T READ", true},
      {"ffmpeg never starts", take_, broken.c_str(), -1, "FFMPEG DIDN'T START", true},
      {"ended while reading", take_, nullptr, 0, nullptr, true},
      {"ended while ffmpeg takes frames", take_, nullptr, 2, nullptr, false},
  };
  const std::string earlier = "an earlier export";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_ / "square.mp4";
    ASSERT_TRUE(hask_test::write_file(out, earlier));
    std::unique_ptr<hask_test::ScopedEnv> path;
    if (c.path_env) {
      path = std::make_unique<hask_test::ScopedEnv>("PATH", c.path_env);
      // An ffmpeg in a folder searched before PATH would be found instead of the broken one.
      char found[1024];
      if (!corva_convert_ffmpeg_path(found, sizeof found) || std::string(found) != std::string(c.path_env) + "/ffmpeg")
        continue;
    }
    CorvaSquareOptions opt{};
    opt.size = 64;
    CorvaSquare* sq = corva_square_begin(draw_, c.take.c_str(), out.c_str(), nullptr, &opt);
    ASSERT_NE(sq, nullptr);
    if (c.run_to_state < 0) {
      std::string message;
      EXPECT_FALSE(finish(sq, &message));
      EXPECT_EQ(message, c.message);
    } else {
      for (int i = 0; i < 2000 && corva__square_state(sq) < c.run_to_state; i++) {
        ASSERT_TRUE(corva_square_step(sq, 5));
        usleep(1000);
      }
      ASSERT_EQ(corva__square_state(sq), c.run_to_state);
    }
    corva_square_end(sq);
    struct stat st;
    if (c.earlier_stays) {
      EXPECT_EQ(hask_test::read(out), earlier);
    } else {
      EXPECT_NE(stat(out.c_str(), &st), 0);
    }
    EXPECT_EQ(entries(scratch()), 0);
    unlink(out.c_str());
  }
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
