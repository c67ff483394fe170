// The stage's drawing on the offscreen GPU (llvmpipe where there is no GPU), over the scope area of
// a 1260 x 700 main view (1260 x 520 pixels): the whole stage with both histories fed, the walls
// alone and the idle stage, in milliseconds per frame including the wait for the GPU. Rows arrive
// every other frame as the frame's 33 ms feed brings them. The walls are also fed as the window
// feeds them, from the live spectrum of a sound (speech-like, or a steady tone), with the process's
// CPU per frame, the triangles drawn and the pixels they cover beside the time: their cost should
// not follow the sound.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_signal.h"
#include "corva_draw.h"
#include "corva_stage.h"
#include "corva_window.h"
#include "hask_spectrum.h"

namespace {

constexpr int kW = 1260, kH = 700;
const float kArea[4] = {0, 64, 1260, 520};

struct StageScene {
  CorvaWindow win{};
  CorvaDraw* draw = nullptr;
  std::unique_ptr<CorvaStage> stage = std::make_unique<CorvaStage>();
  std::vector<float> row = std::vector<float>(kCorvaStageBands);
  int frame = 0;

  bool open() {
    char err[256] = "";
    if (!corva_window_create_offscreen(&win, kW, kH, 1.0f, err, sizeof err)) {
      fprintf(stderr, "offscreen frame: %s\n", err);
      return false;
    }
    draw = corva_draw_create(win.device, kCorvaPixelBGRA);
    corva_stage_init(stage.get());
    corva_stage_set_clock(stage.get(), 0, 120, 0);
    for (int i = 0; i < 96; i++) push(i * 0.033);
    return draw != nullptr;
  }
  // A moving spectrum: a slope with a swell that wanders across the bands.
  void push(double t) {
    for (int b = 0; b < kCorvaStageBands; b++)
      row[(size_t)b] = std::fmax(0.0, 0.9 - b / 260.0 + 0.3 * std::sin(b * 0.11 + t * 3.0));
    corva_stage_push(stage.get(), 0, row.data(), kCorvaStageBands, 20, 20000, t);
    corva_stage_push(stage.get(), 1, row.data(), kCorvaStageBands, 20, 20000, t);
  }
  template <typename Fn>
  void draw_frame(Fn fn) {
    const double t = 10.0 + frame / 60.0;
    if (frame % 2 == 0) push(t);
    corva_stage_set_clock(stage.get(), t, 120, 0);
    static const float clear[4] = {0.047f, 0.047f, 0.051f, 1};
    if (!corva_window_frame_begin(&win, draw, clear)) return;
    corva_draw_begin(draw, 0, 0, 1);
    fn(t);
    corva_draw_end(draw);
    corva_window_present(&win);
    frame++;
  }
  ~StageScene() {
    corva_stage_free(stage.get());
    corva_draw_destroy(draw);
    corva_window_destroy(&win);
  }
};

template <typename Fn>
void run(benchmark::State& state, Fn fn) {
  StageScene s;
  if (!s.open()) {
    state.SkipWithError("no offscreen frame");
    return;
  }
  for (int i = 0; i < 10; i++) s.draw_frame([&](double t) { fn(s, t); });
  for (auto _ : state) s.draw_frame([&](double t) { fn(s, t); });
}

void BM_StageWhole(benchmark::State& state) {
  run(state, [](StageScene& s, double t) { corva_stage_draw(s.draw, s.stage.get(), nullptr, false, kArea, t); });
}
void BM_StageWalls(benchmark::State& state) {
  run(state,
      [](StageScene& s, double t) { corva_stage_draw_walls(s.draw, s.stage.get(), nullptr, false, kArea, t); });
}
void BM_StageIdle(benchmark::State& state) {
  run(state,
      [](StageScene& s, double t) { corva_stage_draw_idle(s.draw, s.stage.get(), nullptr, false, kArea, t); });
}

// --- the walls fed by a sound ---------------------------------------------------------------------

constexpr double kRate = 48000;

double process_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// The window's feed: every other frame of 60 a second (more than 32 ms apart), one spectrum row
// of the newest 8192 samples, pushed to the walls' history.
struct SoundWalls {
  StageScene scene;
  std::vector<float> sound;
  std::unique_ptr<HaskSpectrum> spectrum = std::make_unique<HaskSpectrum>();
  std::vector<CorvaDrawRecord> records = std::vector<CorvaDrawRecord>(200000);
  std::vector<float> points = std::vector<float>(1 << 20);
  int64_t frame = 0;

  bool open(bool speech) {
    sound = speech ? bench_signal::speech(30, kRate) : bench_signal::tone(30, kRate);
    hask_spectrum_init(spectrum.get());
    char err[256] = "";
    if (!corva_window_create_offscreen(&scene.win, kW, kH, 1.0f, err, sizeof err)) return false;
    scene.draw = corva_draw_create(scene.win.device, kCorvaPixelBGRA);
    corva_stage_init(scene.stage.get());
    for (int i = 0; i < 120; i++) step(false);
    return scene.draw != nullptr;
  }
  double time() const { return 10.0 + (double)frame / 60; }
  void feed() {
    const int64_t end = kSpectrumFft + (int64_t)(time() * kRate) % ((int64_t)sound.size() - kSpectrumFft);
    hask_spectrum_tick(spectrum.get(), &sound[(size_t)(end - kSpectrumFft)], kSpectrumFft, (float)kRate);
    corva_stage_push(scene.stage.get(), 0, hask_spectrum_newest(spectrum.get()), kSpectrumBands, 20, 20000, time());
  }
  void step(bool present) {
    if (frame % 2 == 0) feed();
    if (present) {
      static const float clear[4] = {0.047f, 0.047f, 0.051f, 1};
      if (corva_window_frame_begin(&scene.win, scene.draw, clear)) {
        corva_draw_begin(scene.draw, 0, 0, 1);
        corva_stage_draw_walls(scene.draw, scene.stage.get(), nullptr, false, kArea, time());
        corva_draw_end(scene.draw);
        corva_window_present(&scene.win);
      }
    }
    frame++;
  }
  // One frame through the drawer's tap: its triangles and the pixels they cover.
  void count(double* triangles, double* pixels) {
    CorvaDrawTap tap{records.data(), (int32_t)records.size(), 0, 0, points.data(), (int32_t)points.size() / 2, 0};
    corva__draw_tap(scene.draw, &tap);
    corva_stage_draw_walls(scene.draw, scene.stage.get(), nullptr, false, kArea, time());
    corva__draw_tap(scene.draw, nullptr);
    for (int i = 0; i < tap.count; i++) {
      const CorvaDrawRecord& r = records[(size_t)i];
      if (r.op != CORVA_OP_TRI) continue;
      *triangles += 1;
      *pixels += 0.5 * std::fabs((r.v[2] - r.v[0]) * (r.v[5] - r.v[1]) - (r.v[4] - r.v[0]) * (r.v[3] - r.v[1]));
    }
  }
  ~SoundWalls() {
    corva__draw_tap(scene.draw, nullptr);
  }
};

// With BENCH_STAGE_PNG_DIR set, the walls of the sound's first ten seconds are written there as
// a picture, the same on every run (walls_speech.png, walls_tone.png).
void walls_picture(bool speech) {
  const char* dir = getenv("BENCH_STAGE_PNG_DIR");
  if (!dir || !dir[0]) return;
  SoundWalls w;
  if (!w.open(speech)) return;
  for (int i = 0; i < 480; i++) w.step(true);
  char path[1024];
  snprintf(path, sizeof path, "%s/walls_%s.png", dir, speech ? "speech" : "tone");
  corva_window_snapshot(&w.scene.win, path);
}

void walls_of_sound(benchmark::State& state, bool speech) {
  walls_picture(speech);
  SoundWalls w;
  if (!w.open(speech)) {
    state.SkipWithError("no offscreen frame");
    return;
  }
  for (int i = 0; i < 10; i++) w.step(true);
  double cpu = 0, triangles = 0, pixels = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const double c0 = process_seconds();
    w.step(true);
    cpu += process_seconds() - c0;
    frames++;
  }
  // As long a stretch of the sound after it (up to ten seconds), counted through the tap, untimed.
  const int64_t count = std::min<int64_t>(frames, 600);
  int64_t counted = 0;
  for (; counted < count; counted++) {
    w.count(&triangles, &pixels);
    w.step(false);
  }
  state.counters["process_cpu_ms_per_frame"] = frames ? cpu * 1000 / (double)frames : 0;
  state.counters["triangles"] = counted ? triangles / (double)counted : 0;
  state.counters["kpixels"] = counted ? pixels / 1000 / (double)counted : 0;
}

void BM_StageWallsSpeech(benchmark::State& state) { walls_of_sound(state, true); }
void BM_StageWallsTone(benchmark::State& state) { walls_of_sound(state, false); }

BENCHMARK(BM_StageWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_StageWalls)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_StageIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_StageWallsSpeech)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StageWallsTone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
