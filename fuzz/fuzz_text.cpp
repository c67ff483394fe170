// fuzz_text: feeds any bytes, as a line of text, to the kit's text renderer: measured, drawn in
// every face kind and weight class, fitted into widths from none to wider than the text, its inked
// bounds and glyph presence asked. Texts reach the renderer from files and peers (take names,
// transcripts), so damaged UTF-8 must lay out, draw and cut safely. One thread (the fuzzer's); the
// offscreen GL context, drawer and renderer are made once and kept for the process.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_window.h"
#include "fuzz_support.h"

namespace {

struct Scene {
  CorvaWindow win{};
  CorvaDraw* draw = nullptr;
  CorvaGlyphs* glyphs = nullptr;
};

Scene* scene() {
  static Scene* s = [] {
    fuzz_scratch();
    auto* sc = new Scene;
    if (!corva_window_create_offscreen(&sc->win, 320, 120, 1.5f)) abort();
    sc->draw = corva_draw_create(sc->win.device, kCorvaPixelBGRA);
    corva_glyphs_font_dir(HASK_SOURCE_RESOURCES "/fonts");
    sc->glyphs = corva_glyphs_create(sc->draw);
    if (!sc->draw || !sc->glyphs) abort();
    return sc;
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return -1;  // far longer than any line the recorder shows
  Scene* s = scene();
  const std::string text(reinterpret_cast<const char*>(data), size);  // cut at the first NUL, as callers do
  const float white[4] = {1, 1, 1, 1};
  const int kind = size ? data[0] % 5 : 0;  // 4 is out of range: drawn as kind 0
  const int weight = size > 1 ? 100 * (data[1] % 11) : 400;
  corva_window_frame_begin(&s->win, s->draw, nullptr);
  corva_draw_begin(s->draw, 0, 0, 1.5f);
  float w = 0, h = 0;
  corva_glyph_measure(s->glyphs, s->draw, kind, text.c_str(), weight, &w, 13, &h);
  if (!(w >= 0) || !(h >= 0)) abort();
  const float drawn = corva_glyph_draw(s->glyphs, s->draw, kind, text.c_str(), weight, 1, 100, 10, 13, white);
  if (drawn != w) abort();  // measuring and drawing lay out the same run
  for (float max : {0.0f, 5.0f, w * 0.5f, w + 1}) {
    const float fit = corva_glyph_draw_fit(s->glyphs, s->draw, kind, text.c_str(), weight, 0, 40, max, 13, white);
    if (!(fit >= 0)) abort();
  }
  float x0, y0, x1, y1;
  if (corva__glyph_ink(s->glyphs, s->draw, kind, text.c_str(), weight, &x0, 13, &y0, &x1, &y1) && !(x0 <= x1 && y0 <= y1))
    abort();
  corva_glyph_has_utf8(s->glyphs, text.c_str());
  corva_draw_end(s->draw);
  corva_window_present(&s->win);
  corva_glyphs_frame_end(s->glyphs);
  return 0;
}
