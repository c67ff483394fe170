// The kit's media panes as they draw and take the pointer: the image viewer's fit, zoom, pan and
// foot line; the thumbnail tiles' square, badges and counts; the arrangement view's ruler, drags,
// zoom and keys; the chain lane editor's edges, slides, rows and seeks. Drawn through the drawer's
// recording tap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corva_arrange.h"
#include "corva_chain.h"
#include "corva_chain_lane.h"
#include "corva_event.h"
#include "corva_image.h"
#include "corva_thumbs.h"
#include "kit/draw_fixture.h"
#include "test_support.h"

using namespace hask_test;

namespace {

class MediaDraw : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    records_.resize(4096);
    points_.resize(2 * 4096);
  }
  // Starts a frame with the tap set; the records it keeps are read with Texts and Rects.
  void Begin() {
    const CorvaGpuFbo& f = MakeFbo(64, 64);
    const float clear[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
    corva_draw_begin(draw_, 0, 0, 1);
    tap_ = CorvaDrawTap{records_.data(), static_cast<int32_t>(records_.size()), 0, 0, points_.data(), 4096, 0};
    corva__draw_tap(draw_, &tap_);
  }
  void End() {
    corva__draw_tap(draw_, nullptr);
    corva_draw_end(draw_);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (int i = 0; i < tap_.count; ++i) {
      if (records_[i].op == CORVA_OP_TEXT) out.push_back(records_[i].text);
    }
    return out;
  }
  int CountRects(float w, float h) const {
    int n = 0;
    for (int i = 0; i < tap_.count; ++i) {
      if (records_[i].op == CORVA_OP_RECT && std::fabs(records_[i].v[2] - w) < 0.01f &&
          std::fabs(records_[i].v[3] - h) < 0.01f) {
        ++n;
      }
    }
    return n;
  }
  std::vector<CorvaDrawRecord> records_;
  std::vector<float> points_;
  CorvaDrawTap tap_{};
};

// Events live in a small ring so a call can take the address of the one just made.
CorvaEvent* next_event() {
  static CorvaEvent ring[8];
  static int at = 0;
  CorvaEvent* e = &ring[at++ % 8];
  *e = CorvaEvent{};
  return e;
}

const CorvaEvent* pointer(int type, float x, float y, int clicks = 1) {
  CorvaEvent& e = *next_event();
  e.type = type;
  e.x = x;
  e.y = y;
  e.button = type == CORVA_EV_MOVE ? 0 : 1;
  e.clicks = clicks;
  return &e;
}

const CorvaEvent* wheel(float dy, uint32_t mods = 0) {
  CorvaEvent& e = *next_event();
  e.type = CORVA_EV_SCROLL;
  e.dy = dy;
  e.mods = mods;
  return &e;
}

bool ffmpeg_made(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {}, 60000).exit_code == 0;
}

// Loads a picture and ticks until its decode has landed.
bool shown(CorvaImage* v, const std::string& path) {
  if (!corva_image_load_file(v, path.c_str())) return false;
  return wait_until([&] {
    corva_image_tick(v, 1.0);
    return !corva_image_working(v, nullptr, 0);
  }, 10000, 2);
}

TEST_F(MediaDraw, ImageViewerFitsZoomsPansAndWritesItsFootLine) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "color=c=white:s=4000x3000", "-frames:v", "1", dir / "big.jpg"}));
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "color=c=white:s=100x50", "-frames:v", "1", dir / "small.png"}));
  CorvaImage* v = corva_image_create();
  ASSERT_TRUE(shown(v, dir / "big.jpg"));
  char info[128];
  corva_image_info(v, 416, 356, info, sizeof info);
  EXPECT_TRUE(std::string(info).find("4000 X 3000") == 0) << info;
  EXPECT_TRUE(std::string(info).rfind("FIT 10%") == strlen(info) - 7) << info;
  // Drawn at 12 levels (reduce motion: no dissolve) the picture fills its fitted rectangle.
  corva_image_set_reduce_motion(v, true);
  Begin();
  corva_image_draw(draw_, v, nullptr, 0, 0, 416, 356, 2.0);
  End();
  bool picture = false;
  for (int i = 0; i < tap_.count; ++i) {
    if (records_[i].op != CORVA_OP_PICTURE) continue;
    picture = true;
    EXPECT_NEAR(records_[i].v[2], 400, 0.5);   // 4000 x 0.1
    EXPECT_NEAR(records_[i].v[0], 8, 0.5);     // centred: (416 - 400) / 2
  }
  EXPECT_TRUE(picture);
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts().back(), info);

  // A double click: zoom 1, pans 0; again: fit.
  corva_image_event(v, pointer(CORVA_EV_DOWN, 200, 150, 2), 200, 150);
  float zoom = -1, px = 1, py = 1;
  corva_image_view(v, &zoom, &px, &py);
  EXPECT_EQ(zoom, 1);
  corva_image_info(v, 416, 356, info, sizeof info);
  EXPECT_TRUE(std::string(info).rfind("   100%") == strlen(info) - 7) << info;
  corva_image_event(v, pointer(CORVA_EV_DOWN, 200, 150, 2), 200, 150);
  corva_image_view(v, &zoom, nullptr, nullptr);
  EXPECT_EQ(zoom, 0);
  // The wheel stops at 32 and 0.05, and the picture point under the pointer stays put.
  corva_image_event(v, pointer(CORVA_EV_MOVE, 100, 80), 100, 80);
  for (int i = 0; i < 40; ++i) corva_image_event(v, wheel(1), 100, 80);
  corva_image_view(v, &zoom, &px, &py);
  EXPECT_FLOAT_EQ(zoom, 32);
  // Picture point under (100, 80) at the fit (0.1): x = (100 - 8) / 0.1 = 920 from the left edge.
  const float left = 416 / 2.0f - px * 32 - 4000 * 32 / 2.0f;
  EXPECT_NEAR((100 - left) / 32, 920, 1);
  for (int i = 0; i < 80; ++i) corva_image_event(v, wheel(-1), 100, 80);
  corva_image_view(v, &zoom, nullptr, nullptr);
  EXPECT_FLOAT_EQ(zoom, 0.05f);
  // A drag pans by the pointer's way over the zoom.
  corva_image_set_view(v, 2, 0, 0);
  EXPECT_TRUE(corva_image_event(v, pointer(CORVA_EV_DOWN, 200, 150), 200, 150));
  EXPECT_TRUE(corva_image_event(v, pointer(CORVA_EV_MOVE, 220, 140), 220, 140));
  EXPECT_TRUE(corva_image_event(v, pointer(CORVA_EV_UP, 220, 140), 220, 140));
  corva_image_view(v, &zoom, &px, &py);
  EXPECT_FLOAT_EQ(px, -10);
  EXPECT_FLOAT_EQ(py, 5);
  EXPECT_FALSE(corva_image_event(v, pointer(CORVA_EV_DOWN, 500, 150), 500, 150));  // outside

  // A small picture is never enlarged to fit.
  ASSERT_TRUE(shown(v, dir / "small.png"));
  corva_image_info(v, 416, 356, info, sizeof info);
  EXPECT_TRUE(std::string(info).rfind("FIT 100%") == strlen(info) - 8) << info;
  // The file size reads in bytes, whole kibibytes or mebibytes with one decimal; a file that does
  // not decode drops the shown picture and says so.
  struct Size {
    size_t bytes;
    const char* says;
  };
  for (const Size& s : {Size{1023, "1023 B"}, Size{1536, "1 KB"}, Size{1572864, "1.5 MB"}}) {
    const std::string junk = dir / ("junk" + std::to_string(s.bytes) + ".png");
    ASSERT_TRUE(write_file(junk, std::string(s.bytes, 'x')));
    ASSERT_TRUE(shown(v, junk));
    EXPECT_TRUE(corva_image_failed(v));
    corva_image_info(v, 416, 356, info, sizeof info);
    EXPECT_NE(std::string(info).find(s.says), std::string::npos) << info;
  }
  Begin();
  corva_image_draw(draw_, v, nullptr, 0, 0, 416, 356, 3.0);
  End();
  EXPECT_EQ(Texts(), std::vector<std::string>{"DECODE FAILED"});
  EXPECT_FALSE(corva_image_load_file(v, (dir / "notes.txt").c_str()));
  corva_image_destroy(v);
}

TEST_F(MediaDraw, TilesSizeTheirSquareBadgesAndCounts) {
  if (!have_program("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  TempDir dir;
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", dir / "a.png"}));
  ASSERT_TRUE(run({"mkdir", "-p", dir / "album"}).exit_code == 0);
  ASSERT_TRUE(ffmpeg_made({"-f", "lavfi", "-i", "color=c=red:s=64x48", "-frames:v", "1", dir / "album/b.png"}));
  struct Case {
    float w, h, square;
    int badges;  // the kind badge's box (14 L x 12 L) drawn
  };
  for (const Case& c : {Case{100, 100, 78, 1}, Case{100, 200, 100, 1}, Case{40, 80, 40, 0}, Case{250, 300, 250, 1}}) {
    Begin();
    corva_thumbs_tile(draw_, nullptr, nullptr, (dir / "a.png").c_str(), false, "a.png", 0, 0, c.w, c.h, 1, nullptr,
                      nullptr, false, true);
    End();
    ASSERT_GT(tap_.count, 0);
    EXPECT_FLOAT_EQ(records_[0].v[3], c.square) << c.w << "x" << c.h;
    const float L = std::min(3.0f, std::max(1.0f, std::floor(c.w / 84)));
    EXPECT_EQ(CountRects(14 * L, 12 * L), c.badges) << c.w;
  }
  // A folder's counts show from 96 points wide, once its sum is known.
  CorvaThumbs* cache = corva_thumbs_create(64);
  corva_thumbs_tick(cache, 1);
  const std::string album = dir / "album";
  ASSERT_TRUE(wait_until([&] { return corva_thumbs_get(cache, album.c_str(), nullptr, nullptr) == kCorvaThumbReady; },
                         10000, 5));
  for (float w : {90.0f, 96.0f}) {
    Begin();
    corva_thumbs_tile(draw_, nullptr, cache, album.c_str(), true, "album", 0, 0, w, w + 22, 1, nullptr, nullptr, false,
                      true);
    End();
    const std::vector<std::string> texts = Texts();
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "1 IMAGE") != texts.end(), w >= 96) << w;
  }
  corva_thumbs_destroy(cache);
  // Below 8 points of square nothing is drawn.
  Begin();
  EXPECT_EQ(corva_thumbs_tile(draw_, nullptr, nullptr, (dir / "a.png").c_str(), false, nullptr, 0, 0, 100, 29, 1,
                              nullptr, nullptr, false, true),
            0);
  End();
  EXPECT_EQ(tap_.count, 0);
}

TEST_F(MediaDraw, ArrangementViewRulerDragsZoomAndKeys) {
  static CorvaArrange a;
  corva_arrange_init(&a, 2);
  const int32_t first = corva_arrange_place(&a, 0, 0, 2, 1, "one", nullptr);    // bars 0..2
  const int32_t second = corva_arrange_place(&a, 0, 4, 2, 1, "two", nullptr);   // bars 4..6
  // Too narrow: nothing.
  Begin();
  corva_arrange_draw(draw_, &a, false, 0, 0, 71, 200, -1, -1);
  End();
  EXPECT_EQ(tap_.count, 0);
  // A bar width of 5 labels every 8th bar; 24 every 2nd.
  struct Step {
    float bar_w;
    const char* second_label;
  };
  for (const Step& s : {Step{5, "9"}, Step{24, "3"}}) {
    a.bar_w = s.bar_w;
    Begin();
    corva_arrange_draw(draw_, &a, false, 0, 0, 600, 200, -1, -1);
    End();
    std::vector<std::string> numbers;
    for (const std::string& t : Texts()) {
      if (!t.empty() && isdigit(static_cast<unsigned char>(t[0]))) numbers.push_back(t);
    }
    ASSERT_GE(numbers.size(), 2u);
    EXPECT_EQ(numbers[0], "1");
    EXPECT_EQ(numbers[1], s.second_label) << s.bar_w;
  }
  // Lanes start at x 64, y 18; a bar is 24 wide; each lane 91 high.
  const float y = 18 + 40;
  CorvaArrangeAction act = corva_arrange_event(&a, pointer(CORVA_EV_DOWN, 64 + 12, y), 64 + 12, y);
  EXPECT_EQ(act.code, 2);
  EXPECT_EQ(act.id, first);
  // Two points or less moves nothing.
  act = corva_arrange_event(&a, pointer(CORVA_EV_MOVE, 64 + 14, y + 2), 64 + 14, y + 2);
  EXPECT_EQ(act.code, 1);
  EXPECT_EQ(corva_arrange_find(&a, first)->start, 0);
  // Onto the other block: refused, reported as used.
  act = corva_arrange_event(&a, pointer(CORVA_EV_MOVE, 64 + 12 + 4 * 24, y), 64 + 12 + 4 * 24, y);
  EXPECT_EQ(act.code, 1);
  EXPECT_EQ(corva_arrange_find(&a, first)->start, 0);
  // Down to the second lane at bar 1: moved.
  act = corva_arrange_event(&a, pointer(CORVA_EV_MOVE, 64 + 12 + 24, y + 91), 64 + 12 + 24, y + 91);
  EXPECT_EQ(act.code, 3);
  EXPECT_EQ(act.value, 1);
  EXPECT_EQ(corva_arrange_find(&a, first)->lane, 1);
  EXPECT_EQ(corva_arrange_event(&a, pointer(CORVA_EV_UP, 0, 0), 0, 0).code, 1);
  // The right end of the second block: a repeats drag.
  const float end_x = 64 + 6 * 24 - 2;
  corva_arrange_event(&a, pointer(CORVA_EV_DOWN, end_x, y), end_x, y);
  act = corva_arrange_event(&a, pointer(CORVA_EV_MOVE, end_x + 48, y), end_x + 48, y);
  EXPECT_EQ(act.code, 4);
  EXPECT_EQ(act.value, 2);
  corva_arrange_event(&a, pointer(CORVA_EV_UP, 0, 0), 0, 0);
  // The ruler sets the play head and keeps the selection.
  act = corva_arrange_event(&a, pointer(CORVA_EV_DOWN, 64 + 10 * 24, 9), 64 + 10 * 24, 9);
  EXPECT_EQ(act.code, 5);
  EXPECT_DOUBLE_EQ(act.value, 10);
  EXPECT_EQ(a.selected, second);
  corva_arrange_event(&a, pointer(CORVA_EV_UP, 0, 0), 0, 0);
  // Zoom at the pointer keeps its bar in place and stops at 160 and 4.
  for (int i = 0; i < 60; ++i) corva_arrange_event(&a, wheel(1, CORVA_MOD_COMMAND), 64 + 240, y);
  EXPECT_FLOAT_EQ(a.bar_w, 160);
  EXPECT_NEAR(a.scroll + 240 / a.bar_w, 10, 1e-3);
  for (int i = 0; i < 60; ++i) corva_arrange_event(&a, wheel(-1, CORVA_MOD_COMMAND), 64 + 240, y);
  EXPECT_FLOAT_EQ(a.bar_w, 4);
  // Delete asks for removal only with the pointer over the pane (as the last draw saw it).
  CorvaEvent del{};
  del.type = CORVA_EV_KEY_DOWN;
  del.key = CORVA_KEY_DELETE;
  Begin();
  corva_arrange_draw(draw_, &a, true, 0, 0, 600, 200, 900, 50);
  End();
  EXPECT_EQ(corva_arrange_event(&a, &del, 900, 50).code, 0);
  Begin();
  corva_arrange_draw(draw_, &a, true, 0, 0, 600, 200, 300, 50);
  End();
  act = corva_arrange_event(&a, &del, 300, 50);
  EXPECT_EQ(act.code, 6);
  EXPECT_EQ(act.id, second);
}

TEST_F(MediaDraw, ChainLanesDragEdgesSlidesAndRowsAndSeek) {
  CorvaChain chain;
  corva_chain_init(&chain, "/tmp/x.chain");
  for (const char* f : {"/m/a.wav", "/m/b.wav", "/m/c.wav"}) ASSERT_TRUE(corva_chain_insert(&chain, chain.count, f));
  chain.links[1].slide = 1;
  const double durations[3] = {4, 4, 0};  // the third link's length is unknown
  CorvaChainLane lane;
  corva_chain_lane_init(&lane);
  corva_chain_lane_set_reduce_motion(&lane, true);
  Begin();
  corva_chain_lane_draw(draw_, nullptr, &lane, &chain, durations, nullptr, 0, 0, 560, 300, -1, 0.016f);
  End();
  // The unknown link shows "..." and has no handles; 7 s over 400 - 16 points.
  const std::vector<std::string> texts = Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "..."), texts.end());
  ASSERT_NEAR(lane.px_per_s, 384.0f / 7, 1e-3);
  const float tl = 150 + 8;
  auto x_of = [&](double t) { return tl + static_cast<float>(t * lane.px_per_s); };
  // The out edge of the first block dragged past the file's end stores -1.
  chain.links[0].out = 3;
  Begin();
  corva_chain_lane_draw(draw_, nullptr, &lane, &chain, durations, nullptr, 0, 0, 560, 300, -1, 0.016f);
  End();
  ASSERT_NEAR(lane.px_per_s, 384.0f / 6, 1e-3);
  EXPECT_TRUE(corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_DOWN, x_of(3), 17), x_of(3), 17));
  EXPECT_EQ(lane.drag, 2);
  corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_MOVE, x_of(6), 17), x_of(6), 17);
  EXPECT_EQ(chain.links[0].out, -1);
  EXPECT_TRUE(corva_chain_lane_changed(&lane));
  EXPECT_FALSE(corva_chain_lane_changed(&lane));  // read once
  corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_UP, 0, 0), 0, 0);
  // The in edge stops 0.05 s before the out point.
  corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_DOWN, x_of(0), 17), x_of(0), 17);
  EXPECT_EQ(lane.drag, 1);
  corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_MOVE, x_of(9), 17), x_of(9), 17);
  EXPECT_NEAR(chain.links[0].in, 3.95, 1e-9);
  corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_UP, 0, 0), 0, 0);
  chain.links[0].in = 0;
  // The second row's slide handle sits at its block start on the row's top edge; a slide can't
  // exceed the shorter kept length of the two.
  Begin();
  corva_chain_lane_draw(draw_, nullptr, &lane, &chain, durations, nullptr, 0, 0, 560, 300, -1, 0.016f);
  End();
  const float pps = lane.px_per_s;
  const float sx = x_of(3);  // starts at 4 - 1
  corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_DOWN, sx, 34), sx, 34);
  EXPECT_EQ(lane.drag, 3);
  corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_MOVE, sx - 20 * pps, 34), sx - 20 * pps, 34);
  EXPECT_DOUBLE_EQ(chain.links[1].slide, 4);
  corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_UP, 0, 0), 0, 0);
  chain.links[1].slide = 1;
  // A row's number dragged down two rows moves the link.
  corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_DOWN, 20, 17), 20, 17);
  EXPECT_EQ(lane.drag, 4);
  corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_MOVE, 20, 17 + 68), 20, 17 + 68);
  EXPECT_STREQ(chain.links[2].file, "/m/a.wav");
  corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_UP, 0, 0), 0, 0);
  // A click on the label column never seeks; one past the last block seeks to the chain's end.
  corva_chain_lane_event(&lane, &chain, durations, pointer(CORVA_EV_DOWN, 20, 120), 20, 120);
  double seconds = -1;
  EXPECT_FALSE(corva_chain_lane_seek(&lane, &seconds));
  const double known[3] = {4, 0, 4};  // durations follow the links: b, c, a
  Begin();
  corva_chain_lane_draw(draw_, nullptr, &lane, &chain, known, nullptr, 0, 0, 560, 300, -1, 0.016f);
  End();
  corva_chain_lane_event(&lane, &chain, known, pointer(CORVA_EV_DOWN, 549, 250), 549, 250);
  ASSERT_TRUE(corva_chain_lane_seek(&lane, &seconds));
  double starts[3], kept[3], slides[3];
  corva_chain_layout(&chain, known, starts, kept, slides, nullptr);
  EXPECT_NEAR(seconds, std::max(starts[0] + kept[0], starts[2] + kept[2]), 1e-6);
  corva_chain_free(&chain);
}

}  // namespace
