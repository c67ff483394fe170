// corva_chain_lane: the chain lane editor's view (scroll, timeline span), drawing, hit test and
// drags. Drawing thread.
#include "corva_chain_lane.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "corva_chain.h"
#include "corva_draw.h"
#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_text.h"
#include "corva_theme.h"
#include "corva_ui.h"

namespace {

// Lays out a chain as rows of blocks on one shared time axis and turns pointer input back into
// edits of that chain. Drawing stores the pane rectangle and timeline width in the lane, and event
// handling measures against them, so events match what was last drawn. Both run the layout again
// before using it, which keeps the scale in step with edits made in between. A press records the
// starting value, moves derive new values from it, and the outcome waits in flags that the caller
// polls.
constexpr float kRow = 34, kLabel = 150, kMargin = 8;

struct Layout {
  int n;
  double starts[kCorvaChainLaneRows], kept[kCorvaChainLaneRows], slides[kCorvaChainLaneRows];
  double dur[kCorvaChainLaneRows];
};

// Gives 0 for a missing array or an entry that is not positive; 0 means unknown from here on, so
// the row shows dots and has no edges to grab.
double duration_of(const double* durations, int i) { return durations && durations[i] > 0 ? durations[i] : 0; }

// The layout of the first 64 links and the view's time span (into the lane).
bool lay_out(CorvaChainLane* l, const CorvaChain* chain, const double* durations, Layout* out) {
  // Cleared before the early return, because the event code ignores the result and relies on
  // finding no rows and no scale.
  out->n = 0;
  l->px_per_s = 0;
  if (!chain || chain->count <= 0) return false;
  // Sized for the longest chain, not for the 64 rows shown, since the layout call is given the
  // whole chain.
  static thread_local double starts[kCorvaChainMaxLinks], kept[kCorvaChainMaxLinks], slides[kCorvaChainMaxLinks];
  static thread_local double durs[kCorvaChainMaxLinks];
  for (int i = 0; i < chain->count && i < kCorvaChainMaxLinks; ++i) durs[i] = duration_of(durations, i);
  corva_chain_layout(chain, durs, starts, kept, slides, nullptr);
  out->n = chain->count < kCorvaChainLaneRows ? chain->count : kCorvaChainLaneRows;
  // Starting from 0 keeps time zero in view. A link starting at 0 with in 2, kept 5 and duration
  // 10 gives t0 = -2 and t1 = 8; with timeline_w 416 that is 400 / 10 = 40 pixels a second.
  double t0 = 0, t1 = 0;
  for (int i = 0; i < out->n; ++i) {
    out->starts[i] = starts[i];
    out->kept[i] = kept[i];
    out->slides[i] = slides[i];
    out->dur[i] = durs[i];
    if (durs[i] <= 0) continue;
    const double in = chain->links[i].in > 0 ? chain->links[i].in : 0;
    t0 = fmin(t0, starts[i] - in);
    t1 = fmax(t1, fmax(starts[i] + kept[i], starts[i] - in + durs[i]));
  }
  l->t0 = t0;
  l->span = t1 - t0;
  l->px_per_s = l->span > 0 ? static_cast<float>((l->timeline_w - 2 * kMargin) / l->span) : 0;
  return true;
}

float x_at(const CorvaChainLane* l, double t) {
  return l->timeline_x + kMargin + static_cast<float>((t - l->t0) * l->px_per_s);
}

bool known(const Layout& lay, int i) { return lay.dur[i] > 0; }

// Kind (1 in, 2 out, 3 slide, 4 row) and link under (x, y); 0 for nothing.
int hit(const CorvaChainLane* l, const Layout& lay, float x, float y, int* link) {
  *link = -1;
  const float* r = l->rect;
  if (x < r[0] || y < r[1] || x >= r[0] + r[2] || y >= r[1] + r[3]) return 0;
  // Slide handles are tested first because they sit on the row border at the block's start, where
  // they overlap the in edge. Link 0 has no link before it to slide over.
  for (int i = 1; i < lay.n; ++i) {
    if (lay.slides[i] <= 0 || !known(lay, i)) continue;
    const float bx = x_at(l, lay.starts[i]), top = r[1] + kRow * i - l->scroll;
    if (fabsf(x - bx) <= 8 && fabsf(y - top) <= 8) {
      *link = i;
      return 3;
    }
  }
  // Works in scrolled content: 50 pixels below the top with scroll 30 is 80 / 34, so row 2.
  const int row = static_cast<int>(floorf((y - r[1] + l->scroll) / kRow));
  if (row < 0 || row >= lay.n) return 0;
  *link = row;
  if (x < l->timeline_x) return 4;
  if (known(lay, row) && lay.kept[row] > 0) {
    const float bx = x_at(l, lay.starts[row]), ex = x_at(l, lay.starts[row] + lay.kept[row]);
    // On a very narrow block both edges are in reach, and the in edge wins.
    if (fabsf(x - bx) <= 5) return 1;
    if (fabsf(x - ex) <= 5) return 2;
  }
  *link = -1;
  return 0;
}

// The cap on k makes a long frame land on the target instead of overshooting: 18 * 0.1 s would be
// 1.8.
float ease(float v, float target, float k) { return v + (target - v) * (k > 1 ? 1 : k); }

}  // namespace

// Slots as drawn: 0 pane, 1 odd rows, 2 whole-file bar, 3 to 4 block from idle to lit, 5 overlap,
// 6 idle handle, 7 active handle and overlap line, 8 number and row light, 9 name, 10 dots and
// scroll bar, 11 play line.
void corva_chain_lane_style_default(CorvaChainLaneStyle* s) {
  if (!s) return;
  const CorvaTheme* t = corva_theme();
  corva_rgba_copy(s->c[0], t->c[0]);
  corva_rgba_alpha(s->c[1], t->c[1], 0.35f);
  corva_rgba_alpha(s->c[2], t->c[6], 0.18f);
  corva_rgba_alpha(s->c[3], t->c[5], 0.85f);
  corva_rgba_copy(s->c[4], t->c[2]);
  corva_rgba_alpha(s->c[5], t->c[3], 0.55f);
  corva_rgba_mix(s->c[6], t->c[6], t->c[7], 0.5f);
  corva_rgba_copy(s->c[7], t->c[8]);
  corva_rgba_copy(s->c[8], t->c[8]);
  corva_rgba_copy(s->c[9], t->c[7]);
  corva_rgba_copy(s->c[10], t->c[6]);
  corva_rgba_copy(s->c[11], t->c[9]);
}

void corva_chain_lane_init(CorvaChainLane* l) {
  if (!l) return;
  memset(l, 0, sizeof *l);
  // Zero is a valid row, so without -1 the first row would light up before the pointer ever
  // arrived.
  l->hover_row = l->hover_link = l->drag_link = -1;
  l->handle_w = 2;
}

void corva_chain_lane_set_reduce_motion(CorvaChainLane* l, bool on) {
  if (l) l->reduce_motion = on;
}

void corva_chain_lane_draw(CorvaDraw* d, CorvaGlyphs* glyphs, CorvaChainLane* l, const CorvaChain* chain,
                           const double* durations, const CorvaChainLaneStyle* style, float X, float Y, float W,
                           float H, double play, float dt) {
  if (!l) return;
  CorvaChainLaneStyle s;
  if (style) s = *style;
  else corva_chain_lane_style_default(&s);
  const float r[4] = {X, Y, W, H};
  // The rectangle and timeline must be stored before lay_out, which derives the scale from
  // timeline_w.
  memcpy(l->rect, r, sizeof r);
  l->timeline_x = X + kLabel;
  l->timeline_w = W - kLabel - 10;
  Layout lay;
  const bool any = lay_out(l, chain, durations, &lay);
  const int n = lay.n;
  // Clamping here covers both wheel events, which move the target freely, and a chain that got
  // shorter. Twenty rows in 300 pixels allow 688 - 300 = 388.
  const float max_scroll = fmaxf(n * kRow + 8 - H, 0);
  l->scroll_target = fminf(fmaxf(l->scroll_target, 0), max_scroll);
  l->scroll = l->reduce_motion ? l->scroll_target : ease(l->scroll, l->scroll_target, 18 * dt);
  corva_fill_rect(d, X, Y, W, H, s.c[0]);
  if (!any || n == 0) return;
  const bool handle_hot = l->drag != 0 || (l->hover_kind >= 1 && l->hover_kind <= 3);
  l->handle_w = l->reduce_motion ? (handle_hot ? 4.0f : 2.0f) : ease(l->handle_w, handle_hot ? 4.0f : 2.0f, 16 * dt);
  for (int i = 0; i < n; ++i) {
    // During a drag the light stays with the dragged link, whatever row the pointer crosses.
    const bool lit = l->drag ? i == l->drag_link : i == l->hover_row;
    l->glow[i] = l->reduce_motion ? (lit ? 1.0f : 0.0f) : ease(l->glow[i], lit ? 1.0f : 0.0f, 14 * dt);
  }
  corva_draw_clip(d, r);
  float c[4];
  for (int i = 0; i < n; ++i) {
    const float top = Y + kRow * i - l->scroll;
    if (top + kRow < Y || top > Y + H) continue;
    const float mid = top + kRow / 2;
    if (i % 2 == 1) corva_fill_rect(d, X, top, W, kRow, s.c[1]);
    if (l->glow[i] > 0.001f) {
      corva_rgba_alpha(c, s.c[8], l->glow[i] * 0.35f);
      corva_inner_light(d, X, top, W, kRow, c);
    }
    char num[16];
    snprintf(num, sizeof num, "%d", i + 1);
    corva_pixtext(d, num, 0, X + 10, mid - 3.5f, 1, s.c[8]);
    if (glyphs) {
      const char* file = chain->links[i].file;
      const char* slash = strrchr(file, '/');
      const char* back = strrchr(file, '\\');
      // Cuts after whichever slash comes last, so "set/take\one.wav" gives "one.wav"; the
      // extension goes below.
      const char* base = slash && (!back || slash > back) ? slash + 1 : back ? back + 1 : file;
      char name[128];
      corva_text_cut(name, sizeof name, base);
      if (char* dot = strrchr(name, '.')) *dot = 0;
      corva_glyph_draw_fit(glyphs, d, 3, name, 400, X + 34, mid - 7, 106, 12, s.c[9]);
    }
    corva_hover_zone(6, X, top, kLabel, kRow);
    if (!known(lay, i)) {
      corva_pixtext(d, "...", 0, l->timeline_x + kMargin, mid - 3.5f, 1, s.c[10]);
      continue;
    }
    const CorvaChainLink& link = chain->links[i];
    const double in = link.in > 0 ? link.in : 0;
    // The thin bar shows the whole file and starts in seconds before the block: start 5, in 2 and
    // duration 10 span 3 to 13.
    const float fx = x_at(l, lay.starts[i] - in), fw = static_cast<float>(lay.dur[i] * l->px_per_s);
    corva_fill_rect(d, fx, top + 11, fw, 12, s.c[2]);
    if (lay.kept[i] <= 0) continue;
    const float bx = x_at(l, lay.starts[i]), bw = static_cast<float>(lay.kept[i] * l->px_per_s), by = top + 7;
    // Hover alone reaches 0.6 of the lit colour; the drag adds the rest.
    const float k = l->glow[i] * 0.6f + (l->drag && i == l->drag_link ? 0.4f : 0);
    corva_rgba_mix(c, s.c[3], s.c[4], k > 1 ? 1 : k);
    corva_fill_rect(d, bx, by, bw, 20, c);
    corva_hover_zone(2, bx, by, bw, 20);
    if (lay.slides[i] > 0 && i > 0) {
      const float ow = static_cast<float>(fmin(lay.slides[i], lay.kept[i]) * l->px_per_s);
      corva_fill_rect(d, bx, by, ow, 20, s.c[5]);
      corva_line(d, bx, by + 20, bx + ow, by, 1, s.c[7]);
    }
    // Shades the same overlap on the earlier row, from the next block's start to this block's end,
    // with the line falling instead of rising.
    if (i + 1 < n && known(lay, i + 1) && lay.kept[i + 1] > 0 && lay.slides[i + 1] > 0) {
      const float nx = x_at(l, lay.starts[i + 1]), ex = bx + bw;
      if (nx < ex) {
        corva_fill_rect(d, nx, by, ex - nx, 20, s.c[5]);
        corva_line(d, nx, by, ex, by + 20, 1, s.c[7]);
      }
    }
    for (int edge = 1; edge <= 2; ++edge) {
      const bool active = (l->drag == edge && l->drag_link == i) || (!l->drag && l->hover_kind == edge && l->hover_link == i);
      const float w = active ? l->handle_w : 2;
      // The out handle is placed from its right side, so both handles widen into the block.
      const float ex = edge == 1 ? bx : bx + bw - w;
      corva_fill_rect(d, ex, by - 2, w, 24, active ? s.c[7] : s.c[6]);
      corva_hover_zone(5, (edge == 1 ? bx : bx + bw) - 4, by - 2, 8, 24);
    }
    if (i > 0) {
      const bool active = (l->drag == 3 && l->drag_link == i) || (!l->drag && l->hover_kind == 3 && l->hover_link == i);
      const float hh = active ? l->handle_w : 2;
      corva_fill_rect(d, bx - 4, top - hh / 2, 8, hh, active ? s.c[7] : s.c[6]);
      corva_fill_tri(d, bx - 4, top - 5, bx + 4, top - 5, bx, top, active ? s.c[7] : s.c[6]);
      corva_hover_zone(5, bx - 8, top - 8, 16, 16);
    }
  }
  // A negative play time hides the line.
  if (play >= 0) {
    const float px = x_at(l, play);
    if (px >= l->timeline_x && px <= l->timeline_x + l->timeline_w && px >= X && px <= X + W) {
      corva_fill_rect(d, px - 0.5f, Y, 1, H, s.c[11]);
    }
  }
  corva_draw_clip(d, nullptr);
  corva_scrollbar_layout(&l->bar, X + W - 2, Y + 2, H - 4, H, fmaxf(n * kRow + 8, H), l->scroll);
  corva_rgba_alpha(c, s.c[10], 0.5f);
  corva_scrollbar_draw(d, &l->bar, l->reduce_motion, c, dt);
}

bool corva_chain_lane_event(CorvaChainLane* l, CorvaChain* chain, const double* durations, const CorvaEvent* ev,
                            float px, float py) {
  if (!l || !ev) return false;
  Layout lay;
  lay_out(l, chain, durations, &lay);
  const float* r = l->rect;
  const bool inside = px >= r[0] && py >= r[1] && px < r[0] + r[2] && py < r[1] + r[3];
  switch (ev->type) {
    case CORVA_EV_MOVE: {
      float offset = 0;
      // The scroll bar goes first, and sets shown and target scroll together so the rows follow
      // the thumb without easing.
      if (corva_scrollbar_motion(&l->bar, &offset, px, py)) {
        l->scroll = l->scroll_target = offset;
        return true;
      }
      if (l->drag && chain && l->drag_link >= 0 && l->drag_link < lay.n) {
        const int i = l->drag_link;
        CorvaChainLink& link = chain->links[i];
        // Seconds moved since the press, not since the last move, so clamping never builds up
        // error. At 40 pixels a second, 20 pixels are 0.5 s.
        const double dt = l->px_per_s > 0 ? (px - l->press_x) / l->px_per_s : 0;
        const double d = lay.dur[i], v = l->press_value;
        bool changed = false;
        if (l->drag == 1) {
          // Keeps 0.05 s before the out point, or before the file's end when out is negative or
          // too large: duration 10 with out -1 stops at 9.95.
          const double hi = (link.out >= 0 && link.out <= d ? link.out : d) - 0.05;
          const double in = fmax(0.0, fmin(v + dt, hi));
          changed = in != link.in;
          link.in = in;
        } else if (l->drag == 2) {
          double out = fmin(fmax(v + dt, (link.in > 0 ? link.in : 0) + 0.05), d);
          // Reaching the end stores -1, which this code reads as no out point.
          if (out >= d - 1e-9) out = -1;
          changed = out != link.out;
          link.out = out;
        } else if (l->drag == 3) {
          // The overlap may not exceed this link's kept part or that of the nearest earlier link
          // that keeps anything: 4 s here and 3 s there cap it at 3.
          double cap = lay.kept[i];
          for (int k = i - 1; k >= 0; --k) {
            if (lay.kept[k] > 0) {
              cap = fmin(cap, lay.kept[k]);
              break;
            }
          }
          // Dragging left overlaps more, hence the minus: slide 1 moved by -0.5 s becomes 1.5.
          const double slide = fmax(-3600.0, fmin(v - dt, cap));
          changed = slide != link.slide;
          link.slide = slide;
        } else if (l->drag == 4) {
          // Half a row is added so the swap happens at the midpoint: a row top dragged to 86 gives
          // 103 / 34, row 3, while 84 still gives row 2.
          const int target = static_cast<int>(floorf((py - l->grab + kRow / 2 - r[1] + l->scroll) / kRow));
          if (target >= 0 && target < lay.n && target != i && corva_chain_move(chain, i, target)) {
            // The drag must follow the link to its new row, or the next move would pick up its
            // neighbour.
            l->drag_link = target;
            changed = true;
          }
        }
        if (changed) l->changed = true;
        return true;
      }
      int link = -1;
      const int kind = hit(l, lay, px, py, &link);
      l->hover_kind = kind;
      l->hover_link = link;
      const int row = inside ? static_cast<int>(floorf((py - r[1] + l->scroll) / kRow)) : -1;
      l->hover_row = row >= 0 && row < lay.n ? row : -1;
      return false;
    }
    case CORVA_EV_DOWN: {
      if (ev->button != 1 || !inside) return false;
      float offset = 0;
      if (corva_scrollbar_press(&l->bar, &offset, px, py)) {
        l->scroll = l->scroll_target = offset;
        return true;
      }
      int link = -1;
      const int kind = hit(l, lay, px, py, &link);
      if (kind && chain) {
        const CorvaChainLink& lk = chain->links[link];
        l->drag = kind;
        l->drag_link = link;
        l->press_x = px;
        l->press_y = py;
        l->grab = py - (r[1] + kRow * link - l->scroll);
        const double d = lay.dur[link];
        // Starts from the value as drawn; using a raw out of -1 would make the edge jump on the
        // first move.
        if (kind == 1) l->press_value = lk.in > 0 ? lk.in : 0;
        else if (kind == 2) l->press_value = lk.out >= 0 && lk.out <= d ? lk.out : d;
        else l->press_value = lk.slide;
        return true;
      }
      // A press that grabs nothing on the timeline asks for a seek, held between 0 and the last
      // kept end. With t0 -2 and 40 pixels a second, 100 pixels past the margin is 0.5 s.
      if (px >= l->timeline_x && l->px_per_s > 0 && lay.n > 0) {
        double end = 0;
        for (int i = 0; i < lay.n; ++i) end = fmax(end, lay.starts[i] + lay.kept[i]);
        const double t = l->t0 + (px - l->timeline_x - kMargin) / l->px_per_s;
        l->seek = fmax(0.0, fmin(t, end));
        l->seek_asked = true;
      }
      return true;
    }
    case CORVA_EV_UP:
      if (ev->button != 1) return false;
      if (corva_scrollbar_release(&l->bar)) return true;
      if (l->drag) {
        l->drag = 0;
        l->drag_link = -1;
        return true;
      }
      return false;
    case CORVA_EV_SCROLL:
      if (!inside) return false;
      // Only the target moves; the next draw clamps it and eases towards it. A coarse step of 1 is
      // two rows.
      l->scroll_target -= ev->precise ? ev->dy : ev->dy * 68;
      return true;
    default: return false;
  }
}

// Reading clears the flag, so several edits between two reads are reported once.
bool corva_chain_lane_changed(CorvaChainLane* l) {
  if (!l || !l->changed) return false;
  l->changed = false;
  return true;
}

// Holds only the latest request, and reading consumes it even when seconds is null.
bool corva_chain_lane_seek(CorvaChainLane* l, double* seconds) {
  if (!l || !l->seek_asked) return false;
  l->seek_asked = false;
  if (seconds) *seconds = l->seek;
  return true;
}
