// The stage's drawing on the offscreen GPU (llvmpipe where there is no GPU), over the scope area of
// a 1260 x 700 main view (1260 x 520 pixels): the whole stage with both histories fed, the walls
// alone and the idle stage, in milliseconds per frame including the wait for the GPU. Rows arrive
// every other frame as the frame's 33 ms feed brings them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "corva_draw.h"
#include "corva_stage.h"
#include "corva_window.h"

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

BENCHMARK(BM_StageWhole)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_StageWalls)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_StageIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
