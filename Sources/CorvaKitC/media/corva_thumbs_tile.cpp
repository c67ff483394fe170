// corva_thumbs_tile: one tile of a grid view — a file's picture (or a film or camera sign while it
// has none) or a folder shape with its cover inside and a badge of what it holds, a note sign, and
// the name under the square. Drawing thread.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "corva_annot.h"
#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_theme.h"
#include "corva_thumbs.h"

namespace {

void with_alpha(float* out, const float* c, float a) { corva_rgba_alpha(out, c, a); }

// Draws a page outline with three text lines, the last half as long, inside a square of 12 * L.
// The tile code subtracts the same 12 * L to set it against the bottom edge, so a new size has to
// change in both places.
void note_sign(CorvaDraw* d, const CorvaThumbsStyle& s, float x, float y, float L) {
  float ground[4];
  with_alpha(ground, s.c[0], 0.82f);
  corva_fill_rect(d, x, y, 12 * L, 12 * L, ground);
  corva_frame_rect(d, x + 2 * L, y + L, 8 * L, 10 * L, L, s.c[6]);
  corva_fill_rect(d, x + 4 * L, y + 4 * L, 4 * L, L, s.c[6]);
  corva_fill_rect(d, x + 4 * L, y + 6 * L, 4 * L, L, s.c[6]);
  corva_fill_rect(d, x + 4 * L, y + 8 * L, 2 * L, L, s.c[6]);
}

// Fills a box of 14 * L by 12 * L, the size the tile code subtracts to place it. The shapes are
// built in layers, sign colour first and then holes painted over it in the ground colour, so the
// order of the fills matters.
void kind_badge(CorvaDraw* d, const CorvaThumbsStyle& s, bool video, float bx, float by, float L) {
  float ground[4];
  with_alpha(ground, s.c[0], 0.82f);
  corva_fill_rect(d, bx, by, 14 * L, 12 * L, ground);
  if (video) {
    corva_fill_rect(d, bx + L, by + 2 * L, 12 * L, 9 * L, s.c[6]);
    // Film holes along the top and bottom edges, 2 * L wide with 2 * L between them: at L = 2 they
    // start 4, 12 and 20 pixels in from bx.
    for (float hx : {2.0f, 6.0f, 10.0f}) {
      corva_fill_rect(d, bx + hx * L, by + 3 * L, 2 * L, L, ground);
      corva_fill_rect(d, bx + hx * L, by + 9 * L, 2 * L, L, ground);
    }
    corva_fill_rect(d, bx + 3 * L, by + 5 * L, 8 * L, 3 * L, ground);
  } else {
    corva_fill_rect(d, bx + L, by + 3 * L, 12 * L, 8 * L, s.c[6]);
    corva_fill_rect(d, bx + 3 * L, by + L, 4 * L, 2 * L, s.c[6]);
    corva_fill_rect(d, bx + 10 * L, by + 2 * L, 2 * L, L, s.c[6]);
    corva_fill_rect(d, bx + 5 * L, by + 5 * L, 4 * L, 4 * L, ground);
    corva_fill_rect(d, bx + 6 * L, by + 6 * L, 2 * L, 2 * L, s.c[6]);
  }
}

void counts_badge(CorvaDraw* d, const CorvaThumbsStyle& s, const CorvaFolderSum& sum, float bx, float by, float bw,
                  float bh) {
  const float l = bw >= 168 ? 2 : 1;
  char lines[2][48];
  int n = 0;
  // An incomplete count gets a plus, as in 12+ IMAGES. A kind with no items gets no line, and with
  // neither kind there is no badge.
  const char* plus = sum.complete ? "" : "+";
  if (sum.images > 0) snprintf(lines[n++], sizeof lines[0], "%d%s %s", sum.images, plus, sum.images == 1 ? "IMAGE" : "IMAGES");
  if (sum.videos > 0) snprintf(lines[n++], sizeof lines[0], "%d%s %s", sum.videos, plus, sum.videos == 1 ? "VIDEO" : "VIDEOS");
  if (n == 0) return;
  float width = 0;
  for (int i = 0; i < n; ++i) width = fmaxf(width, corva_pixtext_width(d, lines[i], l));
  // Seven units a line, three between lines and three of padding on each side: two lines at l = 1
  // make 2 * 7 + 3 + 6 = 23 high.
  const float block_w = width + 6 * l, block_h = n * 7 * l + (n - 1) * 3 * l + 6 * l;
  // A badge too big for the folder body is left out whole, not shrunk or cut.
  if (block_w > bw - 4 || block_h > bh - 4) return;
  const float x = bx + bw - 2 - block_w, y = by + bh - 2 - block_h;
  float ground[4];
  with_alpha(ground, s.c[0], 0.82f);
  corva_fill_rect(d, x, y, block_w, block_h, ground);
  for (int i = 0; i < n; ++i) corva_pixtext(d, lines[i], 2, x + block_w - 3 * l, y + 3 * l + i * 10 * l, l, s.c[6]);
}

}  // namespace

const CorvaTheme* corva_thumbs_style_default(CorvaThumbsStyle* style) {
  const CorvaTheme* t = corva_theme();
  // A null style is allowed: nothing is filled in and the caller just gets the theme.
  if (!style) return t;
  for (int i = 0; i < 3; ++i) style->c[0][i] = t->c[0][i] * 0.78f;
  style->c[0][3] = 1;
  with_alpha(style->c[1], t->c[6], 0.75f);
  with_alpha(style->c[2], t->c[1], 0.85f);
  corva_rgba_copy(style->c[3], t->c[7]);
  corva_rgba_copy(style->c[4], t->c[6]);
  with_alpha(style->c[5], t->c[6], 0.9f);
  with_alpha(style->c[6], t->c[7], 0.92f);
  return t;
}

// Folder shape of a tab above a body. The margin m comes from the width and the tab height r from
// the height: for 120 by 120, m is 10, r is 11 and the body is 100 by 89. A body under 8 pixels
// either way draws nothing. The caller must pass a line colour; fill may be null for an outline
// alone.
void corva_thumbs_ghost(CorvaDraw* d, float x, float y, float w, float h, const float* line, const float* fill) {
  const float m = floorf(0.07f * w) + 2;
  const float bw = w - 2 * m;
  if (bw < 8) return;
  const float r = floorf(0.09f * h) + 1;
  const float bh = h - 2 * m - r;
  if (bh < 8) return;
  const float tab = floorf(0.38f * bw);
  const float tx = x + m, ty = y + m, by = y + m + r;
  if (fill && fill[3] > 0) {
    corva_fill_rect(d, tx, ty, tab, r, fill);
    corva_fill_rect(d, tx, by, bw, bh, fill);
  }
  corva_fill_rect(d, tx, ty, 1, r, line);            // tab's left edge
  corva_fill_rect(d, tx, ty, tab, 1, line);          // its top
  corva_fill_rect(d, tx + tab - 1, ty, 1, r, line);  // its right edge
  corva_frame_rect(d, tx, by, bw, bh, 1, line);
  float faint[4];
  with_alpha(faint, line, line[3] * 0.35f);
  corva_fill_rect(d, tx + 1, by, tab - 2, 1, faint);
}

int32_t corva_thumbs_tile(CorvaDraw* d, CorvaGlyphs* glyphs, CorvaThumbs* cache, const char* path, bool folder,
                          const char* name, float x, float y, float w, float h, double now, const char* label,
                          const CorvaThumbsStyle* style, bool lit, bool instant) {
  if (!d || !path) return 0;
  CorvaThumbsStyle s;
  if (style) s = *style;
  else corva_thumbs_style_default(&s);
  // The picture area takes the full width but leaves at least 22 pixels below it for the name: a
  // tile of 160 by 180 gets B = 158.
  const float B = fminf(w, h - 22);
  if (B < 8) return 0;
  float L = floorf(w / 84);
  // The unit for signs stays a whole number from 1 to 3, so a width of 60 gives 1 and 200 gives 2.
  L = L < 1 ? 1 : L > 3 ? 3 : L;
  const bool small = w < 48;
  int32_t state = 0;
  corva_fill_rect(d, x, y, w, B, s.c[0]);
  if (!folder) {
    const bool can = corva_thumbs_can(path);
    if (can && cache) state = corva_thumbs_draw(d, cache, path, instant, x + 2, y + 2, w - 4, B - 4, 1, now);
    // The label stands in whenever no picture is ready, dimmed while one is pending. A path that
    // can't have a picture keeps state 0 and so shows it at full strength.
    if (label && state != kCorvaThumbReady) {
      const float scale = w >= 120 ? 2 : 1;
      float c[4];
      with_alpha(c, s.c[5], state == kCorvaThumbPending ? 0.45f : s.c[5][3]);
      corva_pixtext(d, label, 1, x + w / 2, y + B / 2 - 3.5f * scale, scale, c);
    }
    if (can && !small) {
      const float bx = x + w - 4 - 14 * L, by = y + B - 4 - 12 * L;
      if (bx >= x && by >= y) kind_badge(d, s, corva_thumbs_is_video(path), bx, by, L);
    }
    if (!small && corva_annot_get(path, nullptr, 0) > 0) note_sign(d, s, x + 4, y + B - 4 - 12 * L, L);
  } else {
    // The same margin, tab and body sums as in corva_thumbs_ghost, with B as the height. The two
    // must stay equal or the cover, badge and note sign drift off the drawn folder.
    const float m = floorf(0.07f * w) + 2, r = floorf(0.09f * B) + 1;
    const float bx = x + m, by = y + m + r, bw = w - 2 * m, bh = B - 2 * m - r;
    // Only asks for the folder's own entry; what gets drawn is the cover, a different path with
    // its own entry. The state returned for a folder is therefore the folder's, not its cover's.
    if (cache) state = corva_thumbs_get(cache, path, nullptr, nullptr);
    float fill[4];
    with_alpha(fill, s.c[2], state == kCorvaThumbReady ? s.c[2][3] : 0.35f);
    corva_thumbs_ghost(d, x, y, w, B, lit ? s.c[3] : s.c[1], fill);
    if (cache && (state == kCorvaThumbPending || state == kCorvaThumbReady)) {
      const float in = floorf(0.045f * w) + 3;
      if (bw > 2 * in && bh > 2 * in) {
        const char* cover = corva_thumbs_cover(cache, path);
        if (cover[0]) corva_thumbs_draw(d, cache, cover, instant, bx + in, by + in, bw - 2 * in, bh - 2 * in, 1, now);
      }
    }
    CorvaFolderSum sum;
    // The order of the tests matters: sum is uninitialised until corva_thumbs_sum has returned
    // true.
    if (cache && w >= 96 && corva_thumbs_sum(cache, path, &sum) && (sum.images > 0 || sum.videos > 0)) {
      counts_badge(d, s, sum, bx, by, bw, bh);
    }
    if (!small && bw > 16 * L && bh > 16 * L && corva_annot_get(path, nullptr, 0) > 0) {
      note_sign(d, s, bx + 2 + L, by + bh - 2 - L - 12 * L, L);
    }
  }
  if (name && glyphs && h - B >= 12) {
    float c[4];
    if (lit || folder) corva_rgba_copy(c, s.c[3]);
    else corva_rgba_mix(c, s.c[3], s.c[4], 0.3f);
    corva_glyph_draw_fit(glyphs, d, 3, name, folder ? 600 : 400, x + 2, y + B + 4, w - 4, 12, c);
  }
  return state;
}
