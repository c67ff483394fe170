// corva_arrange_view: the arrangement's view — a bar ruler over lanes of blocks, with selecting,
// moving and stretching blocks, the play head, zoom and scroll, and removal asked by a key. Drawing
// thread.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corva_arrange.h"
#include "corva_draw.h"
#include "corva_event.h"
#include "corva_hover.h"
#include "corva_theme.h"

namespace {

// Sizes in points: the lane-name column on the left, the ruler's height, and the grip at a block's
// right end. The hit test and the hover zones share the grip width, so change it only here.
constexpr float kHeads = 64;
constexpr float kRuler = 18;
constexpr float kEdge = 6;

float lane_h(const CorvaArrange* a) { return a->lanes > 0 ? a->lane_rect[3] / a->lanes : 0; }

// With the lanes' left edge at 64, scroll 2 and 24 points per bar, bar 5 lies at 64 + 3 x 24 =
// 136. The scroll is subtracted in double before narrowing, which keeps far bars precise.
float bar_x(const CorvaArrange* a, double bar) { return a->lane_rect[0] + static_cast<float>((bar - a->scroll) * a->bar_w); }

// The inverse of bar_x. It isn't clamped, so a point left of bar 0 gives a negative bar and
// callers limit it themselves.
double bar_at(const CorvaArrange* a, float x) { return a->scroll + (x - a->lane_rect[0]) / a->bar_w; }

bool in_rect(const float* r, float x, float y) { return x >= r[0] && y >= r[1] && x < r[0] + r[2] && y < r[1] + r[3]; }

// The block under (x, y), searched from the last placed; *edge says whether x is on its right end.
int32_t hit(const CorvaArrange* a, float x, float y, bool* edge) {
  if (edge) *edge = false;
  const float h = lane_h(a);
  // Rejecting an empty height first keeps the division below valid, and the rectangle test keeps
  // the lane from going negative.
  if (h <= 0 || !in_rect(a->lane_rect, x, y)) return 0;
  const int lane = static_cast<int>((y - a->lane_rect[1]) / h);
  for (int32_t i = a->count - 1; i >= 0; --i) {
    const CorvaArrangeBlock& b = a->blocks[i];
    if (b.lane != lane) continue;
    const float x0 = bar_x(a, b.start), x1 = bar_x(a, static_cast<double>(b.start) + static_cast<double>(b.len) * b.repeats);
    if (x >= x0 && x < x1) {
      // A block from 64 to 160 stretches from x = 154 on. One no wider than the grip is all edge,
      // so at 4 points per bar a single-bar block can't be grabbed to move.
      if (edge) *edge = x >= x1 - kEdge;
      return b.id;
    }
  }
  return 0;
}

}  // namespace

float corva_arrange_ruler_h() { return kRuler; }

// These rectangles are what events are tested against later. A pane of 600 x 200 at the origin
// gives lanes at 64, 18 sized 536 x 182.
void corva_arrange_layout(CorvaArrange* a, float x, float y, float w, float h) {
  if (!a) return;
  const float pane[4] = {x, y, w, h}, ruler[4] = {x + kHeads, y, w - kHeads, kRuler},
              lanes[4] = {x + kHeads, y + kRuler, w - kHeads, h - kRuler};
  memcpy(a->pane, pane, sizeof pane);
  memcpy(a->ruler, ruler, sizeof ruler);
  memcpy(a->lane_rect, lanes, sizeof lanes);
}

void corva_arrange_draw(CorvaDraw* d, CorvaArrange* a, bool hover, float X, float Y, float W, float H, float px,
                        float py) {
  if (!a) return;
  // Kept for corva_arrange_event, where a key press is judged by the last drawn pointer place.
  // Like the layout, this is stored before the early return, so it stays current when the pane is
  // too small to draw.
  a->pointer_x = px;
  a->pointer_y = py;
  a->hover = hover;
  corva_arrange_layout(a, X, Y, W, H);
  const float h = lane_h(a);
  if (!d || a->lanes <= 0 || W < 72 || h < 4) return;
  const CorvaTheme* t = corva_theme();
  float c[4];
  corva_draw_clip(d, a->pane);
  corva_fill_rect(d, X, Y, W, H, t->c[0]);
  // Ruler.
  const float* ru = a->ruler;
  corva_fill_rect(d, ru[0], ru[1], ru[2], ru[3], t->c[1]);
  // Labels are thinned until they are at least 28 points apart: 24 points per bar labels every 2nd
  // bar, 4 points every 8th.
  int p = 1;
  while (p * a->bar_w < 28) p *= 2;
  for (int64_t bar = static_cast<int64_t>(floorf(a->scroll));; ++bar) {
    const float x = bar_x(a, static_cast<double>(bar));
    if (x >= ru[0] + ru[2]) break;
    if (x < ru[0]) continue;
    if (bar % p == 0) {
      corva_fill_rect(d, x, ru[1] + ru[3] - 6, 1, 6, t->c[6]);
      char num[24];
      // Bars count from 0 inside and from 1 on the ruler.
      snprintf(num, sizeof num, "%lld", static_cast<long long>(bar + 1));
      corva_pixtext(d, num, 0, x + 3, ru[1] + 4, 1, t->c[6]);
    } else {
      corva_rgba_alpha(c, t->c[6], 0.5f);
      corva_fill_rect(d, x, ru[1] + ru[3] - 3, 1, 3, c);
    }
  }
  // Lane heads.
  const float* lr = a->lane_rect;
  for (int i = 0; i < a->lanes; ++i) {
    const float top = lr[1] + i * h;
    corva_fill_rect(d, X, top, W, 1, t->c[1]);
    corva_fill_rect(d, X, top, 3, h - 1, a->lane_colors[i]);
    if (h >= 11) corva_pixtext(d, a->lane_names[i], 0, X + 8, top + h / 2 - 4, 1, t->c[6]);
  }
  // Grid.
  if (a->bar_w >= 8) {
    // Starts at the first whole bar in view, so no line falls left of the lanes; every fourth bar,
    // counted from 0, gets the full-strength line.
    for (int64_t bar = static_cast<int64_t>(ceilf(a->scroll));; ++bar) {
      const float x = bar_x(a, static_cast<double>(bar));
      if (x >= lr[0] + lr[2]) break;
      corva_rgba_alpha(c, t->c[1], bar % 4 == 0 ? 1.0f : 0.45f);
      corva_fill_rect(d, x, lr[1], 1, lr[3], c);
    }
  }
  // Narrows drawing to the lanes so that scrolled blocks don't paint over the names and ruler.
  corva_draw_clip(d, lr);
  bool hot_edge = false;
  // No hit test runs during a drag, so the highlight stays with the dragged block when the pointer
  // crosses others.
  const int32_t hot = hover && !a->drag ? hit(a, px, py, &hot_edge) : 0;
  for (int32_t i = 0; i < a->count; ++i) {
    const CorvaArrangeBlock& b = a->blocks[i];
    if (b.lane >= a->lanes) continue;
    const bool is_hot = b.id == hot || (a->drag && b.id == a->drag_id);
    const bool edge_hot = (b.id == hot && hot_edge) || (a->drag == 2 && b.id == a->drag_id);
    const float* col = a->lane_colors[b.lane];
    const float top = lr[1] + b.lane * h + 2, bh = h - 4;
    const float pass_w = b.len * a->bar_w;
    const float bx = bar_x(a, b.start);
    for (int pass = 0; pass < b.repeats; ++pass) {
      const float x = bx + pass * pass_w;
      // Passes run left to right, so the first one past the right edge ends the loop, while those
      // left of the view are only skipped.
      if (x > lr[0] + lr[2]) break;
      if (x + pass_w < lr[0]) continue;
      corva_rgba_alpha(c, col, pass == 0 ? 0.42f : 0.2f);
      corva_fill_rect(d, x, top, pass_w, bh, c);
      if (pass > 0) {
        corva_rgba_alpha(c, col, 0.8f);
        corva_fill_rect(d, x, top, 1, bh, c);
      }
      if (b.envelope && b.envelope_count > 0 && pass_w >= 4) {
        corva_rgba_alpha(c, col, pass == 0 ? 0.9f : 0.5f);
        const int cols = static_cast<int>(pass_w);
        for (int j = 0; j < cols; ++j) {
          // Picks one value per column: with 48 values over 96 columns, column 95 reads 95 x 48 /
          // 96 = 47. The product is taken in 64 bits so that a long curve can't overflow it.
          int idx = static_cast<int>(static_cast<int64_t>(j) * b.envelope_count / cols);
          if (idx >= b.envelope_count) idx = b.envelope_count - 1;
          // The curve is mirrored about the middle, so a value of 1 fills 90% of the block's
          // height.
          const float v = b.envelope[idx] * (h - 4) * 0.45f;
          if (v >= 0.5f) corva_fill_rect(d, x + j, top + bh / 2 - v, 1, 2 * v, c);
        }
      }
    }
    const float whole = pass_w * b.repeats;
    if (whole >= 24 && bh >= 11) {
      const float name_w = corva_pixtext_width(d, b.name, 1);
      corva_rgba_alpha(c, t->c[0], 0.7f);
      corva_fill_rect(d, bx + 2, top + 2, name_w + 6, 11, c);
      corva_pixtext(d, b.name, 0, bx + 5, top + 4, 1, t->c[7]);
    }
    if (b.id == a->selected || is_hot) {
      corva_rgba_alpha(c, t->c[7], b.id == a->selected ? 0.9f : 0.35f);
      corva_frame_rect(d, bx, top, whole, bh, 1, c);
    }
    if (edge_hot) corva_fill_rect(d, bx + whole - 3, top, 3, bh, t->c[7]);
  }
  // Play head.
  const float hx = bar_x(a, a->head);
  if (hx >= lr[0] && hx < lr[0] + lr[2]) {
    // The clip is widened to the pane because the play head also crosses the ruler.
    corva_draw_clip(d, a->pane);
    corva_fill_rect(d, hx - 0.75f, ru[1], 1.5f, H, t->c[7]);
  }
  corva_draw_clip(d, a->pane);
  if (hover && !a->drag && in_rect(ru, px, py)) {
    corva_rgba_alpha(c, t->c[7], 0.4f);
    corva_fill_rect(d, px, ru[1], 1, kRuler, c);
  }
  corva_hover_zone(2, ru[0], ru[1], ru[2], ru[3]);
  corva_hover_zone(1, lr[0], lr[1], lr[2], lr[3]);
  for (int32_t i = 0; i < a->count; ++i) {
    const CorvaArrangeBlock& b = a->blocks[i];
    const float bx = bar_x(a, b.start), whole = b.len * a->bar_w * b.repeats, top = lr[1] + b.lane * h;
    // The body zone stops where the grip zone begins. Both span the full lane height, as the hit
    // test does, though the block is drawn with a small gap.
    corva_hover_zone(9, bx, top, whole - kEdge, h);
    corva_hover_zone(5, bx + whole - kEdge, top, kEdge, h);
  }
  corva_draw_clip(d, nullptr);
}

// A press picks the drag kind, moves act on it and the release clears it. Edits are made on the
// record directly, and the returned code tells the caller what happened.
CorvaArrangeAction corva_arrange_event(CorvaArrange* a, const CorvaEvent* ev, float px, float py) {
  CorvaArrangeAction act = {0, 0, 0};
  if (!a || !ev || a->pane[2] <= 0) return act;
  const float h = lane_h(a);
  switch (ev->type) {
    case CORVA_EV_DOWN: {
      if (ev->button != 1 || !in_rect(a->pane, px, py)) return act;
      a->press_x = px;
      a->press_y = py;
      a->moved = false;
      bool edge = false;
      // Blocks are tried before the empty lane area, since they lie inside the same rectangle.
      const int32_t id = hit(a, px, py, &edge);
      if (id) {
        CorvaArrangeBlock* b = corva_arrange_find(a, id);
        a->drag = edge ? 2 : 1;
        a->drag_id = id;
        // Remembers where in the block it was grabbed, so it doesn't jump to the pointer. Pressed
        // at bar 5.5 on a block from 4, grab is 1.5; at bar 9.2 the start becomes floor(9.2 - 1.5
        // + 0.5) = 8.
        a->grab = bar_at(a, px) - b->start;
        act.id = id;
        act.code = a->selected == id ? 1 : 2;
        a->selected = id;
        return act;
      }
      if (in_rect(a->ruler, px, py) || in_rect(a->lane_rect, px, py)) {
        a->drag = 3;
        a->head = fmax(0.0, bar_at(a, px));
        // A press on empty lane space drops the selection, while one on the ruler keeps it.
        if (!in_rect(a->ruler, px, py)) a->selected = 0;
        act.code = 5;
        act.value = a->head;
        return act;
      }
      act.code = 1;  // the lane heads
      return act;
    }
    case CORVA_EV_MOVE: {
      if (!a->drag) return act;
      // A block stays put until the pointer has gone more than 2 points, so a slightly shaky click
      // only selects. Once set, the flag holds until the next press.
      if (fabsf(px - a->press_x) > 2 || fabsf(py - a->press_y) > 2) a->moved = true;
      if (a->drag == 3) {
        a->head = fmax(0.0, bar_at(a, px));
        act.code = 5;
        act.value = a->head;
        return act;
      }
      // Looked up by id on each move, because the block may have been removed or shifted in the
      // array since the press.
      CorvaArrangeBlock* b = corva_arrange_find(a, a->drag_id);
      act.code = 1;
      act.id = a->drag_id;
      if (!b || !a->moved) return act;
      if (a->drag == 1) {
        int lane = h > 0 ? static_cast<int>(floorf((py - a->lane_rect[1]) / h)) : b->lane;
        // Dragging above or below the lanes holds the block on the outermost one.
        lane = lane < 0 ? 0 : lane >= a->lanes ? a->lanes - 1 : lane;
        double start = floor(bar_at(a, px) - a->grab + 0.5);
        if (start < 0) start = 0;
        if (start > INT32_MAX) return act;
        const int32_t s = static_cast<int32_t>(start);
        // Each target is tested alone, so a block stops at a neighbour but jumps past it once the
        // pointer reaches a free place. A refused move reports plain use.
        if ((lane != b->lane || s != b->start) && corva_arrange_move(a, b->id, lane, s)) {
          act.code = 3;
          act.value = s;
        }
      } else {
        // Rounds to whole passes: for a 4-bar block from bar 4, the pointer at bar 14.5 gives
        // floor(2.625 + 0.5) = 3. Under half a pass gives 0 and is ignored, so one pass remains.
        const double r = floor((bar_at(a, px) - b->start) / b->len + 0.5);
        if (r > 0 && r <= INT32_MAX && static_cast<int32_t>(r) != b->repeats &&
            corva_arrange_set_repeats(a, b->id, static_cast<int32_t>(r))) {
          act.code = 4;
          act.value = r;
        }
      }
      return act;
    }
    case CORVA_EV_UP:
      // The release ends the drag wherever the pointer is, even outside the pane.
      if (ev->button == 1 && a->drag) {
        a->drag = 0;
        a->drag_id = 0;
        act.code = 1;
      }
      return act;
    case CORVA_EV_SCROLL: {
      if (!in_rect(a->pane, px, py)) return act;
      if (ev->mods & CORVA_MOD_COMMAND || ev->mods & CORVA_MOD_CONTROL) {
        // Keeps the bar under the pointer in place while zooming. At 240 points from the edge with
        // scroll 0 and 24 points per bar that is bar 10; at 48 points the scroll becomes 10 - 240
        // / 48 = 5.
        const double under = bar_at(a, px);
        float bw = a->bar_w * expf(ev->precise ? ev->dy / 60 : ev->dy * 0.15f);
        bw = bw < 4 ? 4 : bw > 160 ? 160 : bw;
        a->bar_w = bw;
        a->scroll = static_cast<float>(under - (px - a->lane_rect[0]) / bw);
      } else {
        const float delta = ev->dx != 0 ? ev->dx : ev->dy;
        // Precise deltas are points, so 48 at 24 points per bar scrolls 2 bars; otherwise each
        // unit scrolls 2 bars at any zoom.
        a->scroll -= ev->precise ? delta / a->bar_w : 2 * delta;
      }
      if (a->scroll < 0) a->scroll = 0;
      act.code = 1;
      return act;
    }
    case CORVA_EV_KEY_DOWN:
      if ((ev->key == CORVA_KEY_BACKSPACE || ev->key == CORVA_KEY_DELETE) && a->selected && a->hover &&
          in_rect(a->pane, a->pointer_x, a->pointer_y)) {
        // Only asks for removal and leaves the block in place for the caller to remove. Key
        // repeats report plain use, so holding the key asks once.
        act.code = ev->repeat ? 1 : 6;
        act.id = a->selected;
      }
      return act;
    default: return act;
  }
}
