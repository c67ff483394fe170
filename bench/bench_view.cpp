// Main view frame benchmarks: the whole main view (colour table, layout, visual tick, header,
// scope, side panel, tape strip, buttons, foot line and overlays) drawn into an offscreen frame
// of 1260 x 700 points at backing scale 1 and 2 (1260 x 700 and 2520 x 1400 pixels) and presented,
// idle and recording over a plain scope, and recording with the live spectrum fed every other frame
// and, behind the scope, its waterfall or the stage's walls, each under the idle stage. The engine is fed a burst signal through its callback between frames (not
// timed), so the scope and the tape hold real columns. Reported as milliseconds per frame (wall,
// with median and p95 over repetitions), milliseconds of the whole process's CPU per frame (the
// renderer's own threads draw most of a frame) and, beside it, the main thread's share.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench_input.h"
#include "corva_draw.h"
#include "corva_thread.h"
#include "corva_window.h"
#include "hask_main.h"
#include "hask_sdl_render.h"
#include "hask_view.h"
#include "hask_view_scope.h"
#include "hask_view_side.h"
#include "hask_tape.h"
#include "hask_view_tape.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

struct View {
  BenchInput input{kRate};
  std::unique_ptr<HaskAppState> app = std::make_unique<HaskAppState>();
  CorvaDraw* draw = nullptr;
  std::vector<float> signal, out;
  int64_t block = 0;
  bool engine = false;

  uint32_t clock_ms = 1000;  // the frame's millisecond clock: 60 frames a second

  // visuals: 0 a plain scope; 1 the waterfall and the idle stage behind it (the walls are left to
  // the library, which is silent); 2 the stage's walls fed by the input, and the idle stage.
  bool open(float scale, bool recording, int visuals) {
    HaskAppState* a = app.get();
    hask_settings_defaults(&a->settings);
    // The live spectrum's waterfall and the stage's walls behind the scope, or a plain scope.
    hask_spectrum_init(&a->spectrum);
    corva_stage_init(&a->stage);
    a->walls_source = -1;
    a->settings.scope_fall_off = visuals ? 0 : 1;
    a->settings.wall_source = visuals == 1 ? 1 : 0;
    if (!corva_window_create_offscreen(&a->window, 1260, 700, scale)) return false;
    draw = corva_draw_create(a->window.device, kCorvaPixelBGRA);
    if (!draw) return false;
    a->draw = draw;
    a->renderer = hask_sdl_renderer(draw);
    engine = hask_engine_init(&a->engine, kBlock, nullptr, 0, 1, 2.0, kRate) == 0;
    if (!engine) return false;
    hask_tape_grow_ahead(&a->engine.tape, 0, 3);  // no grow thread: backed ahead here
    a->engine.running.store(1);
    for (int i = 0; i < kFaderCount; i++) a->faders[i] = 0.5f;
    a->faders[HASK_FADER_THRESHOLD] = 0.575f;
    a->engine.threshold.store(0.02f);
    a->engine.armed.store(recording ? 1 : 0);
    // Bursts of a 300 Hz tone, half a second on and half off.
    signal.resize((size_t)kRate * 2);
    for (size_t f = 0; f < signal.size() / 2; f++) {
      const bool on = (f / (size_t)(kRate / 2)) % 2 == 0;
      const float v = on ? 0.3f * (float)std::sin(6.283185307 * 300.0 * (double)f / kRate) : 0.0005f;
      signal[2 * f] = signal[2 * f + 1] = v;
    }
    out.resize(2 * kBlock);
    feed(400);
    return true;
  }
  // A frame at 60 frames a second is 800 frames of audio: three blocks. The tape is kept backed a
  // few chunks ahead, as the grow thread would.
  void feed(int blocks) {
    hask_tape_grow_ahead(&app->engine.tape, app->engine.write_position.load(), 3);
    const int64_t per_signal = (int64_t)(signal.size() / 2) / kBlock;
    for (int i = 0; i < blocks; i++, block++)
      pa_callback(&signal[2 * kBlock * (size_t)(block % per_signal)], out.data(), kBlock, nullptr, 0, &app->engine);
  }
  void frame() {
    HaskAppState* a = app.get();
    CorvaWindow* win = &a->window;
    vis_colors_resolve(&a->settings);
    corva_window_measure(win);
    dock_apply(a);
    layout(a);
    view_fx_tick(a);
    clock_ms += 17;
    spectrum_tick(a, clock_ms);
    static const float clear[4] = {0.047f, 0.047f, 0.051f, 1};
    if (!corva_window_frame_begin(win, draw, clear)) return;
    corva_draw_begin(draw, 0, 0, win->scale);
    hask_sdl_frame_begin(a->renderer, win->scale, win->pt_w, win->pt_h);
    a->perf.render_stamp = perf_now();
    render_main_view(a);
    corva_draw_end(draw);
    corva_window_present(win);
  }
  ~View() {
    corva_stage_free(&app->stage);
    fall_release(&app->scope_fall);
    fall_release(&app->spectrum_fall);
    if (engine) hask_engine_destroy(&app->engine);
    if (draw) corva_draw_destroy(draw);
    corva_window_destroy(&app->window);
  }
};

void measure(benchmark::State& state, float scale, bool recording, int visuals = 0) {
  corva_thread_set_role(CORVA_THREAD_MAIN);
  View v;
  if (!v.open(scale, recording, visuals)) {
    state.SkipWithError("no offscreen frame or engine");
    return;
  }
  for (int i = 0; i < 10; i++) v.frame();  // first textures and glyph runs
  double main_cpu = 0, process_cpu = 0;
  int frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    v.feed(3);
    state.ResumeTiming();
    // The frame ends with everything drawn (present waits for the renderer), so the process's
    // clock between here and there holds the renderer threads' work on this frame and no other.
    const double p0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID), c0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    v.frame();
    main_cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
    process_cpu += cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
    ++frames;
  }
  state.counters["process_cpu_ms_per_frame"] = frames ? process_cpu * 1000 / frames : 0;
  state.counters["main_cpu_ms_per_frame"] = frames ? main_cpu * 1000 / frames : 0;
  // Where the time went: the frame's drawing sections, wall milliseconds a frame.
  static const char* const kSections[kPerfRenderSections] = {"prep", "dock",  "header",  "view.bg", "view.idle",
                                                             "view.wave", "view", "side", "tape", "buttons",
                                                             "meters", "rest", "flush"};
  const int64_t total_frames = frames + 10;
  for (int i = 0; i < kPerfRenderSections; i++) {
    const int64_t ticks = v.app->perf.total_render[i];
    if (ticks > 0 && total_frames > 0)
      state.counters[kSections[i]] = (double)ticks / (double)perf_ticks_per_second() * 1000.0 / (double)total_frames;
  }
}

void BM_MainViewIdle1x(benchmark::State& s) { measure(s, 1.0f, false); }
void BM_MainViewIdle2x(benchmark::State& s) { measure(s, 2.0f, false); }
void BM_MainViewRecording1x(benchmark::State& s) { measure(s, 1.0f, true); }
void BM_MainViewRecording2x(benchmark::State& s) { measure(s, 2.0f, true); }
void BM_MainViewWaterfall1x(benchmark::State& s) { measure(s, 1.0f, true, 1); }
void BM_MainViewWalls1x(benchmark::State& s) { measure(s, 1.0f, true, 2); }

// Medians and 95th percentiles over repetitions of about a second each.
double p95(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s.empty() ? 0 : s[(size_t)std::ceil(0.95 * (double)s.size()) - 1];
}

#define HASK_VIEW_BENCH(fn)                                                                         \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(7)        \
      ->ComputeStatistics("p95", p95)->ReportAggregatesOnly(true)

HASK_VIEW_BENCH(BM_MainViewIdle1x);
HASK_VIEW_BENCH(BM_MainViewIdle2x);
HASK_VIEW_BENCH(BM_MainViewRecording1x);
HASK_VIEW_BENCH(BM_MainViewRecording2x);
HASK_VIEW_BENCH(BM_MainViewWaterfall1x);
HASK_VIEW_BENCH(BM_MainViewWalls1x);

}  // namespace
