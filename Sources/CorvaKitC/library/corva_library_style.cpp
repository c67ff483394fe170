// corva_library_style: the library's colour style and its small drawing pieces — a row's ground,
// the peak card, the six line icons, and titles fitted into a width (with the text renderer, or
// in the pixel font when there is none). Main thread only, with the drawer's context current;
// keeps no state.
//
// Index: [style] [row ground] [icons] [cards] [titles]
#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_library.h"
#include "corva_library_card.h"
#include "corva_library_internal.h"
#include "corva_text.h"
#include "corva_theme.h"
#include "corva_wave.h"

// ---------------------------------------------------------------------------------------------
// [style]
// ---------------------------------------------------------------------------------------------

void corva_library_style_default(CorvaLibraryStyle* style) {
  // A null style is left alone. Otherwise the text, ground, accent and similar colours are copied
  // from the current theme, so a style filled earlier does not follow a later theme change until
  // this runs again.
  if (!style) return;
  const CorvaTheme* t = corva_theme();
  corva_rgba_copy(style->ground, t->c[0]);
  corva_rgba_copy(style->raised, t->c[1]);
  const float hairline[4] = {1, 1, 1, 0.08f};
  corva_rgba_copy(style->hairline, hairline);
  corva_rgba_copy(style->text, t->c[7]);
  // Dim text is the theme's text colour with its own alpha scaled, so a theme alpha of 0.5 asks
  // for 0.21 rather than a flat 0.42.
  corva_rgba_alpha(style->dim, t->c[7], t->c[7][3] * 0.42f);
  corva_rgba_copy(style->accent, t->c[2]);
  corva_rgba_copy(style->danger, t->c[9]);
  corva_rgba_copy(style->highlight, t->c[11]);
  const float focus[4] = {0.95f, 0.76f, 0.22f, 1};
  corva_rgba_copy(style->focus, focus);
}

// ---------------------------------------------------------------------------------------------
// [row ground]
// ---------------------------------------------------------------------------------------------

void corva_library_row_ground(CorvaDraw* draw, const CorvaLibraryStyle* style, bool selected, bool hovered, float x,
                              float y, float w, float h) {
  if (!draw) return;
  // Declared at function level because style may point at it until the last draw call below.
  CorvaLibraryStyle own;
  if (!style) {
    corva_library_style_default(&own);
    style = &own;
  }
  corva_fill_rect(draw, x, y, w, h, style->ground);
  float fill[4];
  // The raised colour goes over the ground in a strength that adds up by state: 0.4 at rest, 0.5
  // selected, 0.54 hovered, 0.64 when both.
  corva_rgba_alpha(fill, style->raised, (hovered ? 0.54f : 0.4f) + (selected ? 0.1f : 0.0f));
  corva_fill_rect(draw, x, y, w, h, fill);

  float edge[4];
  // Selection wins over hover for the edge; a row that is both shows its hover only in the
  // stronger fill above.
  if (selected) {
    corva_rgba_alpha(edge, style->accent, 0.85f);
  } else if (hovered) {
    // Most of the way to the accent, so a hovered row reads as "about to be picked".
    float accent[4];
    corva_rgba_alpha(accent, style->accent, 0.45f);
    // All four channels are mixed, alpha included: from the default hairline's 0.08 towards 0.45,
    // six tenths of the way gives about 0.30.
    for (int i = 0; i < 4; i++) edge[i] = style->hairline[i] + (accent[i] - style->hairline[i]) * 0.6f;
  } else {
    corva_rgba_copy(edge, style->hairline);
  }
  // The frame comes last so that neither fill covers it.
  corva_frame_rect(draw, x, y, w, h, 1, edge);
}

// ---------------------------------------------------------------------------------------------
// [icons] Each is laid out in fractions of its size s around its centre.
// ---------------------------------------------------------------------------------------------

namespace {

// The bars span -0.3 to -0.09 and 0.09 to 0.3 of s, mirrored about cx. At s = 20 each is 4.2 wide
// with a gap of 3.6.
void icon_pause(CorvaDraw* draw, float cx, float cy, float s, const float* c) {
  corva_fill_rect(draw, cx - 0.3f * s, cy - 0.38f * s, 0.21f * s, 0.76f * s, c);
  corva_fill_rect(draw, cx + 0.09f * s, cy - 0.38f * s, 0.21f * s, 0.76f * s, c);
}

// Both strokes share the tip at cx + 0.14 s, so moving one end means moving the other. The stroke
// width is fixed and does not grow with s.
void icon_chevron(CorvaDraw* draw, float cx, float cy, float s, const float* c) {
  corva_line(draw, cx - 0.11f * s, cy - 0.32f * s, cx + 0.14f * s, cy, 1.6f, c);
  corva_line(draw, cx + 0.14f * s, cy, cx - 0.11f * s, cy + 0.32f * s, 1.6f, c);
}

void icon_x(CorvaDraw* draw, float cx, float cy, float s, const float* c) {
  const float d = 0.33f * s;
  corva_line(draw, cx - d, cy - d, cx + d, cy + d, 1.6f, c);
  corva_line(draw, cx - d, cy + d, cx + d, cy - d, 1.6f, c);
}

void icon_trash(CorvaDraw* draw, float cx, float cy, float s, const float* c) {
  // The handle, body and inner line are all placed to agree with this height: the handle box runs
  // from -0.41 s to -0.28 s and so rests exactly on the lid, while the body starts 0.06 s beyond
  // it.
  const float lid = cy - 0.28f * s;
  corva_line(draw, cx - 0.38f * s, lid, cx + 0.38f * s, lid, 1.4f, c);
  corva_frame_rect(draw, cx - 0.11f * s, cy - 0.41f * s, 0.22f * s, 0.13f * s, 1.2f, c);
  corva_frame_rect(draw, cx - 0.29f * s, lid + 0.06f * s, 0.58f * s, 0.62f * s, 1.4f, c);
  corva_line(draw, cx, lid + 0.18f * s, cx, lid + 0.56f * s, 1.2f, c);
}

void icon_waveform(CorvaDraw* draw, float cx, float cy, float s, const float* c) {
  static constexpr float hts[9] = {0.16f, 0.38f, 0.62f, 0.30f, 0.84f, 0.46f, 0.66f, 0.34f, 0.18f};
  // Bars never get thinner than 1, which takes effect below a size of about 18.
  const float bw = std::max(1.0f, 0.055f * s);
  for (int i = 0; i < 9; i++) {
    const float bh = hts[i] * s;
    // Bar centres step by 0.1 s from -0.4 s to 0.4 s, and half the bar width is taken off to get
    // the left edge. At s = 20 the centres are 2 apart and each bar is 1.1 wide.
    corva_fill_rect(draw, cx + (0.1f * (float)i - 0.4f) * s - bw / 2, cy - bh / 2, bw, bh, c);
  }
}

}  // namespace

// An unknown kind draws nothing. The size is used as given, with no lower limit.
void corva_library_icon(CorvaDraw* draw, int kind, float cx, float cy, float size, const float colour[4]) {
  if (!draw || !colour) return;
  const float s = size;
  switch (kind) {
    case CORVA_LIB_ICON_PLAY:
      corva_fill_tri(draw, cx - 0.32f * s, cy - 0.4f * s, cx + 0.36f * s, cy, cx - 0.32f * s, cy + 0.4f * s, colour);
      break;
    case CORVA_LIB_ICON_PAUSE: icon_pause(draw, cx, cy, s, colour); break;
    case CORVA_LIB_ICON_CHEVRON: icon_chevron(draw, cx, cy, s, colour); break;
    case CORVA_LIB_ICON_CLOSE: icon_x(draw, cx, cy, s, colour); break;
    case CORVA_LIB_ICON_TRASH: icon_trash(draw, cx, cy, s, colour); break;
    case CORVA_LIB_ICON_WAVEFORM: icon_waveform(draw, cx, cy, s, colour); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// [cards]
// ---------------------------------------------------------------------------------------------

namespace {

constexpr float kCardIconSize = 20;
constexpr float kCardIconAlpha = 0.45f;
// Cards stay a little quieter than the full waveform views, whatever the look's own opacity.
constexpr float kCardGain = 0.78f;

}  // namespace

void corva_card_draw_style(CorvaDraw* draw, const float* bins, int count, const CorvaWaveLook* look,
                           const CorvaTrail* trail, bool still, float x, float y, float w, float h,
                           const float colour[4], float head_x, double time) {
  // The peaks fallback calls back into this function with a look of its own, so the detour happens
  // once and cannot loop.
  if (!look) {
    corva_card_draw_look(draw, bins, count, CORVA_WAVE_PEAKS, trail, still, x, y, w, h, colour, head_x, time);
    return;
  }
  // Written as !(w > 0) so that a NaN size is refused along with zero and negative ones.
  if (!draw || !colour || !(w > 0) || !(h > 0)) return;
  // With no bins yet, a faint waveform icon of fixed size marks the middle of the card, whatever
  // the card's dimensions.
  if (!bins || count < 1) {
    float faint[4];
    corva_rgba_alpha(faint, colour, kCardIconAlpha);
    icon_waveform(draw, x + w / 2, y + h / 2, kCardIconSize, faint);
    return;
  }
  const float reach = std::min(0.85f * h / 2, 0.36f * h);
  corva_wave_draw(draw, bins, count, look, trail, still, x, y, w, h, colour, reach, head_x, time);
}

void corva_card_draw_look(CorvaDraw* draw, const float* bins, int count, int look, const CorvaTrail* trail,
                          bool still, float x, float y, float w, float h, const float colour[4], float head_x,
                          double time) {
  CorvaWaveLook lk;
  corva_wave_style(look, &lk);
  // Set after corva_wave_style has filled the look, so the card's gain is the one that counts. A
  // caller that hands its own look straight to corva_card_draw_style keeps the gain it chose.
  lk.gain = kCardGain;
  corva_card_draw_style(draw, bins, count, &lk, trail, still, x, y, w, h, colour, head_x, time);
}

// The shortest form: the peaks look, not still, at time 0.
void corva_card_draw(CorvaDraw* draw, const float* bins, int count, const CorvaTrail* trail, float x, float y,
                     float w, float h, const float colour[4], float head_x) {
  corva_card_draw_look(draw, bins, count, CORVA_WAVE_PEAKS, trail, false, x, y, w, h, colour, head_x, 0);
}

// ---------------------------------------------------------------------------------------------
// [titles]
// ---------------------------------------------------------------------------------------------

namespace {

constexpr size_t kPixFitBytes = 127;
constexpr size_t kTitleBytes = 600;

// Start of the UTF-8 character that ends at byte n (n > 0).
size_t last_char_start(const char* s, size_t n) {
  // Steps back over UTF-8 continuation bytes, those of the form 10xxxxxx, stopping at byte 0 at
  // the latest. For "aé", three bytes long, it passes the last byte and returns 1, where the é
  // begins.
  size_t i = n - 1;
  while (i > 0 && ((unsigned char)s[i] & 0xC0) == 0x80) i--;
  return i;
}

// Whether the text holds at least two characters.
bool two_chars(const char* s, size_t n) { return n > 0 && last_char_start(s, n) > 0; }

}  // namespace

void fit_pix(CorvaDraw* draw, const char* text, float x, float y, float width, const float* colour) {
  if (!draw || !text) return;
  char buf[kPixFitBytes + 1];
  // The text is shortened in a local copy, so the caller's string is untouched.
  corva_text_cut(buf, sizeof buf, text);
  size_t n = strlen(buf);
  // A cut text ends in one dot; a single character stays whole, however wide.
  while (two_chars(buf, n) && corva_pixtext_width(draw, buf, 1) > width) {
    // Each pass drops the last character, then swaps the new last one for a dot. "ABCD" becomes
    // "AB.", then "A.", then plain "A", which ends the loop even if it is still too wide. From the
    // second pass on, the character dropped first is the old dot, so dots never pile up.
    n = last_char_start(buf, n);
    buf[n] = 0;
    if (two_chars(buf, n)) {
      n = last_char_start(buf, n);
      // Two characters have just gone, freeing at least two bytes, so the dot and the terminator
      // always fit and the text still gets shorter on every pass.
      buf[n++] = '.';
      buf[n] = 0;
    }
  }
  corva_pixtext(draw, buf, 0, x, y, 1, colour);
}

void title_text(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, float x, float y, float width, float size,
                const float* colour) {
  if (!draw || !text) return;
  if (glyphs) {
    char buf[kTitleBytes];
    corva_text_cut(buf, sizeof buf, text);
    corva_glyph_draw_fit(glyphs, draw, 3, buf, 400, x, y, width, size, colour);
  } else {
    // The pixel font is drawn at its own scale, so size has no effect on this path, and y is
    // shifted by 3.
    fit_pix(draw, text, x, y + 3, width, colour);
  }
}
