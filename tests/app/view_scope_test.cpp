// Tests of the main view's scope: the auto scale (drops fast, recovers slowly), how columns bundle
// into groups that stay with the material while it scrolls, which column stands for a group and
// what the group is drawn as, where the threshold and gate-out lines go, the drag that sets the
// threshold and the hold, and the scope drawn offscreen from an engine's column ring (pixels read
// back). Test thread only.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "hask_main.h"
#include "hask_sdl.h"
#include "hask_view.h"
#include "hask_view_scope.h"
#include "view_draw_fixture.h"

namespace {

HaskScopeCol col(float post, float trigger = 0, bool open = false, bool would = false, float pre = -1) {
  HaskScopeCol c{};
  c.post_peak = post;
  c.pre_peak = pre < 0 ? post : pre;
  c.trigger = trigger;
  c.open = open ? 1 : 0;
  c.would_open = would ? 1 : 0;
  return c;
}

// ---------------------------------------------------------------------------------------------
// Auto scale
// ---------------------------------------------------------------------------------------------

TEST(ViewScope, AutoScaleDropsFastAndRecoversSlowly) {
  // A column at 1.84 x the headroom share of the display halves the target.
  float a = 0;  // at start
  for (int i = 0; i < 10; i++) a = scope_auto_step(a, 1.84f, 1.0f);
  EXPECT_GT(a, 0.5f);
  EXPECT_LT(a, 0.51f) << "ten frames bring it close to the target 0.5";

  // The sound stops: each frame closes 1.2 % of the gap to 1.
  const float before = a;
  a = scope_auto_step(a, 0.0f, 1.0f);
  EXPECT_NEAR(a - before, (1.0f - before) * 0.012f, 1e-6f);
  for (int i = 0; i < 60; i++) a = scope_auto_step(a, 0.0f, 1.0f);
  EXPECT_LT(a, 0.8f) << "a second of quiet does not bring the scale back";

  struct Case {
    const char* what;
    float current, peak, gain, want;
  };
  const Case cases[] = {
      {"quiet at start: 0 counts as 1 and stays", 0.0f, 0.1f, 1.0f, 1.0f},
      {"exactly the headroom: target 1", 1.0f, 0.92f, 1.0f, 1.0f},
      {"the display gain counts: 0.46 x 4 = 1.84", 1.0f, 0.46f, 4.0f, 1.0f - 0.5f * 0.35f},
      {"a negative scale counts as 1", -3.0f, 0.0f, 1.0f, 1.0f},
      {"NaN peak: target 1", 0.5f, NAN, 1.0f, 0.5f + 0.5f * 0.012f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(scope_auto_step(c.current, c.peak, c.gain), c.want, 1e-6f);
  }
  EXPECT_NEAR(scope_display_gain(0.0f), std::pow(10.0f, -48.0f / 20.0f), 1e-7f);
  EXPECT_NEAR(scope_display_gain(4.0f / 7.0f), 1.0f, 1e-5f);
  EXPECT_NEAR(scope_display_gain(1.0f), std::pow(10.0f, 36.0f / 20.0f), 1e-3f);
}

// ---------------------------------------------------------------------------------------------
// Grouping
// ---------------------------------------------------------------------------------------------

TEST(ViewScope, ColumnsPerGroupAndPhase) {
  struct Case {
    const char* what;
    int32_t width, n, first, look, px;
    int32_t k, phase, base, groups;
  };
  const Case cases[] = {
      {"PEAKS, 511 over 600: 6 per group", 600, 511, 0, 2, 1, 6, 0, 0, 86},
      {"PEAKS, first 7: one column hangs in from the left", 600, 511, 7, 2, 1, 6, 1, 1, 86},
      {"PEAKS, first 12: on a group boundary", 600, 511, 12, 2, 1, 6, 0, 2, 86},
      {"LEAVES, 511 over 600: 4 per group", 600, 511, 5, 1, 1, 4, 1, 1, 128},
      {"LINES of width 1: no grouping", 600, 511, 5, 0, 1, 1, 0, 5, 511},
      {"LINES of width 3: at least 6 points", 600, 511, 0, 0, 3, 6, 0, 0, 86},
      {"LINES, width clamped to 4: at least 8 points", 600, 511, 0, 0, 9, 7, 0, 0, 73},
      {"an unknown look counts as LINES", 600, 511, 0, 7, 1, 1, 0, 0, 511},
      {"wide columns never group", 4000, 100, 3, 2, 1, 1, 0, 3, 100},
      {"no columns yet", 600, 0, 0, 2, 1, 1, 0, 0, 0},
      {"a few columns", 600, 3, 0, 2, 1, 1, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HaskScopeGrouping g = scope_grouping(c.width, c.n, c.first, c.look, c.px);
    EXPECT_EQ(g.k, c.k);
    EXPECT_EQ(g.phase, c.phase);
    EXPECT_EQ(g.base, c.base);
    EXPECT_EQ(g.groups, c.groups);
  }
}

// As columns scroll in one by one, every column stays in the group of the same absolute index,
// and the groups of a frame cover its columns exactly once.
TEST(ViewScope, GroupsStayWithTheMaterialWhileItScrolls) {
  const int32_t n = 511;
  for (int32_t first = 0; first < 40; first++) {
    SCOPED_TRACE(first);
    const HaskScopeGrouping g = scope_grouping(600, n, first, 2, 1);
    ASSERT_EQ(g.k, 6);
    int32_t covered = 0;
    for (int32_t j = 0; j < g.groups; j++) {
      const int32_t from = std::max(0, g.k * j - g.phase), to = std::min(g.k * (j + 1) - g.phase, n);
      for (int32_t m = from; m < to; m++) {
        EXPECT_EQ((first + m) / g.k, g.base + j) << "column " << first + m;
        covered++;
      }
    }
    EXPECT_EQ(covered, n);
    // The drawn band starts u columns left of the scope, so column 0 lands at x 0.
    EXPECT_EQ(g.base * g.k + g.phase, first);
  }
}

TEST(ViewScope, RepresentativeColumn) {
  struct Case {
    const char* what;
    HaskScopeCol cols[4];
    int32_t want;
  };
  const Case cases[] = {
      {"open beats louder, would-open and higher-trigger columns",
       {col(0.9f, 0.9f, false, true), col(0.1f, 0.0f, true), col(0.9f, 0.8f), col(0.2f, 0.3f)}, 1},
      {"between closed, would-open beats a higher trigger",
       {col(0.5f, 0.9f), col(0.5f, 0.9f), col(0.2f, 0.1f, false, true), col(0.2f, 0.95f)}, 2},
      {"between equals, the higher trigger", {col(0.1f, 0.2f), col(0.1f, 0.4f), col(0.1f, 0.3f), col(0.9f, 0.1f)}, 1},
      {"full ties: the first", {col(0.1f, 0.2f, true), col(0.3f, 0.2f, true), col(0.1f, 0.2f), col(0.1f)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scope_representative(c.cols, 0, 4), c.want);
  }
  EXPECT_EQ(scope_representative(cases[0].cols, 2, 4), 3 - 1) << "a sub-range counts from its own start";
  EXPECT_EQ(scope_representative(cases[0].cols, 2, 2), -1);
}

// What each group is handed to the wave drawer as.
TEST(ViewScope, GroupHeightsAndColours) {
  HaskSettings settings;
  hask_settings_defaults(&settings);
  vis_colors_resolve(&settings);
  const int32_t R = 300;
  const float threshold = 0.1f;
  // Six groups of 6: one open column among five louder closed ones; would-open; over the line;
  // quiet; a whisper; silence.
  HaskScopeCol cols[36] = {};
  for (int m = 0; m < 6; m++) cols[m] = col(0.8f, 0.05f);
  cols[3] = col(0.2f, 0.01f, true);
  cols[8] = col(0.3f, 0.02f, false, true);
  cols[14] = col(0.3f, 0.2f);
  cols[20] = col(0.3f, 0.01f);
  cols[26] = col(0.00002f, 0.0f);
  const HaskScopeGrouping g = scope_grouping(6 * 6, 36, 0, 2, 1);
  ASSERT_EQ(g.k, 6);
  ASSERT_EQ(g.groups, 6);
  float h[kScopeGroups];
  float c[kScopeGroups][4];
  ASSERT_EQ(scope_groups(cols, 36, g, 1.0f, R, threshold, h, c), 6);

  auto expect_colour = [&](int j, uint32_t want, float alpha) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(c[j][0], (float)(want & 255) / 255.0f, 0.003f);
    EXPECT_NEAR(c[j][1], (float)(want >> 8 & 255) / 255.0f, 0.003f);
    EXPECT_NEAR(c[j][2], (float)(want >> 16 & 255) / 255.0f, 0.003f);
    EXPECT_FLOAT_EQ(c[j][3], alpha);
  };
  const float loud = (float)(int)(std::pow(0.8f, 0.35f) * R) / R;
  EXPECT_FLOAT_EQ(h[0], loud) << "the loudest column's height";
  expect_colour(0, vis_colors[5], 1.0f);
  expect_colour(1, vis_colors[4], 1.0f);
  expect_colour(2, vis_colors[3], 1.0f);
  // Quiet: slot 2 moved 60 % toward slot 6 (#3e3f42 -> #ebebeb): #a6a6a7, at alpha 0.55.
  expect_colour(3, hv_hex(0xa6a6a7), 0.55f);
  EXPECT_EQ(h[5], 0.0f);
  EXPECT_EQ(c[5][3], 0.0f) << "silence is an empty group";

  // Turned far down, the whisper reaches less than a point but still shows 2 points; louder
  // groups keep their colours.
  ASSERT_EQ(scope_groups(cols, 36, g, 0.001f, R, threshold, h, c), 6);
  EXPECT_FLOAT_EQ(h[4], 2.0f / R);
  expect_colour(4, hv_hex(0xa6a6a7), 0.55f);
  expect_colour(0, vis_colors[5], 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------------------------

TEST(ViewScope, ThresholdAndGateOutLines) {
  const int32_t T = 42, H = 300, W = 600, B = T + H, R = H - 4;
  // Threshold 0 (silence): the line lies on the bottom edge; the gate-out line is kept 2 above it.
  HaskScopeLines l = scope_lines(T, H, W, 0.0f, 1.0f, 0.5f, 0.0f);
  EXPECT_EQ(l.threshold_y, B);
  EXPECT_EQ(l.gate_out_y, B - 2);
  EXPECT_EQ(l.hold_len, 0);

  // 0.1 reaches 0.1^0.35 x 296 = 132.2 points.
  l = scope_lines(T, H, W, 0.1f, 1.0f, 0.5f, 0.5f);
  EXPECT_EQ(l.threshold_y, B - 132);
  EXPECT_EQ(l.hold_len, 295) << "(600 - 9) x 0.5";
  EXPECT_FLOAT_EQ(l.gate_out_db, 0.0f);
  EXPECT_EQ(l.gate_out_y, l.threshold_y + 3) << "on the threshold line: pushed 3 below";

  // A threshold halfway between pixel rows, and gate-out levels whose line lands d points off it.
  const float at = std::pow(150.5f / R, 1.0f / 0.35f);
  struct Case {
    int32_t d;  // points below the threshold line before the push
    int32_t want;
  };
  const Case cases[] = {{-3, -3}, {-2, -2}, {-1, 3}, {0, 3}, {1, 3}, {3, 3}, {4, 4}, {10, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    const float level = std::pow((150.5f - (float)c.d) / R, 1.0f / 0.35f);
    const float fader = (24.0f + 20.0f * std::log10(level / at)) / 48.0f;
    l = scope_lines(T, H, W, at, 1.0f, fader, 0.0f);
    ASSERT_EQ(l.threshold_y, B - 150);
    EXPECT_EQ(l.gate_out_y, l.threshold_y + c.want);
  }

  // A gate-out level past full scale stops at the top of the reach.
  l = scope_lines(T, H, W, 0.9f, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(l.gate_out_y, T + 4);
  EXPECT_EQ(l.hold_len, 591);
  EXPECT_FLOAT_EQ(l.gate_out_db, 24.0f);
}

// ---------------------------------------------------------------------------------------------
// Drag and hit
// ---------------------------------------------------------------------------------------------

class ScopeDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<HaskAppState>();
    hask_settings_defaults(&app_->settings);
    faders_from_settings(app_.get());
    app_->view = view_layout_for(1000, 480, 0, 0.0f);  // scope (0, 42, 1000, 312)
    app_->drag = HaskViewDrag{HASK_DRAG_SCOPE, 0, 100.0f, 200.0f, 0.2f, 0};
  }
  std::unique_ptr<HaskAppState> app_;
};

TEST_F(ScopeDrag, HeightSetsThresholdAndXSetsHold) {
  const float top = 42, bottom = 42 + 312, reach = 308;
  struct Case {
    const char* what;
    float scale, x, y;
    float threshold_fader, hold_fader;
  };
  const Case cases[] = {
      {"the very bottom: -80 dB", 4.0f / 7.0f, 100, bottom, 0.0f, 0.2f},
      {"below the scope clamps to the bottom", 4.0f / 7.0f, 100, bottom + 50, 0.0f, 0.2f},
      {"the top at scale 0 dB: 0 dB", 4.0f / 7.0f, 100, bottom - reach, 1.0f, 0.2f},
      {"above the top clamps", 4.0f / 7.0f, 100, top - 30, 1.0f, 0.2f},
      {"halfway: level 0.25, -12.04 dB", 4.0f / 7.0f, 100, bottom - reach / 2, 0.84949f, 0.2f},
      {"the top at scale +36 dB: -36 dB", 1.0f, 100, bottom - reach, 0.55f, 0.2f},
      {"300 points right over 1000: hold + 0.3", 4.0f / 7.0f, 400, bottom, 0.0f, 0.5f},
      {"far right clamps the hold to 1", 4.0f / 7.0f, 5000, bottom, 0.0f, 1.0f},
      {"far left clamps the hold to 0", 4.0f / 7.0f, -900, bottom, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->faders[HASK_FADER_SCALE] = c.scale;
    hud_drag(app_.get(), c.x, c.y);
    EXPECT_NEAR(app_->faders[HASK_FADER_THRESHOLD], c.threshold_fader, 1e-4f);
    EXPECT_NEAR(app_->faders[HASK_FADER_HOLD], c.hold_fader, 1e-5f);
    // The settings and the engine follow.
    EXPECT_NEAR(app_->settings.threshold_db, c.threshold_fader * 80.0f - 80.0f, 1e-2f);
    EXPECT_NEAR(app_->engine.threshold.load(), std::pow(10.0f, app_->settings.threshold_db / 20.0f), 1e-4f);
  }
}

TEST_F(ScopeDrag, MovingVerticallyMarksTheTrainingStep) {
  app_->settings.train_done = 0;
  hud_drag(app_.get(), 300, 200);  // y as at the press: only the hold moved
  EXPECT_EQ(app_->settings.train_done & (1 << 2), 0);
  hud_drag(app_.get(), 300, 150);
  EXPECT_NE(app_->settings.train_done & (1 << 2), 0);
}

TEST_F(ScopeDrag, HitArea) {
  struct Case {
    float x, y;
    bool in;
  };
  const Case cases[] = {{0, 42, true},     {999.5f, 353.5f, true}, {-0.5f, 100, false},
                        {1000, 100, false}, {10, 41.9f, false},    {10, 354, false}};
  for (const Case& c : cases) EXPECT_EQ(scope_hit(app_.get(), c.x, c.y), c.in) << c.x << "," << c.y;
  EXPECT_FALSE(scope_hit(nullptr, 10, 100));
}

// ---------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------

// An application record whose engine has a scope ring of its own (no stream), drawn offscreen.
class ScopeDraw : public ViewDraw {
 protected:
  void SetUp() override {
    ViewDraw::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    HaskEngine& e = app_->engine;
    e.scope_post = post_.get(), e.scope_pre = pre_.get(), e.scope_trigger = trigger_.get();
    e.scope_open = open_.get(), e.scope_would = would_.get();
    faders_from_settings(app_.get());
    app_->settings.scope_fall_off = 1;  // a plain background behind the columns
    app_->faders[HASK_FADER_SCALE] = 4.0f / 7.0f;  // 0 dB
    app_->faders[HASK_FADER_HOLD] = 0;
    app_->view = view_layout_for(800, 480, 0, 0.0f);  // scope (0, 42, 800, 312)
    vis_colors_resolve(&app_->settings);
  }
  void TearDown() override {
    if (app_) {
      HaskEngine& e = app_->engine;
      e.scope_post = e.scope_pre = e.scope_trigger = nullptr;
      e.scope_open = e.scope_would = nullptr;
    }
    ViewDraw::TearDown();
  }
  void Column(int slot, float post, float trigger, bool open) {
    post_[slot].store(post), pre_[slot].store(post), trigger_[slot].store(trigger);
    open_[slot].store(open ? 1 : 0), would_[slot].store(0);
  }
  void Draw() {
    Begin(800, 480);
    render_scope(app_.get());
    End();
  }
  static constexpr int kRing = 512;
  std::unique_ptr<std::atomic<float>[]> post_{new std::atomic<float>[kRing]()};
  std::unique_ptr<std::atomic<float>[]> pre_{new std::atomic<float>[kRing]()};
  std::unique_ptr<std::atomic<float>[]> trigger_{new std::atomic<float>[kRing]()};
  std::unique_ptr<std::atomic<uint8_t>[]> open_{new std::atomic<uint8_t>[kRing]()};
  std::unique_ptr<std::atomic<uint8_t>[]> would_{new std::atomic<uint8_t>[kRing]()};
};

TEST_F(ScopeDraw, RecordingColumnsThresholdLineAndHandle) {
  const int B = 42 + 312;
  // 511 columns (the first is column 0): 100..139 recording at 0.5, the rest silent.
  for (int m = 100; m < 140; m++) Column(m, 0.5f, 0.3f, true);
  app_->engine.scope_count.store(511);
  app_->engine.threshold.store(0.01f);
  app_->engine.trigger_envelope.store(0.0f);
  Draw();
  Png("view_scope.png");

  // Columns 100..139 span x 156.6 .. 219; 0.5 reaches 0.5^0.35 x 308 = 241 points.
  EXPECT_EQ(At(190, B - 120), vis_colors[5]) << "a recording column in the recording colour";
  EXPECT_EQ(At(190, B - 260), hv_hex(0x000000)) << "above the column";
  EXPECT_EQ(At(400, B - 120), hv_hex(0x000000)) << "no column where it is silent";
  EXPECT_EQ(app_->scope.auto_scale, 1.0f);

  // 0.01 reaches 61 points: the line at y 293 in the threshold line colour while the detector is
  // under it, the handle at x 0 in the live detector's colour.
  const int yt = B - 61;
  EXPECT_EQ(At(400, yt), vis_colors[13]);
  EXPECT_EQ(At(400, yt - 1), hv_hex(0x000000));
  EXPECT_EQ(At(3, yt - 3), vis_colors[15]);
  // The gate-out line (0 dB, on the threshold line) is pushed 3 below: dashes at x 0..5, 10..15,
  // 20..25, ...
  EXPECT_EQ(At(2, yt + 3), vis_colors[14]);
  EXPECT_EQ(At(22, yt + 3), vis_colors[14]);
  EXPECT_EQ(At(27, yt + 3), hv_hex(0x000000)) << "the gap between dashes";

  // The detector over the line lights it.
  app_->engine.trigger_envelope.store(0.02f);
  Draw();
  EXPECT_EQ(At(400, yt), hv_hex(0xe2e5e9));
}

// Every look and the joined band draw the recording group reddish where it stands and nothing
// where the input was silent.
TEST_F(ScopeDraw, EveryLookDrawsTheGroups) {
  const int B = 42 + 312;
  for (int m = 100; m < 140; m++) Column(m, 0.5f, 0.3f, true);
  app_->engine.scope_count.store(511);
  app_->engine.threshold.store(0.01f);
  struct Case {
    const char* what;
    int32_t look, px, tie;
  };
  const Case cases[] = {{"lines_tied", 0, 1, 1}, {"lines_wide", 0, 3, 0}, {"peaks", 2, 1, 0},
                        {"peaks_tied", 2, 1, 1}, {"leaves", 1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->settings.wave_look = c.look, app_->settings.wave_px = c.px, app_->settings.wave_tie = c.tie;
    Draw();
    Png(std::string("view_scope_") + c.what + ".png");
    // The recording columns span x 157..218; thin lines leave gaps between groups.
    int red = 0;
    for (int x = 157; x < 218; x++) {
      const uint32_t p = At(x, B - 100);
      red += (p & 255) > 2 * (p >> 8 & 255) ? 1 : 0;
    }
    EXPECT_GT(red, 20);
    EXPECT_EQ(At(400, B - 100), hv_hex(0x000000));
  }
}

TEST_F(ScopeDraw, NoColumnsYetDrawsBackgroundAndLines) {
  app_->engine.scope_count.store(0);
  app_->engine.threshold.store(0.01f);
  app_->settings.vis_color[12] = 3;  // a chosen background
  vis_colors_resolve(&app_->settings);
  Draw();
  const int B = 42 + 312;
  EXPECT_EQ(At(400, 100), vis_colors[12]);
  EXPECT_EQ(At(400, B - 61), vis_colors[13]);
  EXPECT_EQ(At(400, 30), hv_hex(0x000000)) << "nothing above the scope";
}

}  // namespace
