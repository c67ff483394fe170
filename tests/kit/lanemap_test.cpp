// Tests of the lane map: the window box's pixels, what a press grabs where (edges, flags, body,
// seek), the drags those presses start and what they answer, and a snapshot of a drawn map
// (checked by a few pixels; written as lanemap.png into HASK_VIEW_PNG_DIR when that is set).
#include "corva_lanemap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_png.h"
#include "kit/draw_fixture.h"

namespace {

// One pixel is 0.005 of the file, so expected fractions below are pixel / 200. The map's halves
// meet at y 20: tests press at y 30 for the lower half and y 5 for the upper, because the half
// decides whether an edge or a flag wins where both are in reach.
constexpr float W = 200, H = 40;

// Window 0.25..0.5 (pixels 50..100), loop flags at 0.05 and 0.95 (pixels 10 and 190).
CorvaLanemapLanes View(bool flags_on = true, bool body = true) {
  // Zeroing first leaves win_min at 0 and the lanes empty, so a test that needs either sets it on
  // its own copy.
  CorvaLanemapLanes v{};
  v.win_start = 0.25f;
  v.win_end = 0.5f;
  v.flags_on = flags_on;
  v.flag_start = 0.05f;
  v.flag_end = 0.95f;
  v.body_drag = body;
  // A position off the 0..1 range the others use; the snapshot test puts a real playhead in its
  // place.
  v.playhead = -1;
  corva_lanemap_look_default(&v.look);
  return v;
}

// The narrow case traced: 0.5..0.505 of 100 is 50..50.5, middle 50.25, so one pixel to each side
// gives 49.25..51.25. For 0.999..1 the same step would give 98.95..100.95, which is shifted back
// to 98..100 with its two pixels kept.
TEST(Lanemap, WindowBoxPixels) {
  const struct {
    float start, end, width;
    bool ok;
    float x0, x1;
  } cases[] = {
      {0.25f, 0.5f, 200, true, 50, 100},
      {0.5f, 0.505f, 100, true, 49.25f, 51.25f},  // under 2 px: 2 px on the window's middle
      {0.999f, 1.0f, 100, true, 98, 100},         // kept inside the map
      {0.5f, 1.7f, 100, true, 50, 100},           // end clamped to 1
      {0.0f, 0.0f, 100, false, 0, 0},
      {0.6f, 0.4f, 100, false, 0, 0},
      {-0.1f, 0.4f, 100, false, 0, 0},
      {1.0f, 1.5f, 100, false, 0, 0},  // nothing left once the end is clamped
      {0.2f, 0.4f, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    CorvaLanemapLanes v = View();
    v.win_start = c.start, v.win_end = c.end;
    float x0 = -1, x1 = -1;
    EXPECT_EQ(corva_lanemap_window_px(&v, &x0, &x1, c.width), c.ok) << c.start << ".." << c.end;
    // For a refused window only the false return is checked; what the outputs then hold is not
    // pinned down.
    if (!c.ok) continue;
    EXPECT_NEAR(x0, c.x0, 1e-3) << c.start << ".." << c.end;
    EXPECT_NEAR(x1, c.x1, 1e-3) << c.start << ".." << c.end;
  }
}

// Flag positions are clamped to the file, and the least window width is the larger of win_min and
// 12 pixels, capped at the whole file. At width 200, 12 pixels are 0.06, so a win_min of 0.1 wins;
// at width 6 they would be 2.0, so the answer is 1.
TEST(Lanemap, FlagsAndLeastWidth) {
  CorvaLanemapLanes v = View();
  v.flag_start = -0.5f, v.flag_end = 3;
  float s = -1, e = -1;
  corva_lanemap_flags(&v, &s, &e);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 1);
  // The stored 0.3 and 0.6 must be ignored while the flags are off.
  v.flags_on = 0, v.flag_start = 0.3f, v.flag_end = 0.6f;
  corva_lanemap_flags(&v, &s, &e);
  EXPECT_EQ(s, 0) << "flags off sit at the file's ends";
  EXPECT_EQ(e, 1);
  v.win_min = 0;
  EXPECT_FLOAT_EQ(corva_lanemap_min_width(&v, 200), 0.06f);
  v.win_min = 0.1f;
  EXPECT_FLOAT_EQ(corva_lanemap_min_width(&v, 200), 0.1f);
  EXPECT_FLOAT_EQ(corva_lanemap_min_width(&v, 6), 1.0f);
}

// The wanted numbers read: 0 nothing, 1 seek, 2 start flag, 3 end flag, 4 left edge, 5 right edge,
// 6 body. Grips reach past what they belong to: x 44.5 still takes the edge at 50, and x 24 the
// start flag at 10.
TEST(Lanemap, HitPriorities) {
  const CorvaLanemapLanes plain = View();
  CorvaLanemapLanes flag_on_edge = View();
  // Flag and edge now share pixel 50, so the two cases at x 50 differ in y alone: 30 gives the
  // edge, 5 the flag.
  flag_on_edge.flag_start = 0.25f;  // the start flag on the left edge
  const CorvaLanemapLanes fixed_body = View(true, false);
  const CorvaLanemapLanes flags_off = View(false);
  CorvaLanemapLanes no_window = View();
  // Start equal to end is no window, which leaves a right press nothing to drag.
  no_window.win_start = no_window.win_end = 0.5f;
  const struct {
    const char* what;
    const CorvaLanemapLanes* view;
    bool right;
    float x, y, w, h;
    int want;
  } cases[] = {
      {"left of the map", &plain, false, -1, 5, W, H, 0},
      {"at the right end", &plain, false, W, 5, W, H, 0},
      {"below the map", &plain, false, 30, H, W, H, 0},
      {"a map 2 px wide", &plain, false, 1, 5, 2, H, 0},
      {"right press anywhere", &plain, true, 150, 5, W, H, 6},
      {"right press without a window", &no_window, true, 150, 5, W, H, 0},
      {"left edge, lower half", &plain, false, 50, 30, W, H, 4},
      {"just outside the left edge", &plain, false, 44.5f, 30, W, H, 4},
      {"right edge grip inside", &plain, false, 95, 30, W, H, 5},
      {"just outside the right edge", &plain, false, 106, 30, W, H, 5},
      {"left edge, upper half", &plain, false, 50, 5, W, H, 4},
      {"edge wins below over the start flag", &flag_on_edge, false, 50, 30, W, H, 4},
      {"start flag wins above over the edge", &flag_on_edge, false, 50, 5, W, H, 2},
      {"end flag", &plain, false, 180, 5, W, H, 3},
      {"start flag", &plain, false, 24, 30, W, H, 2},
      {"flags off: start flag at 0", &flags_off, false, 5, 5, W, H, 2},
      {"flags off: end flag at 1", &flags_off, false, 195, 5, W, H, 3},
      {"window body", &plain, false, 75, 5, W, H, 6},
      {"body not draggable seeks", &fixed_body, false, 75, 5, W, H, 1},
      {"beside the window seeks", &plain, false, 140, 5, W, H, 1},
  };
  // The map's far sides are exclusive: x equal to the width or y equal to the height already
  // misses.
  for (const auto& c : cases) EXPECT_EQ(corva_lanemap_hit(c.view, c.right, c.x, c.y, c.w, c.h), c.want) << c.what;
  EXPECT_EQ(corva_lanemap_hit(nullptr, false, 50, 5, W, H), 0);
}

// A drag driven through corva_lanemap_pointer with one view and state.
struct Drag {
  // The view is never updated from the answers, so each move is measured against the window as it
  // was at the press, 0.25..0.5. Expected values therefore do not add up from one move to the
  // next.
  CorvaLanemapLanes view = View();
  CorvaLanemapState state{};
  CorvaLanemapResult r{};
  bool taken = false;
  // Returns the drag itself so a test can read taken in the same expression. The default y lies in
  // the lower half, where edges go before flags.
  Drag& at(int kind, float x, float y = 30) {
    taken = corva_lanemap_pointer(&state, kind, &view, &r, x, y, W, H);
    return *this;
  }
};

TEST(LanemapDrag, LeftEdgeStopsAtTheLeastWidthBeforeTheEnd) {
  for (float floor : {0.0f, 0.1f}) {
    Drag d;
    d.view.win_min = floor;
    // Two pixels right of the edge at 50. That offset is kept, so the pointer at 62 puts the edge
    // at 60, or 0.30.
    d.at(CORVA_LANEMAP_LEFT_DOWN, 52);
    EXPECT_TRUE(d.taken);
    EXPECT_EQ(d.state.drag, CORVA_LANEMAP_LEFT_EDGE);
    EXPECT_EQ(d.r.kind, CORVA_LANEMAP_R_NONE) << "an edge press answers nothing yet";
    d.at(CORVA_LANEMAP_MOVE, 62);  // keeps the 2 px grab
    EXPECT_EQ(d.r.kind, CORVA_LANEMAP_R_EDGE);
    EXPECT_EQ(d.r.detail, CORVA_LANEMAP_LEFT_EDGE);
    EXPECT_NEAR(d.r.start, 0.30f, 1e-5);
    EXPECT_NEAR(d.r.end, 0.5f, 1e-5);
    // The pointer asks for 197 pixels, far past the end at 0.5. The start stops at 0.44 with the
    // 12-pixel minimum and at 0.4 with a win_min of 0.1.
    d.at(CORVA_LANEMAP_MOVE, 199);
    EXPECT_NEAR(d.r.start, 0.5f - (floor > 0 ? 0.1f : 12 / W), 1e-5) << floor;
    d.at(CORVA_LANEMAP_MOVE, -80);
    EXPECT_NEAR(d.r.start, 0, 1e-6);
    d.at(CORVA_LANEMAP_LEFT_UP, 10);
    EXPECT_EQ(d.r.kind, CORVA_LANEMAP_R_ENDED);
    EXPECT_EQ(d.r.detail, CORVA_LANEMAP_LEFT_EDGE);
    EXPECT_TRUE(d.r.final);
    EXPECT_EQ(d.state.drag, CORVA_LANEMAP_NONE);
  }
}

TEST(LanemapDrag, RightEdgeKeepsTheLeastWidthAfterTheStart) {
  Drag d;
  d.at(CORVA_LANEMAP_LEFT_DOWN, 100);
  ASSERT_EQ(d.state.drag, CORVA_LANEMAP_RIGHT_EDGE);
  // The end is asked to go to 0, left of the start; it stops at 0.25 + 0.06 = 0.31 and the start
  // does not give way.
  d.at(CORVA_LANEMAP_MOVE, 0);
  EXPECT_EQ(d.r.detail, CORVA_LANEMAP_RIGHT_EDGE);
  EXPECT_NEAR(d.r.start, 0.25f, 1e-6);
  EXPECT_NEAR(d.r.end, 0.25f + 12 / W, 1e-5);
  d.at(CORVA_LANEMAP_MOVE, 400);
  EXPECT_NEAR(d.r.end, 1, 1e-6);
}

TEST(LanemapDrag, RightPressDragsTheBodyAndOnlyARightReleaseEndsIt) {
  Drag d;
  // Beside the box: the window jumps to centre on the pointer at once.
  d.at(CORVA_LANEMAP_RIGHT_DOWN, 160, 5);
  EXPECT_TRUE(d.taken);
  EXPECT_EQ(d.state.drag, CORVA_LANEMAP_BODY);
  EXPECT_EQ(d.r.kind, CORVA_LANEMAP_R_MOVE);
  EXPECT_EQ(d.r.detail, CORVA_LANEMAP_BODY);
  EXPECT_NEAR(d.r.start, 0.8f - 0.125f, 1e-5);
  EXPECT_NEAR(d.r.end, 0.8f + 0.125f, 1e-5);
  // Centred on 0.995 the window would run to 1.12. It is slid back as a whole to 0.75..1, not cut,
  // so its width of 0.25 survives.
  d.at(CORVA_LANEMAP_MOVE, 199, 5);
  EXPECT_NEAR(d.r.start, 0.75f, 1e-5) << "the window stops at the file's end";
  EXPECT_NEAR(d.r.end, 1.0f, 1e-5);
  d.at(CORVA_LANEMAP_LEFT_DOWN, 30, 5);
  EXPECT_TRUE(d.taken) << "a press while dragging is swallowed";
  EXPECT_EQ(d.state.drag, CORVA_LANEMAP_BODY);
  d.at(CORVA_LANEMAP_LEFT_UP, 30, 5);
  EXPECT_TRUE(d.taken);
  // The result is reused between calls, so this also shows that the earlier move's answer does not
  // linger.
  EXPECT_EQ(d.r.kind, CORVA_LANEMAP_R_NONE);
  EXPECT_EQ(d.state.drag, CORVA_LANEMAP_BODY) << "a left release does not end a right drag";
  d.at(CORVA_LANEMAP_RIGHT_UP, 30, 5);
  EXPECT_EQ(d.r.kind, CORVA_LANEMAP_R_ENDED);
  EXPECT_EQ(d.r.detail, CORVA_LANEMAP_BODY);
  EXPECT_TRUE(d.r.final);
  EXPECT_EQ(d.state.drag, CORVA_LANEMAP_NONE);
  EXPECT_EQ(d.state.right, 0);
}

// The press is 25 pixels right of the window's start and that distance holds: the pointer at 95
// puts the start at 70, or 0.35. Unlike a press beside the box, it answers nothing until the
// pointer moves.
TEST(LanemapDrag, BodyPressInsideTheBoxKeepsItsGrip) {
  Drag d;
  d.at(CORVA_LANEMAP_LEFT_DOWN, 75, 5);
  ASSERT_EQ(d.state.drag, CORVA_LANEMAP_BODY);
  EXPECT_EQ(d.r.kind, CORVA_LANEMAP_R_NONE);
  d.at(CORVA_LANEMAP_MOVE, 95, 5);
  EXPECT_EQ(d.r.kind, CORVA_LANEMAP_R_MOVE);
  EXPECT_NEAR(d.r.start, 0.35f, 1e-5);
  EXPECT_NEAR(d.r.end, 0.6f, 1e-5);
  d.at(CORVA_LANEMAP_MOVE, -100, 5);
  EXPECT_NEAR(d.r.start, 0, 1e-6);
  EXPECT_NEAR(d.r.end, 0.25f, 1e-5);
}

TEST(LanemapDrag, SeekAndFlagsAnswerAtOnceAndOnRelease) {
  Drag d;
  d.at(CORVA_LANEMAP_LEFT_DOWN, 150, 5);
  EXPECT_EQ(d.r.kind, CORVA_LANEMAP_R_SEEK);
  EXPECT_EQ(d.r.detail, 1);
  EXPECT_NEAR(d.r.value, 0.75f, 1e-6);
  EXPECT_FALSE(d.r.final);
  d.at(CORVA_LANEMAP_MOVE, -30, 5);
  EXPECT_EQ(d.r.value, 0) << "seeks stay on the file";
  // The last seek takes the release's own position, 120 / 200 = 0.6, not that of the move before
  // it.
  d.at(CORVA_LANEMAP_LEFT_UP, 120, 5);
  EXPECT_EQ(d.r.kind, CORVA_LANEMAP_R_SEEK) << "a seek drag ends with a last seek";
  EXPECT_NEAR(d.r.value, 0.6f, 1e-6);
  EXPECT_TRUE(d.r.final);

  for (bool on : {true, false}) {
    Drag f;
    f.view = View(on);
    // With the flags off the end flag sits at pixel 200, which is outside the map, so the press
    // lands one pixel short of it.
    f.at(CORVA_LANEMAP_LEFT_DOWN, on ? 190 : 199, 5);
    EXPECT_EQ(f.r.kind, CORVA_LANEMAP_R_END_FLAG);
    EXPECT_EQ(f.r.detail, CORVA_LANEMAP_END_FLAG);
    // Tells the caller that the grabbed flag belonged to a pair that was off.
    EXPECT_EQ(f.r.flags_off, on ? 0 : 1);
    f.at(CORVA_LANEMAP_MOVE, 300, 5);
    EXPECT_EQ(f.r.value, 1);
    f.at(CORVA_LANEMAP_LEFT_UP, 300, 5);
    EXPECT_EQ(f.r.kind, CORVA_LANEMAP_R_ENDED);
    EXPECT_EQ(f.r.detail, CORVA_LANEMAP_END_FLAG);
  }
}

TEST(LanemapDrag, MovesReleasesAndPressesThatAreNotTaken) {
  Drag d;
  // A move without a drag is not taken, yet it still records the pointer in the state, which is
  // what the hot query reads.
  EXPECT_FALSE(d.at(CORVA_LANEMAP_MOVE, 75, 5).taken);
  EXPECT_TRUE(d.state.over);
  EXPECT_EQ(corva_lanemap_hot(&d.state, &d.view, W, H), CORVA_LANEMAP_BODY);
  d.at(CORVA_LANEMAP_MOVE, 140, 5);
  EXPECT_EQ(corva_lanemap_hot(&d.state, &d.view, W, H), CORVA_LANEMAP_NONE) << "seek is not hot";
  d.at(CORVA_LANEMAP_MOVE, 300, 5);
  EXPECT_FALSE(d.state.over);
  EXPECT_FALSE(d.at(CORVA_LANEMAP_LEFT_UP, 75, 5).taken);
  EXPECT_FALSE(d.at(CORVA_LANEMAP_LEFT_DOWN, 300, 5).taken);
  // The pointer is over the body, where a left press would be taken, so the refusal comes from the
  // kind alone.
  EXPECT_FALSE(d.at(5, 75, 5).taken);
  EXPECT_FALSE(corva_lanemap_pointer(&d.state, CORVA_LANEMAP_LEFT_DOWN, nullptr, &d.r, 75, 5, W, H));
  EXPECT_EQ(d.state.drag, CORVA_LANEMAP_NONE);
  // A null result is allowed.
  EXPECT_TRUE(corva_lanemap_pointer(&d.state, CORVA_LANEMAP_LEFT_DOWN, &d.view, nullptr, 150, 5, W, H));
  EXPECT_EQ(corva_lanemap_hot(&d.state, &d.view, W, H), CORVA_LANEMAP_SEEK) << "the running drag is hot";
}

class LanemapDraw : public DrawFixture {};

// At 400 pixels wide the window covers x 100..200, the playhead is at 160 and the flags are at 240
// and 340. Each sampled pixel is chosen from these.
TEST_F(LanemapDraw, SnapshotOfPeaksLevelsWindowFlagsAndPlayhead) {
  constexpr int PW = 400, PH = 80;
  const CorvaGpuFbo& f = MakeFbo(PW, PH);
  std::vector<float> peaks(64), levels(48 * 6);
  for (size_t i = 0; i < peaks.size(); i++) peaks[i] = 0.25f + 0.75f * (float)std::fabs(std::sin(0.3 * (double)i));
  // Levels are stored band by band, 48 columns to a band: column c of band k is at c + k * 48.
  for (int k = 0; k < 6; k++)
    for (int c = 0; c < 48; c++) levels[c + k * 48] = (float)std::fabs(std::sin(0.2 * c + k)) * (1 - 0.12f * k);
  // Zeroed, so the first lane has peaks and no levels, the second levels and no peaks. The lanes
  // only point into the vectors, which must outlive the draw call.
  CorvaLanemapLane lanes[2] = {};
  lanes[0].start = 0, lanes[0].end = 1;
  const float lane_colour[4] = {0.9f, 0.3f, 0.3f, 1};
  memcpy(lanes[0].colour, lane_colour, sizeof lane_colour);
  lanes[0].peaks = peaks.data();
  lanes[0].peak_count = (int)peaks.size();
  lanes[1].start = 0, lanes[1].end = 1;
  lanes[1].levels = levels.data();
  lanes[1].columns = 48;
  lanes[1].bands = 6;
  CorvaLanemapLanes v = View();
  v.lanes = lanes;
  v.count = 2;
  v.flag_start = 0.6f, v.flag_end = 0.85f;
  v.playhead = 0.4f;
  CorvaLanemapState st{};
  corva_lanemap_init(&st);
  const float clear[4] = {0, 0, 0, 1};
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
  corva_draw_begin(draw_, 0, 0, 1);
  corva_lanemap_draw(draw_, &st, &v, 0, 0, PW, PH);
  corva_draw_end(draw_);
  std::vector<uint8_t> px = ReadBack(f);
  const char* dir = getenv("HASK_VIEW_PNG_DIR");
  if (dir && dir[0]) {
    char err[256];
    const std::string path = std::string(dir) + "/lanemap.png";
    EXPECT_TRUE(corva_png_write(path.c_str(), px.data(), PW, PH, err, sizeof err, true)) << err;
  }
  // Four bytes a pixel, rows from the top down.
  auto at = [&](int x, int y) { return &px[((size_t)y * PW + (size_t)x) * 4]; };
  // The left handle of the window (x 100..104, lower half) in the window colour (teal).
  const uint8_t* handle = at(101, 70);
  EXPECT_GT(handle[1], 120);
  EXPECT_GT(handle[2], 100);
  EXPECT_LT(handle[0], 90);
  // The playhead at x 160, near white, over the full height.
  auto head = [&](int y) { return std::max(at(159, y)[0], at(160, y)[0]); };
  // Taking the brighter of columns 159 and 160 accepts a line that falls on either side of the
  // boundary.
  EXPECT_GT(head(3), 180);
  EXPECT_GT(head(76), 180);
  // The start flag's head right of its line at x 240, the end flag's left of x 340.
  EXPECT_GT(at(244, 3)[1], 150);
  EXPECT_LT(at(244, 3)[0], 90);
  EXPECT_GT(at(336, 3)[1], 150);
  // The bytes are promoted to int before the addition, so the 60 cannot wrap.
  EXPECT_LT(at(236, 3)[1] + 60, at(244, 3)[1]) << "no head left of the start flag";
  // The peaks lane (the bottom one) shows the lane's red at its middle outside the window.
  const uint8_t* peak = at(20, 60);
  // The first lane fills the lower half, y 40..80, so y 60 is its middle; x 20 is well left of the
  // window, whose tint would shift the colour.
  EXPECT_GT(peak[0], peak[1] + 30);
}

}  // namespace
