// Drawing benchmarks on the offscreen GPU (llvmpipe where there is no GPU): a frame of a realistic
// mix (a few hundred rectangles, lines and outlines, 40 text runs, a picture and a target blit) at
// 1260 × 700 and 2520 × 1400 pixels, in milliseconds per frame including the wait for the GPU;
// and text runs drawn per millisecond from the run cache and laid out afresh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_theme.h"
#include "corva_window.h"

namespace {

// One offscreen frame with its drawer, text renderer, a picture and a target.
struct Scene {
  CorvaWindow win{};
  CorvaDraw* draw = nullptr;
  CorvaGlyphs* glyphs = nullptr;
  CorvaTexture* picture = nullptr;
  CorvaTarget panel{};

  bool open(int w, int h, float scale) {
    char err[256] = "";
    if (!corva_window_create_offscreen(&win, w, h, scale, err, sizeof err)) {
      fprintf(stderr, "offscreen frame: %s\n", err);
      return false;
    }
    draw = corva_draw_create(win.device, kCorvaPixelBGRA);
    corva_glyphs_font_dir(HASK_SOURCE_RESOURCES "/fonts");
    glyphs = corva_glyphs_create(draw);
    std::vector<uint8_t> px(256 * 256 * 4);
    for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 7 + i / 1024);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    picture = corva__tex_create_bgra(draw, 256, 256, px.data());
    return draw && glyphs && picture && corva_target_ensure(draw, &panel, (int)(320 * scale), (int)(200 * scale)) == 0;
  }

  void close() {
    corva_target_free(&panel);
    corva__tex_destroy(picture);
    corva_glyphs_destroy(glyphs);
    corva_draw_destroy(draw);
    corva_window_destroy(&win);
  }

  void begin() {
    const CorvaTheme* t = corva_theme();
    corva_window_frame_begin(&win, draw, t->c[1]);
    corva_draw_begin(draw, 0, 0, win.scale);
  }

  void end() {
    corva_draw_end(draw);
    corva_window_present(&win);
    corva_glyphs_frame_end(glyphs);
  }
};

const char* kLabels[40] = {
    "Armed",         "Listening",       "Threshold -42 dB", "Hold 1.5 s",      "Pre-roll 0.5 s",
    "Take 14",       "00:03:12.480",    "Session 2026-12-16", "Input: USB Audio", "48 kHz stereo",
    "Transcribing…", "Play",            "Cut",              "Layer",           "Broadcast",
    "Library",       "Settings",        "Filters",          "Limiter",         "Monitor",
    "Peak -6.2 dB",  "RMS -18.4 dB",    "Gate open",        "Gate closed",     "Recording",
    "Waiting",       "12 takes",        "4.2 GB free",      "Remote on 9120",  "Agent connected",
    "hello world",   "The quick brown fox", "日本語のテキスト", "→ next take",   "✓ saved",
    "Undo",          "Redo",            "Export MP3",       "Rename…",         "Delete"};

// The realistic frame: panels, meters, rows of labels, lines, a picture and a blitted target.
void draw_frame(Scene& s) {
  const CorvaTheme* t = corva_theme();
  CorvaDraw* d = s.draw;
  corva_target_begin(d, &s.panel, nullptr);
  corva_fill_rect(d, 0, 0, 320, 200, t->c[0]);
  for (int i = 0; i < 20; i++) corva_fill_rect(d, 10, 10 + 9.0f * i, 300, 6, t->c[(i % 10) + 2]);
  corva_target_end(d);
  for (int i = 0; i < 240; i++) {
    const float x = (float)(i % 24) * 52, y = 60 + (float)(i / 24) * 60;
    corva_fill_rect(d, x + 2, y, 48, 40, t->c[i % 12]);
  }
  for (int i = 0; i < 40; i++) corva_frame_rect(d, 4.0f + i * 30, 20, 26, 26, 1, t->c[3]);
  for (int i = 0; i < 60; i++) {
    const float x = (float)i * 20;
    corva_line(d, x, 640, x + 15, 690 - (float)(i % 7) * 6, 1.5f, t->c[4]);
    corva_line(d, x, 600, x + 18, 600, 1, t->c[5]);
  }
  corva_fill_tri(d, 1100, 20, 1140, 60, 1060, 60, t->c[8]);
  for (int i = 0; i < 40; i++) {
    corva_glyph_draw(s.glyphs, d, i % 4, kLabels[i], i % 3 == 0 ? 600 : 400, 0, 10.0f + (i % 4) * 300,
                     70.0f + (i / 4) * 52, 13, t->c[7]);
  }
  corva_pixtext(d, "HASK 1.4 REC 00:03:12", 0, 10, 4, 1, t->c[7]);
  corva__draw_picture(d, s.picture, true, 900, 420, 160, 160);
  corva_target_blit(d, &s.panel, 600, 400);
}

void BM_Frame(benchmark::State& state) {
  Scene s;
  const float scale = (float)state.range(0);
  if (!s.open(1260, 700, scale)) {
    state.SkipWithError("no offscreen GPU frame");
    s.close();
    return;
  }
  for (int i = 0; i < 3; i++) {  // text runs cached, buffers warm
    s.begin();
    draw_frame(s);
    s.end();
  }
  // HASK_BENCH_DRAW_PNG=<folder> keeps a picture of the frame, to look at what is measured.
  if (const char* dir = getenv("HASK_BENCH_DRAW_PNG")) {
    char path[1024];
    snprintf(path, sizeof path, "%s/bench_frame_%d.png", dir, (int)scale);
    corva_window_snapshot(&s.win, path);
  }
  for (auto _ : state) {
    s.begin();
    draw_frame(s);
    s.end();
  }
  state.counters["draw_calls/frame"] =
      benchmark::Counter((double)corva__draw_calls(s.draw), benchmark::Counter::kAvgIterations);
  state.SetLabel(scale > 1 ? "2520x1400" : "1260x700");
  s.close();
}
BENCHMARK(BM_Frame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// 40 runs a frame; `fresh` makes every run a text not seen before (laid out, rasterised, uploaded).
void text_runs(benchmark::State& state, bool fresh) {
  Scene s;
  if (!s.open(1260, 700, 1)) {
    state.SkipWithError("no offscreen GPU frame");
    s.close();
    return;
  }
  const CorvaTheme* t = corva_theme();
  long serial = 0;
  char text[64];
  for (auto _ : state) {
    s.begin();
    for (int i = 0; i < 40; i++) {
      const char* run = kLabels[i];
      if (fresh) {
        snprintf(text, sizeof text, "%s %ld", kLabels[i], serial++);
        run = text;
      }
      corva_glyph_draw(s.glyphs, s.draw, 3, run, 400, 0, 10.0f + (i % 4) * 300, 20.0f + (i / 4) * 60, 13, t->c[7]);
    }
    s.end();
  }
  // Items per second, read as runs per millisecond by dividing by 1000.
  state.SetItemsProcessed(state.iterations() * 40);
  s.close();
}
void BM_TextCached(benchmark::State& state) { text_runs(state, false); }
void BM_TextUncached(benchmark::State& state) { text_runs(state, true); }
BENCHMARK(BM_TextCached)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TextUncached)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
