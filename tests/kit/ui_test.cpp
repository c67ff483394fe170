// The control table and the controls: ids, slot reuse by least recent use, the animation step
// (hover ease, press bounce, flash) with clamped frame times and reduced motion, fader values,
// segment row widths, knob numbers, the hover zones the controls register, and on the offscreen
// GPU the colour and rect rules that can go wrong (button fill, fader handle, inner light).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include "corva_draw.h"
#include "corva_hover.h"
#include "corva_ui.h"
#include "kit/draw_fixture.h"

namespace {

// --- ids ------------------------------------------------------------------------------------------

TEST(CtrlId, HashesLabelsWithTheSeedMixedIntoTheBasis) {
  struct Case {
    const char* label;
    int seed;
    uint32_t id;
  } cases[] = {
      {"", 0, 0x811C9DC5u},     // the standard basis
      {nullptr, 0, 0x811C9DC5u},  // a null label hashes nothing
      {"a", 0, 0xE40C292Cu},
      {"abc", 0, 0x1A47E90Bu},
      {"", 1, 0x801C9C56u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.id, corva_ctrl_id(c.label, c.seed)) << (c.label ? c.label : "(null)");
  // The confirm prompt's two buttons stay apart although their labels differ in one byte.
  EXPECT_NE(corva_ctrl_id("corva_ask Y", 1445), corva_ctrl_id("corva_ask N", 1446));
  // Bytes above 127 count as unsigned: "\xff" is not "\x7f" xor'ed with a sign extension.
  EXPECT_EQ((0x811C9DC5u ^ 0xFFu) * 16777619u, corva_ctrl_id("\xff", 0));
}

TEST(CtrlId, NeverZero) {
  // A seed whose basis is 0 and no label would hash to 0: seed × prime = basis (mod 2^32).
  // The prime's inverse modulo 2^32 finds that seed.
  uint32_t inv = 16777619u;
  for (int i = 0; i < 5; i++) inv *= 2u - 16777619u * inv;
  const int seed = (int)(0x811C9DC5u * inv);
  ASSERT_EQ(0u, ((uint32_t)seed * 16777619u) ^ 0x811C9DC5u);
  EXPECT_EQ(1u, corva_ctrl_id(nullptr, seed));
}

// --- slots ----------------------------------------------------------------------------------------

struct CtrlTable : ::testing::Test {
  void SetUp() override { corva_ctrls_init(&t); }
  CorvaCtrls t;
};

TEST_F(CtrlTable, SlotsAreTakenInOrderThenRecycledByLeastRecentUse) {
  for (uint32_t i = 0; i < kCorvaCtrlSlots; i++) {
    corva_ctrls_frame(&t);
    EXPECT_EQ(&t.slots[i], corva_ctrl(&t, 100 + i, true, false, true, 0.016f));
  }
  // Slot 0 was stepped at frame 1, the others later; touch slot 0 again so slot 1 is the oldest.
  corva_ctrls_frame(&t);
  corva_ctrl(&t, 100, false, false, true, 0.016f);
  CorvaCtrlSlot* s = corva_ctrl(&t, 9999, false, false, false, 0.016f);
  EXPECT_EQ(&t.slots[1], s);
  EXPECT_EQ(9999u, s->id);
  EXPECT_FLOAT_EQ(0.0f, s->hover);  // the old control's full hover is gone
  EXPECT_FLOAT_EQ(1.0f, s->press);
  EXPECT_EQ(t.frame, s->last_frame);
  // The same id finds the same slot while it stays recent.
  EXPECT_EQ(s, corva_ctrl(&t, 9999, false, false, false, 0.016f));
}

TEST_F(CtrlTable, TiesGoToTheLowestIndex) {
  corva_ctrls_frame(&t);
  for (uint32_t i = 0; i < kCorvaCtrlSlots; i++) corva_ctrl(&t, 100 + i, false, false, false, 0.016f);
  // Every slot was stepped at frame 1; slot 0 is the first among equals, and then the next.
  corva_ctrls_frame(&t);
  EXPECT_EQ(&t.slots[0], corva_ctrl(&t, 5000, false, false, false, 0.016f));
  EXPECT_EQ(&t.slots[1], corva_ctrl(&t, 5001, false, false, false, 0.016f));
}

TEST_F(CtrlTable, NullTableStillGivesASlot) {
  CorvaCtrlSlot* s = corva_ctrl(nullptr, 7, true, true, true, 0.016f);
  ASSERT_NE(nullptr, s);
  EXPECT_FLOAT_EQ(1.0f, s->hover);
  const CorvaUiRect r = corva_ctrl_rect(nullptr, 10, 20, 30, 40);
  EXPECT_FLOAT_EQ(10, r.x);
  EXPECT_FLOAT_EQ(40, r.h);
}

// --- animation step -------------------------------------------------------------------------------

// The step written out independently of the module, for one control.
struct Model {
  float hover = 0, press = 1, velocity = 0, flash = 0;
  bool held = false;
  void step(bool hovered, bool hold, float frame_time) {
    const float dt = frame_time > 0 ? std::min(frame_time, 0.1f) : 0;
    hover += ((hovered ? 1.f : 0.f) - hover) * (1 - std::exp(-14 * dt));
    if (hold && !held) {
      flash = 1;
      press = 0.92f;
      velocity = 0;
    }
    held = hold;
    const float target = hold ? 0.95f : 1.0f;
    const float h = std::min(dt, 0.033f);
    velocity += (-2 * 0.5f * 26 * velocity - 26 * 26 * (press - target)) * h;
    press += velocity * h;
    flash = std::max(0.0f, flash - 4 * dt);
  }
};

TEST_F(CtrlTable, StepsFollowTheEaseBounceAndFlash) {
  struct Frame {
    bool hovered, held;
    float dt;
  };
  std::vector<Frame> frames;
  for (int i = 0; i < 5; i++) frames.push_back({true, false, 0.016f});
  for (int i = 0; i < 8; i++) frames.push_back({true, true, 0.016f});
  frames.push_back({true, true, 1.0f});  // a stalled frame: 0.1 s for the ease, 0.033 s for the bounce
  frames.push_back({false, false, -0.5f});  // a clock gone backwards: nothing moves
  for (int i = 0; i < 6; i++) frames.push_back({false, false, 0.02f});
  Model m;
  for (size_t i = 0; i < frames.size(); i++) {
    const Frame& f = frames[i];
    m.step(f.hovered, f.held, f.dt);
    const CorvaCtrlSlot* s = corva_ctrl(&t, 42, f.hovered, f.held, false, f.dt);
    SCOPED_TRACE(i);
    EXPECT_NEAR(m.hover, s->hover, 1e-5);
    EXPECT_NEAR(m.press, s->press, 1e-5);
    EXPECT_NEAR(m.velocity, s->velocity, 1e-4);
    EXPECT_NEAR(m.flash, s->flash, 1e-5);
  }
}

TEST_F(CtrlTable, FirstHeldStepFlashesAndKicksThePress) {
  const CorvaCtrlSlot* s = corva_ctrl(&t, 1, false, true, false, 0.016f);
  EXPECT_NEAR(1 - 4 * 0.016f, s->flash, 1e-6);
  // From 0.92 toward 0.95: one semi-implicit step.
  const float v = 26.f * 26.f * 0.03f * 0.016f;
  EXPECT_NEAR(0.92f + v * 0.016f, s->press, 1e-5);
  EXPECT_FLOAT_EQ(0.95f, s->target);
}

TEST_F(CtrlTable, PressSettlesHeldAndOvershootsOnRelease) {
  const CorvaCtrlSlot* s = nullptr;
  for (int i = 0; i < 120; i++) s = corva_ctrl(&t, 1, true, true, false, 1.0f / 60);
  EXPECT_NEAR(0.95f, s->press, 1e-4);
  float most = 0;
  for (int i = 0; i < 120; i++) {
    s = corva_ctrl(&t, 1, true, false, false, 1.0f / 60);
    most = std::max(most, s->press);
  }
  EXPECT_NEAR(1.0f, s->press, 1e-4);
  EXPECT_GT(most, 1.005f);  // underdamped: it springs past its rest size
  EXPECT_LT(most, 1.03f);
}

TEST_F(CtrlTable, BadFrameTimesNeverPoisonTheSlot) {
  const float times[] = {NAN, -1.0f, INFINITY, 1e30f};
  for (float dt : times) {
    const CorvaCtrlSlot* s = corva_ctrl(&t, 1, true, true, false, dt);
    s = corva_ctrl(&t, 1, true, false, false, dt);
    EXPECT_TRUE(std::isfinite(s->press) && std::isfinite(s->hover) && std::isfinite(s->flash)) << dt;
  }
}

TEST_F(CtrlTable, ReducedMotionJumpsAndNeverFlashes) {
  struct Case {
    bool hovered, held;
    float hover;
  } cases[] = {{true, false, 1}, {true, true, 1}, {false, true, 0}, {false, false, 0}, {true, true, 1}};
  for (const Case& c : cases) {
    const CorvaCtrlSlot* s = corva_ctrl(&t, 3, c.hovered, c.held, true, 0.016f);
    EXPECT_FLOAT_EQ(c.hover, s->hover);
    EXPECT_FLOAT_EQ(1.0f, s->press);
    EXPECT_FLOAT_EQ(0.0f, s->flash);
    EXPECT_FLOAT_EQ(0.0f, s->velocity);
  }
}

TEST_F(CtrlTable, RectScalesAboutItsCentre) {
  CorvaCtrlSlot s{};
  s.press = 0.5f;
  const CorvaUiRect r = corva_ctrl_rect(&s, 10, 20, 40, 10);
  EXPECT_FLOAT_EQ(20, r.x);
  EXPECT_FLOAT_EQ(22.5f, r.y);
  EXPECT_FLOAT_EQ(20, r.w);
  EXPECT_FLOAT_EQ(5, r.h);
}

// --- faders, blocks, knobs: numbers ---------------------------------------------------------------

TEST(FaderValue, FromPointer) {
  struct Case {
    float y, want;
  } ys[] = {{100, 1}, {200, 0.5f}, {300, 0}, {500, 0}, {50, 1}, {NAN, 0}};
  for (const Case& c : ys) EXPECT_FLOAT_EQ(c.want, corva_fader_value_at(0, 100, 10, 200, c.y)) << c.y;
  EXPECT_FLOAT_EQ(1, corva_fader_value_at(0, 100, 10, 0, 100));
  EXPECT_FLOAT_EQ(1, corva_fader_value_at(0, 100, 10, -5, 100));
  struct CaseX {
    float x, want;
  } xs[] = {{10, 0}, {60, 0.5f}, {110, 1}, {0, 0}, {200, 1}};
  for (const CaseX& c : xs) EXPECT_FLOAT_EQ(c.want, corva_fader_value_at_x(10, 100, c.x)) << c.x;
  EXPECT_FLOAT_EQ(1, corva_fader_value_at_x(10, 0, 50));
}

TEST(Blocks, WidthsAndPlacesFollowTheLabels) {
  CorvaCtrls t;
  corva_ctrls_init(&t);
  const char* labels[] = {"A", "BB", ""};
  CorvaUiRect r[3];
  // No drawer: the layout and the animation still run, so a host can measure a row.
  const float total = corva_blocks(nullptr, &t, 7, labels, 2, 0, 5, 9, 20, 0.016f, r, nullptr, -1, -1, false);
  EXPECT_FLOAT_EQ(56, total);
  EXPECT_FLOAT_EQ(5, r[0].x);
  EXPECT_FLOAT_EQ(23, r[0].w);
  EXPECT_FLOAT_EQ(32, r[1].x);  // 27 after the first
  EXPECT_FLOAT_EQ(29, r[1].w);
  EXPECT_FLOAT_EQ(9, r[1].y);
  EXPECT_FLOAT_EQ(20, r[1].h);
  // An empty label still makes a block of the padding alone.
  EXPECT_FLOAT_EQ(18, corva_blocks(nullptr, &t, 7, labels + 2, 1, -1, 0, 0, 20, 0, nullptr, nullptr, -1, -1, false));
  EXPECT_FLOAT_EQ(0, corva_blocks(nullptr, &t, 7, labels, 0, -1, 0, 0, 20, 0, nullptr, nullptr, -1, -1, false));
}

TEST(Blocks, EachBlockHasItsOwnIdAndStates) {
  CorvaCtrls t;
  corva_ctrls_init(&t);
  const char* labels[] = {"ONE", "TWO", "THREE"};
  corva_ctrls_frame(&t);
  corva_blocks(nullptr, &t, 11, labels, 3, 2, 0, 0, 20, 0.016f, nullptr, nullptr, 1, 0, true);
  for (int i = 0; i < 3; i++) {
    const CorvaCtrlSlot& s = t.slots[i];
    EXPECT_EQ(11u * 31u + 1u + (uint32_t)i, s.id);
    EXPECT_FLOAT_EQ(i == 1 ? 1.0f : 0.0f, s.hover) << i;  // reduced motion: hover jumps
    EXPECT_EQ(i == 0 ? 1 : 0, s.held) << i;
  }
}

TEST(Knob, DetentAndDrag) {
  struct Detent {
    int steps;
    float value;
    int want;
  } detents[] = {{5, 0, 0}, {5, 0.124f, 0}, {5, 0.125f, 1}, {5, 1, 4}, {5, 2, 4},  {5, -1, 0},
                 {5, NAN, 0}, {1, 0.9f, 0}, {0, 0.9f, 0}, {2, 0.49f, 0}, {2, 0.5f, 1},
                 {INT_MAX, 1, INT_MAX - 1}};
  for (const Detent& d : detents) EXPECT_EQ(d.want, corva_knob_detent(d.steps, d.value)) << d.steps << " " << d.value;
  struct Drag {
    float value, motion, want;
  } drags[] = {{0.5f, -60, 1}, {0.5f, 60, 0}, {0.5f, -12, 0.6f}, {0.5f, 12, 0.4f}, {0.9f, -120, 1}};
  for (const Drag& d : drags) EXPECT_NEAR(d.want, corva_knob_drag(d.value, d.motion), 1e-6) << d.motion;
  CorvaKnobOpts o;
  o.steps = 9;
  o.value_text = "x";
  corva_knob_opts_default(&o);
  EXPECT_EQ(0, o.steps);
  EXPECT_EQ(nullptr, o.value_text);
  EXPECT_FLOAT_EQ(-1, o.default_value);
}

// --- hover zones ----------------------------------------------------------------------------------

struct ButtonHoverZones : ::testing::Test {
  void SetUp() override {
    corva_hover_reset();
    corva_ctrls_init(&t);
  }
  void TearDown() override { corva_hover_reset(); }
  CorvaCtrls t;
};

TEST_F(ButtonHoverZones, ControlsRegisterTheirUnscaledRectsAndIds) {
  corva_hover_begin(1, 400, 400, 0);
  // Held, so the drawn button is smaller than its zone.
  corva_button(nullptr, &t, 77, "GO", false, nullptr, 10, 10, 40, 20, 0.016f, true, true, false, false);
  corva_fader_v(nullptr, &t, 78, false, false, false, 100, 10, 10, 100, 0.5f, nullptr, 0.016f);
  corva_fader_h(nullptr, &t, 79, false, false, false, 200, 10, 100, 10, 0.5f, nullptr, 0.016f);
  corva_knob(nullptr, &t, 80, "K", 10, 200, 40, 40, 0.3f, nullptr, 0.016f, false, false, false);
  corva_checkbox(nullptr, &t, 81, nullptr, true, nullptr, nullptr, 10, 300, 12, 12, 0.016f, false, false, false, false);
  corva_hover_end();
  struct Case {
    float x, y;
    int kind;
    uint32_t id;
  } cases[] = {{10, 10, CORVA_HOVER_CLICK, 77},      {49.5f, 29.5f, CORVA_HOVER_CLICK, 77},
               {100, 109, CORVA_HOVER_SLIDE_V, 78},  {299, 19, CORVA_HOVER_SLIDE_H, 79},
               {12, 202, CORVA_HOVER_SLIDE_V, 80},   {21, 311, CORVA_HOVER_CLICK, 81}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.kind, corva_hover_resolve(nullptr, c.x, c.y)) << c.x << "," << c.y;
    EXPECT_EQ((uint64_t)c.id | (1ull << 32) | (1ull << 48), corva_hover_target_at(c.x, c.y));
  }
  EXPECT_TRUE(corva_hover_is(20, 15, 10, 10, 40, 20));
  EXPECT_EQ(0u, corva_hover_target_at(50, 30));
}

// --- pixels ---------------------------------------------------------------------------------------

struct Px {
  int r, g, b, a;
};

class UiPixels : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    corva_ctrls_init(&t_);
    corva_hover_reset();
  }
  void TearDown() override {
    corva_hover_reset();
    DrawFixture::TearDown();
  }
  // Draws `body` into a new w × h frame cleared to `clear`, origin (ox, oy), scale 1.
  void Draw(int w, int h, const std::function<void(CorvaDraw*)>& body, const float* clear = kBlack, float ox = 0,
            float oy = 0) {
    const CorvaGpuFbo& f = MakeFbo(w, h);
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
    corva_draw_begin(draw_, ox, oy, 1);
    body(draw_);
    corva_draw_end(draw_);
    w_ = w;
    px_ = ReadBack(f);
  }
  Px At(int x, int y) const {
    const uint8_t* p = &px_[((size_t)y * w_ + x) * 4];
    return Px{p[0], p[1], p[2], p[3]};
  }
  static void ExpectRgb(const Px& p, float r, float g, float b, const char* what) {
    EXPECT_NEAR(p.r, r * 255, 1.5) << what;
    EXPECT_NEAR(p.g, g * 255, 1.5) << what;
    EXPECT_NEAR(p.b, b * 255, 1.5) << what;
  }
  static constexpr float kBlack[4] = {0, 0, 0, 1};
  CorvaCtrls t_;
  int w_ = 0;
  std::vector<uint8_t> px_;
};

using ButtonPixels = UiPixels;
using FaderPixels = UiPixels;
using InnerLightPixels = UiPixels;

TEST_F(ButtonPixels, FillMovesTowardHoverSelectionAndFlash) {
  CorvaButtonStyle st;
  corva_button_style_default(&st);
  const float fill[4] = {0, 0, 0, 1}, toward[4] = {1, 0, 0, 0.5f}, sel[4] = {0, 0, 1, 1};
  std::copy(fill, fill + 4, st.fill);
  std::copy(toward, toward + 4, st.fill_hover);
  std::copy(sel, sel + 4, st.fill_selected);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  struct Case {
    const char* what;
    bool selected, hovered, held, reduce;
    float r, g, b;
    bool shrunk;  // a press that just began draws the rect at 0.92
  } cases[] = {
      {"hovered: the hover alpha of the way to its colour", false, true, false, true, 0.5f, 0, 0, false},
      {"selected and hovered: a tenth toward white", true, true, false, true, 0.1f, 0.1f, 1, false},
      {"press begins: flash moves 0.35 toward the hover colour", false, false, true, false, 0.35f, 0, 0, true},
      {"selected press: flash moves a quarter toward white", true, false, true, false, 0.25f, 0.25f, 1, true},
      {"reduced motion never flashes", false, false, true, true, 0, 0, 0, false},
  };
  uint32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Draw(60, 60, [&](CorvaDraw* d) {
      EXPECT_TRUE(corva_button(d, &t_, id++, nullptr, c.selected, &st, 5, 5, 50, 50, 0.0f, c.hovered, c.held, true,
                               c.reduce));
    }, grey);
    ExpectRgb(At(30, 30), c.r, c.g, c.b, "centre");
    // At 0.92 the 50-unit button is 46 wide: its left column at 7, not 5.
    ExpectRgb(At(6, 30), c.shrunk ? 0.5f : c.r, c.shrunk ? 0.5f : c.g, c.shrunk ? 0.5f : c.b, "left edge");
    ExpectRgb(At(7, 30), c.r, c.g, c.b, "inside the pressed rect");
  }
}

TEST_F(ButtonPixels, LabelIsCentredInTheTextColour) {
  CorvaButtonStyle st;
  corva_button_style_default(&st);
  const float black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
  std::copy(black, black + 4, st.fill);
  std::copy(white, white + 4, st.text_hover);
  // "I" in the pixel font is a 5-wide glyph; on a 41-wide button at x 0 it spans 18..22, its rows
  // 7..13 on a 21-high button.
  Draw(41, 21, [&](CorvaDraw* d) {
    corva_button(d, &t_, 5, "I", false, &st, 0, 0, 41, 21, 0.016f, true, false, false, true);
  });
  int lit = 0, minx = 99, maxx = -1, miny = 99, maxy = -1;
  for (int y = 0; y < 21; y++)
    for (int x = 0; x < 41; x++)
      if (At(x, y).r > 128) {
        lit++;
        minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
      }
  ASSERT_GT(lit, 0);
  EXPECT_EQ(40, minx + maxx) << minx << ".." << maxx;  // centred on column 20
  EXPECT_EQ(7, miny);
  EXPECT_EQ(13, maxy);
}

TEST_F(FaderPixels, HandleSitsOnTheFillEdgeAndLightsWhenHovered) {
  const float green[4] = {0, 1, 0, 1};
  struct Case {
    bool hovered;
    float r, g, b;
  } cases[] = {{false, 0.27f, 0.976f, 0.282f}, {true, 0.9f, 0.92f, 0.94f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hovered);
    Draw(40, 120, [&](CorvaDraw* d) {
      corva_fader_v(d, &t_, c.hovered ? 2 : 1, c.hovered, false, true, 10, 10, 10, 100, 0.5f, green, 0.016f);
    });
    // Handle (w + 4) × 2 centred on the track and on the fill's top at y 60: (8, 59, 14, 2).
    ExpectRgb(At(8, 59), c.r, c.g, c.b, "handle left");
    ExpectRgb(At(21, 60), c.r, c.g, c.b, "handle right");
    ExpectRgb(At(7, 59), 0, 0, 0, "left of the handle");
    ExpectRgb(At(22, 60), 0, 0, 0, "right of the handle");
    ExpectRgb(At(15, 58), 0.035f, 0.038f, 0.046f, "track above the fill");
    const float a = c.hovered ? 0.55f : 0.4f;
    ExpectRgb(At(15, 80), 0.035f * (1 - a), a + 0.038f * (1 - a), 0.046f * (1 - a), "fill");
    ExpectRgb(At(15, 10), 0.9f * 0.18f + 0.035f * 0.82f, 0.92f * 0.18f + 0.038f * 0.82f,
              0.94f * 0.18f + 0.046f * 0.82f, "edge line on top");
  }
  // Horizontal: the handle 2 × (h + 4) centred on the fill's right end at x 35. The fill ignores
  // the caller's alpha; the handle moves it 0.3 toward 1 with the rest of the colour.
  const float faint[4] = {0, 1, 0, 0.1f};
  Draw(120, 30, [&](CorvaDraw* d) {
    corva_fader_h(d, &t_, 3, false, false, true, 10, 10, 100, 10, 0.25f, faint, 0.016f);
  });
  const float ha = 0.1f + 0.9f * 0.3f;
  ExpectRgb(At(34, 8), 0.27f * ha, 0.976f * ha, 0.282f * ha, "h handle top left");
  ExpectRgb(At(35, 21), 0.27f * ha, 0.976f * ha, 0.282f * ha, "h handle bottom right");
  ExpectRgb(At(20, 15), 0.035f * 0.6f, 0.4f + 0.038f * 0.6f, 0.046f * 0.6f, "h fill");
  ExpectRgb(At(33, 8), 0, 0, 0, "left of the h handle");
  ExpectRgb(At(35, 22), 0, 0, 0, "below the h handle");
  ExpectRgb(At(109, 15), 0.9f * 0.18f + 0.035f * 0.82f, 0.92f * 0.18f + 0.038f * 0.82f,
            0.94f * 0.18f + 0.046f * 0.82f, "edge line on the right end");
}

TEST_F(InnerLightPixels, OneUnitRectLightsAtMostOnePixelAndSliversNone) {
  const float white[4] = {1, 1, 1, 1};
  Draw(16, 16, [&](CorvaDraw* d) { corva_inner_light(d, 5, 5, 1, 1, white); });
  int lit = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) lit += At(x, y).r > 0;
  EXPECT_EQ(1, lit);
  // The corner's glow is 3.75: three or four steps of 0.0275, by the dither.
  const int v = At(5, 5).r;
  EXPECT_TRUE(std::abs(v - 21) <= 1 || std::abs(v - 28) <= 1) << v;

  Draw(16, 16, [&](CorvaDraw* d) {
    corva_inner_light(d, 5, 5, 0.9f, 4, white);
    corva_inner_light(d, 5, 5, 4, 0.9f, white);
    corva_inner_light(nullptr, 5, 5, 4, 4, white);
  });
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) ASSERT_EQ(0, At(x, y).r) << x << "," << y;
}

TEST_F(InnerLightPixels, GlowStaysInItsBandsAndRepeatsWithTheDitherTile) {
  const float white[4] = {1, 1, 1, 1};
  Draw(64, 64, [&](CorvaDraw* d) {
    corva_inner_light(d, 5, 5, 40, 30, white);
    // Additive blending ends with the light: two grey fills over black stay grey.
    const float grey[4] = {0.4f, 0.4f, 0.4f, 1};
    corva_fill_rect(d, 60, 60, 2, 2, grey);
    corva_fill_rect(d, 60, 60, 2, 2, grey);
  });
  const std::vector<uint8_t> here = px_;
  ExpectRgb(At(60, 60), 0.4f, 0.4f, 0.4f, "after the light");
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 64; x++) {
      const int i = x - 5, j = y - 5;
      const bool inside = i >= 0 && i < 40 && j >= 0 && j < 30;
      const bool band = inside && (i < 12 || i >= 28 || j < 6 || j >= 24);
      if (!band && !(x >= 60 && y >= 60)) {
        ASSERT_EQ(0, At(x, y).r) << x << "," << y;
      }
    }
  }
  EXPECT_GT(At(5, 5).r, At(16, 5).r);  // strongest at the very edge
  // The same rect two tiles up and left of the origin picks the same dither ranks.
  Draw(64, 64, [&](CorvaDraw* d) {
    corva_inner_light(d, -59, -59, 40, 30, white);
    const float grey[4] = {0.4f, 0.4f, 0.4f, 1};
    corva_fill_rect(d, -4, -4, 2, 2, grey);
    corva_fill_rect(d, -4, -4, 2, 2, grey);
  }, kBlack, 64, 64);
  EXPECT_EQ(here, px_);
}

}  // namespace
