// corva_pullout: the notification card that slides in from a view's right edge beside a spinning
// gem, stays 4.5 s and slides out; a click dismisses it and leaves a request for the owner, and a
// show while it is out nudges it sideways instead of sliding it in anew.
#include <cmath>
#include <cstring>

#include "corva_event.h"
#include "corva_gem.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_tip.h"

namespace {

constexpr double kStay = 4.5;
constexpr float kTwoPi = 6.28318530717958647692f;

// Copies at most 63 bytes plus the terminator, which fits the 64-byte fields; only a-z is changed,
// other bytes pass as they are, and null gives an empty string.
void upper_copy(char* out, const char* in) {
  size_t n = in ? std::strlen(in) : 0;
  if (n > 63) n = 63;
  for (size_t i = 0; i < n; i++) out[i] = (in[i] >= 'a' && in[i] <= 'z') ? (char)(in[i] - 32) : in[i];
  out[n] = 0;
}

void measure(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* s, float size, float* w, float* h) {
  *w = *h = 0;
  if (glyphs) corva_glyph_measure(glyphs, draw, kCorvaGlyphUi, s[0] ? s : "A", 700, w, size, h);
}

// tw and th are the title's size, xw and xh the text's, and body_w and body_h the coloured
// panel's; w and h cover the panel together with the gem's strip.
struct Geom {
  float tw, th, xw, xh, body_w, body_h, w, h, x, y;
};

Geom geom(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaPullout* c) {
  Geom g{};
  measure(draw, glyphs, c->title, 8, &g.tw, &g.th);
  measure(draw, glyphs, c->text, 11, &g.xw, &g.xh);
  // Without glyphs the size is estimated at 6 or 7 points a character. The negated tests catch NaN
  // as well as 0.
  if (!(g.tw > 0)) g.tw = 6.0f * (float)std::strlen(c->title);
  if (!(g.xw > 0)) g.xw = 7.0f * (float)std::strlen(c->text);
  if (!(g.th > 0)) g.th = 10;
  if (!(g.xh > 0)) g.xh = 14;
  g.body_w = std::fmax(g.tw, g.xw) + 32;
  g.body_h = g.th + g.xh + 19;
  g.h = std::fmax(48.0f, g.body_h);
  // The extra 30 on the left holds the gem, and the panel starts after it.
  g.w = g.body_w + 30;
  const float p = std::fmin(1.2f, std::fmax(-0.2f, c->slide.pos));
  // At p = 1 the card's right edge lies on `right`; at p = 0 its left edge is 8 points beyond it,
  // out of view. Values up to 1.2 let the spring's overshoot show, and each unit of nudge shifts
  // the card 6 points.
  g.x = c->right - g.w + (g.w + 8) * (1 - p) + 6 * c->nudge.pos;
  g.y = c->mid_y - g.h / 2;
  return g;
}

// A zero width is what corva_pullout_event takes as no card, so this also stops input.
void clear_rect(CorvaPullout* c) {
  c->pressed = c->hovered = 0;
  std::memset(c->rect, 0, sizeof c->rect);
}

}  // namespace

void corva__pull_spring_step(CorvaPullSpring* s, float dt) {
  if (!(dt > 0)) dt = 0;  // NaN counts as 0
  // For the stiffest springs set up here freq * dt stays at 30 * 0.033 = 0.99, which keeps the
  // single step stable after a long frame.
  if (dt > 0.033f) dt = 0.033f;
  s->vel += (-2 * s->damp * s->freq * s->vel - s->freq * s->freq * (s->pos - s->target)) * dt;
  s->pos += s->vel * dt;
}

void corva_pullout_init(CorvaPullout* c) {
  if (!c) return;
  std::memset(c, 0, sizeof *c);
  const float body[4] = {245 / 255.0f, 214 / 255.0f, 107 / 255.0f, 1};
  const float ink[4] = {13 / 255.0f, 17 / 255.0f, 17 / 255.0f, 1};
  std::memcpy(c->body, body, sizeof body);
  std::memcpy(c->ink, ink, sizeof ink);
  c->slide = CorvaPullSpring{0, 0, 0, 16, 0.62f};
  c->nudge = CorvaPullSpring{0, 0, 0, 30, 0.45f};
}

void corva_pullout_show(CorvaPullout* c, const char* title, const char* text, const float* body, const float* ink,
                        double now) {
  if (!c) return;
  upper_copy(c->title, title);
  upper_copy(c->text, text);
  // Only red, green and blue are read, so three floats are enough; a null colour keeps the
  // previous one.
  for (int i = 0; i < 3; i++) {
    if (body) c->body[i] = body[i];
    if (ink) c->ink[i] = ink[i];
  }
  c->body[3] = c->ink[3] = 1;
  // Must be worked out before `until` is overwritten below. A card less than half out, or already
  // expired, starts its slide again from the edge.
  const bool out = c->slide.pos > 0.5f && c->until > now;
  c->until = now + kStay;
  c->shown_t = now;
  // Drops a click on the earlier message that the owner has not collected yet.
  c->take = 0;
  // A kick of speed rather than a new position: negative pushes the card left, and the spring
  // brings it back.
  if (out) c->nudge.vel -= 9;
  else c->slide = CorvaPullSpring{0, 0, 0, 16, 0.62f};
  c->slide.target = 1;
}

void corva_pullout_dismiss(CorvaPullout* c) {
  if (!c) return;
  // An `until` of 0 makes later steps treat the card as expired and keep it sliding out.
  c->until = 0;
  c->slide.target = 0;
  c->pressed = 0;
}

// The target counts too, so a card just shown is visible before its first step has moved it.
bool corva_pullout_visible(const CorvaPullout* c) { return c && (c->slide.pos > 0.01f || c->slide.target > 0.5f); }

void corva_pullout_step(CorvaPullout* c, bool still, float dt, double now, float right, float mid_y) {
  if (!c) return;
  c->right = right;
  c->mid_y = mid_y;
  if (now >= c->until) c->slide.target = 0;
  if (still) {
    c->slide.pos = c->slide.target;
    c->slide.vel = 0;
    c->nudge.pos = c->nudge.vel = 0;
  } else {
    corva__pull_spring_step(&c->slide, dt);
    c->nudge.target = 0;
    corva__pull_spring_step(&c->nudge, dt);
  }
  // Speed is checked as well as position, because a spring passing quickly through 0 is not yet at
  // rest.
  if (c->slide.target <= 0 && c->slide.pos < 0.001f && std::fabs(c->slide.vel) < 0.01f) {
    c->slide.pos = 0;
    clear_rect(c);
    return;
  }
  if (c->slide.pos > 0.01f) {
    // No glyphs are at hand here, so the rectangle used for clicks comes from the per-character
    // estimate, while drawing measures the real text.
    const Geom g = geom(nullptr, nullptr, c);
    c->rect[0] = g.x, c->rect[1] = g.y, c->rect[2] = g.w, c->rect[3] = g.h;
  } else {
    clear_rect(c);
  }
}

void corva__pullout_geom(CorvaDraw* draw, CorvaGlyphs* glyphs, const CorvaPullout* c, float* rect) {
  if (!c || !rect) return;
  const Geom g = geom(draw, glyphs, c);
  rect[0] = g.x, rect[1] = g.y, rect[2] = g.w, rect[3] = g.h;
}

void corva_pullout_draw(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaPullout* c, bool still, double now) {
  // A card with empty text is not drawn, even if it has a title.
  if (!c || c->slide.pos <= 0.01f || !c->text[0]) return;
  const Geom g = geom(draw, glyphs, c);
  const float x0 = g.x + 30, x1 = x0 + g.body_w;
  const float top = c->mid_y - g.body_h / 2, bottom = c->mid_y + g.body_h / 2, mid = c->mid_y;
  float body[4] = {c->body[0], c->body[1], c->body[2], (c->pressed && c->hovered) ? 0.9f : 1.0f};
  // The left edge runs in from x0 at the top and bottom to x0 + 13 in the middle, a notch beside
  // the gem. That outline is not convex, so it is filled as two halves that are.
  const float ax[4] = {x0, x1, x1, x0 + 13}, ay[4] = {top, top, mid, mid};
  const float bxs[4] = {x0 + 13, x1, x1, x0}, bys[4] = {mid, mid, bottom, bottom};
  corva_fill_convex(draw, ax, ay, 4, body);
  corva_fill_convex(draw, bxs, bys, 4, body);
  const float hair[4] = {c->ink[0], c->ink[1], c->ink[2], 0.25f};
  corva_fill_rect(draw, x0, top, g.body_w, 1, hair);
  corva_fill_rect(draw, x0, bottom - 1, g.body_w, 1, hair);
  const float dim[4] = {c->ink[0], c->ink[1], c->ink[2], 0.75f};
  if (glyphs) {
    corva_glyph_draw(glyphs, draw, kCorvaGlyphUi, c->title, 700, 0, x0 + 20, top + 9, 8, dim);
    corva_glyph_draw_fit(glyphs, draw, kCorvaGlyphUi, c->text, 700, x0 + 20, top + 9 + g.th + 1, g.body_w - 31, 11,
                         c->ink);
  } else {
    corva_pixtext(draw, c->title, 0, x0 + 20, top + 9, 1, dim);
    corva_pixtext(draw, c->text, 0, x0 + 20, top + 9 + g.th + 1, 1, c->ink);
  }
  corva_draw_additive(draw, false);
  CorvaGem gem{};
  gem.x = g.x + 17;
  gem.y = mid - 2.04f;
  gem.size = 25.6275f;
  gem.squash = 1;
  std::memcpy(gem.colour, c->body, sizeof gem.colour);
  gem.glow = 1;
  gem.glow_size = 1;
  if (still) {
    gem.angle = 0.55;
    gem.bob = 0;
    gem.age = 1e9;
  } else {
    const double turns = now / 3.2;
    // Only the fraction of a turn is kept, so the angle stays within one turn however large `now`
    // is: at 4.8 s there are 1.5 turns, which gives half a turn.
    gem.angle = kTwoPi * (turns - std::floor(turns));
    gem.bob = (float)std::sin(kTwoPi * std::fmod(now, 2.2) / 2.2);
    gem.age = now - c->shown_t;
  }
  corva_gem_draw(draw, &gem);
  corva_hover_zone(CORVA_HOVER_CLICK, g.x, c->mid_y - g.h / 2, g.w, g.h);
}

bool corva_pullout_event(CorvaPullout* c, const CorvaEvent* ev, float ox, float oy, float scale) {
  if (!c || !ev || !(c->rect[2] > 0)) return false;
  if (!(scale > 0)) scale = 1;
  const float x = (ev->x - ox) / scale, y = (ev->y - oy) / scale;
  const bool over = x >= c->rect[0] && y >= c->rect[1] && x < c->rect[0] + c->rect[2] && y < c->rect[1] + c->rect[3];
  switch (ev->type) {
    case CORVA_EV_MOVE:
      // While pressed, moves are consumed even outside the card, and `hovered` tracks whether a
      // release would count.
      c->hovered = over;
      return c->pressed;
    case CORVA_EV_DOWN:
      if (!over || ev->button != 1) return false;
      c->pressed = c->hovered = 1;
      return true;
    case CORVA_EV_UP:
      if (!c->pressed) return false;
      c->pressed = 0;
      // Only a release over the card makes a request; sliding off first abandons the click, though
      // the event is still consumed.
      if (over) {
        c->take = 1;
        c->until = 0;
        c->slide.target = 0;
      }
      return true;
    case CORVA_EV_LEAVE:
    // The press is kept here, so a later release still ends it.
    case CORVA_EV_BLUR: c->hovered = 0; return false;
    default: return false;
  }
}

int32_t corva_pullout_take_request(CorvaPullout* c) {
  if (!c) return 0;
  // Reading clears the request, so each click is reported once.
  const int32_t t = c->take;
  c->take = 0;
  return t;
}
