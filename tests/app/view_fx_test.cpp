// The main view's motion: the damped follower's step cap, the particle ring's wrap and drawing, the
// visual tick's side slide, flashes and meter holds, the docks' widths, and the trigger filter's
// nodes (where they sit, which one a press grabs, what dragging one does).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app_record_fixture.h"
#include "hask_main.h"
#include "hask_view.h"
#include "view_draw_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Damped follower and particles
// ---------------------------------------------------------------------------------------------

TEST(HfDamper, ALongStepMovesAsFarAsTheCappedOne) {
  HfDamper a, b;
  hf_spring_init(&a, 0.0f, 20.0f, 0.7f);
  hf_spring_init(&b, 0.0f, 20.0f, 0.7f);
  a.target = b.target = 1.0f;
  hf_spring_step(&a, 0.1f);
  hf_spring_step(&b, 0.033f);
  EXPECT_FLOAT_EQ(a.pos, b.pos);
  EXPECT_FLOAT_EQ(a.vel, b.vel);
  EXPECT_GT(a.pos, 0.0f);
  // Settles on the target.
  for (int i = 0; i < 300; i++) hf_spring_step(&a, 0.016f);
  EXPECT_NEAR(a.pos, 1.0f, 1e-3f);
}

TEST(HfParticles, ARingOverfilledKeepsTheNewestAndWraps) {
  auto ps = std::make_unique<HfParticles>();
  hf_spawn(ps.get(), hv_hex(0xeb424d), 500, 10, 20, 0, 0, 100, 1.0f, 4, 0);
  EXPECT_EQ(ps->next, 500 - kHfParticles);
  int alive = 0;
  for (const HfParticle& p : ps->p) alive += p.alive;
  EXPECT_EQ(alive, kHfParticles);
  for (const HfParticle& p : ps->p) {
    EXPECT_GE(p.life, 0.6f - 1e-6f);
    EXPECT_LE(p.life, 1.0f + 1e-6f);
    EXPECT_GE(p.size, 0.6f * 4 - 1e-5f);
    EXPECT_LE(p.size, 1.4f * 4 + 1e-5f);
  }
  // Nothing for no particles; the generator moves on between bursts.
  const uint32_t rng = ps->rng;
  hf_spawn(ps.get(), 0, 0, 0, 0, 0, 0, 1, 1, 1, 0);
  EXPECT_EQ(ps->rng, rng);
  EXPECT_NE(rng, 0u);
}

TEST(HfParticles, StepsDieAtTheirLifeAndFallWithGravity) {
  auto ps = std::make_unique<HfParticles>();
  hf_spawn(ps.get(), 0, 1, 50, 50, 0, 0, 0, 1.0f, 4, 100);
  HfParticle& p = ps->p[0];
  const float life = p.life;
  hf_particles_step(ps.get(), 0.04f);
  EXPECT_GT(p.vy, 0.0f);   // gravity pulls it down
  EXPECT_FLOAT_EQ(p.life, life - 0.04f);
  hf_particles_step(ps.get(), 1.0f);  // capped at 0.05
  EXPECT_FLOAT_EQ(p.life, life - 0.09f);
  for (int i = 0; i < 40; i++) hf_particles_step(ps.get(), 0.05f);
  EXPECT_EQ(p.alive, 0);
}

class ParticleDraw : public ViewDraw {};

TEST_F(ParticleDraw, AFreshParticleIsASquareOfItsSizeAtAlpha235) {
  auto ps = std::make_unique<HfParticles>();
  HfParticle& p = ps->p[0];
  p = HfParticle{20.0f, 20.0f, 0, 0, 1.0f, 1.0f, 8.0f, 0, hv_hex(0xffffff), 1};
  Begin(40, 40);
  hf_particles_draw(app_->renderer, ps.get());
  End();
  // Additive white at 235/255 over black: 235 in every channel, 8 points square around (20, 20).
  EXPECT_EQ(At(16, 16), hv_rgba(235, 235, 235));
  EXPECT_EQ(At(23, 23), hv_rgba(235, 235, 235));
  EXPECT_EQ(At(24, 24), hv_rgba(0, 0, 0));
  EXPECT_EQ(At(15, 20), hv_rgba(0, 0, 0));
}

TEST_F(ParticleDraw, AGradientHasOnePointBandsWhenShortAndTwelveBandsWhenTall) {
  const uint32_t top = hv_rgba(0, 100, 200), bottom = hv_rgba(110, 0, 90);
  Begin(40, 120);
  hf_vgrad(app_->renderer, 0, 0, 10, 5, top, bottom);
  hf_vgrad(app_->renderer, 20, 0, 10, 100, top, bottom);
  End();
  // Five one-point bands: each row its own step, 1/4 of the way apart.
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(At(5, i), hv_rgba((uint32_t)(110 * i / 4), (uint32_t)(100 - 100 * i / 4), (uint32_t)(200 - 110 * i / 4)))
        << i;
  // Twelve bands over 100 points: rows 0..7 the top colour, the last band (from row 91) the bottom.
  EXPECT_EQ(At(25, 0), top);
  EXPECT_EQ(At(25, 7), top);
  EXPECT_NE(At(25, 8), top);
  EXPECT_EQ(At(25, 91), bottom);
  EXPECT_EQ(At(25, 99), bottom);
  EXPECT_NE(At(25, 90), bottom);
  EXPECT_EQ(At(25, 100), hv_rgba(0, 0, 0));
}

// ---------------------------------------------------------------------------------------------
// Visual tick and docks
// ---------------------------------------------------------------------------------------------

class VisualTick : public ::testing::Test {
 protected:
  void Tick(int frames, double step = 0.02) {
    for (int i = 0; i < frames; i++) {
      app_->view_motion.tick_mark -= step;  // as if `step` seconds passed since the last tick
      view_fx_tick(app_.get());
    }
  }
  app_test::AppRecord app_;
};

TEST_F(VisualTick, TheSidePanelSlidesInAboutAFifthOfASecondAndReducedMotionJumps) {
  app_->settings.side_hidden = 0;
  view_fx_tick(app_.get());
  const float first = app_->view_motion.side_ease;
  EXPECT_GT(first, 0.0f);
  EXPECT_LT(first, 0.2f);
  Tick(7);  // 0.016 + 7 x 0.02 s: still short of 0.18 s
  EXPECT_GT(app_->view_motion.side_ease, 0.8f);
  EXPECT_LT(app_->view_motion.side_ease, 1.0f);
  Tick(2);
  EXPECT_FLOAT_EQ(app_->view_motion.side_ease, 1.0f);
  app_->settings.side_hidden = 1;
  app_->reduce_motion = 1;
  Tick(1);
  EXPECT_FLOAT_EQ(app_->view_motion.side_ease, 0.0f);
}

TEST_F(VisualTick, AFrameGapAdvancesByATenthOfASecondAtMost) {
  view_fx_tick(app_.get());
  const double t = app_->view_motion.time;
  Tick(1, 2.0);
  EXPECT_NEAR(app_->view_motion.time - t, 0.1, 1e-6);
}

TEST_F(VisualTick, ATakeStartingFlashesAndSpawnsAndTheFlashFades) {
  view_fx_tick(app_.get());
  app_->engine.armed.store(1);
  app_->engine.gate_open_published.store(1);
  Tick(1);
  EXPECT_GT(app_->view_motion.flash[0], 0.9f);
  int alive = 0;
  for (const HfParticle& p : app_->view_motion.particles.p) alive += p.alive;
  EXPECT_EQ(alive, 26);
  Tick(20);  // 0.4 s at 3 a second
  EXPECT_FLOAT_EQ(app_->view_motion.flash[0], 0.0f);
  // Still recording: no second burst.
  EXPECT_EQ(app_->view_motion.particles.next, 26);
}

TEST_F(VisualTick, APeakHoldsNineTenthsOfASecondThenFalls) {
  app_->engine.input_meter.store(1.0f);
  view_fx_tick(app_.get());
  app_->engine.input_meter.store(0.0f);
  Tick(40);  // 0.8 s
  EXPECT_FLOAT_EQ(app_->view_motion.peak_hold[0], 1.0f);
  Tick(10);  // past 0.9 s: falling at 0.5 a second
  EXPECT_LT(app_->view_motion.peak_hold[0], 1.0f);
  EXPECT_GT(app_->view_motion.peak_hold[0], 0.85f);
  EXPECT_GT(app_->view_motion.clip, 0.0f);  // fading at 0.8 a second from 1
  EXPECT_LT(app_->view_motion.clip, 0.3f);
}

TEST_F(VisualTick, APressShrinksItsButtonAndItSpringsBackACullShakesAndBursts) {
  view_motion_init(app_.get(), 1234);
  HaskViewMotion& mo = app_->view_motion;
  EXPECT_EQ(mo.particles.rng, 1235u);
  view_press(app_.get(), 3);
  EXPECT_FLOAT_EQ(mo.button_damp[3].pos, 0.84f);
  EXPECT_FLOAT_EQ(mo.button_damp[2].pos, 1.0f);
  view_press(app_.get(), 8);  // no such button: nothing
  Tick(60);
  EXPECT_NEAR(mo.button_damp[3].pos, 1.0f, 0.01f);
  view_cull_fx(app_.get());
  EXPECT_FLOAT_EQ(mo.shake, 0.35f);
  EXPECT_EQ(mo.particles.next, 18);
  view_ended_fx(app_.get());
  EXPECT_EQ(mo.particles.next, 58);
  EXPECT_FLOAT_EQ(mo.flash[1], 1.0f);
  Tick(1);
  EXPECT_LT(mo.shake, 0.35f);  // decays at once
}

TEST(Docks, WidthsFollowTheSmoothedOpenness) {
  app_test::AppRecord app;
  HaskViewMotion& mo = app->view_motion;
  app->settings.lib_w = 200;  // below 360: the drawer's 1,040
  mo.ease_library = 1.0f;
  mo.ease_inputs = 0.5f;
  mo.ease_chain = 0.0f;
  dock_apply(app.get());
  EXPECT_EQ(mo.dock_library, 1040);
  EXPECT_EQ(mo.dock_inputs, 224);
  EXPECT_EQ(mo.dock_chain, 0);
  EXPECT_EQ(mo.dock_total, 1264);
  app->settings.lib_w = 600;
  mo.ease_library = 0.25f;  // s = 0.15625
  dock_apply(app.get());
  EXPECT_EQ(mo.dock_library, 94);
}

// The docked frame from the undocked one (right edge 1,500, 1,000 wide) on a screen 1,600 wide.
TEST(Docks, TheDockedFrameStaysOnTheScreenAndNothingDockedIsTheUndockedFrame) {
  const SDL_Rect screen{0, 0, 1600, 1000};
  const SDL_Rect second{1600, 24, 960, 1000};  // a second screen with a panel along its top
  const struct {
    const char* name;
    int32_t right, undocked_w, total;
    const SDL_Rect* area;
    HaskDockFrame want;
  } cases[] = {
      {"OneDockGrowsLeft", 1500, 1000, 264, &screen, {236, 1264, 1064}},
      {"TooWideStopsAtTheScreenAndShiftsRight", 1500, 1000, 1304, &screen, {0, 1600, 1600}},
      {"NothingDockedIsTheUndockedFrame", 1500, 1000, 0, &screen, {500, 1000, 800}},
      {"NothingDockedOffTheScreenStaysPut", 1800, 1000, 0, &screen, {800, 1000, 800}},
      {"OffTheRightEdgeIsPulledIn", 1800, 1000, 264, &screen, {336, 1264, 1064}},
      {"WiderThanTheScreenKeepsItsWidth", 1700, 1700, 264, &screen, {0, 1700, 1064}},
      {"UnknownScreenGrowsLeftFreely", 1500, 1000, 1304, nullptr, {-804, 2304, 2104}},
      {"AreaNotAtTheOrigin", 2400, 900, 448, &second, {1600, 960, 960}},
  };
  for (const auto& c : cases) {
    const HaskDockFrame f = dock_frame_for(c.right, c.undocked_w, c.total, c.area);
    EXPECT_EQ(f.x, c.want.x) << c.name;
    EXPECT_EQ(f.w, c.want.w) << c.name;
    EXPECT_EQ(f.min_w, c.want.min_w) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Trigger filter nodes
// ---------------------------------------------------------------------------------------------

class FilterNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    app_->view = view_layout_for(1200, 700, 0, 0.0f);  // scope 1200 x 532 at 42
    app_->settings.hpf_hz = 0;
    app_->settings.lpf_hz = 0;
    app_->settings.peak_hz = 0;
    app_->settings.hpf_slope = 6;
    app_->settings.lpf_slope = 72;
    app_->settings.peak_q = 0.3f;
  }
  app_test::AppRecord app_;
};

TEST_F(FilterNodes, OffNodesSitAtTheirRestingPlaces) {
  float p[6];
  eq_node_positions(app_.get(), &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]);
  const float w = 1200, r = 532 - 40, t = 42 + 20;
  EXPECT_NEAR(p[0], 0.0969100f * w / 3, 1e-3);  // 25 Hz
  EXPECT_NEAR(p[2], 2.9542425f * w / 3, 1e-3);  // 18 kHz
  EXPECT_NEAR(p[4], w / 2, 1e-3);
  EXPECT_NEAR(p[1], r + t, 1e-3);   // slope 6: the bottom
  EXPECT_NEAR(p[3], t, 1e-3);       // slope 72: the top
  EXPECT_NEAR(p[5], r + t, 1e-3);   // Q 0.3: the bottom
  app_->settings.hpf_hz = 200;      // one decade up: a third of the width
  eq_node_positions(app_.get(), &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]);
  EXPECT_NEAR(p[0], w / 3, 1e-2);
}

TEST_F(FilterNodes, APressGrabsTheNearestNodeWithinSixtyPoints) {
  float p[6];
  eq_node_positions(app_.get(), &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]);
  struct Case {
    float x, y;
    int node;
  } cases[] = {
      {p[0] + 10, p[1] - 10, 1}, {p[2] - 30, p[3] + 29, 2}, {p[4], p[5] - 60, 3},
      {p[4], p[5] - 61, 0},      {p[4] + 300, 300, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(eq_node_at(app_.get(), c.x, c.y), c.node) << c.x << "," << c.y;
}

TEST_F(FilterNodes, DraggingMovesFrequencyByDecadesAndSlopeInSixDecibelSteps) {
  HaskSettings& s = app_->settings;
  s.hpf_hz = 100;
  s.hpf_slope = 24;
  app_->drag = HaskViewDrag{HASK_DRAG_EQ, 1, 300, 300, 100.0f, 24.0f};
  // 400 points right of the start: a whole decade on a 1,200-point scope; up by 492/66 x 12 points: two steps.
  eq_drag(app_.get(), 700, 300 - 492.0f / 66.0f * 12.0f);
  EXPECT_NEAR(s.hpf_hz, 1000.0f, 0.5f);
  EXPECT_EQ(s.hpf_slope, 36);
  // Far left and far down: clamped at 20 Hz and 6 dB.
  eq_drag(app_.get(), -5000, 5000);
  EXPECT_FLOAT_EQ(s.hpf_hz, 20.0f);
  EXPECT_EQ(s.hpf_slope, 6);
  // The middle node's height is its width.
  s.peak_hz = 1000;
  s.peak_q = 2;
  app_->drag = HaskViewDrag{HASK_DRAG_EQ, 3, 600, 300, 1000.0f, 2.0f};
  eq_drag(app_.get(), 600, 300 - 492.0f);
  EXPECT_NEAR(s.peak_q, 12.0f, 1e-4);
  EXPECT_NEAR(s.peak_hz, 1000.0f, 0.01f);
}

}  // namespace
