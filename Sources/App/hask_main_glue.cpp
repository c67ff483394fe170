// hask_main glue: the engine hooks the audio thread calls, the mapping between the settings, the
// eight faders and the engine's controls, training steps, the reopen guard and small library and
// output helpers. The hooks run on the audio thread and only call what is built for it; the rest
// runs on the main thread. Owns nothing beyond the record it is handed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corva_headless.h"
#include "corva_thread.h"
#include "hask_compat.h"
#include "hask_guide.h"
#include "hask_log.h"
#include "hask_main.h"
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
constexpr int kSlopePerOrder = 6;  // dB per octave of one filter stage
}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Engine hooks (audio thread: no lock, no allocation, no log)
// ---------------------------------------------------------------------------------------------

// The link takes nothing in this build and the broadcast sender does not exist yet, so the
// monitor block goes no further.
void engine_tap(void* user, const float* stereo, int frames, unsigned rate) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  HaskAppState* app = static_cast<HaskAppState*>(user);
  hask_link_publish(&app->link, stereo, frames, rate);
}

int engine_pull(void* link, float* left, float* right, int frames, int rate) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  return hask_link_pull(static_cast<HaskLink*>(link), left, right, frames, (double)rate);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Faders and controls
// ---------------------------------------------------------------------------------------------

void faders_from_settings(HaskAppState* app) {
  const HaskSettings& s = app->settings;
  float* f = app->faders;
  f[HASK_FADER_THRESHOLD] = (s.threshold_db + 80.0f) / 80.0f;
  f[HASK_FADER_GATE_OUT] = (s.exit_db + 24.0f) / 48.0f;
  f[HASK_FADER_HOLD] = s.hold_norm;
  f[HASK_FADER_PRE] = s.pre_roll_s > 0 ? std::sqrt(s.pre_roll_s * 0.5f) : 0.0f;
  f[HASK_FADER_POST] = s.post_roll_s > 0 ? std::sqrt(s.post_roll_s * 0.25f) : 0.0f;
  f[HASK_FADER_LOOK] = s.look_back_s > 0 ? std::sqrt(s.look_back_s * 0.25f) : 0.0f;
  f[HASK_FADER_GAIN] = s.gain * 0.5f;
  f[HASK_FADER_SCALE] = (s.scale_db + 48.0f) / 84.0f;
}

void apply_controls(HaskAppState* app) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  HaskEngine& e = app->engine;
  const HaskSettings& s = app->settings;
  const float* f = app->faders;
  const double rate = e.rate > 0 ? e.rate : kHaskEngineDefaultRate;
  auto frames = [rate](double seconds) { return (int32_t)(seconds * rate); };
  // An order the engine has no stages for is held to its last stage.
  auto order = [](int32_t slope) { return std::clamp(slope / kSlopePerOrder, 1, kHaskEngineFilterStages); };
  constexpr auto rel = std::memory_order_relaxed;

  e.threshold.store((float)std::pow(10.0, (f[HASK_FADER_THRESHOLD] * 80.0 - 80.0) / 20.0), rel);
  e.gate_out.store(f[HASK_FADER_GATE_OUT] * 48.0f - 24.0f, rel);
  const double hold = f[HASK_FADER_HOLD], pre = f[HASK_FADER_PRE], post = f[HASK_FADER_POST], look = f[HASK_FADER_LOOK];
  e.hold.store(frames(hold * hold * hold), rel);
  e.pre_roll.store(frames(pre * pre * 2.0), rel);
  e.post_roll.store(frames(post * post * 4.0), rel);
  e.look_back.store(frames(look * look * 4.0), rel);
  e.gain.store(f[HASK_FADER_GAIN] * 2.0f, rel);
  // The main view's level calibration joins here once the view exists; until then it is 1.
  e.view_scale.store((float)std::pow(10.0, (f[HASK_FADER_SCALE] * 84.0 - 48.0) / 20.0), rel);
  e.low_cut.store(s.hpf_hz, rel);
  e.low_cut_order.store(order(s.hpf_slope), rel);
  e.high_cut.store(s.lpf_hz, rel);
  e.high_cut_order.store(order(s.lpf_slope), rel);
  e.focus.store(s.peak_hz, rel);
  e.focus_q.store(s.peak_q, rel);
  e.monitor.store(s.monitor, rel);
  e.auto_level.store(s.normalize_monitor, rel);
  e.bit_depth.store(s.bit_depth, rel);
  e.force_open.store(app->hold || app->latch ? 1 : 0, rel);
}

// The window, the library drawer, the panes and the INPUTS panel copy their state in here before
// each write, each once it exists. Headless mode shows none of them (its drawer is a model without
// a window), so a headless run never overwrites what a window run saved about them.
void settings_sync(HaskAppState* app) {
  if (!corva_headless()) drawer_settings(app);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Training, reopen guard, outputs, library, clock
// ---------------------------------------------------------------------------------------------

void train(HaskAppState* app, int step) {
  const HaskTrainStep* s = hask_step(step);
  if (!s) return;
  const uint32_t bit = 1u << ((uint32_t)step % 32u);
  uint32_t done = (uint32_t)app->settings.train_done;
  if (done & bit) return;
  app->settings.train_done = (int32_t)(done | bit);
  snprintf(app->hint, sizeof app->hint, "%s", s->title);
  app->hint_until = SDL_GetTicks() + kTrainHintMs;
  app->hint_update = 0;
  hask_logf("training: %s", s->id);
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
