// corva_glyph: lines of text laid out per face segment (HarfBuzz), rasterised once into an alpha
// bitmap (FreeType), kept as white textures in a run cache and drawn as one tinted quad; fitting
// with "…", ink bounds and glyph presence. Main thread only, the thread the drawer's GL context is
// current on. Owns the CorvaGlyphs record, its runs, their textures and the scratch arrays.
#include "corva_glyph.h"

#include <ft2build.h>
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "corva_draw.h"
#include "corva_glyph_internal.h"
#include "corva_json.h"
#include "corva_thread.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// [SECTION] Layout
// [SECTION] Rasterising
// [SECTION] Run cache
// [SECTION] Public calls

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants and small helpers
// ---------------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kDiamond = 0x25C7;       // stands in for a code point no face has
constexpr char kEllipsis[] = "\xE2\x80\xA6";  // "…"
constexpr int kInkAlpha = 24;               // coverage above this counts as ink
constexpr int kFitBuffer = 512;             // a fitted text longer than this goes to the heap
constexpr float kScaleEpsilon = 0.0001f;

// Ligatures off: every code point keeps a glyph of its own, so cluster edges (and so the places
// a fitted text can be cut) are the code points' own.
const hb_feature_t kFeatures[] = {
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

int round26(int64_t v) { return (int)(v >= 0 ? (v + 32) >> 6 : -((-v + 32) >> 6)); }

int norm_weight(int weight) { return weight < 100 ? 400 : weight > 900 ? 900 : weight; }

int pixel_size(float size, float scale) {
  const float v = size * scale + 0.5f;
  if (!(v >= 1.0f)) return 1;  // NaN too
  if (v >= (float)kGlMaxPixelSize) return kGlMaxPixelSize;
  return (int)v;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Layout
// ---------------------------------------------------------------------------------------------

// Shapes the clusters [i, j), all of one face, with that face's font; the glyphs are left in the
// shaper. Null when the font can't be made or memory runs out.
GlFont* shape(CorvaGlyphs* g, const GlCluster* cl, int i, int j, int px, int weight) {
  GlFont* font = gl_font_get(g, cl[i].face, px, weight);
  if (!font) return nullptr;
  if (!gl_grow((void**)&g->cps, &g->cps_cap, j - i, sizeof(uint32_t))) return nullptr;
  for (int k = i; k < j; k++) g->cps[k - i] = cl[k].cp;
  hb_buffer_t* b = g->shaper;
  hb_buffer_clear_contents(b);
  hb_buffer_add_utf32(b, g->cps, j - i, 0, j - i);
  hb_buffer_set_cluster_level(b, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
  hb_buffer_guess_segment_properties(b);
  hb_shape(font->hb, b, kFeatures, 2);
  if (!hb_buffer_allocation_successful(b)) return nullptr;
  return font;
}

// Gives the clusters [i, j) their edges from the shaped glyphs, starting at x; returns the
// segment's width (its total advance, rounded). A code point's right edge is the pen position
// after the last glyph of it or of any code point before it, so edges never go back.
int place_segment(CorvaGlyphs* g, GlCluster* cl, int i, int j, int x) {
  const int n = j - i;
  if (!gl_grow((void**)&g->edges, &g->edges_cap, n, sizeof(int32_t))) return -1;
  for (int k = 0; k < n; k++) g->edges[k] = 0;
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(g->shaper, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(g->shaper, nullptr);
  int64_t pen = 0;
  for (unsigned k = 0; k < count; k++) {
    pen += pos[k].x_advance;
    const unsigned c = info[k].cluster < (unsigned)n ? info[k].cluster : (unsigned)n - 1;
    if (pen > g->edges[c]) g->edges[c] = (int32_t)pen;
  }
  int32_t edge = 0;
  int prev = x;
  for (int k = 0; k < n; k++) {
    if (g->edges[k] > edge) edge = g->edges[k];
    cl[i + k].x0 = prev;
    cl[i + k].x1 = x + round26(edge);
    if (cl[i + k].x1 < prev) cl[i + k].x1 = prev;
    prev = cl[i + k].x1;
  }
  return round26(pen);
}

// Lays out a text into the clusters scratch: faces, edges, width and line metrics. False when
// memory runs out.
bool layout(CorvaGlyphs* g, int kind, int px, int weight, const char* text, int len, GlRun* run, int* nclusters) {
  g->layouts++;
  run->ascent = px;
  run->descent = px / 4;
  if (g->chain_len[kind]) {
    if (GlFont* f = gl_font_get(g, g->chain[kind][0], px, weight)) {
      run->ascent = f->ascent;
      run->descent = f->descent;
    }
  }
  int n = 0;
  for (int at = 0; at < len;) {
    int32_t cp = 0;
    at += cj_utf8_next(text + at, (uint64_t)(len - at), &cp);
    if (cp < 0) cp = 0xFFFD;
    if (!gl_grow((void**)&g->clusters, &g->clusters_cap, n + 1, sizeof(GlCluster))) return false;
    GlCluster c{(uint32_t)cp, at, gl_face_for(g, kind, (uint32_t)cp), 0, 0};
    if (c.face == kGlFaceNone) {
      const int df = gl_face_for(g, kCorvaGlyphSymbols, kDiamond);
      if (df >= 0) c = GlCluster{kDiamond, at, df, 0, 0};
    }
    g->clusters[n++] = c;
  }
  GlCluster* cl = g->clusters;
  int x = 0;
  for (int i = 0; i < n;) {
    if (cl[i].face < 0) {
      const int w = cl[i].face == kGlFaceNone ? (3 * px + 2) / 5 : 0;
      cl[i].x0 = x;
      x += w;
      cl[i].x1 = x;
      i++;
      continue;
    }
    int j = i + 1;
    while (j < n && cl[j].face == cl[i].face) j++;
    int w = shape(g, cl, i, j, px, weight) ? place_segment(g, cl, i, j, x) : -1;
    if (w < 0) {  // no font: each code point takes half the size
      for (int k = i; k < j; k++) {
        cl[k].x0 = x + (k - i) * (px / 2);
        cl[k].x1 = cl[k].x0 + px / 2;
      }
      w = (j - i) * (px / 2);
    }
    x += w;
    i = j;
  }
  run->width = x;
  *nclusters = n;
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rasterising
// ---------------------------------------------------------------------------------------------

// Writes one rendered glyph bitmap into the run's alpha bitmap at (left, top), keeping the larger
// coverage where glyphs overlap.
void blit(uint8_t* dst, int stride, int bw, int bh, const FT_Bitmap& bm, int left, int top) {
  for (unsigned r = 0; r < bm.rows; r++) {
    const int y = top + (int)r;
    if (y < 0 || y >= bh) continue;
    const uint8_t* src = bm.buffer + (long)r * bm.pitch;
    uint8_t* row = dst + (long)y * stride;
    for (unsigned c = 0; c < bm.width; c++) {
      const int x = left + (int)c;
      if (x < 0 || x >= bw) continue;
      uint8_t v = 0;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) v = src[c];
      else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) v = (src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
      if (v > row[x]) row[x] = v;
    }
  }
}

// Draws the glyphs of the shaped segment with its left edge at x_px and its baseline at
// baseline_px. Each glyph outline is moved by its fractional pen position before it is rendered,
// so glyphs land where the layout measured them.
void draw_segment(CorvaGlyphs* g, GlFont* font, int stride, int bw, int bh, int x_px, int baseline_px) {
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(g->shaper, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(g->shaper, nullptr);
  int64_t pen = (int64_t)x_px * 64;
  for (unsigned k = 0; k < count; k++) {
    const int64_t ox = pen + pos[k].x_offset;
    pen += pos[k].x_advance;
    // Light hinting fits stems to the pixel rows only; widths and positions stay unhinted.
    if (FT_Load_Glyph(font->ft, info[k].codepoint, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0) continue;
    FT_GlyphSlot slot = font->ft->glyph;
    const int64_t whole = ox >= 0 ? ox / 64 : -((-ox + 63) / 64);
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_Outline_Translate(&slot->outline, (FT_Pos)(ox - whole * 64), 0);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
    const int top = baseline_px - round26(pos[k].y_offset) - slot->bitmap_top;
    blit(g->alpha, stride, bw, bh, slot->bitmap, (int)whole + slot->bitmap_left, top);
  }
}

// The hollow diamond of a code point no face has, drawn by coverage so it needs no font.
void draw_diamond(uint8_t* a, int stride, int bw, int bh, double cx, double cy, double m, double t, int px) {
  if (m < 1.0 || t < 1.0) return;
  const double w = px > 23 ? px / 12.0 : 1.2;
  const double k = m * t / std::sqrt(m * m + t * t);
  const double reach = w + 2.0;
  const int x0 = std::max(0, (int)std::floor(cx - m - reach)), x1 = std::min(bw - 1, (int)std::ceil(cx + m + reach));
  const int y0 = std::max(0, (int)std::floor(cy - t - reach)), y1 = std::min(bh - 1, (int)std::ceil(cy + t + reach));
  for (int y = y0; y <= y1; y++) {
    for (int x = x0; x <= x1; x++) {
      const double px_c = x + 0.5, py_c = y + 0.5;
      const double d = w * 0.5 + 0.5 - std::fabs(std::fabs(px_c - cx) / m + std::fabs(py_c - cy) / t - 1.0) * k;
      if (d <= 0.0) continue;
      const int v = (int)std::lround(std::min(d, 1.0) * 255.0);
      uint8_t& p = a[(long)y * stride + x];
      if (v > p) p = (uint8_t)v;
    }
  }
}

// Rasterises a run once: bitmap with margins, glyphs, diamonds, ink box, texture. A run too large
// for a bitmap (or out of memory) is marked rasterised with no texture and draws nothing.
void raster(CorvaGlyphs* g, CorvaDraw* d, GlRun* run) {
  run->rasterised = true;
  run->has_ink = false;
  const int px = run->px;
  run->mx = px / 6 + 2;
  run->my = px / 4 + 2;
  const int bw = run->width + 2 * run->mx, bh = run->ascent + run->descent + 2 * run->my;
  run->bw = bw;
  run->bh = bh;
  if (bw <= 0 || bh <= 0 || bw > kGlMaxBitmapW || bh > kGlMaxBitmapH) return;
  const int stride = (bw + 15) & ~15;
  if (!gl_grow((void**)&g->alpha, &g->alpha_cap, (long)stride * bh, 1)) return;
  if (!gl_grow((void**)&g->bgra, &g->bgra_cap, (long)bw * bh * 4, 1)) return;
  memset(g->alpha, 0, (size_t)stride * bh);
  const GlCluster* cl = run->clusters;
  const int n = run->nclusters;
  const int baseline = run->my + run->ascent;
  for (int i = 0; i < n;) {
    if (cl[i].face < 0) {
      if (cl[i].face == kGlFaceNone)
        draw_diamond(g->alpha, stride, bw, bh, (cl[i].x0 + cl[i].x1) / 2.0 + run->mx, run->my + 0.62 * run->ascent,
                     0.36 * (cl[i].x1 - cl[i].x0), 0.34 * px, px);
      i++;
      continue;
    }
    int j = i + 1;
    while (j < n && cl[j].face == cl[i].face) j++;
    if (GlFont* font = shape(g, cl, i, j, px, run->weight))
      draw_segment(g, font, stride, bw, bh, cl[i].x0 + run->mx, baseline);
    i = j;
  }
  bool any = false;
  int ink[4] = {bw, bh, 0, 0};
  for (int y = 0; y < bh; y++) {
    const uint8_t* row = g->alpha + (long)y * stride;
    uint8_t* out = g->bgra + (long)y * bw * 4;
    for (int x = 0; x < bw; x++) {
      const uint8_t v = row[x];
      out[4 * x + 0] = out[4 * x + 1] = out[4 * x + 2] = 255;
      out[4 * x + 3] = v;
      if (v) any = true;
      if (v > kInkAlpha) {
        ink[0] = std::min(ink[0], x);
        ink[1] = std::min(ink[1], y);
        ink[2] = std::max(ink[2], x + 1);
        ink[3] = std::max(ink[3], y + 1);
      }
    }
  }
  if (ink[2] > ink[0]) {
    run->has_ink = true;
    run->ink[0] = ink[0] - run->mx;
    run->ink[1] = ink[1] - run->my;
    run->ink[2] = ink[2] - run->mx;
    run->ink[3] = ink[3] - run->my;
  }
  if (any) run->tex = corva__tex_create_bgra(d, bw, bh, g->bgra);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Run cache
// ---------------------------------------------------------------------------------------------

uint32_t run_hash(int kind, int px, int weight, const char* text, int len) {
  uint32_t h = (uint32_t)kind * 2654435761u ^ (uint32_t)px * 2246822519u ^ (uint32_t)weight * 3266489917u ^ 2166136261u;
  for (int i = 0; i < len; i++) h = (h ^ (uint8_t)text[i]) * 16777619u;
  return h;
}

void entry_free(CorvaGlyphs* g, int idx) {
  GlRun* run = &g->runs[idx];
  if (!run->used) return;
  int* link = &g->buckets[run->hash % kGlBuckets];
  while (*link >= 0 && *link != idx) link = &g->runs[*link].next;
  if (*link == idx) *link = run->next;
  corva__tex_destroy(run->tex);
  free(run->text);
  *run = GlRun{};
  run->next = -1;
  g->run_count--;
}

void runs_drop(CorvaGlyphs* g) {
  for (int i = 0; i < kGlRuns; i++) entry_free(g, i);
}

GlRun* entry_get(CorvaGlyphs* g, int kind, int px, int weight, const char* text, int len) {
  const uint32_t h = run_hash(kind, px, weight, text, len);
  for (int i = g->buckets[h % kGlBuckets]; i >= 0; i = g->runs[i].next) {
    GlRun* r = &g->runs[i];
    if (r->hash == h && r->len == len && r->kind == kind && r->px == px && r->weight == weight &&
        memcmp(r->text, text, (size_t)len) == 0) {
      r->last_use = g->frame;
      return r;
    }
  }
  GlRun made{};
  int n = 0;
  if (!layout(g, kind, px, weight, text, len, &made, &n)) return nullptr;
  // One allocation holds the text and its clusters; the clusters start at an aligned offset.
  const size_t text_bytes = ((size_t)len + 1 + alignof(GlCluster) - 1) / alignof(GlCluster) * alignof(GlCluster);
  char* mem = (char*)malloc(text_bytes + (size_t)n * sizeof(GlCluster));
  if (!mem) return nullptr;
  memcpy(mem, text, (size_t)len);
  mem[len] = 0;
  int slot = -1;
  for (int i = 0; i < kGlRuns && slot < 0; i++)
    if (!g->runs[i].used) slot = i;
  if (slot < 0) {
    slot = 0;
    for (int i = 1; i < kGlRuns; i++)
      if (g->runs[i].last_use < g->runs[slot].last_use) slot = i;
    entry_free(g, slot);
  }
  GlRun* r = &g->runs[slot];
  made.used = true;
  made.hash = h;
  made.len = len;
  made.text = mem;
  made.clusters = (GlCluster*)(mem + text_bytes);
  memcpy(made.clusters, g->clusters, (size_t)n * sizeof(GlCluster));
  made.nclusters = n;
  made.kind = kind;
  made.px = px;
  made.weight = weight;
  made.last_use = g->frame;
  made.next = g->buckets[h % kGlBuckets];
  *r = made;
  g->buckets[h % kGlBuckets] = slot;
  g->run_count++;
  return r;
}

// Drops every run and font when the drawer's scale changed: both were made at the old pixel sizes.
void follow_scale(CorvaGlyphs* g, const CorvaDraw* d) {
  const float s = corva_draw_scale(d);
  if (s > 0.0f && std::fabs(s - g->scale) > kScaleEpsilon) {
    runs_drop(g);
    gl_fonts_drop(g);
    g->scale = s;
  }
}

// The run of a text for a call, after following the drawer's scale; null for null records, empty
// text, or a run that can't be made.
GlRun* run_for(CorvaGlyphs* g, CorvaDraw* d, int kind, const char* text, size_t len, int weight, float size) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g || !d || !text || len == 0 || len > (size_t)INT32_MAX) return nullptr;
  follow_scale(g, d);
  return entry_get(g, gl_kind(kind), pixel_size(size, g->scale), norm_weight(weight), text, (int)len);
}

float draw_run(CorvaGlyphs* g, CorvaDraw* d, GlRun* run, int align, float x, float y, float size, const float* color) {
  const float scale = g->scale;
  const float w = run->width / scale;
  if (align == 1) x -= w / 2.0f;
  else if (align == 2) x -= w;
  if (corva__draw_visible(d, x - size, y - size, w + 2.0f * size, 2.0f * size + (run->ascent + run->descent) / scale)) {
    if (!run->rasterised) raster(g, d, run);
    if (run->tex)
      corva__draw_texture(d, run->tex, 0, 0, run->bw, run->bh, x - run->mx / scale, y - run->my / scale, color);
  }
  return w;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Public calls
// ---------------------------------------------------------------------------------------------

CorvaGlyphs* corva__glyphs_create_faces(CorvaDraw* draw, uint32_t allow) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw) return nullptr;
  CorvaGlyphs* g = (CorvaGlyphs*)calloc(1, sizeof(CorvaGlyphs));
  if (!g) return nullptr;
  g->drawer = draw;
  g->scale = 1.0f;
  for (int& b : g->buckets) b = -1;
  for (GlRun& r : g->runs) r.next = -1;
  g->shaper = hb_buffer_create();
  if (!hb_buffer_allocation_successful(g->shaper) || !gl_faces_open(g, allow)) {
    corva_glyphs_destroy(g);
    return nullptr;
  }
  return g;
}

CorvaGlyphs* corva_glyphs_create(CorvaDraw* draw) { return corva__glyphs_create_faces(draw, ~0u); }

void corva_glyphs_destroy(CorvaGlyphs* g) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g) return;
  runs_drop(g);
  gl_faces_close(g);
  hb_buffer_destroy(g->shaper);
  free(g->clusters);
  free(g->cps);
  free(g->edges);
  free(g->alpha);
  free(g->bgra);
  free(g);
}

void corva_glyphs_device_reset(CorvaGlyphs* g) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (g) runs_drop(g);
}

void corva_glyphs_frame_end(CorvaGlyphs* g) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g) return;
  g->frame++;
  for (int i = 0; i < kGlRuns; i++)
    if (g->runs[i].used && g->frame - g->runs[i].last_use > kGlEvictFrames) entry_free(g, i);
}

float corva_glyph_draw(CorvaGlyphs* g, CorvaDraw* d, int kind, const char* text, int weight, int align, float x,
                       float y, float size, const float* color) {
  GlRun* run = run_for(g, d, kind, text, text ? strlen(text) : 0, weight, size);
  return run ? draw_run(g, d, run, align, x, y, size, color) : 0.0f;
}

void corva_glyph_measure(CorvaGlyphs* g, CorvaDraw* d, int kind, const char* text, int weight, float* width,
                         float size, float* height) {
  GlRun* run = run_for(g, d, kind, text, text ? strlen(text) : 0, weight, size);
  if (width) *width = run ? run->width / g->scale : 0.0f;
  if (height) *height = run ? (run->ascent + run->descent) / g->scale : 0.0f;
}

float corva_glyph_draw_fit(CorvaGlyphs* g, CorvaDraw* d, int kind, const char* text, int weight, float x, float y,
                           float max_width, float size, const float* color) {
  const size_t len = text ? strlen(text) : 0;
  GlRun* run = run_for(g, d, kind, text, len, weight, size);
  if (!run) return 0.0f;
  if (0.5f + max_width * g->scale >= (float)run->width) return draw_run(g, d, run, 0, x, y, size, color);
  const float room_f = max_width * g->scale;
  const int room = room_f > 0.0f ? (int)std::min(room_f, (float)INT32_MAX / 2) : 0;
  GlRun* ell = run_for(g, d, kind, kEllipsis, sizeof kEllipsis - 1, weight, size);
  const int e = ell ? ell->width : 0;
  run = run_for(g, d, kind, text, len, weight, size);  // the ellipsis may have taken its slot
  if (!run) return 0.0f;
  int keep = 0;
  for (int k = 0; k < run->nclusters && run->clusters[k].x1 <= room - e; k++) keep = run->clusters[k].byte_end;
  while (keep > 0 && text[keep - 1] == ' ') keep--;
  char local[kFitBuffer];
  const size_t need = (size_t)keep + sizeof kEllipsis;
  char* buf = need <= sizeof local ? local : (char*)malloc(need);
  if (!buf) return 0.0f;
  memcpy(buf, text, (size_t)keep);
  memcpy(buf + keep, kEllipsis, sizeof kEllipsis);
  GlRun* cut = run_for(g, d, kind, buf, need - 1, weight, size);
  const float w = cut ? draw_run(g, d, cut, 0, x, y, size, color) : 0.0f;
  if (buf != local) free(buf);
  return w;
}

int corva__glyph_ink(CorvaGlyphs* g, CorvaDraw* d, int kind, const char* text, int weight, float* x0, float size,
                     float* y0, float* x1, float* y1) {
  GlRun* run = run_for(g, d, kind, text, text ? strlen(text) : 0, weight, size);
  if (!run) return 0;
  if (!run->rasterised) raster(g, d, run);
  if (!run->has_ink) return 0;
  const float s = g->scale;
  if (x0) *x0 = run->ink[0] / s;
  if (y0) *y0 = run->ink[1] / s;
  if (x1) *x1 = run->ink[2] / s;
  if (y1) *y1 = run->ink[3] / s;
  return 1;
}

bool corva_glyph_has(CorvaGlyphs* g, uint32_t cp) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!g) return false;
  for (int i = 0; i < g->chain_len[kCorvaGlyphSymbols]; i++)
    if (gl_face_has(g, g->chain[kCorvaGlyphSymbols][i], cp)) return true;
  return false;
}

bool corva_glyph_has_utf8(CorvaGlyphs* g, const char* text) {
  if (!g || !text) return false;
  const size_t len = strlen(text);
  bool seen = false;
  for (size_t at = 0; at < len;) {
    int32_t cp = 0;
    at += (size_t)cj_utf8_next(text + at, len - at, &cp);
    if (cp < 0) cp = 0xFFFD;
    if (cp == 0xFE0E || cp == 0xFE0F) continue;
    if (!corva_glyph_has(g, (uint32_t)cp)) return false;
    seen = true;
  }
  return seen;
}

bool corva__glyph_face_available(const CorvaGlyphs* g, int face) {
  return g && face >= 0 && face < kCorvaGlyphFaces && g->faces[face].available;
}

int corva__glyph_face_for(CorvaGlyphs* g, int kind, uint32_t cp) { return g ? gl_face_for(g, kind, cp) : kGlFaceNone; }

CorvaGlyphStats corva__glyph_stats(const CorvaGlyphs* g) {
  CorvaGlyphStats s{};
  if (!g) return s;
  s.layouts = g->layouts;
  s.runs = g->run_count;
  for (const GlFont& f : g->fonts) s.fonts += f.used ? 1 : 0;
  return s;
}
