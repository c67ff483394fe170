// Tests of the pictures behind and in place of the scope: which background layers draw, the tempo
// badge's text, the waterfall's geometry and its ring picture (only new rows rasterised, a taller
// scope restarts it, cells when no texture can be made), the trigger filter's magnitude, the
// spectrum view's rows and cells, the TINY meter's states and the press that sets the threshold,
// and three pictures drawn offscreen (pixels read back). Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_stage.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_view.h"
#include "hask_view_bg.h"
#include "hask_view_scope.h"
#include "view_draw_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Choice of layers
// ---------------------------------------------------------------------------------------------

TEST(ViewBg, ChoiceOfLayers) {
  constexpr uint32_t S = HASK_BG_STAGE, L = HASK_BG_WALLS, F = HASK_BG_WATERFALL, I = HASK_BG_IDLE;
  struct Case {
    const char* what;
    HaskBgInputs in;  // playing, has_draw, fall_on, stage_ready, w, h, wall_source, filled
    uint32_t want;
  };
  const Case cases[] = {
      {"playing with a ready stage: the stage alone", {true, true, true, true, 600, 312, 0, 50}, S},
      {"the stage wins over a wall source", {true, true, true, true, 64, 64, 2, 50}, S},
      {"FALL off: nothing, even while playing", {true, true, false, true, 600, 312, 0, 50}, 0},
      {"FALL off: nothing with rows", {false, true, false, false, 600, 312, 1, 50}, 0},
      {"a 60-point-high area: walls or waterfall instead", {true, true, true, true, 600, 60, 0, 50}, L | F | I},
      {"a 63-point-wide area: no stage", {true, true, true, true, 63, 312, 1, 0}, L | I},
      {"stage not ready", {true, true, true, false, 600, 312, 0, 0}, I},
      {"no drawer: no stage", {true, false, true, true, 600, 312, 0, 5}, L | F | I},
      {"a wall source: walls then idle, no waterfall", {false, true, true, false, 600, 312, 1, 50}, L | I},
      {"input source with rows: walls, else waterfall", {false, true, true, false, 600, 312, 0, 1}, L | F | I},
      {"no rows yet: the idle stage alone", {false, true, true, false, 600, 312, 0, 0}, I},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scope_bg_choice(c.in), c.want);
  }
}

TEST(ViewBg, TempoBadgeText) {
  struct Case {
    const char* what;
    bool sensed;
    float bpm;
    const char* key;
    bool analysing;
    float progress;
    const char* want;
  };
  const Case cases[] = {
      {"tempo and key, rounded", true, 119.5f, "A MIN", false, 0, "120 BPM  A MIN"},
      {"a key without a tempo: two dashes", true, 0.0f, "C MAJ", false, 0, "-- BPM  C MAJ"},
      {"sensed wins over a running analysis", true, 90.2f, "D MIN", true, 0.5f, "90 BPM  D MIN"},
      {"analysing", false, 0, "", true, 0.427f, "TEMPO 42%"},
      {"nothing known", false, 0, "", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char out[48];
    const int n = tempo_badge_text(out, sizeof out, c.sensed, c.bpm, c.key, c.analysing, c.progress);
    EXPECT_STREQ(out, c.want);
    EXPECT_EQ(n, (int)strlen(c.want));
  }
  char small[6];
  EXPECT_EQ(tempo_badge_text(small, sizeof small, true, 120, "A MIN", false, 0), 5) << "cut, terminated";
  EXPECT_STREQ(small, "120 B");
}

// ---------------------------------------------------------------------------------------------
// Geometry and filter
// ---------------------------------------------------------------------------------------------

TEST(ViewBg, WaterfallAndViewGeometry) {
  struct Bin {
    int bin, height, a0, a1;
  };
  const Bin bins[] = {
      {0, 204, 0, 1},     // 200 rows: one each
      {199, 204, 199, 200},
      {0, 104, 0, 1},     // 100 rows: bin 0 floors to 0 and gets one
      {1, 104, 0, 1},     // ... and so does bin 1: they share a row
      {3, 104, 1, 2},
      {100, 404, 200, 202},
      {199, 312, 306, 308},
  };
  for (const Bin& b : bins) {
    SCOPED_TRACE(b.bin);
    int a0 = -1, a1 = -1;
    fall_bin_rows(b.bin, b.height, &a0, &a1);
    EXPECT_EQ(a0, b.a0);
    EXPECT_EQ(a1, b.a1);
  }

  struct Shown {
    int filled, size, scope_rows, view_rows;
  };
  const Shown shown[] = {
      {720, 300, 100, 74},  // a 300-wide scope shows 100; a 300-high view 74
      {50, 300, 50, 50},
      {720, 5, 1, 0},       // an area under 6 points high shows no rows
      {720, 6, 2, 1},
      {720, 8192, 720, 720},
      {0, 300, 0, 0},
  };
  for (const Shown& s : shown) {
    SCOPED_TRACE(s.size);
    EXPECT_EQ(scope_fall_rows_shown(s.filled, s.size), s.scope_rows);
    EXPECT_EQ(spectrum_view_rows(s.filled, s.size), s.view_rows);
  }
}

TEST(ViewBg, FilterMagnitude) {
  HaskSettings off{};
  for (float f : {1.0f, 20.0f, 1000.0f, 20000.0f}) EXPECT_EQ(filter_mag_of(off, f), 1.0f) << f;
  EXPECT_EQ(filter_mag_of(off, 0.0f), 0.0f);
  EXPECT_EQ(filter_mag_of(off, -5.0f), 0.0f);

  struct Case {
    const char* what;
    float hpf, lpf, peak, q;
    int hs, ls;
    float f;
    double want;
  };
  auto hp = [](double x, int k) { return std::pow(x / std::sqrt(x * x + 1), k); };
  auto lp = [](double x, int k) { return std::pow(1 / std::sqrt(x * x + 1), k); };
  const Case cases[] = {
      {"high-pass 100 Hz, 24 dB: order 4 at 50 Hz", 100, 0, 0, 1, 24, 12, 50, hp(0.5, 4)},
      {"... at 400 Hz", 100, 0, 0, 1, 24, 12, 400, hp(4, 4)},
      {"slope 5 counts as order 1", 100, 0, 0, 1, 5, 12, 50, hp(0.5, 1)},
      {"slope 71 is order 11", 100, 0, 0, 1, 71, 12, 200, hp(2, 11)},
      {"low-pass 1 kHz, 12 dB at 2 kHz", 0, 1000, 0, 1, 6, 12, 2000, lp(2, 2)},
      {"a cut below 1 Hz is off", 0.5f, 0.9f, 0, 1, 24, 24, 300, 1.0},
      {"peak at its centre: 1", 0, 0, 1000, 4, 6, 6, 1000, 1.0},
      {"peak an octave up, q 2", 0, 0, 1000, 2, 6, 6, 2000, 1 / std::sqrt(4.0 * 1.5 * 1.5 + 1)},
      {"all three multiply", 100, 1000, 500, 2, 12, 12, 250,
       hp(2.5, 2) * lp(0.25, 2) * (1 / std::sqrt(4.0 * 1.5 * 1.5 + 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HaskSettings s{};
    s.hpf_hz = c.hpf, s.lpf_hz = c.lpf, s.peak_hz = c.peak, s.peak_q = c.q;
    s.hpf_slope = c.hs, s.lpf_slope = c.ls;
    EXPECT_NEAR(filter_mag_of(s, c.f), c.want, 1e-5);
  }
}

TEST(ViewBg, PictureThatCannotBeMadeIsLoggedAndMarked) {
  SDL_Renderer no_drawer{};  // a renderer without a drawer makes no texture
  HaskFall fall{};
  const int before = hask_log_total();
  EXPECT_EQ(fall_alloc(&no_drawer, &fall, 720, 309, SDL_BLENDMODE_ADD), 0);
  EXPECT_EQ(fall.failed, 1);
  EXPECT_EQ(fall.texture, nullptr);
  EXPECT_EQ(fall.pixels, nullptr);
  ASSERT_EQ(hask_log_total(), before + 1);
  char line[kLogLineBytes];
  ASSERT_EQ(hask_log_get(before, line, sizeof line), 1);
  EXPECT_NE(strstr(line, "waterfall texture 720x309 failed (the GL kit) - drawing cells"), nullptr) << line;
  fall_release(&fall);
  EXPECT_EQ(fall.failed, 0);
}

// ---------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------

// The waterfall's colour for a value of 0.81 in slot 1's default #bec1c6: intensity
// sqrt(0.81) x 0.55 = 0.495, blue at three quarters.
constexpr uint32_t kLitArgb = 0xff000000u | 94u << 16 | 95u << 8 | 73u;
// The spectrum view's colour for 0.81: slot 1 scaled by the value.
constexpr uint32_t kViewArgb = 0xff000000u | 153u << 16 | 156u << 8 | 160u;

class BgDraw : public ViewDraw {
 protected:
  void SetUp() override {
    ViewDraw::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    vis_colors_resolve(&app_->settings);
    hask_spectrum_init(&app_->spectrum);
    corva_stage_init(&app_->stage);
    faders_from_settings(app_.get());
    Place(300, 200);
  }
  void TearDown() override {
    if (app_) {
      Untap();
      fall_release(&app_->scope_fall);
      fall_release(&app_->spectrum_fall);
      corva_stage_free(&app_->stage);
    }
    ViewDraw::TearDown();
  }
  void Place(int w, int h, int top = 42) {
    HaskViewLayout& v = app_->view;
    v.scope_w = w, v.scope_h = h, v.scope_top = top, v.tape_top = top + h + 2;
  }
  // Row r lights bin r mod 200 at 0.81 and bin (r + 100) mod 200 at exactly 0.02 (not drawn).
  static int LitBin(int64_t r) { return (int)(r % 200); }
  void Feed(int64_t count, int filled) {
    HaskSpectrum& sp = app_->spectrum;
    for (int64_t r = std::max<int64_t>(0, count - kSpectrumRows); r < count; r++) {
      float* row = sp.rows[r % kSpectrumRows];
      std::fill(row, row + kSpectrumBands, 0.0f);
      row[LitBin(r)] = 0.81f;
      row[(r + 100) % 200] = 0.02f;
    }
    sp.count = (uint64_t)count;
    sp.filled = filled;
  }
  void Tap() {
    recs_.assign(8192, CorvaDrawRecord{});
    pts_.assign(2 * 8192, 0.0f);
    tap_ = CorvaDrawTap{recs_.data(), (int32_t)recs_.size(), 0, 0, pts_.data(), (int32_t)pts_.size() / 2, 0};
    corva__draw_tap(draw_, &tap_);
  }
  void Untap() { corva__draw_tap(draw_, nullptr); }
  std::vector<CorvaDrawRecord> Ops(int op) const {
    std::vector<CorvaDrawRecord> out;
    for (int i = 0; i < tap_.count; i++)
      if (recs_[i].op == op) out.push_back(recs_[i]);
    return out;
  }
  // The x or y extent [lo, hi) of a mesh record's points.
  void Extent(const CorvaDrawRecord& r, int axis, float* lo, float* hi) const {
    *lo = 1e9f, *hi = -1e9f;
    for (int k = 0; k < r.count; k++) {
      const float v = pts_[2 * (r.first + k) + axis];
      *lo = std::min(*lo, v), *hi = std::max(*hi, v);
    }
  }
  // Draws the waterfall through the tap (the whole background with `all`).
  void TapBg(int w = 800, int h = 480, bool all = false) {
    Begin(w, h);
    Tap();
    if (all)
      render_scope_bg(app_.get());
    else
      scope_fall_raster(app_.get());
    Untap();
    End();
  }
  uint32_t Px(const HaskFall& f, int x, int y) const { return f.pixels[(size_t)y * f.width + x]; }
  // Columns of the scope's picture holding any light.
  int LitColumns() const {
    const HaskFall& f = app_->scope_fall;
    int lit = 0;
    for (int x = 0; x < f.width; x++)
      for (int y = 0; y < f.height; y++)
        if (Px(f, x, y) & 0x00ffffffu) {
          lit++;
          break;
        }
    return lit;
  }

  std::vector<CorvaDrawRecord> recs_;
  std::vector<float> pts_;
  CorvaDrawTap tap_{};
};

// The picture's column for spectrum row r shows its lit bin at the bin's rows, in the bin's
// colour, and nothing for the bin at exactly 0.02.
TEST_F(BgDraw, WaterfallColumnsFromTheSpectrumRows) {
  const int H = 200, T = 42;
  Feed(50, 50);
  TapBg();
  const HaskFall& f = app_->scope_fall;
  ASSERT_NE(f.texture, nullptr);
  ASSERT_EQ(f.width, 720);
  ASSERT_EQ(f.height, H - 3);
  EXPECT_EQ(f.view_size, H - 4);
  EXPECT_EQ(f.drawn, 50);
  EXPECT_EQ(LitColumns(), 50);
  const int th = f.height;
  for (int r : {0, 7, 49}) {
    SCOPED_TRACE(r);
    int a0, a1;
    fall_bin_rows(LitBin(r), H, &a0, &a1);
    for (int a = a0; a < a1; a++) EXPECT_EQ(Px(f, r, th - 2 - a), kLitArgb) << "level " << a;
    EXPECT_EQ(Px(f, r, th - 2 - a1) & 0xffffffu, 0u) << "just above the bin";
    int d0, d1;
    fall_bin_rows((r + 100) % 200, H, &d0, &d1);
    EXPECT_EQ(Px(f, r, th - 2 - d0), 0xff000000u) << "a value of 0.02 does not draw";
  }

  // One copy of the 50 newest columns, 3 points each, ending at the right edge, 4 below the top.
  const auto copies = Ops(CORVA_OP_MESH);
  ASSERT_EQ(copies.size(), 1u);
  float x0, x1, y0, y1;
  Extent(copies[0], 0, &x0, &x1);
  Extent(copies[0], 1, &y0, &y1);
  EXPECT_EQ(x0, 300 - 150);
  EXPECT_EQ(x1, 300);
  EXPECT_EQ(y0, T + 4);
  EXPECT_EQ(y1, T + 4 + th);
  EXPECT_EQ(copies[0].additive, 1);
  EXPECT_TRUE(Ops(CORVA_OP_RECT).empty()) << "no cells on the texture path";
}

TEST_F(BgDraw, WaterfallDrawsOnlyWhatArrived) {
  Feed(50, 50);
  TapBg();
  HaskFall& f = app_->scope_fall;
  ASSERT_NE(f.pixels, nullptr);
  // Mark every pixel: a column rasterised again loses the mark.
  const uint32_t mark = 0xff123456u;
  std::fill(f.pixels, f.pixels + (size_t)f.width * f.height, mark);

  struct Step {
    const char* what;
    int64_t count;
    int filled;
    int width;
    int written;  // columns rasterised this frame
    int copies;   // runs copied to the screen
    int shown;    // columns shown
  };
  const Step steps[] = {
      {"ten new rows: ten columns", 60, 60, 300, 10, 1, 60},
      {"no new rows: none", 60, 60, 300, 0, 1, 60},
      {"a 300-wide scope shows at most 100 rows", 400, 400, 300, 340, 1, 100},
      {"the shown rows wrap the ring: two runs", 730, 400, 300, 330, 2, 100},
      {"over 720 arrived: only the last min(filled, 720)", 5000, 500, 300, 500, 1, 100},
      {"a wide scope shows up to filled", 5004, 504, 2400, 4, 1, 504},
  };
  int64_t last = 50;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    std::fill(f.pixels, f.pixels + (size_t)f.width * f.height, mark);
    Feed(s.count, s.filled);
    Place(s.width, 200);
    TapBg(2500);
    ASSERT_NE(f.pixels, nullptr);
    int written = 0;
    for (int x = 0; x < f.width; x++) written += Px(f, x, 0) != mark;
    EXPECT_EQ(written, s.written);
    if (s.written > 0) {
      EXPECT_NE(Px(f, (int)((s.count - 1) % 720), 0), mark) << "the newest row is rasterised";
    }
    EXPECT_EQ(f.drawn, s.count);
    const auto copies = Ops(CORVA_OP_MESH);
    ASSERT_EQ((int)copies.size(), s.copies);
    float lo = 1e9f, hi = -1e9f;
    for (const auto& c : copies) {
      float a, b;
      Extent(c, 0, &a, &b);
      lo = std::min(lo, a), hi = std::max(hi, b);
    }
    EXPECT_EQ(hi, s.width) << "the newest column ends at the right edge";
    EXPECT_EQ(hi - lo, 3.0f * s.shown);
    last = s.count;
  }
  EXPECT_EQ(last, 5004);
}

TEST_F(BgDraw, TallerScopeRestartsTheWaterfall) {
  Feed(900, 600);
  TapBg();
  ASSERT_EQ(app_->scope_fall.height, 197);
  Place(300, 260);
  TapBg();
  const HaskFall& f = app_->scope_fall;
  EXPECT_EQ(f.height, 257);
  EXPECT_EQ(f.view_size, 256);
  EXPECT_EQ(LitColumns(), 600) << "the last min(filled, 720) rows again";
  EXPECT_EQ(f.drawn, 900);

  // A colour option resets the remembered size: the same picture is rasterised again.
  std::fill(app_->scope_fall.pixels, app_->scope_fall.pixels + (size_t)f.width * f.height, 0u);
  app_->scope_fall.view_size = 0;
  TapBg();
  EXPECT_EQ(LitColumns(), 600);
}

// With the failed flag the rows are drawn as additive cells, newest at the right.
TEST_F(BgDraw, WaterfallCellsWhenTheTextureFailed) {
  const int H = 200, B = 42 + H, W = 300;
  app_->scope_fall.failed = 1;
  Feed(5, 5);
  TapBg();
  EXPECT_EQ(app_->scope_fall.texture, nullptr);
  const auto cells = Ops(CORVA_OP_RECT);
  ASSERT_EQ(cells.size(), 5u) << "one lit bin a row; the 0.02 bins draw nothing";
  for (int k = 0; k < 5; k++) {
    SCOPED_TRACE(k);
    const int64_t r = 4 - k;
    int a0, a1;
    fall_bin_rows(LitBin(r), H, &a0, &a1);
    const auto it = std::find_if(cells.begin(), cells.end(),
                                 [&](const CorvaDrawRecord& c) { return c.v[0] == W - 3 * k - 3; });
    ASSERT_NE(it, cells.end());
    EXPECT_EQ(it->v[1], B - a1);
    EXPECT_EQ(it->v[2], 3);
    EXPECT_EQ(it->v[3], std::max(1, a1 - a0));
    EXPECT_EQ(it->additive, 1);
    EXPECT_NEAR(it->color[0], 94 / 255.0f, 1e-6f);
    EXPECT_NEAR(it->color[2], 73 / 255.0f, 1e-6f);
  }
  SDL_BlendMode mode;
  SDL_GetRenderDrawBlendMode(app_->renderer, &mode);
  EXPECT_EQ(mode, SDL_BLENDMODE_NONE) << "blend mode none afterwards";
}

// A picture that cannot be made once is never tried again: cells from then on. A scope of 8452
// points or more draws cells without trying.
TEST_F(BgDraw, WaterfallFallsBackToCellsForTheRun) {
  Feed(5, 5);
  SDL_Renderer* real = app_->renderer;
  SDL_Renderer no_drawer{};
  app_->renderer = &no_drawer;
  scope_fall_raster(app_.get());
  app_->renderer = real;
  EXPECT_EQ(app_->scope_fall.failed, 1);
  const int logged = hask_log_total();
  TapBg();
  EXPECT_EQ(hask_log_total(), logged) << "no second attempt";
  EXPECT_EQ(app_->scope_fall.texture, nullptr);
  EXPECT_EQ(Ops(CORVA_OP_RECT).size(), 5u);

  app_->scope_fall = HaskFall{};
  Place(300, 8452);
  TapBg();
  EXPECT_EQ(app_->scope_fall.texture, nullptr);
  EXPECT_EQ(app_->scope_fall.failed, 0);
  EXPECT_EQ(Ops(CORVA_OP_RECT).size(), 5u);
  Place(300, 8451);
  TapBg();
  EXPECT_NE(app_->scope_fall.texture, nullptr) << "just under the limit: the picture";
  EXPECT_EQ(app_->scope_fall.height, 8448);
}

TEST_F(BgDraw, FallOffAndWallsLeaveTheWaterfallOut) {
  Feed(20, 20);
  app_->settings.scope_fall_off = 1;
  TapBg(800, 480, true);
  EXPECT_EQ(tap_.count, 0) << "FALL off keeps the plain background";
  EXPECT_EQ(app_->scope_fall.texture, nullptr);

  app_->settings.scope_fall_off = 0;
  app_->stage.hist[0].filled = 4;  // the walls have rows: they draw in the waterfall's place
  TapBg(800, 480, true);
  EXPECT_EQ(app_->scope_fall.texture, nullptr);
  EXPECT_EQ(draw_walls(app_.get()), 1);
  app_->stage.hist[0].filled = 3;
  EXPECT_EQ(draw_walls(app_.get()), 0);
}

TEST_F(BgDraw, StageStyleAndView) {
  CorvaStageStyle st, def;
  stage_style(&st);
  corva_stage_style_default(&def);
  EXPECT_FLOAT_EQ(st.wall[0], 0xbe / 255.0f) << "slot 1";
  EXPECT_FLOAT_EQ(st.floor[0], 0xff / 255.0f) << "slot 17";
  EXPECT_FLOAT_EQ(st.floor[1], 0x24 / 255.0f);
  EXPECT_FLOAT_EQ(st.spotlight[2], 0xd6 / 255.0f) << "slot 16";
  EXPECT_FLOAT_EQ(st.corridor_top[1], 0xc7 / 255.0f) << "slot 8";
  EXPECT_FLOAT_EQ(st.surface[3], 1.0f);
  EXPECT_EQ(st.beam, def.beam);
  EXPECT_EQ(st.block_density, def.block_density);

  app_->view_motion.dock_total = 100;
  hf_shake_target = app_->renderer;
  hf_shake_x = 3, hf_shake_y = -2;
  float v[4];
  stage_view(app_.get(), v);
  EXPECT_EQ(v[0], 103.0f);
  EXPECT_EQ(v[1], 40.0f);
  EXPECT_EQ(v[2], 300.0f);
  EXPECT_EQ(v[3], 200.0f);
  hf_shake_target = nullptr;
  stage_view(app_.get(), v);
  EXPECT_EQ(v[0], 100.0f) << "no shake on a renderer that does not shake";
}

// ---------------------------------------------------------------------------------------------
// Spectrum view
// ---------------------------------------------------------------------------------------------

TEST_F(BgDraw, SpectrumViewRowsAndPicture) {
  const int T = 42, W = 400;
  Place(W, 300);
  Feed(200, 200);
  Begin(800, 480);
  Tap();
  render_spectrum_view(app_.get());
  Untap();
  End();
  const HaskFall& f = app_->spectrum_fall;
  ASSERT_NE(f.texture, nullptr);
  EXPECT_EQ(f.width, W);
  EXPECT_EQ(f.height, 720);
  EXPECT_EQ(f.view_size, W);
  // Row r sits at picture row 719 - r with its bin's columns lit.
  for (int r : {0, 199}) {
    const int x0 = LitBin(r) * W / 200, y = 719 - r;
    EXPECT_EQ(Px(f, x0, y), kViewArgb) << r;
    EXPECT_EQ(Px(f, x0 + 1, y), kViewArgb) << r;
    EXPECT_EQ(Px(f, x0 + 2, y), 0u) << "outside the bin: clear";
  }
  // 300 high shows 74 rows, 4 points each, from T + 2 down.
  const auto copies = Ops(CORVA_OP_MESH);
  ASSERT_EQ(copies.size(), 1u);
  float y0, y1;
  Extent(copies[0], 1, &y0, &y1);
  EXPECT_EQ(y0, T + 2);
  EXPECT_EQ(y1, T + 2 + 4 * 74);
  const auto texts = Ops(CORVA_OP_TEXT);
  auto has_text = [&](const char* s) {
    return std::any_of(texts.begin(), texts.end(), [&](const CorvaDrawRecord& r) { return strcmp(r.text, s) == 0; });
  };
  EXPECT_TRUE(has_text("1K"));
  EXPECT_TRUE(has_text("10K"));
  EXPECT_TRUE(has_text("CEIL 0 FLR -48"));
  EXPECT_TRUE(has_text("PK Q2.0")) << "the default focus width";

  // The ring wraps: 730 rows, the newest at picture row 719 - 9 = 710; two runs.
  Feed(730, 720);
  Begin(800, 480);
  Tap();
  render_spectrum_view(app_.get());
  Untap();
  End();
  EXPECT_EQ(Px(f, LitBin(729) * W / 200, 710), kViewArgb);
  EXPECT_EQ(Ops(CORVA_OP_MESH).size(), 2u);
}

TEST_F(BgDraw, SpectrumViewCellsAfterATextureFailure) {
  const int T = 42, W = 400;
  Place(W, 300);
  Feed(200, 200);
  app_->spectrum_fall.failed = 1;
  Begin(800, 480);
  Tap();
  render_spectrum_view(app_.get());
  Untap();
  End();
  EXPECT_EQ(app_->spectrum_fall.texture, nullptr);
  EXPECT_TRUE(Ops(CORVA_OP_MESH).empty());
  int cells = 0;
  for (const auto& r : Ops(CORVA_OP_RECT)) {
    if (r.v[3] != 4) continue;
    const int k = ((int)r.v[1] - T - 2) / 4;
    const int row = 199 - k;
    EXPECT_EQ(r.v[0], LitBin(row) * W / 200) << "row " << row;
    EXPECT_EQ(r.v[2], 2);
    cells++;
  }
  EXPECT_EQ(cells, 74);
}

// ---------------------------------------------------------------------------------------------
// TINY meter
// ---------------------------------------------------------------------------------------------

TEST_F(BgDraw, TinyMeterNeedsRoom) {
  struct Case {
    int w, h;
    bool meter;
  };
  const Case cases[] = {{400, 105, false}, {400, 106, true}, {71, 300, false}, {72, 300, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    Place(c.w, c.h - 2);  // tape top = scope top + h
    app_->tiny_gate = SDL_Rect{1, 2, 3, 4};
    Begin(800, 480);
    Tap();
    render_tiny(app_.get());
    Untap();
    End();
    const auto rects = Ops(CORVA_OP_RECT);
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects[0].v[3], c.h) << "the ground down to the tape";
    if (!c.meter) {
      EXPECT_EQ(tap_.count, 1);
      EXPECT_EQ(app_->tiny_gate.w, 0) << "no bar to drag";
    } else {
      const int y0 = 42 + 8 + (c.h - 124) / 2;
      EXPECT_EQ(app_->tiny_gate.x, 16);
      EXPECT_EQ(app_->tiny_gate.y, y0 + 76);
      EXPECT_EQ(app_->tiny_gate.w, c.w - 32);
      EXPECT_EQ(app_->tiny_gate.h, 28);
    }
  }
}

TEST_F(BgDraw, TinyMeterStates) {
  Place(400, 300);
  app_->faders[HASK_FADER_THRESHOLD] = 0.5f;  // -40 dB
  app_->engine.trigger_envelope.store(0.1f);  // -20 dB: three quarters of the bar
  struct Case {
    const char* what;
    bool armed, open, would, drag;
    const char* word;
    uint32_t colour;
    uint32_t bar;
  };
  const uint32_t plate = hv_hex(0x18181a), hover = hv_hex(0x2d2d2f);
  const Case cases[] = {
      {"armed and open", true, true, false, false, "OPEN", hv_hex(0xeb424d), plate},
      {"open while not armed", false, true, false, false, "WOULD OPEN", hv_hex(0xbec1c6), plate},
      {"would open", false, false, true, false, "WOULD OPEN", hv_hex(0xbec1c6), plate},
      {"armed, shut", true, false, false, false, "SHUT", hv_hex(0x7a7c80), plate},
      {"dragged: the bar lights", false, false, false, true, "SHUT", hv_hex(0x7a7c80), hover},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->engine.armed.store(c.armed), app_->engine.gate_open_published.store(c.open);
    app_->engine.would_open_published.store(c.would);
    app_->drag.kind = c.drag ? HASK_DRAG_TINY : HASK_DRAG_NONE;
    Begin(800, 480);
    Tap();
    render_tiny(app_.get());
    Untap();
    End();
    const SDL_Rect g = app_->tiny_gate;
    bool word = false, bar = false, part = false;
    for (const auto& r : Ops(CORVA_OP_TEXT))
      if (strcmp(r.text, c.word) == 0) {
        word = true;
        EXPECT_NEAR(r.color[0], (c.colour & 255) / 255.0f, 1e-6f);
        EXPECT_NEAR(r.color[2], (c.colour >> 16 & 255) / 255.0f, 1e-6f);
      }
    for (const auto& r : Ops(CORVA_OP_RECT)) {
      if (r.v[0] != g.x || r.v[1] != g.y || r.v[3] != g.h) continue;
      if (r.v[2] == g.w) bar = std::fabs(r.color[0] - (c.bar & 255) / 255.0f) < 1e-6f;
      if (r.v[2] == (int)(g.w * 0.75f))
        part = std::fabs(r.color[0] - (c.colour & 255) / 255.0f) < 1e-6f;
    }
    EXPECT_TRUE(word);
    EXPECT_TRUE(bar) << "the gate bar's ground";
    EXPECT_TRUE(part) << "the detector in the state's colour";
  }
  app_->drag.kind = HASK_DRAG_NONE;
}

TEST_F(BgDraw, TinyPutSetsTheThreshold) {
  struct Case {
    const char* what;
    SDL_Rect gate;
    float x, fader;
  };
  const Case cases[] = {
      {"left end: -80 dB", {16, 100, 368, 28}, 16, 0.0f},
      {"middle: -40 dB", {16, 100, 368, 28}, 200, 0.5f},
      {"right end: 0 dB", {16, 100, 368, 28}, 384, 1.0f},
      {"past the right end stays at 0 dB", {16, 100, 368, 28}, 500, 1.0f},
      {"left of the bar stays at -80 dB", {16, 100, 368, 28}, 0, 0.0f},
      {"no bar: -34 dB", {0, 0, 0, 0}, 123, 46.0f / 80.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->tiny_gate = c.gate;
    tiny_put(app_.get(), c.x);
    EXPECT_NEAR(app_->faders[HASK_FADER_THRESHOLD], c.fader, 1e-5f);
    EXPECT_NEAR(app_->settings.threshold_db, 80.0f * c.fader - 80.0f, 1e-3f) << "the settings follow";
  }
}

// ---------------------------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------------------------

// A rising sweep with a low rumble: row r lights the bins around 20 + (r mod 160) and bins 5..9.
void Sweep(HaskSpectrum* sp, int64_t count, int filled) {
  for (int64_t r = std::max<int64_t>(0, count - kSpectrumRows); r < count; r++) {
    float* row = sp->rows[r % kSpectrumRows];
    for (int b = 0; b < kSpectrumBands; b++) {
      const int c = 20 + (int)(r % 160);
      const float d = (float)(b - c);
      row[b] = std::exp(-d * d / 40.0f) + (b >= 5 && b < 10 ? 0.6f : 0.0f);
      row[b] = std::min(row[b], 1.0f);
    }
  }
  sp->count = (uint64_t)count;
  sp->filled = filled;
}

TEST_F(BgDraw, PictureOfTheWaterfallBehindTheScope) {
  app_->view = view_layout_for(800, 480, 0, 0.0f);  // scope (0, 42, 800, 312)
  app_->faders[HASK_FADER_SCALE] = 4.0f / 7.0f;
  app_->reduce_motion = 1;  // the idle stage laid over the waterfall holds still
  Sweep(&app_->spectrum, 400, 200);
  Begin(800, 480);
  render_scope(app_.get());
  End();
  Png("view_bg_waterfall.png");
  const int W = app_->view.scope_w, B = 42 + 312;
  // The waterfall's light is greyish with blue lowest (slot 1, blue at three quarters); what the
  // idle stage lays over it is not.
  auto lit = [&](int x, int y) {
    const uint32_t p = At(x, y);
    const int r = p & 255, g = p >> 8 & 255, b = p >> 16 & 255;
    return r > 60 && std::abs(r - g) <= 4 && b < r - 10;
  };
  // The rumble (bins 5..9) lights the bottom rows of the 200 newest rows, 3 points each, ending at
  // the right edge, where the idle stage's floor blocks leave it showing; left of them nothing of
  // the waterfall.
  const int y = B - 1 - 8 * 308 / 200;
  int inside = 0, outside = 0;
  for (int x = W - 600; x < W; x++) inside += lit(x, y);
  for (int x = 0; x < W - 600; x++) outside += lit(x, y);
  EXPECT_GT(inside, 200);
  EXPECT_EQ(outside, 0);
  // Above everything the sweep reached, no waterfall light.
  int above = 0;
  for (int x = W - 600; x < W; x++) above += lit(x, 42 + 6);
  EXPECT_EQ(above, 0);
}

TEST_F(BgDraw, PictureOfTheSpectrumView) {
  app_->view = view_layout_for(800, 480, 0, 0.0f);
  app_->settings.hpf_hz = 100, app_->settings.hpf_slope = 24;
  app_->settings.peak_hz = 2000, app_->settings.peak_q = 3;
  Sweep(&app_->spectrum, 400, 300);
  Begin(800, 480);
  render_spectrum_view(app_.get());
  End();
  Png("view_bg_spectrum.png");
  const int W = app_->view.scope_w, T = 42;
  // The 1 kHz grid line in the page colour, its label below; the rumble lit at the left.
  const int x1k = (int)(std::log10(50.0f) * W / 3.0f);
  EXPECT_EQ(At(x1k, T + 150), hv_hex(0x0c0c0d));
  const uint32_t rumble = At(7 * W / 200, T + 4);
  EXPECT_GT(rumble & 255, 80u);
  // The high-pass node at 100 Hz in the lit colour.
  float hx, hy, lx, ly, px, py;
  eq_node_positions(app_.get(), &hx, &hy, &lx, &ly, &px, &py);
  EXPECT_EQ(At((int)hx, (int)hy), hv_hex(0xe2e5e9));
  EXPECT_EQ(At((int)px, (int)py), hv_hex(0xf6f7f9));
  EXPECT_EQ(At((int)lx, (int)ly), hv_hex(0x7a7c80)) << "the high cut is off";
}

TEST_F(BgDraw, PictureOfTheTinyMeter) {
  app_->view = view_layout_for(800, 480, 0, 0.0f);
  app_->faders[HASK_FADER_THRESHOLD] = 0.5f;
  app_->faders[HASK_FADER_GATE_OUT] = 0.25f;
  app_->engine.input_meter.store(0.3f);
  app_->engine.trigger_envelope.store(0.1f);
  app_->engine.armed.store(1), app_->engine.gate_open_published.store(1);
  Begin(800, 480);
  render_tiny(app_.get());
  End();
  Png("view_bg_tiny.png");
  const SDL_Rect g = app_->tiny_gate;
  const int W = app_->view.scope_w;
  EXPECT_EQ(At(g.x + 10, g.y + 14), hv_hex(0xeb424d)) << "the detector, open and armed";
  EXPECT_EQ(At(g.x + g.w - 10, g.y + 14), hv_hex(0x18181a));
  EXPECT_EQ(At(g.x + g.w / 2, g.y - 3), hv_hex(0xbec1c6)) << "the threshold mark at -40 dB";
  // -10.5 dB of input: seven eighths of the level bar, in the light colour.
  const int y0 = g.y - 76;
  EXPECT_EQ(At(16 + (W - 32) * 3 / 4, y0 + 28), hv_hex(0xf2f2f2));
  EXPECT_EQ(At(W - 20, y0 + 28), hv_hex(0x18181a));
  EXPECT_EQ(At(5, 42 + 5), hv_hex(0x0c0c0d));
}

}  // namespace
