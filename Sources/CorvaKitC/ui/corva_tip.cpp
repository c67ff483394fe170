// corva_tip: the tooltip — when it shows (a rest of half a second, or at once when handed over from
// a tip just shown), where its box goes (under the control, above it near the bottom, kept inside
// the bounds) and its dissolve in and out through an offscreen target.
#include "corva_tip.h"

#include <cstring>

#include "corva_anim.h"
#include "corva_glyph.h"
#include "corva_theme.h"

namespace {

constexpr double kWait = 0.5;
constexpr double kHandOff = 0.25;
constexpr double kFade = 0.24;

// `size` must be at least 1, or size - 1 would wrap round. Longer input is cut to leave room for
// the terminator, and null gives an empty string.
void copy_cut(char* out, size_t size, const char* in) {
  size_t n = in ? std::strlen(in) : 0;
  if (n > size - 1) n = size - 1;
  if (n) std::memcpy(out, in, n);
  out[n] = 0;
}

bool fading(const CorvaTip* tip, double now) { return !tip->shown && now - tip->hidden_t < kFade; }

struct TipBox {
  float x, y, w, h, tw, th, kw;
};

TipBox layout(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaTip* tip, float bx, float by, float bw, float bh) {
  TipBox b{};
  if (glyphs) {
    corva_glyph_measure(glyphs, draw, kCorvaGlyphUi, tip->text, 400, &b.tw, 12, &b.th);
  } else {
    b.tw = corva_pixtext_width(draw, tip->text, 1);
    b.th = 7;
  }
  const bool caps = tip->keys[0] != 0;
  b.kw = caps ? corva_keycaps_width(draw, glyphs, tip->keys, 19) : 0;
  // 10 points of padding on each side, plus a 12-point gap when there are keys: text of 80 and
  // keys of 30 make 142.
  b.w = b.tw + 20 + (caps ? 12 + b.kw : 0);
  float th = b.th;
  if (caps && th < 19) th = 19;
  b.h = th + 14 > 26 ? th + 14 : 26;
  b.x = tip->anchor[0];
  b.y = tip->anchor[1] + tip->anchor[3] + 6;
  // Too low to fit under the control, so the box goes above it with the same 6-point gap.
  if (b.y + b.h > by + bh - 6) b.y = tip->anchor[1] - 6 - b.h;
  if (b.x + b.w > bx + bw - 6) b.x = bx + bw - 6 - b.w;
  // The left and top limits are applied last, so a box too big for the bounds runs over on the
  // right or bottom and keeps its beginning in view.
  if (b.x < bx + 6) b.x = bx + 6;
  if (b.y < by + 6) b.y = by + 6;
  b.x = corva_draw_snap(draw, b.x);
  b.y = corva_draw_snap(draw, b.y);
  return b;
}

void body(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaTip* tip, const TipBox& b) {
  corva_fill_rect(draw, b.x, b.y, b.w, b.h, tip->style.fill);
  corva_frame_rect(draw, b.x, b.y, b.w, b.h, 1, tip->style.edge);
  if (glyphs) corva_glyph_draw(glyphs, draw, kCorvaGlyphUi, tip->text, 400, 0, b.x + 10, b.y + 6, 12, tip->style.ink);
  else corva_pixtext(draw, tip->text, 0, b.x + 10, b.y + (b.h - 7) / 2, 1, tip->style.ink);
  if (tip->keys[0])
    corva_keycaps(draw, glyphs, &tip->style.keys, tip->keys, false, b.x + 10 + b.tw + 12, b.y + (b.h - 19) / 2, 19,
                  1);
}

}  // namespace

void corva_tip_style_default(CorvaTipStyle* s) {
  if (!s) return;
  const CorvaTheme* t = corva_theme();
  corva_rgba_mix(s->fill, t->c[0], t->c[1], 0.6f);
  corva_rgba_alpha(s->edge, t->c[7], 0.1f);
  corva_rgba_alpha(s->ink, t->c[7], 0.92f);
  corva_keys_style_default(&s->keys);
}

void corva_tip_init(CorvaTip* tip) {
  if (!tip) return;
  std::memset(tip, 0, sizeof *tip);
  tip->id = -1;
  // Far enough in the past that a new record neither fades out nor counts as a hand-over.
  tip->hidden_t = -1e9;
  corva_tip_style_default(&tip->style);
}

void corva_tip_release(CorvaTip* tip) {
  if (tip) corva_target_free(&tip->target);
}

void corva_tip_set_style(CorvaTip* tip, const CorvaTipStyle* style) {
  if (!tip) return;
  if (style) tip->style = *style;
  else corva_tip_style_default(&tip->style);
}

void corva_tip_step(CorvaTip* tip, int32_t id, const char* text, const char* keys, float ax, float ay, float aw,
                    float ah, double now) {
  if (!tip) return;
  if (id < 0 || !text || !text[0]) {
    // Only the first step without a control stamps the time; repeats would otherwise keep the fade
    // from ending. Text and anchor stay, since the fading box is still drawn from them.
    if (tip->shown) {
      tip->shown = 0;
      tip->hidden_t = now;
    }
    tip->id = -1;
    return;
  }
  // Taken on every step with a control, so the box follows one that moves.
  tip->anchor[0] = ax, tip->anchor[1] = ay, tip->anchor[2] = aw, tip->anchor[3] = ah;
  // Text and keys are copied only when the id changes, so new text under the same id does not
  // appear while that control stays hovered.
  if (id == tip->id) {
    if (!tip->shown && now - tip->hover_t >= kWait) {
      tip->shown = 1;
      tip->shown_t = now;
    }
    return;
  }
  tip->id = id;
  tip->hover_t = now;
  copy_cut(tip->text, sizeof tip->text, text);
  copy_cut(tip->keys, sizeof tip->keys, keys);
  // Moving straight from one control to the next, or within 0.25 s of hiding, skips the wait; the
  // dissolve in starts afresh.
  if (tip->shown || now - tip->hidden_t < kHandOff) {
    tip->shown = 1;
    tip->shown_t = now;
  }
}

bool corva_tip_visible(const CorvaTip* tip, double now) { return tip && (tip->shown || fading(tip, now)); }

void corva_tip_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaTip* tip, bool still, float bx, float by, float bw,
                    float bh, double now) {
  if (!tip || !corva_tip_visible(tip, now)) return;
  const TipBox b = layout(draw, glyphs, tip, bx, by, bw, bh);
  tip->rect[0] = b.x, tip->rect[1] = b.y, tip->rect[2] = b.w, tip->rect[3] = b.h;
  if (still) {
    if (tip->shown) body(draw, glyphs, tip, b);
    return;
  }
  // Fading out loses one level every 0.02 s, so 0.11 s after hiding the level is 7, and all 12 are
  // gone at 0.24 s, which matches kFade.
  int level = tip->shown ? corva_dither_level(now - tip->shown_t) : 12 - (int)((now - tip->hidden_t) / 0.02);
  if (level <= 0) return;
  if (level >= 12) {
    body(draw, glyphs, tip, b);
    return;
  }
  const float scale = corva_draw_scale(draw);
  const int pw = (int)(b.w * scale + 0.5f), ph = (int)(b.h * scale + 0.5f);
  // If the box has no pixels or the target can't be had, the tip is drawn plainly rather than
  // lost.
  if (pw <= 0 || ph <= 0 || corva_target_ensure(draw, &tip->target, pw, ph) != 0) {
    body(draw, glyphs, tip, b);
    return;
  }
  const float clear[4] = {0, 0, 0, 0};
  float ox = 0, oy = 0;
  corva_draw_origin_get(draw, &ox, &oy);
  corva_target_begin(draw, &tip->target, clear);
  // Shifts the box's top left to the target's corner, in pixels. The old origin was read before
  // the target began and is put back before it ends.
  corva_draw_origin(draw, -b.x * scale, -b.y * scale);
  body(draw, glyphs, tip, b);
  corva_draw_origin(draw, ox, oy);
  corva_target_end(draw);
  corva_target_dither(draw, &tip->target, level, 2);
  corva_target_blit(draw, &tip->target, b.x, b.y);
}
