// The kit's media extras whose workers race the caller: the thumbnail cache (two decode workers,
// forgets and destroys while they run), the video frame follower's worker, and the audition pane's
// decode and remix workers with the player swap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corva_audition.h"
#include "corva_thumbs.h"
#include "corva_vidf.h"
#include "test_support.h"

using namespace hask_test;

namespace {

bool ffmpeg_made(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = run(argv, {}, 60000);
  if (r.exit_code != 0) ADD_FAILURE() << r.err;
  return r.exit_code == 0;
}

double clock_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(MediaThumbsThreaded, DecodesPicturesVideosAndFoldersAtTheirSizes) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "color=c=white:s=4000x3000", "-frames:v", "1", dir / "big.jpg"}));
  // 8 s of video whose colour says the second: the frame at 0.8 s is red, at 2 s green.
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i",
                           "color=c=red:s=320x180:d=1.5:r=4[a];color=c=lime:s=320x180:d=6.5:r=4[b];[a][b]concat=n=2:v=1",
                           "-c:v", "libx264", "-pix_fmt", "yuv420p", dir / "eight.mp4"}));
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i",
                           "color=c=red:s=320x180:d=1.5:r=2[a];color=c=lime:s=320x180:d=58.5:r=2[b];[a][b]concat=n=2:v=1",
                           "-c:v", "libx264", "-pix_fmt", "yuv420p", dir / "sixty.mp4"}));
  ASSERT_TRUE(write_file(dir / "notes.txt", "words"));
  ASSERT_TRUE(run({"mkdir", "-p", dir / "album/deeper"}).exit_code == 0);
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "color=c=blue:s=64x48", "-frames:v", "1", dir / "album/cover.jpg"}));
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "color=c=blue:s=64x48", "-frames:v", "1", dir / "album/deeper/b.png"}));

  int32_t w = 0, h = 0;
  uint8_t* px = corva_thumbs_decode((dir / "big.jpg").c_str(), 256, &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 192);
  free(px);
  struct Frame {
    const char* file;
    int channel;  // BGRA index of the colour that must lead
  };
  for (const Frame& f : {Frame{"eight.mp4", 2}, Frame{"sixty.mp4", 1}}) {
    px = corva_thumbs_decode((dir / f.file).c_str(), 256, &w, &h);
    ASSERT_NE(px, nullptr) << f.file;
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 144);
    EXPECT_GT(px[(72 * 256 + 128) * 4 + f.channel], 200) << f.file;
    EXPECT_EQ(px[3], 255);
    free(px);
  }

  CorvaThumbs* cache = corva_thumbs_create(0);
  ASSERT_NE(cache, nullptr);
  double now = clock_now();
  corva_thumbs_tick(cache, now);
  EXPECT_EQ(corva_thumbs_get(cache, (dir / "notes.txt").c_str(), nullptr, nullptr), kCorvaThumbNone);
  EXPECT_EQ(corva_thumbs_count(cache), 0);
  const std::string album = dir / "album", big = dir / "big.jpg";
  EXPECT_EQ(corva_thumbs_get(cache, album.c_str(), nullptr, nullptr), kCorvaThumbPending);
  EXPECT_EQ(corva_thumbs_get(cache, big.c_str(), nullptr, nullptr), kCorvaThumbPending);
  EXPECT_EQ(corva_thumbs_count(cache), 2);
  // The two entries are queued or decoding, unless a worker was quick with the folder already.
  char working[32];
  if (corva_thumbs_working(cache, working, sizeof working)) {
    EXPECT_TRUE(std::string(working) == "THUMBNAILS 2" || std::string(working) == "THUMBNAILS 1") << working;
  }
  ASSERT_TRUE(wait_until([&] {
    corva_thumbs_tick(cache, now = clock_now());
    return corva_thumbs_get(cache, album.c_str(), nullptr, nullptr) == kCorvaThumbReady &&
           corva_thumbs_get(cache, big.c_str(), &w, &h) == kCorvaThumbReady;
  }, 10000, 10));
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 192);
  EXPECT_EQ(std::string(corva_thumbs_cover(cache, album.c_str())), dir / "album/cover.jpg");
  CorvaFolderSum sum;
  ASSERT_TRUE(corva_thumbs_sum(cache, album.c_str(), &sum));
  EXPECT_EQ(sum.images, 2);
  // Forgetting the cover drops the folder's entry too.
  corva_thumbs_forget(cache, (dir / "album/cover.jpg").c_str());
  EXPECT_EQ(corva_thumbs_count(cache), 1);
  corva_thumbs_forget_under(cache, dir.path().c_str());
  EXPECT_EQ(corva_thumbs_count(cache), 0);
  corva_thumbs_destroy(cache);
}

TEST(MediaThumbsThreaded, DroppedOrDestroyedWhileDecodingLeavesNothingBehind) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  std::vector<std::string> files;
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "testsrc2=s=1600x1200", "-frames:v", "1", dir / "p.png"}));
  std::string bytes;
  ASSERT_TRUE(read_file(dir / "p.png", &bytes));
  for (int i = 0; i < 12; ++i) {
    const std::string f = dir / ("p" + std::to_string(i) + ".png");
    ASSERT_TRUE(write_file(f, bytes));
    files.push_back(f);
  }
  for (int round = 0; round < 6; ++round) {
    CorvaThumbs* cache = corva_thumbs_create(128);
    ASSERT_NE(cache, nullptr);
    corva_thumbs_tick(cache, 1.0);
    for (const std::string& f : files) corva_thumbs_get(cache, f.c_str(), nullptr, nullptr);
    // Entries go while the workers hold them (they free those), then the cache itself goes.
    if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
    corva_thumbs_forget(cache, files[0].c_str());
    corva_thumbs_forget(cache, files[1].c_str());
    if (round % 3 == 0) corva_thumbs_clear(cache);
    const auto start = std::chrono::steady_clock::now();
    corva_thumbs_destroy(cache);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
  // A queued entry nobody asks for again goes at a sweep after a second.
  CorvaThumbs* cache = corva_thumbs_create(128);
  corva_thumbs_tick(cache, 10.0);
  corva_thumbs_get(cache, (dir / "missing.png").c_str(), nullptr, nullptr);
  corva_thumbs_tick(cache, 10.3);
  ASSERT_TRUE(wait_until([&] { return corva_thumbs_get(cache, (dir / "missing.png").c_str(), nullptr, nullptr) ==
                                      kCorvaThumbFailed; }, 5000, 5));
  EXPECT_EQ(corva_thumbs_count(cache), 1);  // a failed entry stays and is not read again
  corva_thumbs_destroy(cache);
}

TEST(MediaVidfThreaded, FollowsThePlayPositionAndSeeksOutsideItsWindow) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i",
                           "color=c=red:s=640x360:d=1:r=25[a];color=c=lime:s=640x360:d=1:r=25[b];"
                           "color=c=blue:s=640x360:d=1:r=25[c];[a][b][c]concat=n=3:v=1",
                           "-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p", dir / "rgb.mp4"}));
  const std::string path = dir / "rgb.mp4";
  CorvaVidf* f = corva__vidf_create();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(corva__vidf_ready(f, path.c_str()));
  std::vector<uint8_t> frame(static_cast<size_t>(kCorvaVidfW) * kCorvaVidfH * 4);
  int32_t number = 0, w = 0, h = 0;
  auto centre_at = [&](double t, int channel) {
    corva__vidf_follow(f, path.c_str(), t);
    return wait_until([&] {
      if (!corva__vidf_take(f, path.c_str(), frame.data(), &w, &h, &number)) return false;
      return frame[(static_cast<size_t>(h / 2) * w + w / 2) * 4 + channel] > 200;
    }, 5000, 2);
  };
  EXPECT_TRUE(centre_at(0.5, 2));
  EXPECT_TRUE(corva__vidf_ready(f, path.c_str()));
  EXPECT_EQ(w, 480);
  EXPECT_EQ(h, 270);
  EXPECT_TRUE(centre_at(1.5, 1));   // read through: 1 s forward
  EXPECT_TRUE(centre_at(2.6, 0));
  EXPECT_TRUE(centre_at(0.2, 2));   // backwards: a restart
  // Nothing newer: take says no, and another path is never handed out.
  EXPECT_FALSE(corva__vidf_take(f, path.c_str(), frame.data(), &w, &h, &number));
  int32_t zero = 0;
  EXPECT_FALSE(corva__vidf_take(f, (dir / "other.mp4").c_str(), frame.data(), &w, &h, &zero));
  // The same time again (within 0.0001 s) does not wake the worker.
  const int32_t wakes = corva__vidf_wakes(f);
  corva__vidf_follow(f, path.c_str(), 0.20005);
  EXPECT_EQ(corva__vidf_wakes(f), wakes);
  corva__vidf_follow(f, (dir / "missing.mp4").c_str(), 0);
  EXPECT_FALSE(corva__vidf_ready(f, (dir / "missing.mp4").c_str()));
  corva__vidf_destroy(f);
}

TEST(MediaAuditionThreaded, DecodesMutesSolosAndRemixesAtThePlayPosition) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono:d=2", "-f", "lavfi", "-i",
                           "aevalsrc=0.1*sin(2*PI*440*t):s=48000:d=2", "-f", "lavfi", "-i",
                           "aevalsrc=0.4*sin(2*PI*660*t):s=48000:d=2", "-map", "0", "-map", "1", "-map", "2", "-c:a",
                           "pcm_s16le", dir / "three.mov"}));
  const std::string path = dir / "three.mov";
  CorvaAudition* pane = corva_audition_create();
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(corva_audition_open(pane, path.c_str(), false, 0.5), 0);
  EXPECT_TRUE(corva_audition_busy(pane));
  // A choice given before the decode lands is applied then, and the first mix remixed to match.
  corva_audition_set_ms(pane, 0x4, -1);
  ASSERT_TRUE(wait_until([&] {
    corva_audition_tick(pane, 0);
    return corva_audition_lanes(pane) == 3 && !corva__audition_mixing(pane);
  }, 10000, 5));
  corva_audition_tick(pane, 0);
  EXPECT_EQ(corva_audition_unmuted(pane), 0x4u);
  EXPECT_EQ(corva_audition_heard(pane), 0x4u);
  EXPECT_EQ(corva__audition_remixes(pane), 1);
  const CorvaAuditionLane* silent = corva_audition_lane(pane, 0);
  ASSERT_NE(silent, nullptr);
  EXPECT_TRUE(silent->silent);
  EXPECT_FALSE(corva_audition_lane(pane, 2)->silent);
  EXPECT_STREQ(corva_audition_lane(pane, 1)->name, "TRACK 2");
  // Three tracks want 22 x 3 + 42 points, or half of what there is.
  EXPECT_FLOAT_EQ(corva_audition_height(pane, 1000), 108);
  EXPECT_FLOAT_EQ(corva_audition_height(pane, 100), 50);
  // -20 dB on the 48 dB scale.
  EXPECT_NEAR(corva_audition_lane(pane, 1)->levels[500], 28.0f / 48, 0.01f);
  CorvaPlayer* player = corva_audition_player(pane);
  EXPECT_NEAR(corva_player_frac(player), 0.25, 0.01);
  // Solo the second track: one remix; the mix swapped in keeps the play position.
  corva_audition_set_ms(pane, 0x4, 1);
  EXPECT_EQ(corva_audition_heard(pane), 0x2u);
  corva_audition_set_ms(pane, 0x6, 1);
  corva_audition_set_ms(pane, 0x7, 1);
  ASSERT_TRUE(wait_until([&] {
    corva_audition_tick(pane, 0);
    return !corva__audition_mixing(pane);
  }, 5000, 2));
  corva_audition_tick(pane, 0);
  // The changes made while a remix ran coalesce into at most one more.
  EXPECT_LE(corva__audition_remixes(pane), 3);
  EXPECT_NEAR(corva_player_frac(player), 0.25, 0.01);
  // Opening another file while this one decodes drops the earlier one's hand-off.
  ASSERT_EQ(corva_audition_open(pane, (dir / "missing.mov").c_str(), true, 0), 0);
  ASSERT_TRUE(wait_until([&] {
    corva_audition_tick(pane, 0);
    return !corva_audition_busy(pane);
  }, 5000, 2));
  EXPECT_STREQ(corva_audition_err(pane), "NO SOUND IN IT");
  EXPECT_EQ(corva_audition_lanes(pane), 0);
  corva_audition_close(pane);
  EXPECT_FALSE(corva_audition_shown(pane));
  corva_audition_destroy(pane);
}

}  // namespace
