// The whole main view drawn as the window draws it, at three window widths, idle and while a take
// records: the engine is fed a loud tone through its callback, so the scope and the tape hold real
// columns. Each frame is written as a PNG to look at, and a few pixels are read: the threshold
// line in its colour at the height the scope's maths gives, the recording colour on the scope only
// while armed, and the foot line's text. Then the window's choice of frames over the same view:
// once the picture settled, a change that comes without input (a toast, the meter, a remote
// call) is drawn within one probe, and one that comes with input at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app_record_fixture.h"
#include "core/engine_fixture.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "hask_services.h"
#include "hask_view.h"
#include "hask_view_scope.h"
#include "view_draw_fixture.h"

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 48000.0;

// The main view over an engine that runs without a device: blocks are fed through its callback.
class ViewEngine : public ViewDraw {
 protected:
  void SetUp() override {
    ViewDraw::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    HaskAppState* app = app_.get();
    ASSERT_EQ(0, hask_engine_init(&app->engine, kBlock, nullptr, 0, 0, 1.0, kRate));
    engine_ = true;
    engine_test::detach_stream(&app->engine);
    hask_tape_grow_ahead(&app->engine.tape, 0, 3);  // no grow thread: the tape is backed here
    app->engine.running.store(1);
    faders_from_settings(app);
    apply_controls(app);
  }
  void TearDown() override {
    if (engine_) hask_engine_destroy(&app_->engine);
    ViewDraw::TearDown();
  }
  // Seconds of a 300 Hz tone (loud unless told) through the engine's callback, as the device would play it.
  void Feed(double seconds, float amplitude = 0.5f) {
    std::vector<float> in(2 * kBlock), out(2 * kBlock);
    const int blocks = (int)(seconds * kRate / kBlock);
    engine_test::AsAudioThread audio;
    for (int b = 0; b < blocks; b++) {
      for (int f = 0; f < kBlock; f++) {
        const double t = (double)(fed_++) / kRate;
        in[2 * f] = in[2 * f + 1] = amplitude * (float)std::sin(6.283185307179586 * 300.0 * t);
      }
      pa_callback(in.data(), out.data(), kBlock, nullptr, 0, &app_->engine);
    }
  }
  // Draws the frame as the window does for a window of w x h points.
  void Frame(int w, int h) {
    HaskAppState* app = app_.get();
    app->window.pt_w = (float)w;
    app->window.pt_h = (float)h;
    vis_colors_resolve(&app->settings);
    dock_apply(app);
    layout(app);
    view_fx_tick(app);
    app->frame_ms = SDL_GetTicks();
    Begin(w, h);
    render_main_view(app);
    End();
  }
  template <typename Pred>
  bool Finds(Pred pred, int x0, int x1, int y0, int y1) const {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
        if (pred(At(x, y))) return true;
    return false;
  }

  engine_test::Sound sound_{std::string(engine_test::kNullAlsa) + engine_test::kDefaultAlsa,
                            engine_test::tone_wav(2, 48000, 0.1)};
  bool engine_ = false;
  int64_t fed_ = 0;
};

class ViewFrame : public ViewEngine, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(ViewFrame, DrawsTheThresholdLineTheGateColourAndTheFootLine) {
  const auto [width, recording] = GetParam();
  HaskAppState* app = app_.get();
  app->engine.armed.store(recording ? 1 : 0);
  Feed(2.0);
  Frame(width, 700);
  const std::string png = Png("main-view-" + std::to_string(width) + (recording ? "-recording" : "-idle") + ".png");
  const HaskViewLayout& v = app->view;
  ASSERT_EQ(v.view_w, std::max(800, width));
  const int right = std::min(width, v.scope_w);

  // The threshold line across the scope, at the height the scope's maths gives for the gain it drew with.
  const float gain = scope_display_gain(app->faders[HASK_FADER_SCALE]) *
                     (app->scope.auto_scale > 0 ? app->scope.auto_scale : 1.0f);
  const HaskScopeLines lines =
      scope_lines(v.scope_top, v.scope_h, v.scope_w, app->engine.threshold.load(), gain,
                  app->faders[HASK_FADER_GATE_OUT], app->faders[HASK_FADER_HOLD]);
  const uint32_t line = At(right / 2, lines.threshold_y);
  EXPECT_TRUE(line == vis_colors[13] || line == hv_hex(0xe2e5e9)) << std::hex << line << " " << png;

  // The tone opened the gate: recording columns (red, brightened by the take's flash) only while
  // armed; the would-open colour otherwise.
  const int bottom = v.scope_top + v.scope_h;
  const auto red = [](uint32_t c) { return (c & 255) > 200 && (c >> 8 & 255) < 130 && (c >> 16 & 255) < 140; };
  const auto would = [](uint32_t c) { return c == vis_colors[4]; };
  EXPECT_EQ(Finds(red, 0, right, bottom - 12, bottom - 2), recording) << png;
  EXPECT_EQ(Finds(would, 0, right, bottom - 12, bottom - 2), !recording) << png;

  // The foot line carries its texts: many pixels off its ground.
  int ink = 0;
  for (int y = v.foot_top; y < v.foot_top + v.foot_h; y++)
    for (int x = 0; x < std::min(width, v.view_w); x++) ink += At(x, y) != hv::kInk;
  EXPECT_GT(ink, 200) << png;
}

INSTANTIATE_TEST_SUITE_P(Widths, ViewFrame,
                         ::testing::Combine(::testing::Values(700, 1200, 1920), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& i) {
                           return std::to_string(std::get<0>(i.param)) +
                                  (std::get<1>(i.param) ? "Recording" : "Idle");
                         });

// ---------------------------------------------------------------------------------------------
// A change after the picture settled
// ---------------------------------------------------------------------------------------------

// The window's loop over the view as hask_tick runs it: each frame is drawn, worked out dry or
// rested as hask_frame_kind says, and what a drawn or dry frame came to goes to hask_frame_done.
class ViewSettle : public ViewEngine {
 public:
  using ViewEngine::Feed;

 protected:
  static constexpr int kW = 1260, kH = 700;
  // Runs up to `limit` frames, input arriving with the first when `input`: the index of the
  // first frame drawn, -1 when none was.
  int FramesUntilDrawn(bool input, int limit) {
    for (int i = 0; i < limit; i++) {
      const HaskFrameKind kind = hask_frame_kind(&skip_, true, input && i == 0);
      if (kind == kHaskFrameRest) continue;
      const bool dry = kind == kHaskFrameDry;
      corva_draw_set_dry(draw_, dry);
      Frame(kW, kH);
      corva_draw_set_dry(draw_, false);
      hask_frame_done(&skip_, dry, corva_draw_fingerprint(draw_));
      if (!dry) return i;
    }
    return -1;
  }
  // The moving pictures behind the scope off: without them nothing on the view moves by itself.
  void SetUp() override {
    ViewEngine::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    app_->settings.scope_fall_off = 1;
  }
  // Draws until two frames in a row come out the same and then a few probes find nothing new
  // (what eases out, such as a meter falling back, may match twice before it rests).
  void Settle() {
    for (int i = 0; i < 600; i++) {
      if (!skip_.settled) {
        FramesUntilDrawn(false, 1);
      } else if (FramesUntilDrawn(false, 4 * kHaskFrameProbe) < 0) {
        return;
      }
    }
    FAIL() << "the view kept changing";
  }
  HaskFrameSkip skip_{};
};

TEST(FrameSkip, DrawsUntilTwoFramesMatchThenWorksOutEveryProbeFrameDry) {
  struct Step {
    bool may_skip, must_draw;
    uint64_t print;  // what the frame came to, when it was drawn or dry
    HaskFrameKind kind;
  };
  const Step steps[] = {
      {true, false, 1, kHaskFrameDraw},   // nothing on screen yet
      {true, false, 1, kHaskFrameDraw},   // the same picture twice: settled
      {true, false, 0, kHaskFrameRest},
      {true, false, 0, kHaskFrameRest},
      {true, false, 1, kHaskFrameDry},    // the same: nothing owed
      {true, true, 1, kHaskFrameDraw},    // input draws at once
      {true, false, 0, kHaskFrameRest},
      {true, false, 0, kHaskFrameRest},
      {true, false, 2, kHaskFrameDry},    // differs from the screen...
      {true, false, 2, kHaskFrameDraw},   // ...so the next frame draws it...
      {true, false, 2, kHaskFrameDraw},   // ...and the one after, which settles on it
      {true, false, 0, kHaskFrameRest},
      {false, false, 3, kHaskFrameDraw},  // skipping not allowed (nothing shown, a snapshot): drawn, and it differs
      {true, false, 4, kHaskFrameDraw},   // not settled: every frame draws
  };
  HaskFrameSkip skip{};
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    const HaskFrameKind kind = hask_frame_kind(&skip, s.may_skip, s.must_draw);
    ASSERT_EQ(s.kind, kind);
    if (kind != kHaskFrameRest) hask_frame_done(&skip, kind == kHaskFrameDry, s.print);
  }
  EXPECT_EQ(7, skip.drawn);
}

// A settled window that went to sleep works out the frame it wakes to, whatever the rest count.
TEST(FrameSkip, TheFrameAfterASleepIsWorkedOutDry) {
  HaskFrameSkip skip{};
  for (int i = 0; i < 2; i++) hask_frame_done(&skip, false, 7);  // drawn twice the same: settled
  for (int rested = 0; rested < kHaskFrameProbe; rested++) {
    SCOPED_TRACE(rested);
    for (int i = 0; i < rested; i++) ASSERT_EQ(kHaskFrameRest, hask_frame_kind(&skip, true, false));
    hask_frame_sleep(&skip);
    ASSERT_EQ(kHaskFrameDry, hask_frame_kind(&skip, true, false));
    hask_frame_done(&skip, true, 7);
  }
  hask_frame_sleep(&skip);
  EXPECT_EQ(kHaskFrameDraw, hask_frame_kind(&skip, true, true)) << "input still draws at once";
}

TEST_F(ViewSettle, AChangeAfterTheViewSettledIsDrawnWithinAProbe) {
  struct Case {
    const char* name;
    bool input;  // the change comes with an event
    void (*change)(ViewSettle* t, HaskAppState* app);
  };
  const Case cases[] = {
      {"a toast", false, [](ViewSettle*, HaskAppState* app) { toast(app, "Saved"); }},
      {"the meter moves", false, [](ViewSettle* t, HaskAppState*) { t->Feed(0.2, 0.05f); }},
      {"a remote call latches the gate", false,
       [](ViewSettle*, HaskAppState* app) {
         CorvaCtlCall c{};
         snprintf(c.fn, sizeof c.fn, "latch");
         snprintf(c.args, sizeof c.args, "{\"on\":true}");
         char out[4096];
         ctl_answer(app, &c, out, sizeof out, 1.0);
         ASSERT_NE(nullptr, strstr(out, "\"ok\":true")) << out;
       }},
      {"a button pressed springs back", true, [](ViewSettle*, HaskAppState* app) { view_press(app, 1); }},
      {"the side panel slides shut", true,
       [](ViewSettle*, HaskAppState* app) { app->settings.side_hidden = !app->settings.side_hidden; }},
  };
  Feed(2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Settle());
    const uint64_t settled = skip_.shown;
    c.change(this, app_.get());
    const int at = FramesUntilDrawn(c.input, 4 * kHaskFrameProbe);
    if (c.input) {
      EXPECT_EQ(0, at);
    } else {
      EXPECT_GE(at, 0) << "the change was never drawn";
      EXPECT_LE(at, kHaskFrameProbe);
    }
    EXPECT_NE(settled, skip_.shown) << "the drawn frame is the settled picture";
  }
}

}  // namespace
