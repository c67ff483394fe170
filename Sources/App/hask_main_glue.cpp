// hask_main glue: the engine hooks the audio thread calls, the mapping between the settings, the
// eight faders and the engine's controls, training steps, the reopen guard and small library and
// output helpers. The hooks run on the audio thread and only call what is built for it; the rest
// runs on the main thread. Owns nothing beyond the record it is handed.
#include <cstdio>
#include <cstring>

#include "corva_headless.h"
#include "corva_text.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_controls.h"
#include "hask_guide.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_opt.h"
#include "hask_sdl.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Engine hooks
// [SECTION] Faders and controls
// [SECTION] Training, reopen guard, outputs, library, clock

namespace {
constexpr uint32_t kTrainHintMs = 4500;
constexpr int kSealWaitSteps = 60;
constexpr DWORD kSealWaitStepMs = 10;

// The faders are the first rows of the control table, in the same order.
constexpr bool faders_are_rows() {
  constexpr HaskFader kFaders[] = {HASK_FADER_THRESHOLD, HASK_FADER_GATE_OUT, HASK_FADER_HOLD, HASK_FADER_PRE,
                                   HASK_FADER_POST,      HASK_FADER_LOOK,     HASK_FADER_GAIN, HASK_FADER_SCALE};
  constexpr HaskControlId kRows[] = {HASK_CTL_THRESHOLD, HASK_CTL_GATE_OUT, HASK_CTL_HOLD, HASK_CTL_PRE,
                                     HASK_CTL_POST,      HASK_CTL_LOOK,     HASK_CTL_GAIN, HASK_CTL_SCALE};
  for (int i = 0; i < kFaderCount; ++i)
    if ((int)kFaders[i] != (int)kRows[i]) return false;
  return kFaderCount == kHaskControlFaders;
}
static_assert(faders_are_rows(), "each fader of the main view is the control row of the same index");

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Engine hooks (audio thread: no lock, no allocation, no log)
// ---------------------------------------------------------------------------------------------

// The monitor block goes to the link (which takes nothing in this build) and to the station,
// which keeps it in its ring whether or not it is on the air.
void engine_tap(void* user, const float* stereo, int frames, unsigned rate) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  HaskAppState* app = static_cast<HaskAppState*>(user);
  hask_link_publish(&app->link, stereo, frames, rate);
  if (bc_sender_ready(app)) pfstream_push_rate(&app->sender, stereo, frames, (double)rate);
}

int engine_pull(void* link, float* left, float* right, int frames, int rate) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  return hask_link_pull(static_cast<HaskLink*>(link), left, right, frames, (double)rate);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Faders and controls
// ---------------------------------------------------------------------------------------------

void faders_from_settings(HaskAppState* app) {
  for (int i = 0; i < kFaderCount; ++i) {
    const HaskControl* c = &kHaskControls[i];
    app->faders[i] = hask_control_fader(c, (float)hask_control_get(c, &app->settings));
  }
}

void apply_controls(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskEngine& e = app->engine;
  const HaskSettings& s = app->settings;
  const double rate = e.rate > 0 ? e.rate : kHaskEngineDefaultRate;
  // A row with a fader hands the engine the fader's value; the filter rows their stored value.
  auto value = [&](HaskControlId id) {
    const HaskControl* c = &kHaskControls[id];
    const double v = id < kHaskControlFaders ? hask_control_from_fader(c, app->faders[id]) : hask_control_get(c, &s);
    return hask_control_to_engine(c, v, rate);
  };
  constexpr auto rel = std::memory_order_relaxed;

  e.threshold.store((float)value(HASK_CTL_THRESHOLD), rel);
  e.gate_out.store((float)value(HASK_CTL_GATE_OUT), rel);
  e.hold.store((int32_t)value(HASK_CTL_HOLD), rel);
  e.pre_roll.store((int32_t)value(HASK_CTL_PRE), rel);
  e.post_roll.store((int32_t)value(HASK_CTL_POST), rel);
  e.look_back.store((int32_t)value(HASK_CTL_LOOK), rel);
  e.gain.store((float)value(HASK_CTL_GAIN), rel);
  // The main view's level calibration joins here once the view exists; until then it is 1.
  e.view_scale.store((float)value(HASK_CTL_SCALE), rel);
  e.low_cut.store((float)value(HASK_CTL_LOW_CUT), rel);
  e.low_cut_order.store((int32_t)value(HASK_CTL_LOW_SLOPE), rel);
  e.high_cut.store((float)value(HASK_CTL_HIGH_CUT), rel);
  e.high_cut_order.store((int32_t)value(HASK_CTL_HIGH_SLOPE), rel);
  e.focus.store((float)value(HASK_CTL_FOCUS), rel);
  e.focus_q.store((float)value(HASK_CTL_FOCUS_Q), rel);
  e.monitor.store(s.monitor, rel);
  e.auto_level.store(s.normalize_monitor, rel);
  e.bit_depth.store(s.bit_depth, rel);
  e.force_open.store(app->hold || app->latch ? 1 : 0, rel);
}

// The window, the library drawer, the panes and the INPUTS panel copy their state in here before
// each write, each once it exists. Headless mode shows none of them (its drawer is a model without
// a window), so a headless run never overwrites what a window run saved about them.
void settings_sync(HaskAppState* app) {
  if (corva_headless()) return;
  // The window's frame, top-down, as the next start places it; a minimised or maximised window
  // keeps the frame it had before.
  SDL_Window* win = app->native_window;
  if (win && !app->window.minimised) {
    if (!app->window.maximised) {
      // The saved frame leaves out the docked drawers: the next start docks them again.
      dock_undocked_frame(app, &app->settings.win_x, &app->settings.win_y, &app->settings.win_w,
                          &app->settings.win_h);
    }
    app->settings.win_max = app->window.maximised ? 1 : 0;
  }
  drawer_settings(app);
  if (app->draw) panes_settings(app);
  rig_panel_settings(app);
  app->settings.chain_open = app->chain_open != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Training, reopen guard, outputs, library, clock
// ---------------------------------------------------------------------------------------------

void train(HaskAppState* app, int step) {
  // Ticks mark their steps every frame; a step already done costs only this test.
  const uint32_t bit = 1u << ((uint32_t)step % 32u);
  uint32_t done = (uint32_t)app->settings.train_done;
  if (done & bit) return;
  const HaskTrainStep* s = hask_step(step);
  if (!s) return;
  app->settings.train_done = (int32_t)(done | bit);
  corva_text_cut(app->hint, sizeof app->hint, s->title);
  app->hint_until = SDL_GetTicks() + kTrainHintMs;
  app->hint_update = 0;
  hask_logf("training: %s", s->id);
}

void guide_show(HaskAppState* app, int page) {
  if (page == 1 || page == 2) {
    corva_guide_open(widgets_guide(), page == 2 ? kCorvaGuideNotes : kCorvaGuideTraining, mono_now());
    app->guide_showing = 0;
    opt_view()->open = 0;
    return;
  }
  if (app->guide_showing && app->guide_page == page) {
    app->guide_showing = 0;
    return;
  }
  app->guide_showing = 1;
  app->guide_page = page;
  app->guide_scroll = 0;
  app->guide_hover = -1;
  opt_view()->open = 0;
  app->guide_reveal = mono_now();  // the page shows over 500 ms
  app->guide_item = -1;
}

namespace {

// Calls fn with the mask bit of every step of the training tracks whose id is exactly `id`, in
// track and step order, until it returns false.
template <typename Fn>
void each_step_bit(const char* id, Fn fn) {
  if (!id) return;
  for (const HaskTrack& t : HASK_TRACKS)
    for (int i = 0; i < t.count; i++)
      if (strcmp(t.steps[i].id, id) == 0 && !fn(1u << ((uint32_t)t.steps[i].number % 32u))) return;
}

}  // namespace

bool learn_done(const char* id, void* user) {
  const HaskSettings& s = static_cast<HaskAppState*>(user)->settings;
  bool done = false;
  each_step_bit(id, [&](uint32_t bit) {
    done = ((uint32_t)s.train_done & bit) != 0;
    return false;  // the first match answers
  });
  return done;
}

bool learn_unseen(const char* id, void* user) {
  const HaskSettings& s = static_cast<HaskAppState*>(user)->settings;
  bool unseen = false;
  each_step_bit(id, [&](uint32_t bit) {
    unseen = ((uint32_t)s.train_done & bit) && !((uint32_t)s.train_seen & bit);
    return false;
  });
  return unseen;
}

void learn_seen(const char* id, void* user) {
  HaskSettings& s = static_cast<HaskAppState*>(user)->settings;
  each_step_bit(id, [&](uint32_t bit) {
    s.train_seen = (int32_t)((uint32_t)s.train_seen | bit);  // written by the settings autosave
    return true;
  });
}

void learn_reset(void* user) {
  HaskAppState* app = static_cast<HaskAppState*>(user);
  app->settings.train_done = 0;
  app->settings.train_seen = 0;
  if (!app->hint_update) {
    app->hint[0] = 0;
    app->hint_until = 0;
  }
  hask_settings_save(&app->settings);
}

int seal_for_reopen(HaskAppState* app) {
  HaskEngine& e = app->engine;
  constexpr auto rel = std::memory_order_relaxed;
  const int armed = e.armed.load(rel);
  if (!e.recording.load(rel) && !e.take_pending.load(rel)) return armed;
  e.armed.store(0, rel);
  e.force_open.store(0, rel);
  app->hold = 0;
  app->latch = 0;
  for (int k = 0; k < kSealWaitSteps && (e.recording.load(rel) || e.take_pending.load(rel)); ++k)
    Sleep(kSealWaitStepMs);
  drain_takes(app);
  return armed;
}

const char* out_current(HaskAppState* app) {
  return app->engine.output_in_use[0] ? app->engine.output_in_use : "NONE";
}

int out_auto(HaskAppState* app) { return app->settings.output[0] == '\0'; }

void library_moved(HaskAppState* app) {
  hask_layers_load(&app->layers, app->library.write_dir);
  layers_changed(app);
  app->lay.rebuild = 1;
  words_catch_up(app);
}

double mono_now(void) {
  static const int64_t per_second = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? (int64_t)f.QuadPart : (int64_t)1;
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return (double)count.QuadPart / (double)per_second;
}
