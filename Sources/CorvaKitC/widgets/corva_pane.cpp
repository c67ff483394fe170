// corva_pane: the pane record, its open and closed states and dissolve timing, the hit logic that
// docked and popped-out input share, docked drawing through the pane's target, the body, and the
// saved placement. Main thread only; owns nothing beyond the pane record's fields (the pop-out
// window's half lives in corva_pane_window.cpp).
//
// [SECTION] style and record
// [SECTION] open and closed
// [SECTION] hit logic and input
// [SECTION] drawing
// [SECTION] placement
#include "corva_pane.h"

#include <cmath>
#include <cstring>

#include "corva_anim.h"
#include "corva_hover.h"
#include "corva_pane_internal.h"
#include "corva_text.h"
#include "corva_theme.h"
#include "corva_thread.h"

namespace {

// Far enough back that a pane never closed doesn't count as fading: at now = 5 the time since
// t_close is about 1e9 s, well past the fade.
constexpr double kNever = -1e9;          // t_open and t_close before anything happened
// Twelve steps of 0.02 s make up kCorvaPaneFadeOut (0.24 s); change one without the other and
// visibility and level no longer end together.
constexpr double kCloseStep = 0.02;      // seconds per dissolve step while closing
constexpr double kShownLongAgo = 10;     // a restored pane appeared this long ago: fully shown
constexpr float kBarMoveToInk = 0.05f;   // the bar is the body moved 5 % toward the ink
constexpr float kDitherCell = 2;         // points per dissolve cell
constexpr int kLevelFull = 12;

// Right and bottom edges are excluded, so a point on the edge shared by the two title-bar buttons
// belongs to the close button alone. A rect of negative size holds no point.
bool inside(const float* r, float x, float y) { return x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3]; }

// For a rect (100, 50, 300, 200) this is x 378 to 400, y 50 to 72; the pop-out button takes x 356
// to 378 beside it.
void close_rect(const CorvaPane* p, float* r) {
  r[0] = p->rect[0] + p->rect[2] - kCorvaPaneBar;
  r[1] = p->rect[1];
  r[2] = r[3] = kCorvaPaneBar;
}

void pop_rect(const CorvaPane* p, float* r) {
  r[0] = p->rect[0] + p->rect[2] - 2 * kCorvaPaneBar;
  r[1] = p->rect[1];
  r[2] = r[3] = kCorvaPaneBar;
}

// The callback's result is dropped: whether the pane took an event is decided by position and held
// buttons, not by the application.
void call_event(CorvaPane* p, const CorvaEvent* ev, float x, float y, double now) {
  if (p->event_fn) p->event_fn(p, ev, p->user, x, y, now);
}

// A press is recorded before the callback runs, so release_held can later pair the release with
// it. Button 2 sets bit 4; buttons outside 1..3 are passed on but not tracked.
void call_in_content(CorvaPane* p, const CorvaEvent* ev, float x, float y, double now) {
  float c[4];
  corva_pane_content(p, c);
  if (!inside(c, x, y)) return;
  if (ev->type == CORVA_EV_DOWN && ev->button >= 1 && ev->button <= 3) p->content_held |= (uint8_t)(1u << ev->button);
  call_event(p, ev, x, y, now);
}

// The release of a button pressed in the content ends that press in the content, wherever it
// lands; true when it was one.
bool release_held(CorvaPane* p, const CorvaEvent* ev, float x, float y, double now) {
  if (ev->type != CORVA_EV_UP || ev->button < 1 || ev->button > 3) return false;
  const uint8_t bit = (uint8_t)(1u << ev->button);
  if (!(p->content_held & bit)) return false;
  // Cleared before the callback, which thus sees the button as already up, and a second release of
  // it isn't taken here.
  p->content_held &= (uint8_t)~bit;
  call_event(p, ev, x, y, now);
  return true;
}

}  // namespace

// [SECTION] style and record

void corva_pane_style_default(CorvaPaneStyle* s) {
  if (!s) return;
  const CorvaTheme* t = corva_theme();
  std::memcpy(s->body, t->c[1], sizeof s->body);
  // Alpha is mixed as well. A body channel of 0.2 with an ink channel of 1.0 gives 0.2 + 0.8 *
  // 0.05 = 0.24.
  for (int i = 0; i < 4; i++) s->bar[i] = t->c[1][i] + (t->c[7][i] - t->c[1][i]) * kBarMoveToInk;
  std::memcpy(s->title, t->c[7], sizeof s->title);
  s->title[3] = 0.85f;
  std::memcpy(s->icon, t->c[7], sizeof s->icon);
  s->icon[3] = 0.42f;
  std::memcpy(s->icon_hot, t->c[7], sizeof s->icon_hot);
  std::memcpy(s->ground, t->c[0], sizeof s->ground);
}

// Overwrites the whole record and frees nothing, so a pane that already holds a target or a window
// must go through corva_pane_release first.
void corva_pane_init(CorvaPane* p, const char* title, CorvaPaneDrawFn draw_fn, CorvaPaneEventFn event_fn, void* user,
                     float x, float y, float w, float h) {
  if (!p) return;
  *p = CorvaPane{};
  corva_text_cut(p->title, sizeof p->title, title ? title : "");
  p->draw_fn = draw_fn;
  p->event_fn = event_fn;
  p->user = user;
  p->rect[0] = x;
  p->rect[1] = y;
  p->rect[2] = w;
  p->rect[3] = h;
  p->home[0] = x;
  p->home[1] = y;
  p->t_open = kNever;
  p->t_close = kNever;
  p->scale = 1;
  corva_pane_style_default(&p->style);
}

void corva_pane_set_style(CorvaPane* p, const CorvaPaneStyle* style) {
  if (!p) return;
  if (style) {
    p->style = *style;
  } else {
    corva_pane_style_default(&p->style);
  }
}

// [SECTION] open and closed

bool corva_pane_is_open(const CorvaPane* p) { return p && p->open; }
bool corva_pane_is_detached(const CorvaPane* p) { return p && p->detached; }
CorvaDraw* corva_pane_draw(const CorvaPane* p) { return p && p->detached ? p->wdraw : nullptr; }
// Goes up on a pop-out and again on a dock, so a holder of things tied to the pop-out drawer can
// tell a new one even at the same address.
int32_t corva_pane_draw_gen(const CorvaPane* p) { return p ? p->gen : 0; }

// Reading clears the bits, so one reader must handle all of them; repeated changes between two
// reads merge into one bit.
uint32_t corva_pane_take_news(CorvaPane* p) {
  if (!p) return 0;
  const uint32_t n = p->news;
  p->news = 0;
  return n;
}

bool corva_pane_is_visible(const CorvaPane* p, double now) {
  if (!p) return false;
  if (p->open) return true;
  // Closing a popped-out pane hides its window at once, so there is no dissolve to wait for.
  if (p->detached) return false;
  return now - p->t_close < kCorvaPaneFadeOut;
}

// A pane still dissolving out already counts as closed, so a toggle in that time opens it again.
void corva_pane_toggle(CorvaPane* p, double now) {
  if (!p) return;
  if (p->open) {
    corva_pane_close(p, now);
  } else {
    corva_pane_open(p, now);
  }
}

// A 300 by 200 pane leaves 276 by 154 for the content. Nothing is clamped: a rect under 24 wide or
// 46 high gives a negative size.
void corva_pane_content(const CorvaPane* p, float* out) {
  if (!out) return;
  if (!p) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  out[0] = p->rect[0] + kCorvaPaneInset;
  out[1] = p->rect[1] + kCorvaPaneBar + kCorvaPaneInset;
  out[2] = p->rect[2] - 2 * kCorvaPaneInset;
  out[3] = p->rect[3] - kCorvaPaneBar - 2 * kCorvaPaneInset;
}

bool corva_pane_hit(const CorvaPane* p, float x, float y) {
  return p && p->open && !p->detached && inside(p->rect, x, y);
}

// [SECTION] hit logic and input

bool corva__pane_pointer(CorvaPane* p, const CorvaEvent* ev, float x, float y, double now) {
  float cr[4], pr[4];
  // Both button rects are taken before the switch, since docking, popping out and dragging change
  // p->rect.
  close_rect(p, cr);
  pop_rect(p, pr);
  const bool in = inside(p->rect, x, y);
  switch (ev->type) {
    case CORVA_EV_MOVE:
      p->pointer[0] = x;
      p->pointer[1] = y;
      // A drag comes before the inside test, so the pane keeps following a pointer that outruns
      // it. Grabbed 30 points from its left edge, it goes to x = 120 when the pointer is at 150.
      if (p->dragging) {
        p->rect[0] = x - p->grab[0];
        p->rect[1] = y - p->grab[1];
        return true;
      }
      // While a content press is held the buttons don't light up: hover keeps its value until the
      // release.
      if (p->content_held) {
        call_event(p, ev, x, y, now);
        return true;
      }
      if (!in) {
        p->hover = 0;
        return false;
      }
      p->hover = inside(cr, x, y) ? 2 : inside(pr, x, y) ? 1 : 0;
      call_in_content(p, ev, x, y, now);
      return true;
    case CORVA_EV_DOWN:
      if (!in) return false;
      if (ev->button == 1) {
        if (inside(cr, x, y)) {
          // Docking first takes the window down and puts the rect back at home, so the close then
          // dissolves in the main window.
          if (p->detached) corva_pane_dock(p, now);
          corva_pane_close(p, now);
          return true;
        }
        if (inside(pr, x, y)) {
          if (p->detached) {
            corva_pane_dock(p, now);
          } else {
            // The result isn't needed: on failure the pane stays docked and open, and the press
            // still counts as taken.
            corva_pane_pop_out(p, now);
          }
          return true;
        }
        // Docked only; a popped-out window is moved by its own callbacks, which never send a left
        // press on this part of the bar here.
        if (!p->detached && y < p->rect[1] + kCorvaPaneBar) {
          p->dragging = true;
          p->grab[0] = x - p->rect[0];
          p->grab[1] = y - p->rect[1];
          return true;
        }
      }
      call_in_content(p, ev, x, y, now);
      return true;
    case CORVA_EV_UP:
      if (p->dragging && ev->button == 1) {
        p->dragging = false;
        // Reported once when the drag ends, not on each move.
        p->news |= kCorvaPaneNewsPlace;
        return true;
      }
      // Must come before the inside test, as the release of a content press may land outside the
      // pane.
      if (release_held(p, ev, x, y, now)) return true;
      if (!in) return false;
      call_event(p, ev, x, y, now);
      return true;
    case CORVA_EV_SCROLL:
      // The wheel acts at the last known pointer position; the pop-out's scroll callback stores
      // that position before calling here.
      if (!inside(p->rect, p->pointer[0], p->pointer[1])) return false;
      call_event(p, ev, p->pointer[0], p->pointer[1], now);
      return true;
    default:
      return false;
  }
}

bool corva_pane_event(CorvaPane* p, const CorvaEvent* ev, float scale, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p || !ev) return false;
  // Kept because GLFW callbacks of the pop-out window carry no time and use this value as their
  // clock.
  p->now = now;
  if (!p->open || p->detached) {
    // The release may land after the pane closed or left the window; the drag, and the content's
    // press, must still end.
    if (ev->type == CORVA_EV_UP) {
      p->dragging = false;
      const float s = scale > 0 ? scale : 1;
      release_held(p, ev, ev->x / s, ev->y / s, now);
    }
    return false;
  }
  if (ev->type == CORVA_EV_LEAVE) {
    p->hover = 0;
    return false;
  }
  // Relies on the move, down and up types being adjacent in the enum. Their pixels become points
  // here: 300 at scale 2 is 150.
  if (ev->type >= CORVA_EV_MOVE && ev->type <= CORVA_EV_UP) {
    const float s = scale > 0 ? scale : 1;
    return corva__pane_pointer(p, ev, ev->x / s, ev->y / s, now);
  }
  return corva__pane_pointer(p, ev, p->pointer[0], p->pointer[1], now);
}

// [SECTION] drawing

int corva__pane_level(const CorvaPane* p, bool instant, double now) {
  if (instant) return p->open ? kLevelFull : 0;
  if (p->open) return corva_dither_level(now - p->t_open);
  // Counted in double: from the init time (-1e9) the step count is far beyond an int.
  const double steps = std::trunc((now - p->t_close) / kCloseStep);
  // Written as a negation so that a clock running backwards, or a NaN, gives the full level.
  // Otherwise 0.05 s after closing is 2 whole steps, level 10, and from 12 steps on the level is
  // 0.
  if (!(steps > 0)) return kLevelFull;
  return steps >= kLevelFull ? 0 : kLevelFull - (int)steps;
}

void corva__pane_draw_body(CorvaDraw* d, CorvaPane* p) {
  const float x = p->rect[0], y = p->rect[1], w = p->rect[2], h = p->rect[3];
  const CorvaPaneStyle& s = p->style;
  corva_fill_rect(d, x, y, w, h, s.body);
  corva_fill_rect(d, x, y, w, kCorvaPaneBar, s.bar);
  corva_pixtext(d, p->title, 0, x + kCorvaPaneInset, y + 7.5f, 1, s.title);

  // Button centres: 33 is one and a half bar heights from the right edge and 11 is half of one, so
  // these numbers must follow kCorvaPaneBar.
  const float pcx = x + w - 33, pcy = y + 11;
  const float* pop_color = p->hover == 1 ? s.icon_hot : s.icon;
  if (p->detached) {
    corva_fill_rect(d, pcx - 4, pcy - 4, 8, 8, pop_color);
  } else {
    corva_frame_rect(d, pcx - 5, pcy - 2, 7, 7, 1, pop_color);
    corva_frame_rect(d, pcx - 2, pcy - 5, 7, 7, 1, pop_color);
  }
  const float ccx = x + w - 11, ccy = y + 11;
  const float* close_color = p->hover == 2 ? s.icon_hot : s.icon;
  corva_line(d, ccx - 4, ccy - 4, ccx + 4, ccy + 4, 1, close_color);
  corva_line(d, ccx - 4, ccy + 4, ccx + 4, ccy - 4, 1, close_color);

  float c[4];
  corva_pane_content(p, c);
  corva_draw_clip(d, c);
  if (p->draw_fn) p->draw_fn(d, p, p->user, c[0], c[1], c[2], c[3]);
  corva_draw_clip(d, nullptr);
}

void corva_pane_frame(CorvaPane* p, CorvaDraw* d, bool instant, float win_w, float win_h, double now) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p) return;
  // Runs for closed and docked panes too, because a window retired inside its own callback may be
  // waiting for this frame to be destroyed.
  corva__pane_sweep(p);
  p->now = now;
  // Without a drawer the earlier device stays; corva_pane_pop_out uses it to find the window to
  // share with.
  if (d) p->device = corva_draw_device(d);
  p->level = corva__pane_level(p, instant, now);

  if (p->detached) {
    if (p->open) corva__pane_window_frame(p);
    return;
  }
  if (p->open) {
    corva_hover_zone(CORVA_HOVER_CLICK, p->rect[0], p->rect[1], p->rect[2], p->rect[3]);
    corva_hover_zone(CORVA_HOVER_DRAG, p->rect[0], p->rect[1], p->rect[2], kCorvaPaneBar);
    float r[4];
    pop_rect(p, r);
    corva_hover_zone(CORVA_HOVER_CLICK, r[0], r[1], r[2], r[3]);
    close_rect(p, r);
    corva_hover_zone(CORVA_HOVER_CLICK, r[0], r[1], r[2], r[3]);
  }
  if (!d) return;

  // A pane dragged or restored off the window stays reachable by its title bar.
  float& x = p->rect[0];
  float& y = p->rect[1];
  const float w = p->rect[2], h = p->rect[3];
  // These write through to p->rect, so the corrected position is also what gets saved. A 300-point
  // pane stops at x = -252 on the left.
  if (x + w < kCorvaPaneKeep) x = kCorvaPaneKeep - w;
  if (x > win_w - kCorvaPaneKeep) x = win_w - kCorvaPaneKeep;
  if (y > win_h - kCorvaPaneBar) y = win_h - kCorvaPaneBar;
  // Tested last so the top wins: in a window shorter than the bar, y ends at 0 and not above it.
  if (y < 0) y = 0;

  const float s = corva_draw_scale(d);
  const int tw = (int)(w * s + 0.5f), th = (int)(h * s + 0.5f);
  // At level 0 the body is skipped, so the application's draw callback isn't called once the fade
  // is over.
  if (tw < 1 || th < 1 || p->level <= 0) return;
  if (corva_target_ensure(d, &p->target, tw, th) != 0) return;
  static const float clear[4] = {0, 0, 0, 0};
  if (corva_target_begin(d, &p->target, clear) != 0) {
    corva_target_end(d);  // pops nothing: the ignored begin was counted
    return;
  }
  // The body draws at the pane's own coordinates; this shift brings its corner to the target's. A
  // pane at (100, 50) at scale 2 needs (-200, -100) pixels.
  corva_draw_origin(d, -x * s, -y * s);
  corva__pane_draw_body(d, p);
  corva_draw_origin(d, 0, 0);
  corva_target_end(d);
  corva_target_dither(d, &p->target, p->level, kDitherCell);
  corva_target_blit(d, &p->target, x, y);
}

// [SECTION] placement

void corva_pane_place(CorvaPanePlace* out, const CorvaPane* p) {
  if (!out) return;
  *out = CorvaPanePlace{};
  if (!p) return;
  // A popped-out rect sits at (0, 0), so the docked position has to come from home.
  out->x = p->detached ? p->home[0] : p->rect[0];
  out->y = p->detached ? p->home[1] : p->rect[1];
  out->open = p->open ? 1 : 0;
  out->detached = p->detached ? 1 : 0;
  // win_frame is refreshed only by a dock or a restore, so a live window is asked for its frame;
  // without one these stored values stand.
  int32_t f[4] = {p->win_frame[0], p->win_frame[1], p->win_frame[2], p->win_frame[3]};
  if (p->detached) corva__pane_window_frame_of(p, f);
  out->wx = f[0];
  out->wy = f[1];
  out->ww = f[2];
  out->wh = f[3];
}

void corva_pane_restore(CorvaPane* p, double now, const CorvaPanePlace* place) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!p || !place) return;
  // Must come first: a dock writes the live window's frame to win_frame and home to rect, which
  // would overwrite the values restored below.
  corva_pane_dock(p, now);
  p->rect[0] = p->home[0] = place->x;
  p->rect[1] = p->home[1] = place->y;
  p->win_frame[0] = place->wx;
  p->win_frame[1] = place->wy;
  p->win_frame[2] = place->ww;
  p->win_frame[3] = place->wh;
  // Set directly, as corva_pane_open would start the dissolve from now.
  p->open = place->open != 0;
  p->t_open = now - kShownLongAgo;
  p->t_close = kNever;
  // A pop-out opens a closed pane, so one saved closed is left docked. It also sets t_open to now,
  // hence the second backdating.
  if (place->detached && place->open && corva_pane_pop_out(p, now)) p->t_open = now - kShownLongAgo;
  // Applying a saved placement is no change to save again; bits not yet read are dropped too.
  p->news = 0;
}
