// The library drawer on the offscreen GPU (llvmpipe where there is no GPU): one frame of a drawer
// holding 2,000 decoded rows at 1260 × 700 points, scrolled to the middle, in milliseconds per
// frame including the wait for the GPU. The rows are demo rows with made-up outlines, so nothing
// is read from disk.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_library.h"
#include "corva_shared.h"
#include "corva_theme.h"
#include "corva_window.h"

namespace {

void BM_LibraryDrawerFrame2000Rows(benchmark::State& state) {
  CorvaWindow win{};
  char err[256] = "";
  if (!corva_window_create_offscreen(&win, 1260, 700, 1.0f, err, sizeof err)) {
    state.SkipWithError(err);
    return;
  }
  CorvaDraw* draw = corva_draw_create(win.device, kCorvaPixelBGRA);
  corva_glyphs_font_dir(HASK_SOURCE_RESOURCES "/fonts");
  CorvaGlyphs* glyphs = corva_glyphs_create(draw);
  corva_shared_set_dir("");  // marks stay in memory
  CorvaLibrary* lib = corva_library_create();
  for (int i = 0; i < 2000; i++) {
    const std::string title = "take " + std::to_string(i);
    CorvaLibraryItem* it = corva_library_add_demo(lib, title.c_str(), "bench", "wav", nullptr, 1 << 20,
                                                  1.7e12 + i * 60000.0);
    if (!it) continue;
    for (int b = 0; b < kCorvaLibBins; b++) it->bins[b] = 0.5f + 0.5f * std::sin((float)(b + i) * 0.3f);
    it->seconds = 30 + i % 90;
    it->decoded = 1;
    it->no_decode = 0;
  }
  if (corva_library_total(lib) != 2000) state.SkipWithError("the rows were not all added");
  double now = 1000;
  const CorvaTheme* t = corva_theme();
  auto frame = [&] {
    corva_window_frame_begin(&win, draw, t->c[0]);
    corva_draw_begin(draw, 0, 0, win.scale);
    corva_library_draw(draw, glyphs, lib, nullptr, nullptr, 0, 0, 1260, 700, now);
    corva_draw_end(draw);
    corva_window_present(&win);
    corva_glyphs_frame_end(glyphs);
    now += 1.0 / 60.0;
  };
  frame();  // lays the rows out
  CorvaLibraryView view = corva_library_view(lib);
  view.scroll = 2000 * 40.0f;
  corva_library_set_view(lib, &view);
  for (int i = 0; i < 5; i++) frame();
  for (auto _ : state) frame();
  corva_library_destroy(lib);
  corva_shared_set_dir(nullptr);
  corva_glyphs_destroy(glyphs);
  corva_draw_destroy(draw);
  corva_window_destroy(&win);
}
BENCHMARK(BM_LibraryDrawerFrame2000Rows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
