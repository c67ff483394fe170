// hask_view_text: the rectangle and text primitives of the main view and the panes — on the main
// window through the SDL-style renderer with the screen shake, inside a pane on the pane's drawer —
// the light helpers they build on, and the word-wrap cache of the guide pane's paragraphs. Main
// thread only; owns the pane drawing state, the shake words and the wrap cache.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_text.h"
#include "hask_main.h"
#include "hask_sdl_render.h"
#include "hask_view.h"

// Draws rectangles, gradients, additive light and text on one of two surfaces, chosen by whether
// the pane state holds a drawer. fill, draw_text and btext follow that switch and add the pane's
// origin, while the hf_ functions ignore it and draw through the renderer they are given. The
// shake offset must be added once per shape: hf_quad and hf_text leave it out, and the functions
// that call them add it first. Paragraphs run through btext_wrap, which takes broken lines from a
// content-keyed cache and passes those in sight to btext.
SDL_Renderer* hf_shake_target = nullptr;
int32_t hf_shake_x = 0;
int32_t hf_shake_y = 0;

namespace {

// A non-null draw is the switch into pane mode. While it is set, main-view calls to fill,
// draw_text and btext land in the pane too, so it has to be cleared when the pane is done.
HaskPaneDraw g_pane{};

void set_colour(SDL_Renderer* rd, uint32_t colour) {
  SDL_SetRenderDrawColor(rd, (uint8_t)colour, (uint8_t)(colour >> 8), (uint8_t)(colour >> 16),
                         (uint8_t)(colour >> 24));
}

// The null test matters because the shake target is null at rest; without it a null renderer would
// match and count as shaking.
bool shakes(const SDL_Renderer* rd) { return rd && rd == hf_shake_target; }

bool in_pane() { return g_pane.draw != nullptr; }

// The text renderer and drawer a run is measured and drawn with: the pane's inside a pane, else
// the main window's.
CorvaGlyphs* run_glyphs(const HaskAppState* app, CorvaDraw** draw) {
  if (in_pane()) {
    *draw = g_pane.draw;
    return g_pane.glyphs;
  }
  *draw = app ? app->draw : nullptr;
  return app ? app->glyphs : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Drawing helpers
// ---------------------------------------------------------------------------------------------

void hf_quad(SDL_Renderer* renderer, int x, int y, int w, int h, uint32_t colour) {
  if (!renderer) return;
  set_colour(renderer, colour);
  const SDL_Rect r{x, y, w, h};
  SDL_RenderFillRect(renderer, &r);
}

// Places a run in the renderer's coordinates on the drawer behind it. The drawer's own origin is
// divided by its scale and subtracted, so a pass begun with an offset does not move the text a
// second time.
void hf_text(SDL_Renderer* renderer, int x, int y, int pixel, uint32_t colour, const char* text) {
  CorvaDraw* draw = hask_sdl_draw(renderer);
  if (!text || !draw) return;
  float ox = 0, oy = 0;
  corva_draw_origin_get(draw, &ox, &oy);
  float s = corva_draw_scale(draw);
  if (!(s > 0)) s = 1;
  float vx = 0, vy = 0;
  // The viewport offset applies to the window, not to a render target, so it is added just when no
  // target is set.
  if (renderer->viewport_on && !renderer->target) {
    vx = (float)renderer->viewport.x;
    vy = (float)renderer->viewport.y;
  }
  float c[4];
  hv_floats(colour, c);
  // Without blending the colour's alpha is ignored: 0x80ffffff draws as solid white.
  if (renderer->blend == SDL_BLENDMODE_NONE) c[3] = 1.0f;
  const bool add = renderer->blend == SDL_BLENDMODE_ADD;
  // Additive mode belongs to the drawer, so it is switched off again after the run, or later draws
  // would add light as well.
  if (add) corva_draw_additive(draw, true);
  corva_pixtext(draw, text, 0, (float)x + vx - ox / s, (float)y + vy - oy / s, (float)pixel, c);
  if (add) corva_draw_additive(draw, false);
}

void hf_add(SDL_Renderer* renderer, int x, int y, int w, int h, uint32_t colour, float intensity) {
  // The threshold is just above 1/255, so whatever passes gets an alpha of at least 1 (0.0041 *
  // 255 truncates to 1). Written as a negated comparison, it turns away NaN too.
  if (!renderer || w <= 0 || h <= 0 || !(intensity > 0.004f)) return;
  const uint32_t alpha = (uint32_t)(std::min(1.0f, intensity) * 255.0f);
  if (shakes(renderer)) {
    x += hf_shake_x;
    y += hf_shake_y;
  }
  SDL_BlendMode saved = SDL_BLENDMODE_NONE;
  SDL_GetRenderDrawBlendMode(renderer, &saved);
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_ADD);
  // The colour's own alpha byte is replaced by the intensity.
  hf_quad(renderer, x, y, w, h, (colour & 0x00ffffffu) | alpha << 24);
  SDL_SetRenderDrawBlendMode(renderer, saved);
}

// Batch form of hf_add with one colour for the whole array. While the renderer shakes, the offset
// is written into the caller's rects, so an array kept for another call has already moved.
void hf_add_rects(SDL_Renderer* renderer, SDL_Rect* rects, int count, uint32_t colour, float intensity) {
  if (!renderer || !rects || count <= 0 || !(intensity > 0.004f)) return;
  const uint32_t alpha = (uint32_t)(std::min(1.0f, intensity) * 255.0f);
  if (shakes(renderer)) {
    for (int i = 0; i < count; i++) {
      rects[i].x += hf_shake_x;
      rects[i].y += hf_shake_y;
    }
  }
  SDL_BlendMode saved = SDL_BLENDMODE_NONE;
  SDL_GetRenderDrawBlendMode(renderer, &saved);
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_ADD);
  SDL_SetRenderDrawColor(renderer, (uint8_t)(colour & 255u), (uint8_t)(colour >> 8 & 255u), (uint8_t)(colour >> 16 & 255u),
                         (uint8_t)alpha);
  SDL_RenderFillRects(renderer, rects, count);
  SDL_SetRenderDrawBlendMode(renderer, saved);
}

// Paints the gradient as up to 12 flat bands from top to bottom, opaque whatever alpha the two
// colours carry.
void hf_vgrad(SDL_Renderer* renderer, int x, int y, int w, int h, uint32_t top, uint32_t bottom) {
  if (!renderer || w <= 0 || h <= 0) return;
  if (shakes(renderer)) {
    x += hf_shake_x;
    y += hf_shake_y;
  }
  const int bands = h < 2 ? 1 : std::min(h, 12);
  // Dividing by bands - 1 makes the last band exactly the bottom colour: 5 bands give t = 0, 0.25,
  // 0.5, 0.75, 1. A height of 1 has a single band in the top colour, and the divisor of 1 avoids a
  // division by zero.
  const int divisor = h < 2 ? 1 : bands - 1;
  for (int i = 0; i < bands; i++) {
    // Each band ends where the next begins, so rounding leaves no gap or overlap: 30 points in 12
    // bands give edges 0, 2, 5, 7, 10 and so on.
    const int y0 = y + i * h / bands, y1 = y + (i + 1) * h / bands;
    const float t = std::min(1.0f, (float)i / (float)divisor);
    uint32_t c = 0;
    for (int sh = 0; sh < 24; sh += 8) {
      const int a = (int)(top >> sh & 255u), b = (int)(bottom >> sh & 255u);
      c |= (uint32_t)(a + (int)((float)(b - a) * t)) << sh;
    }
    // hf_quad rather than fill, since the shake is already in x and y.
    hf_quad(renderer, x, y0, w, y1 - y0, c | 0xff000000u);
  }
}

// Stacks three growing additive rectangles, so the light is strongest in the middle and fades
// outwards. Spread 9 at intensity 1 grows them by 3, 6 and 9 points at about 0.22, 0.147 and
// 0.073. The shake comes from hf_add.
void hf_glow(SDL_Renderer* renderer, int x, int y, int w, int h, uint32_t colour, float intensity, int spread) {
  if (spread <= 0 || !(intensity > 0.01f)) return;
  for (int k = 1; k <= 3; k++) {
    const int d = spread * k / 3;
    hf_add(renderer, x - d, y - d, w + 2 * d, h + 2 * d, colour, intensity * 0.22f * (1.0f - (float)(k - 1) / 3.0f));
  }
}

// ---------------------------------------------------------------------------------------------
// Text primitives
// ---------------------------------------------------------------------------------------------

HaskPaneDraw* pane_draw_state(void) { return &g_pane; }

void fill(SDL_Renderer* renderer, int x, int y, int w, int h, uint32_t colour) {
  if (in_pane()) {
    float c[4];
    hv_floats(colour, c);
    corva_fill_rect(g_pane.draw, (float)x + g_pane.origin_x, (float)y + g_pane.origin_y, (float)w, (float)h, c);
    return;
  }
  if (shakes(renderer)) {
    x += hf_shake_x;
    y += hf_shake_y;
  }
  hf_quad(renderer, x, y, w, h, colour);
}

void draw_text(SDL_Renderer* renderer, int x, int y, int pixel, uint32_t colour, const char* text) {
  if (!text) return;
  if (in_pane()) {
    float c[4];
    hv_floats(colour, c);
    corva_pixtext(g_pane.draw, text, 0, (float)x + g_pane.origin_x, (float)y + g_pane.origin_y, (float)pixel, c);
    return;
  }
  if (!renderer) return;
  set_colour(renderer, colour);
  if (shakes(renderer)) {
    x += hf_shake_x;
    y += hf_shake_y;
  }
  hf_text(renderer, x, y, pixel, colour, text);
}

void draw_textf(SDL_Renderer* renderer, int x, int y, int pixel, uint32_t colour, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  corva_text_vsnprintf_c(text, sizeof text, format, args);
  va_end(args);
  draw_text(renderer, x, y, pixel, colour, text);
}

void up_copy(char* dst, int capacity, const char* src) {
  if (!dst || capacity < 1) return;
  int n = 0;
  if (src)
    for (; n < capacity - 1 && src[n]; n++) dst[n] = (char)toupper((unsigned char)src[n]);
  dst[n] = '\0';
}

float btext_w(HaskAppState* app, const char* text, int weight, float size) {
  if (!text) return 0;
  CorvaDraw* draw = nullptr;
  CorvaGlyphs* glyphs = run_glyphs(app, &draw);
  if (glyphs && draw) {
    float w = 0;
    corva_glyph_measure(glyphs, draw, kCorvaGlyphUi, text, weight, &w, size, nullptr);
    return w;
  }
  // Without a text renderer the width is estimated at 6 points a character, doubled from size 15:
  // "LAYER" at 15 gives 60. btext's fallback uses the same cell, so layout and drawing agree.
  return (float)strlen(text) * 6.0f * (size >= 15.0f ? 2.0f : 1.0f);
}

// Draws a run and returns its width, by one of three routes: the pane's text renderer, the main
// window's in a pass of its own, or upper-case pixel text when neither is available.
float btext(HaskAppState* app, float x, float y, int weight, uint32_t colour, const char* text, float size,
            int align) {
  if (!text) return 0;
  float c[4];
  hv_floats(colour, c);
  if (in_pane() && g_pane.glyphs)
    return corva_glyph_draw(g_pane.glyphs, g_pane.draw, kCorvaGlyphUi, text, weight, align, x + g_pane.origin_x,
                            y + g_pane.origin_y, size, c);
  if (!in_pane() && app && app->draw && app->glyphs && app->renderer) {
    // The main view begins right of every open dock, so the run's pass is moved by all of them.
    hask_sdl_draw_begin(app->draw, (float)(hf_shake_x * shakes(app->renderer) + app->view_motion.dock_total),
                        (float)(hf_shake_y * shakes(app->renderer)));
    const float w = corva_glyph_draw(app->glyphs, app->draw, kCorvaGlyphUi, text, weight, align, x, y, size, c);
    corva_draw_end(app->draw);
    // The renderer's blend mode is left at NONE, so a caller that needs blending after a run has
    // to set it again.
    SDL_SetRenderDrawBlendMode(app->renderer, SDL_BLENDMODE_NONE);
    return w;
  }
  char up[256];
  up_copy(up, sizeof up, text);
  const int s = size >= 15.0f ? 2 : 1;
  const float w = 6.0f * (float)s * (float)strlen(up);
  const float at = align == 1 ? x - w / 2 : x;
  // draw_text adds the pane origin or the shake itself, so the position goes in without them.
  draw_text(app ? app->renderer : nullptr, (int)at, (int)(y + 3), s, colour, up);
  return w;
}

// Works on the drawer it is handed, without pane origin or shake, so x and y must already be in
// that drawer's coordinates. The width limit counts for left-aligned runs with a positive width
// and a text renderer.
float ktext(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, int weight, int align, float x, float y,
            float width, float size, uint32_t colour) {
  if (!draw || !text) return 0;
  float c[4];
  hv_floats(colour, c);
  if (glyphs) {
    if (align == 0 && width > 0)
      return corva_glyph_draw_fit(glyphs, draw, kCorvaGlyphUi, text, weight, x, y, width, size, c);
    return corva_glyph_draw(glyphs, draw, kCorvaGlyphUi, text, weight, align, x, y, size, c);
  }
  char up[160];
  up_copy(up, sizeof up, text);
  return corva_pixtext(draw, up, align, x, y + 3, size >= 20.0f ? 2.0f : 1.0f, c);
}

// ---------------------------------------------------------------------------------------------
// Word-wrap cache
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kWrapSlots = 128;
constexpr int32_t kWrapMarker = 150;
constexpr int kWordMax = 79;
constexpr int kLineMax = 158;

// A slot is found and checked by what the text says, never by where it lies: a buffer that is
// rewritten in place, or a stack text at an address another text used, gets its own lines.
struct WrapSlot {
  uint64_t hash;
  size_t length;
  float width;
  int32_t marker;
  HaskWrap wrap;
};

WrapSlot g_wrap[kWrapSlots];

uint64_t content_hash(const char* text, size_t* length) {
  *length = strlen(text);
  return corva_text_hash(text, *length);
}

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// Greedy wrap measured at weight 400, size 15, the same as btext_wrap draws with. Runs of blanks,
// line breaks included, collapse into one space, and an empty or blank text gives a count of 0.
void wrap_build(HaskAppState* app, const char* text, float width, HaskWrap* out) {
  out->count = 0;
  // The space is measured between two letters as a difference of widths; a result below 2 is
  // replaced by 3.75.
  float space = btext_w(app, "a a", 400, 15) - btext_w(app, "aa", 400, 15);
  if (space < 2) space = 3.75f;
  char line[kWrapLineBytes];
  int len = 0;
  float run = 0;
  const char* p = text;
  while (out->count < kWrapLines) {
    while (*p && blank(*p)) p++;
    if (!*p) break;
    char word[kWordMax + 1];
    int wl = 0;
    // A word longer than 79 bytes is cut into pieces that are placed as separate words: 100 bytes
    // become 79 and 21.
    while (p[wl] && !blank(p[wl]) && wl < kWordMax) {
      word[wl] = p[wl];
      wl++;
    }
    word[wl] = '\0';
    p += wl;
    const float ww = btext_w(app, word, 400, 15);
    // The len > 0 test puts a word wider than the column on a line of its own instead of looping
    // on empty lines. The byte limit holds apart from the width: 79 + 1 + 78 = 158 still fits, one
    // byte more starts a new line.
    if (len > 0 && (run + space + ww > width || len + 1 + wl > kLineMax)) {
      memcpy(out->lines[out->count], line, (size_t)len);
      out->lines[out->count][len] = '\0';
      out->count++;
      len = 0;
      run = 0;
      // Once the last line is stored, the word in hand and the rest of the text are dropped.
      if (out->count >= kWrapLines) break;
    }
    if (len > 0) {
      line[len++] = ' ';
      run += space;
    }
    memcpy(line + len, word, (size_t)wl);
    len += wl;
    run += ww;
  }
  if (len > 0 && out->count < kWrapLines) {
    memcpy(out->lines[out->count], line, (size_t)len);
    out->lines[out->count][len] = '\0';
    out->count++;
  }
}

}  // namespace

// Each text and width maps to a single slot, and a mismatch rebuilds that slot in place. The
// returned pointer therefore holds its lines just until another text or width lands on the same
// slot, so use it at once and don't keep it.
const HaskWrap* btext_wrap_lines(HaskAppState* app, const char* text, float width) {
  if (!text) return nullptr;
  size_t length = 0;
  const uint64_t hash = content_hash(text, &length);
  const uint32_t key = (uint32_t)(hash ^ hash >> 32);
  // Converting a negative, NaN or huge float to an integer is undefined, so such widths use 0 for
  // the index. Widths 300.2 and 300.8 share a key, but the exact width comparison below still
  // tells them apart.
  const uint32_t wkey = width > 0.0f && width < 1e9f ? (uint32_t)width : 0u;
  // The mask works as a modulo because the slot count is a power of two.
  const uint32_t index = (((key / 4u) * 14769u) ^ (wkey * 97u)) >> 7 & (kWrapSlots - 1);
  WrapSlot& slot = g_wrap[index];
  // Untouched slots are zeroed and fail on the marker. A text that wraps to no lines is never
  // valid and is rebuilt on each call.
  const bool valid = slot.marker == kWrapMarker && slot.hash == hash && slot.length == length &&
                     slot.width == width && slot.wrap.count >= 1;
  if (!valid) {
    wrap_build(app, text, width, &slot.wrap);
    slot.hash = hash;
    slot.length = length;
    slot.width = width;
    slot.marker = kWrapMarker;
  }
  return &slot.wrap;
}

int btext_wrap(HaskAppState* app, float x, float y, float width, const char* text, float clip_top,
               float clip_bottom) {
  const HaskWrap* wrap = btext_wrap_lines(app, text, width);
  if (!wrap) return 0;
  for (int i = 0; i < wrap->count; i++) {
    const float ly = y + 21.0f * (float)i;
    // Skips lines wholly outside the clip range but does not cut those across its edge: with
    // clip_top 100 a line at 80 is drawn whole, one at 79 is not.
    if (ly > clip_top - 21.0f && ly < clip_bottom) btext(app, x, ly, 400, hv_hex(0xf2f2f2), wrap->lines[i], 15, 0);
  }
  // Counts the skipped lines too, so a caller can step past the paragraph by 21 points a line
  // whatever the scroll position.
  return wrap->count;
}

// Red sits in the lowest byte: 0xff0000ff becomes 1, 0, 0, 1.
void hv_floats(uint32_t c, float out[4]) {
  out[0] = (float)(c & 255u) / 255.0f;
  out[1] = (float)(c >> 8 & 255u) / 255.0f;
  out[2] = (float)(c >> 16 & 255u) / 255.0f;
  out[3] = (float)(c >> 24 & 255u) / 255.0f;
}

// Opens a drawing pass whose origin is the viewport's corner, or the right edge of the docks when
// no viewport is set, plus the shake. It leaves the pass open for the caller to end, and app must
// not be null.
void hv_view_pass_begin(HaskAppState* app) {
  const SDL_Renderer* ren = app->renderer;
  float ox = ren && ren->viewport_on ? (float)ren->viewport.x : (float)app->view_motion.dock_total;
  float oy = ren && ren->viewport_on ? (float)ren->viewport.y : 0.0f;
  if (ren && ren == hf_shake_target) ox += (float)hf_shake_x, oy += (float)hf_shake_y;
  CorvaDraw* draw = ren ? hask_sdl_draw(ren) : nullptr;
  hask_sdl_draw_begin(draw ? draw : app->draw, ox, oy);
}
