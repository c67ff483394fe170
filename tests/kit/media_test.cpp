// The kit's media extras without threads racing: pictures of every kind decoded upright with the
// right corners, sound tracks decoded apart and mixed by masks, video frames at asked times, the
// arrangement model and its file, and the media commands of the kit program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corva_arrange.h"
#include "corva_picture.h"
#include "corva_tracks.h"
#include "corva_vidf.h"
#include "corva_wavecache.h"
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

// Straight colour of a premultiplied BGRA pixel as R, G, B, A.
std::vector<int> colour_at(const CorvaPicture& p, int x, int y) {
  const uint8_t* px = p.pixels + (static_cast<size_t>(y) * p.width + x) * 4;
  const int a = px[3];
  auto un = [a](int v) { return a ? (v * 255 + a / 2) / a : 0; };
  return {un(px[2]), un(px[1]), un(px[0]), a};
}

bool near(const std::vector<int>& got, const std::vector<int>& want, int tolerance) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::abs(got[i] - want[i]) > tolerance) return false;
  }
  return true;
}

// A JPEG's EXIF block holding only an orientation tag, put right after its start marker.
std::string with_orientation(const std::string& jpeg, int orientation) {
  std::string tiff = std::string("II*\0", 4);
  put32(tiff, 8);
  put16(tiff, 1);                                   // one entry
  put16(tiff, 0x0112);                              // orientation
  put16(tiff, 3);                                   // SHORT
  put32(tiff, 1);
  put16(tiff, static_cast<uint32_t>(orientation));
  put16(tiff, 0);
  put32(tiff, 0);                                   // no next IFD
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  const size_t len = body.size() + 2;
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(len >> 8);
  app1 += static_cast<char>(len & 0xFF);
  return jpeg.substr(0, 2) + app1 + body + jpeg.substr(2);
}

TEST(MediaPicture, EveryKindDecodesUprightWithItsCorners) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  // 64 x 32, red with a blue top-left quarter.
  const std::string src = "color=c=red:s=64x32:d=1,drawbox=x=0:y=0:w=32:h=16:c=blue:t=fill";
  struct Case {
    const char* file;
    std::vector<std::string> args;
  };
  const Case made[] = {
      {"a.png", {"-pix_fmt", "rgb24"}},     {"b16.png", {"-pix_fmt", "rgba64be"}}, {"c.jpg", {"-q:v", "2"}},
      {"d.tif", {"-pix_fmt", "rgba"}},      {"e.bmp", {"-pix_fmt", "bgr24"}},      {"f.ico", {"-pix_fmt", "bgra"}},
      {"i.avif", {"-pix_fmt", "yuv444p", "-c:v", "libaom-av1", "-still-picture", "1"}},
  };
  for (const Case& c : made) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", src, "-frames:v", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(dir / c.file);
    ASSERT_TRUE(ffmpeg_made(args)) << c.file;
  }
  // Transparent WebP: both colours at half alpha.
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i",
                           "color=c=red@0.5:s=64x32:d=1,format=rgba,drawbox=x=0:y=0:w=32:h=16:c=blue@0.5:t=fill",
                           "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1", "-pix_fmt", "bgra", dir / "g.webp"}));
  // An animated GIF whose second frame is green: the first frame is shown.
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", src + ",format=rgb24", "-f", "lavfi", "-i",
                           "color=c=green:s=64x32:d=1", "-filter_complex", "[0][1]concat=n=2:v=1,fps=5",
                           dir / "h.gif"}));
  // HEIC through libheif's own encoder, when it is there.
  const bool heic = have_program("heif-enc") &&
                    run({"heif-enc", "-q", "90", dir / "a.png", "-o", dir / "j.heic"}).exit_code == 0;
  // The JPEG again with an orientation tag of 6 (turned a quarter clockwise for showing).
  std::string jpeg;
  ASSERT_TRUE(read_file(dir / "c.jpg", &jpeg));
  ASSERT_TRUE(write_file(dir / "r.jpg", with_orientation(jpeg, 6)));

  const std::vector<int> red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
  struct Want {
    const char* file;
    int w, h;
    bool alpha;
    int x1, y1;  // a pixel that must be blue
    int x2, y2;  // one that must be red
    int alpha_value;
  };
  const Want wants[] = {
      {"a.png", 64, 32, false, 0, 0, 63, 31, 255},  {"b16.png", 64, 32, false, 0, 0, 63, 31, 255},
      {"c.jpg", 64, 32, false, 0, 0, 63, 31, 255},  {"d.tif", 64, 32, false, 0, 0, 63, 31, 255},
      {"e.bmp", 64, 32, false, 0, 0, 63, 31, 255},  {"f.ico", 64, 32, false, 0, 0, 63, 31, 255},
      {"i.avif", 64, 32, false, 0, 0, 63, 31, 255}, {"h.gif", 64, 32, false, 0, 0, 63, 31, 255},
      {"g.webp", 64, 32, true, -1, -1, 63, 31, 127},
      // Upright: 32 wide and 64 high, the blue quarter now at the top right.
      {"r.jpg", 32, 64, false, 31, 0, 0, 63, 255},
  };
  std::vector<Want> all(std::begin(wants), std::end(wants));
  if (heic) all.push_back({"j.heic", 64, 32, false, 0, 0, 63, 31, 255});
  for (const Want& w : all) {
    CorvaPicture p;
    char err[64];
    ASSERT_TRUE(corva_picture_decode((dir / w.file).c_str(), 8192, &p, err, sizeof err)) << w.file << " " << err;
    EXPECT_EQ(p.width, w.w) << w.file;
    EXPECT_EQ(p.height, w.h) << w.file;
    EXPECT_EQ(p.has_alpha, w.alpha) << w.file;
    if (w.x1 >= 0) {
      EXPECT_TRUE(near(colour_at(p, w.x1, w.y1), blue, 24)) << w.file;
    }
    std::vector<int> want_red = red;
    want_red[3] = w.alpha_value;
    EXPECT_TRUE(near(colour_at(p, w.x2, w.y2), want_red, 24)) << w.file;
    corva_picture_free(&p);
  }
}

TEST(MediaPicture, BoundsTheLongerSideAndRefusesWhatItCannotRead) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "color=c=white:s=4000x3000", "-frames:v", "1", dir / "big.jpg"}));
  CorvaPicture p;
  ASSERT_TRUE(corva_picture_decode((dir / "big.jpg").c_str(), 256, &p, nullptr, 0));
  EXPECT_EQ(p.width, 256);
  EXPECT_EQ(p.height, 192);
  corva_picture_free(&p);

  ASSERT_TRUE(write_file(dir / "broken.png", "\x89PNG\r\n\x1a\nnot really"));
  ASSERT_TRUE(write_file(dir / "notes.txt", "hello"));
  char err[64];
  EXPECT_FALSE(corva_picture_decode((dir / "broken.png").c_str(), 0, &p, err, sizeof err));
  EXPECT_STREQ(err, "COULD NOT DECODE THE PICTURE");
  EXPECT_EQ(p.pixels, nullptr);
  EXPECT_FALSE(corva_picture_decode((dir / "notes.txt").c_str(), 0, &p, err, sizeof err));
  EXPECT_STREQ(err, "NOT A PICTURE");
  EXPECT_FALSE(corva_picture_decode((dir / "missing.webp").c_str(), 0, &p, err, sizeof err));
}

float peak_of(const CorvaAudio& a) {
  float peak = 0;
  for (int64_t i = 0; i < a.frames * a.channels; ++i) peak = std::max(peak, std::fabs(a.samples[i]));
  return peak;
}

TEST(MediaTracks, TwoTracksDecodeApartAndMixByMask) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  // A video with a mono tone of 0.1 and a stereo tone of 0.4.
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "aevalsrc=0.1*sin(2*PI*440*t):s=48000:d=2", "-f", "lavfi", "-i",
                           "aevalsrc=0.4*sin(2*PI*660*t)|0.4*sin(2*PI*660*t):s=48000:d=2", "-f", "lavfi", "-i",
                           "color=c=black:s=64x36:d=2", "-map", "2", "-map", "0", "-map", "1", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", dir / "two.mov"}));
  const std::string path = dir / "two.mov";
  CorvaAudio tracks[kCorvaTracksMax];
  float peaks[2 * 16];
  double duration = 0;
  char err[96];
  ASSERT_EQ(corva_audio_decode_each(path.c_str(), tracks, 20, peaks, 16, &duration, nullptr, err, sizeof err), 2) << err;
  EXPECT_NEAR(duration, 2.0, 0.05);
  EXPECT_EQ(tracks[0].channels, 1);
  EXPECT_EQ(tracks[1].channels, 2);
  EXPECT_EQ(tracks[0].rate, 48000);
  EXPECT_NEAR(static_cast<double>(tracks[0].frames), 96000, 480);
  for (int b = 0; b < 16; ++b) {
    EXPECT_NEAR(peaks[b], 0.1, 0.01) << b;
    EXPECT_NEAR(peaks[16 + b], 0.4, 0.01) << b;
  }
  struct Mix {
    uint32_t mask;
    float peak;
  };
  for (const Mix& m : {Mix{1, 0.1f}, Mix{2, 0.4f}, Mix{3, 0.5f}, Mix{0, 0.0f}}) {
    CorvaAudio mix;
    ASSERT_EQ(corva_audio_mix_tracks(tracks, 2, m.mask, &mix), 0);
    EXPECT_EQ(mix.channels, 2);
    // The mono track is heard on both sides.
    if (m.mask == 1) {
      EXPECT_EQ(mix.samples[2 * 1000], mix.samples[2 * 1000 + 1]);
    }
    EXPECT_NEAR(peak_of(mix), m.peak, 0.02) << m.mask;
    corva_audio_free(&mix);
  }
  for (int i = 0; i < 2; ++i) corva_audio_free(&tracks[i]);

  // The one-call form, and a mask bit above 31 that selects nothing.
  CorvaAudio out;
  EXPECT_EQ(corva_audio_decode_tracks(path.c_str(), 2, &out, nullptr, 0, 100, nullptr, nullptr, err, sizeof err), 2);
  EXPECT_NEAR(peak_of(out), 0.4, 0.02);
  corva_audio_free(&out);
}

TEST(MediaTracks, FailuresAndTheSingleTrackPath) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "color=c=black:s=64x36:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                           dir / "silent.mp4"}));
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "aevalsrc=0.25*sin(2*PI*440*t):s=44100:d=1", dir / "tone.wav"}));
  ASSERT_TRUE(write_file(dir / "notes.txt", "hello"));
  CorvaAudio tracks[4];
  float peaks[8];
  double duration = 0;
  char err[96];
  EXPECT_EQ(corva_audio_decode_each((dir / "silent.mp4").c_str(), tracks, 4, nullptr, 0, nullptr, nullptr, err,
                                    sizeof err),
            kCorvaTracksNoSound);
  EXPECT_STREQ(err, "NO SOUND IN IT");
  EXPECT_EQ(corva_audio_decode_each((dir / "notes.txt").c_str(), tracks, 4, nullptr, 0, nullptr, nullptr, err,
                                    sizeof err),
            kCorvaTracksNoSound);
  EXPECT_STREQ(err, "COULDN'T READ THAT FILE");
  EXPECT_EQ(corva_audio_decode_each(nullptr, tracks, 4, nullptr, 0, nullptr, nullptr, err, sizeof err), kCorvaTracksBad);
  EXPECT_EQ(corva_audio_decode_each((dir / "tone.wav").c_str(), tracks, 0, nullptr, 0, nullptr, nullptr, err, sizeof err),
            kCorvaTracksBad);
  // A WAV is one track through the single-track decoder, with its peaks.
  ASSERT_EQ(corva_audio_decode_each((dir / "tone.wav").c_str(), tracks, 4, peaks, 8, &duration, nullptr, err,
                                    sizeof err),
            1);
  EXPECT_NEAR(duration, 1.0, 0.01);
  EXPECT_NEAR(peaks[7], 0.25, 0.01);
  corva_audio_free(&tracks[0]);
  // A cancel word already set stops the container path with nothing kept.
  ASSERT_TRUE(ffmpeg_made({"-i", dir / "tone.wav", "-c:a", "aac", dir / "tone.m4a"}));
  CorvaCancelWord cancel{1};
  EXPECT_EQ(corva_audio_decode_each((dir / "tone.m4a").c_str(), tracks, 4, nullptr, 0, nullptr, &cancel, err, sizeof err),
            kCorvaTracksCancelled);
  EXPECT_EQ(tracks[0].samples, nullptr);
}

TEST(MediaVideo, FramesComeAtTheAskedTimesAndFitTheirBox) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  // One second red, one green, one blue, 640 x 360 at 25 frames a second.
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i",
                           "color=c=red:s=640x360:d=1:r=25[a];color=c=lime:s=640x360:d=1:r=25[b];"
                           "color=c=blue:s=640x360:d=1:r=25[c];[a][b][c]concat=n=3:v=1",
                           "-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p", dir / "rgb.mp4"}));
  const std::string path = dir / "rgb.mp4";
  struct At {
    double t;
    int channel;  // 2 red, 1 green, 0 blue (BGRA order)
  };
  for (const At& at : {At{0.5, 2}, At{1.5, 1}, At{2.5, 0}, At{1.2, 1}, At{0.1, 2}}) {
    int32_t w = 0, h = 0;
    uint8_t* px = corva_video_frame(path.c_str(), at.t, kCorvaVidfW, kCorvaVidfH, &w, &h, nullptr);
    ASSERT_NE(px, nullptr) << at.t;
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 270);
    const uint8_t* c = px + (static_cast<size_t>(h / 2) * w + w / 2) * 4;
    EXPECT_GT(c[at.channel], 200) << at.t;
    EXPECT_EQ(c[3], 255);
    free(px);
  }
  double duration = 0;
  uint8_t* none = corva_video_frame((dir / "missing.mp4").c_str(), 0, 64, 64, nullptr, nullptr, &duration);
  EXPECT_EQ(none, nullptr);
  EXPECT_NEAR(corva_video_duration(path.c_str()), 3.0, 0.05);

  struct Size {
    int w, h, fw, fh;
  };
  for (const Size& s : {Size{1920, 1080, 480, 270}, Size{1080, 1920, 151, 270}, Size{4000, 1000, 480, 120}}) {
    int32_t fw = 0, fh = 0;
    corva_vidf_frame_size(s.w, s.h, &fw, &fh);
    EXPECT_EQ(fw, s.fw) << s.w << "x" << s.h;
    EXPECT_EQ(fh, s.fh) << s.w << "x" << s.h;
  }
}

TEST(MediaArrange, PlacesMovesAndStretchesWithoutOverlaps) {
  static CorvaArrange a;
  corva_arrange_init(&a, 4);
  EXPECT_STREQ(a.lane_names[3], "LANE 4");
  EXPECT_EQ(a.bar_w, 24);
  const int32_t first = corva_arrange_place(&a, 0, 2, 4, 1, "drums", "/x/drums.wav");  // bars 2..5
  ASSERT_EQ(first, 1);
  // A 4-bar block asked at bar 0 goes to bar 6, the first bar where it fits.
  const int32_t second = corva_arrange_place(&a, 0, 0, 4, 1, "bass", nullptr);
  EXPECT_EQ(corva_arrange_find(&a, second)->start, 6);
  EXPECT_EQ(corva_arrange_place(&a, 4, 0, 1, 1, nullptr, nullptr), 0);  // no such lane
  // Moving onto another block fails; moving by one bar onto its own old span works.
  EXPECT_FALSE(corva_arrange_move(&a, first, 0, 4));
  EXPECT_EQ(corva_arrange_find(&a, first)->start, 2);
  EXPECT_TRUE(corva_arrange_move(&a, first, 0, 1));
  // Repeats that would run into the next block fail.
  EXPECT_FALSE(corva_arrange_set_repeats(&a, first, 2));
  EXPECT_TRUE(corva_arrange_set_repeats(&a, second, 3));
  EXPECT_EQ(corva_arrange_end(&a), 18);
  // At 6.5 a block at 4 of 2 bars a pass is a quarter into its pass.
  const int32_t third = corva_arrange_place(&a, 1, 4, 2, 4, "keys", nullptr);
  int32_t ids[16];
  float phases[16];
  ASSERT_EQ(corva_arrange_sounding(&a, ids, phases, 16, 6.5), 4);
  EXPECT_EQ(ids[0], second);
  EXPECT_EQ(ids[1], third);
  EXPECT_FLOAT_EQ(phases[1], 0.25f);
  EXPECT_EQ(ids[2], 0);
  EXPECT_EQ(corva_arrange_at(&a, 0, 5.0), 0);
  a.selected = second;
  EXPECT_TRUE(corva_arrange_remove(&a, second));
  EXPECT_EQ(a.selected, 0);
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.blocks[1].id, third);  // order kept
}

TEST(MediaArrange, FileRoundTripsAndRefusesBadBlocks) {
  static CorvaArrange a, b;
  corva_arrange_init(&a, 3);
  char empty[256];
  const size_t n = corva_arrange_save(&a, empty, sizeof empty);
  EXPECT_EQ(std::string(empty, n),
            "{\"lanes\":3,\"bar_w\":24,\"scroll\":0,\"head\":0,\"selected\":0,\"blocks\":[]}");
  corva_arrange_place(&a, 0, 0, 2, 2, "loop \"one\"", "/music/one.wav");
  corva_arrange_place(&a, 2, 8, 1, 1, "two", "/music/two.wav");
  a.selected = 2;
  a.bar_w = 40;
  a.scroll = 3.5f;
  a.head = 7.25;
  const size_t len = corva_arrange_save(&a, nullptr, 0);
  std::string text(len, '\0');
  EXPECT_EQ(corva_arrange_save(&a, text.data(), text.size()), len);
  corva_arrange_init(&b, 1);
  corva_arrange_set_lane(&b, 0, "KEEP", nullptr);
  ASSERT_TRUE(corva_arrange_load(&b, text.c_str()));
  EXPECT_EQ(b.lanes, 3);
  EXPECT_EQ(b.count, 2);
  EXPECT_STREQ(b.blocks[0].name, "loop \"one\"");
  EXPECT_STREQ(b.blocks[1].path, "/music/two.wav");
  EXPECT_EQ(b.selected, 2);
  EXPECT_EQ(b.next_id, 3);
  EXPECT_FLOAT_EQ(b.bar_w, 40);
  EXPECT_FLOAT_EQ(b.scroll, 3.5f);
  EXPECT_DOUBLE_EQ(b.head, 7.25);
  EXPECT_STREQ(b.lane_names[0], "KEEP");  // lane names are not in the file

  struct Case {
    const char* json;
    bool ok;
    int count;
    float bar_w;
  };
  const Case cases[] = {
      // The later of two overlapping blocks is dropped, so is a lane beyond the count.
      {"{\"lanes\":4,\"blocks\":[{\"id\":1,\"lane\":0,\"start\":0,\"len\":4},{\"id\":2,\"lane\":0,\"start\":2,\"len\":1},"
       "{\"id\":3,\"lane\":20,\"start\":0,\"len\":1}]}",
       true, 1, 24},
      {"{\"bar_w\":200,\"blocks\":[]}", true, 0, 24},
      {"{\"bar_w\":\"wide\",\"blocks\":[]}", true, 0, 24},
      // Ends past 32 bits are refused, however the product is made.
      {"{\"lanes\":1,\"blocks\":[{\"id\":1,\"lane\":0,\"start\":2147483000,\"len\":1000},"
       "{\"id\":2,\"lane\":0,\"start\":0,\"len\":65536,\"repeats\":65536},{\"id\":3,\"lane\":0,\"start\":0,\"len\":1}]}",
       true, 1, 24},
      {"{\"blocks\":{}}", false, 0, 0},
      {"[1,2]", false, 0, 0},
      {"{\"lanes\":2", false, 0, 0},
  };
  for (const Case& c : cases) {
    corva_arrange_init(&b, 2);
    corva_arrange_place(&b, 1, 0, 1, 1, "before", nullptr);
    EXPECT_EQ(corva_arrange_load(&b, c.json), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(b.count, c.count) << c.json;
      EXPECT_FLOAT_EQ(b.bar_w, c.bar_w) << c.json;
    } else {
      EXPECT_EQ(b.count, 1) << c.json;  // nothing changed
    }
  }
}

TEST(MediaCommands, TracksFramesThumbsAndArrangementFromTheShell) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "aevalsrc=0.1*sin(2*PI*440*t):s=44100:d=1", "-f", "lavfi", "-i",
                           "aevalsrc=0.4*sin(2*PI*660*t):s=44100:d=1", "-f", "lavfi", "-i",
                           "color=c=red:s=320x180:d=1", "-map", "2", "-map", "0", "-map", "1", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", dir / "two.mp4"}));
  RunResult r = run({CORVAKIT_BINARY, "tracks", dir / "two.mp4", "--mask", "3", "--out", dir / "mix.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("tracks 2 "), std::string::npos) << r.out;
  EXPECT_TRUE(exists(dir / "mix.wav"));
  r = run({CORVAKIT_BINARY, "tracks", dir / "nothing.mp4"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("COULDN'T READ THAT FILE"), std::string::npos) << r.err;
  r = run({CORVAKIT_BINARY, "tracks", dir / "two.mp4", "--mask", "x"});
  EXPECT_EQ(r.exit_code, 2);

  r = run({CORVAKIT_BINARY, "frames", dir / "two.mp4", "--at", "0.2", "0.8", "--out", dir / "frames"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(count_of(r.out, "frame 480 x 270 centre #"), 2) << r.out;
  EXPECT_TRUE(exists(dir / "frames/frame-02.png"));

  r = run({CORVAKIT_BINARY, "thumbs", dir / "two.mp4", "--out", dir / "thumbs"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("256 x 144"), std::string::npos) << r.out;

  const std::string file = dir / "song.arrangement";
  r = run({CORVAKIT_BINARY, "arrangement", file, "--place", "0:2:4:1:drums", "--place", "0:0:4:1:bass", "--at", "7"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("placed 2 at lane 0 bar 6"), std::string::npos) << r.out;
  r = run({CORVAKIT_BINARY, "arrangement", file, "--at", "7"});
  EXPECT_NE(r.out.find("at 7 lane 0 block 2 phase 0.2500"), std::string::npos) << r.out;
  // The gallery's exhibits open the same files offscreen: the audition pane lands its two tracks,
  // the tiles show the folder.
  r = run({CORVAKIT_BINARY, "gallery", "--snapshot", dir / "audition.png", "--show", "AUDITION", "--frames", "3",
           dir / "two.mp4"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("2 TRACKS"), std::string::npos) << r.out;
  r = run({CORVAKIT_BINARY, "gallery", "--snapshot", dir / "tiles.png", "--show", "THUMBNAILS", "--frames", "3",
           dir.path()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(exists(dir / "tiles.png"));
  ASSERT_TRUE(write_file(dir / "bad.arrangement", "{\"lanes\":1}"));
  r = run({CORVAKIT_BINARY, "arrangement", dir / "bad.arrangement"});
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace

namespace {

// Requests a file every frame until its read ends; the last code.
int32_t read_through(CorvaWavecache* c, const std::string& path) {
  int32_t code = kCorvaWaveReading;
  wait_until([&] {
    corva_wavecache_frame(c);
    code = corva_wavecache_want(c, path.c_str(), true);
    return code != kCorvaWaveReading;
  }, 20000, 2);
  return code;
}

TEST(MediaWavecache, RequestCodesSlotsStampsAndMoves) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  struct Size {
    int bins, slots, want_bins, want_slots;
  };
  for (const Size& s : {Size{0, 0, 200, 48}, Size{5000, 5000, 2048, 1024}}) {
    CorvaWavecache* c = corva_wavecache_create(s.bins, s.slots);
    EXPECT_EQ(corva_wavecache_bin_count(c), s.want_bins);
    EXPECT_EQ(corva_wavecache_keep(c), s.want_slots);
    corva_wavecache_destroy(c);
  }
  TempDir dir;
  ASSERT_TRUE(run({"mkdir", "-p", dir / "old"}).exit_code == 0);
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(dir / ("old/t" + std::to_string(i) + ".wav"));
    ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t):s=8000:d=1", files.back()}));
  }
  ASSERT_TRUE(write_file(dir / "notes.txt", "hello"));
  ASSERT_TRUE(write_file(dir / "broken.wav", "RIFF0000WAVEjunk"));
  CorvaWavecache* c = corva_wavecache_create(16, 2);
  ASSERT_NE(c, nullptr);
  corva_wavecache_frame(c);
  EXPECT_EQ(corva_wavecache_want(c, (dir / "notes.txt").c_str(), true), kCorvaWaveNotUsable);
  EXPECT_EQ(corva_wavecache_draw(c, nullptr, (dir / "notes.txt").c_str(), 0, 0, 0, 10, 10, nullptr, 0),
            kCorvaWaveNotUsable);
  // While one file is read, a soft want of another never takes its place.
  EXPECT_EQ(corva_wavecache_want(c, files[0].c_str(), true), kCorvaWaveReading);
  EXPECT_EQ(corva_wavecache_want(c, files[1].c_str(), false), kCorvaWaveBusy);
  EXPECT_TRUE(corva_wavecache_moving(c));
  EXPECT_EQ(read_through(c, files[0]), kCorvaWaveReady);
  EXPECT_NEAR(corva_wavecache_length(c, files[0].c_str()), 1.0, 0.01);
  int32_t count = 0;
  float fraction = 0;
  ASSERT_NE(corva_wavecache_bins(c, files[0].c_str(), &count, &fraction), nullptr);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(fraction, 1);
  EXPECT_EQ(read_through(c, dir / "broken.wav"), kCorvaWaveFailed);
  EXPECT_EQ(corva_wavecache_count(c), 2);
  // Both slots were used this frame: a soft want finds no room; an urgent one evicts the oldest.
  corva_wavecache_frame(c);
  corva_wavecache_want(c, files[0].c_str(), false);
  corva_wavecache_want(c, (dir / "broken.wav").c_str(), false);
  EXPECT_EQ(corva_wavecache_want(c, files[1].c_str(), false), kCorvaWaveNoRoom);
  EXPECT_EQ(read_through(c, files[1]), kCorvaWaveReady);
  EXPECT_EQ(corva_wavecache_state(c, files[0].c_str()), kCorvaWaveNotUsable);  // the least recently used went
  // A stamp: the same again keeps the row, another value drops it.
  corva_wavecache_stamp(c, files[1].c_str(), 7, 1.5);
  corva_wavecache_stamp(c, files[1].c_str(), 7, 1.5);
  EXPECT_EQ(corva_wavecache_state(c, files[1].c_str()), kCorvaWaveReady);
  corva_wavecache_stamp(c, files[1].c_str(), 7, 2.5);
  EXPECT_EQ(corva_wavecache_state(c, files[1].c_str()), kCorvaWaveNotUsable);
  // A folder that gets another name carries its rows; a row already at the new place goes.
  EXPECT_EQ(read_through(c, files[1]), kCorvaWaveReady);
  const std::string moved = dir / "new/t1.wav";
  EXPECT_EQ(corva_wavecache_moved(c, (dir / "old").c_str(), (dir / "new").c_str()), 1);
  EXPECT_EQ(corva_wavecache_state(c, moved.c_str()), kCorvaWaveReady);
  EXPECT_EQ(corva_wavecache_state(c, files[1].c_str()), kCorvaWaveNotUsable);
  corva_wavecache_forget_under(c, (dir / "new").c_str());
  EXPECT_EQ(corva_wavecache_state(c, moved.c_str()), kCorvaWaveNotUsable);
  corva_wavecache_clear(c);
  EXPECT_EQ(corva_wavecache_count(c), 0);
  corva_wavecache_destroy(c);
}

}  // namespace
