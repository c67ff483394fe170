// corva_lanemap: the lane map's geometry, hit test, pointer drags and drawing. The owner keeps
// the description (CorvaLanemapLanes) and the pointer state; a drag's answer is a result record
// the owner applies to its own window, flags and player. Main thread only; no allocation.
//
// Index: [geometry] [hit test] [pointer] [drawing]
#include "corva_lanemap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "corva_draw.h"
#include "corva_hover.h"
#include "corva_theme.h"
#include "corva_ui.h"

namespace {

constexpr float kMinBoxPx = 2;       // a narrower window still shows as a box this wide
constexpr float kMinWindowPx = 12;   // the least window width a drag leaves
constexpr float kEdgeReach = 6;      // how far outside an edge still grabs it, and the widest grip
constexpr float kFlagReach = 14;     // how near a flag's line grabs it
constexpr float kFlagHead = 7;       // the flag's square head
constexpr float kHandleWidth = 4;
constexpr float kLevelFloor = 0.04f; // level map values at or below this are not drawn
constexpr float kLevelKnee = 0.85f;  // low -> middle colour below it, middle -> high above

// NaN fails the first comparison and comes out as 0, so a bad fraction cannot spread into the
// geometry.
float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

void set4(float* dst, float r, float g, float b, float a) {
  dst[0] = r, dst[1] = g, dst[2] = b, dst[3] = a;
}

// Coordinates are relative to the map's own corner, and the far edges are exclusive: at width 400,
// x = 400 is outside. A map of 2 px or less in either direction is never hit, which matches the
// size below which drawing gives up.
bool inside(float x, float y, float width, float height) {
  return width > 2 && height > 2 && x >= 0 && x < width && y >= 0 && y < height;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [geometry]
// ---------------------------------------------------------------------------------------------

void corva_lanemap_look_default(CorvaLanemapLook* look) {
  if (!look) return;
  set4(look->background, 0.11f, 0.11f, 0.11f, 0.35f);
  set4(look->frame, 0, 0, 0, 0.55f);
  set4(look->box, 0.92f, 0.92f, 0.92f, 0.10f);
  set4(look->box_edge, 0.18f, 0.78f, 0.72f, 0.75f);
  set4(look->flag, 0.18f, 0.78f, 0.72f, 1);
  set4(look->playhead, 0.92f, 0.92f, 0.92f, 1);
  set4(look->hover, 0.92f, 0.92f, 0.92f, 1);
  set4(look->level_low, 0.16f, 0.47f, 0.98f, 1);
  set4(look->level_mid, 0.84f, 0.65f, 0.18f, 1);
  set4(look->level_high, 1, 1, 1, 1);
}

// Resetting also forgets a running drag, so the button release that follows finds none and returns
// false.
void corva_lanemap_init(CorvaLanemapState* state) {
  if (state) *state = CorvaLanemapState{};
}

// Gives the window's box in pixels from the map's left edge, or false when there is no window to
// show. On a 400 px map a window of 0.25 to 0.5 becomes 100 to 200. Hit test, pointer and drawing
// all take the box from here, so what is seen and what is grabbed agree.
bool corva_lanemap_window_px(const CorvaLanemapLanes* view, float* x0, float* x1, float width) {
  if (!view || !(width > 0)) return false;
  float start = view->win_start, end = view->win_end;
  // A negative start means no window and is not clamped to 0. The negated comparisons also turn
  // away NaN.
  if (!(start >= 0) || !(start < end)) return false;
  end = clamp01(end);
  // A window wholly past the right end, such as 1.2 to 1.5, collapses to 1 and 1 here and is
  // rejected by the next test.
  start = std::min(start, 1.0f);
  if (!(end > start)) return false;
  float box = (end - start) * width, left;
  // A thin window is widened around its own centre: 0.5 to 0.502 on 400 px is 0.8 px wide, so it
  // shows as 199.4 to 201.4.
  if (box < kMinBoxPx) {
    box = kMinBoxPx;
    left = (start + end) / 2 * width - kMinBoxPx / 2;
  } else {
    left = start * width;
  }
  box = std::min(box, width);
  // Widening can push the box past an end, so it is shifted back inside: 0.999 to 1 on 400 px
  // would begin at 398.8 and is moved to 398.
  left = std::max(0.0f, std::min(left, width - box));
  if (x0) *x0 = left;
  if (x1) *x1 = left + box;
  return true;
}

// With the flags off they count as standing at 0 and 1. They can therefore still be drawn and
// grabbed at the map's ends.
void corva_lanemap_flags(const CorvaLanemapLanes* view, float* start, float* end) {
  const bool on = view && view->flags_on;
  if (start) *start = on ? clamp01(view->flag_start) : 0;
  if (end) *end = on ? clamp01(view->flag_end) : 1;
}

// The least window width as a fraction: the larger of the pixel limit and the view's own minimum.
// On 400 px the pixel limit is 12 / 400 = 0.03, so a win_min of 0.05 wins.
float corva_lanemap_min_width(const CorvaLanemapLanes* view, float width) {
  const float px = width > 0 ? kMinWindowPx / width : 1;
  const float own = view ? clamp01(view->win_min) : 0;
  return std::min(1.0f, std::max(px, own));
}

// ---------------------------------------------------------------------------------------------
// [hit test] Edges win in the lower half, where their handles are; flags win in the upper half,
// where their heads are.
// ---------------------------------------------------------------------------------------------

int corva_lanemap_hit(const CorvaLanemapLanes* view, bool right, float x, float y, float width, float height) {
  if (!view || !inside(x, y, width, height)) return CORVA_LANEMAP_NONE;
  float x0 = 0, x1 = 0;
  const bool box = corva_lanemap_window_px(view, &x0, &x1, width);
  // The right button ignores edges and flags and takes the body even beside the box; the press
  // handler then makes the window jump to the pointer.
  if (right) return box ? CORVA_LANEMAP_BODY : CORVA_LANEMAP_NONE;

  int edge = CORVA_LANEMAP_NONE;
  if (box) {
    // Inside the box a grip takes at most a third of the width, so the two grips never meet and
    // the middle stays free for the body: a 9 px box has 3 px for each.
    const float grip = std::min(kEdgeReach, (x1 - x0) / 3);
    if (x >= x1 - grip && x <= x1 + kEdgeReach)
      edge = CORVA_LANEMAP_RIGHT_EDGE;
    else if (x >= x0 - kEdgeReach && x <= x0 + grip)
      edge = CORVA_LANEMAP_LEFT_EDGE;
    // In the upper half the edge is only remembered, and is returned further down if no flag is
    // near.
    if (edge && y >= height / 2) return edge;
  }
  float fs = 0, fe = 1;
  corva_lanemap_flags(view, &fs, &fe);
  // The end flag is tried first, so it wins where the two reaches overlap. With flags at 200 and
  // 208 px, everything from 194 on takes the end flag, and the start flag is left 186 up to 194.
  if (std::fabs(x - fe * width) <= kFlagReach) return CORVA_LANEMAP_END_FLAG;
  if (std::fabs(x - fs * width) <= kFlagReach) return CORVA_LANEMAP_START_FLAG;
  if (edge) return edge;
  // Without body_drag a press inside the box falls through and seeks like a press elsewhere on the
  // map.
  if (view->body_drag && box && x >= x0 && x <= x1) return CORVA_LANEMAP_BODY;
  return CORVA_LANEMAP_SEEK;
}

// What to highlight. A running drag keeps its part hot wherever the pointer goes. Otherwise the
// last pointer position is tested against the current view, so the highlight is right even when
// the window moves under a still pointer. Seek is reported as none, as it has no part of its own
// to light up.
int corva_lanemap_hot(const CorvaLanemapState* state, const CorvaLanemapLanes* view, float width, float height) {
  if (!state) return CORVA_LANEMAP_NONE;
  if (state->drag) return state->drag;
  if (!state->over) return CORVA_LANEMAP_NONE;
  const int hit = corva_lanemap_hit(view, false, state->last_x, state->last_y, width, height);
  return hit == CORVA_LANEMAP_SEEK ? CORVA_LANEMAP_NONE : hit;
}

// ---------------------------------------------------------------------------------------------
// [pointer]
// ---------------------------------------------------------------------------------------------

namespace {

// One step of the running drag at x: the answer for the owner to apply.
void lm_drag(const CorvaLanemapState* state, const CorvaLanemapLanes* view, CorvaLanemapResult* out, float x,
             float width) {
  const float w = std::max(width, 1.0f);
  const float f = x / w;
  const float least = corva_lanemap_min_width(view, w);
  // Seek and flag answers carry the current window unchanged; the edge and body cases overwrite
  // it.
  if (view) out->start = view->win_start, out->end = view->win_end;
  switch (state->drag) {
    case CORVA_LANEMAP_SEEK:
      out->kind = CORVA_LANEMAP_R_SEEK;
      out->detail = 1;
      out->value = clamp01(f);
      break;
    case CORVA_LANEMAP_LEFT_EDGE:
      out->kind = CORVA_LANEMAP_R_EDGE;
      out->detail = CORVA_LANEMAP_LEFT_EDGE;
      // For an edge drag span holds the opposite, fixed edge. With the window at 0.25 to 0.5, a
      // press at 0.26 gives a grab of 0.01, so moving to 0.31 puts the start at 0.30. With a least
      // width of 0.03 it stops at 0.47.
      out->start = std::min(clamp01(f - state->grab), std::max(0.0f, state->span - least));
      out->end = state->span;
      break;
    case CORVA_LANEMAP_RIGHT_EDGE:
      out->kind = CORVA_LANEMAP_R_EDGE;
      out->detail = CORVA_LANEMAP_RIGHT_EDGE;
      out->start = state->span;
      // The mirror case: span is the fixed start. The cap at 1 comes before the least width, so
      // the end never leaves the map.
      out->end = std::max(clamp01(f - state->grab), std::min(1.0f, state->span + least));
      break;
    case CORVA_LANEMAP_BODY:
      out->kind = CORVA_LANEMAP_R_MOVE;
      out->detail = CORVA_LANEMAP_BODY;
      // For a body drag span is the window's width. Limiting the start to 1 - span keeps that
      // width at the right end: a window of 0.25 starts at 0.75 at most.
      out->start = std::max(0.0f, std::min(1 - state->span, f - state->grab));
      out->end = std::min(1.0f, out->start + state->span);
      break;
    case CORVA_LANEMAP_START_FLAG:
    case CORVA_LANEMAP_END_FLAG:
      // The drag code itself serves as the result kind, so the flag constants for drags, hits and
      // results have to stay in step.
      out->kind = state->drag;
      out->detail = state->drag;
      out->value = clamp01(f);
      // Tells the owner that the flags were still off when this one was dragged.
      out->flags_off = !(view && view->flags_on);
      break;
    default: break;
  }
}

}  // namespace

// Returns true when the map takes the event, which does not mean there is something to apply: an
// edge press or a second button during a drag returns true with an empty result. A press picks the
// part and stores it in state, moves answer through lm_drag, and the matching release ends it.
// Coordinates are relative to the map.
bool corva_lanemap_pointer(CorvaLanemapState* state, int kind, const CorvaLanemapLanes* view,
                           CorvaLanemapResult* result, float x, float y, float width, float height) {
  CorvaLanemapResult scratch;
  CorvaLanemapResult* out = result ? result : &scratch;
  *out = CorvaLanemapResult{};
  // The range test relies on the left press being the first event kind and the right release the
  // last.
  if (!state || kind < CORVA_LANEMAP_LEFT_DOWN || kind > CORVA_LANEMAP_RIGHT_UP) return false;
  const float f = x / std::max(width, 1.0f);
  const bool in = inside(x, y, width, height);

  if (kind == CORVA_LANEMAP_MOVE) {
    state->last_x = x, state->last_y = y;
    // A drag goes on outside the map, so there is no inside test here and over is left alone until
    // the release.
    if (state->drag) {
      lm_drag(state, view, out, x, width);
      return true;
    }
    state->over = in;
    return false;
  }

  if (kind == CORVA_LANEMAP_LEFT_UP || kind == CORVA_LANEMAP_RIGHT_UP) {
    if (!state->drag) return false;
    // A drag ends only with the button that started it.
    if ((kind == CORVA_LANEMAP_RIGHT_UP) != (state->right != 0)) return true;
    // A seek gives its final value at the release point. The other drags only report that they
    // ended, without a new position, so the last step's answer stands.
    if (state->drag == CORVA_LANEMAP_SEEK) {
      lm_drag(state, view, out, x, width);
    } else {
      out->kind = CORVA_LANEMAP_R_ENDED;
      out->detail = state->drag;
    }
    out->final = 1;
    // Cleared only after lm_drag and detail have read it.
    state->drag = CORVA_LANEMAP_NONE;
    state->right = 0;
    state->over = in;
    state->last_x = x, state->last_y = y;
    return true;
  }

  // Presses.
  if (state->drag) return true;
  if (!view || !in) return false;
  const bool right = kind == CORVA_LANEMAP_RIGHT_DOWN;
  const int hit = corva_lanemap_hit(view, right, x, y, width, height);
  // This test, like the checks of state->drag, needs CORVA_LANEMAP_NONE to be zero.
  if (!hit) return false;
  state->drag = hit;
  state->right = right;
  state->last_x = x, state->last_y = y;
  float ws = clamp01(view->win_start), we = clamp01(view->win_end);
  if (!(ws < we)) ws = 0, we = 1;
  switch (hit) {
    case CORVA_LANEMAP_LEFT_EDGE:
      // The grab is the pointer's distance from the edge, which keeps the edge from jumping to the
      // pointer. Nothing is answered until the pointer moves.
      state->grab = f - ws;
      state->span = we;
      break;
    case CORVA_LANEMAP_RIGHT_EDGE:
      state->grab = f - we;
      state->span = ws;
      break;
    case CORVA_LANEMAP_BODY: {
      state->span = we - ws;
      float x0 = 0, x1 = 0;
      // Pressed on the box, the window stays put and keeps its offset to the pointer.
      if (corva_lanemap_window_px(view, &x0, &x1, width) && x >= x0 && x <= x1) {
        state->grab = f - ws;
      } else {
        // Pressed beside the box: the window jumps to centre on the pointer.
        state->grab = state->span / 2;
        // For a window 0.2 wide pressed at 0.7, the grab is 0.1 and the window becomes 0.6 to 0.8.
        // Near an end it stops at the border instead of centring.
        lm_drag(state, view, out, x, width);
      }
      break;
    }
    // Seeks and flags answer on the press itself, so a click without movement is enough.
    default: lm_drag(state, view, out, x, width); break;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// [drawing]
// ---------------------------------------------------------------------------------------------

namespace {

// Levels are stored row by row, one row per band with the lowest band first, and are drawn upwards
// from the lane's bottom.
void draw_levels(CorvaDraw* draw, const CorvaLanemapLane& lane, const CorvaLanemapLook& look, float lx, float ly,
                 float lw, float lh) {
  const float cw = lw / (float)lane.columns;
  const float ch = std::max(0.5f, lh / (float)lane.bands);
  for (int k = 1; k <= lane.bands; k++) {
    const float* row = lane.levels + (size_t)(k - 1) * (size_t)lane.columns;
    const float top = ly + lh - (float)k * ch;
    for (int c = 0; c < lane.columns; c++) {
      const float value = row[c];
      // Written as a negation so that NaN is skipped too.
      if (!(value > kLevelFloor)) continue;
      const float v = std::min(1.0f, value);
      const float* a = v < kLevelKnee ? look.level_low : look.level_mid;
      const float* b = v < kLevelKnee ? look.level_mid : look.level_high;
      // Position between the two chosen colours: 0.425 lies halfway from low to middle, 0.925
      // halfway from middle to high.
      const float t = v < kLevelKnee ? v / kLevelKnee : (v - kLevelKnee) / (1 - kLevelKnee);
      float colour[4];
      for (int i = 0; i < 3; i++) colour[i] = a[i] + (b[i] - a[i]) * t;
      // Opacity rises with the level too, from about 0.23 just above the floor to 1.
      colour[3] = std::min(1.0f, 0.8f * value + 0.2f);
      // The extra 0.4 overlaps the next column, so no seam shows between cells at fractional
      // positions.
      corva_fill_rect(draw, lx + (float)c * cw, top, cw + 0.4f, ch, colour);
    }
  }
}

// Bars are mirrored about the lane's middle, each half at most 0.45 of its height, so a full peak
// leaves a margin above and below.
void draw_peaks(CorvaDraw* draw, const CorvaLanemapLane& lane, float lx, float ly, float lw, float lh) {
  const int count = lane.peak_count;
  const float mid = ly + lh / 2;
  float colour[4];
  corva_rgba_alpha(colour, lane.colour, lane.colour[3] * 0.55f);
  auto half_of = [&](float peak) { return 0.45f * lh * std::min(1.0f, std::max(0.0f, peak)); };
  const float step = lw / (float)count;
  const float scale = corva_draw_scale(draw);
  // At least one device pixel per peak: each peak gets its own bar. 200 peaks over 400 units at
  // scale 2 make 4 device pixels each.
  if (step * scale >= 1) {
    for (int i = 0; i < count; i++) {
      const float half = half_of(lane.peaks[i]);
      if (half > 0.3f) corva_fill_rect(draw, lx + (float)i * step, mid - half, std::max(0.6f, step), half * 2, colour);
    }
    return;
  }
  // Many peaks to a device pixel: each pixel shows the largest of its peaks, and a second bar of
  // their mean, stronger the more peaks it stands for.
  const float px = 1 / scale;
  const int pixels = (int)std::ceil(lw * scale);
  const float per_px = (float)count / (lw * scale);
  for (int p = 0; p < pixels; p++) {
    // The peaks behind pixel p: with 1000 peaks on 200 device pixels, pixel 3 takes 15 to 19. Both
    // ends are capped at count so that rounding cannot read past the array, and an empty range is
    // skipped below.
    const int i0 = std::min(count, (int)((float)p * per_px));
    const int i1 = std::min(count, std::max(i0 + 1, (int)((float)(p + 1) * per_px)));
    float top = 0, sum = 0;
    for (int i = i0; i < i1; i++) {
      const float v = std::min(1.0f, std::max(0.0f, lane.peaks[i]));
      top = std::max(top, v);
      sum += v;
    }
    const int n = i1 - i0;
    if (n < 1) continue;
    const float bx = lx + (float)p * px;
    const float half = half_of(top);
    if (half > 0.3f) corva_fill_rect(draw, bx, mid - half, px, half * 2, colour);
    if (n > 1) {
      const float mean_half = half_of(sum / (float)n);
      if (mean_half > 0.3f) {
        float mean_colour[4];
        // The mean bar has 0.55 of the peak bar's opacity for two peaks and about 0.80 for three,
        // nearing all of it as more share the pixel.
        corva_rgba_alpha(mean_colour, colour, colour[3] * (1 - std::pow(0.45f, (float)(n - 1))));
        corva_fill_rect(draw, bx, mid - mean_half, px, mean_half * 2, mean_colour);
      }
    }
  }
}

void draw_handle(CorvaDraw* draw, const CorvaLanemapLook& look, float hx, float hy, float hw, float hh, bool pressed,
                 bool hot) {
  float colour[4];
  corva_rgba_alpha(colour, look.box_edge, pressed || hot ? 1.0f : look.box_edge[3]);
  corva_fill_rect(draw, hx, hy, hw, hh, colour);
  // The three grip marks span 7 px in height, so a smaller handle goes without them.
  if (hw >= 3 && hh >= 9) {
    const float grip[4] = {0, 0, 0, 0.6f};
    const float cy = hy + hh / 2;
    for (int k = -1; k <= 1; k++) corva_fill_rect(draw, hx, cy + 3.0f * (float)k - 0.5f, hw, 1, grip);
  }
  if (hot && !pressed) {
    float edge[4];
    corva_rgba_alpha(edge, look.hover, 0.55f);
    corva_frame_rect(draw, hx - 1, hy - 1, hw + 2, hh + 2, 1, edge);
  }
}

void draw_flag(CorvaDraw* draw, const CorvaLanemapLook& look, float fx, float y, float h, bool is_start, bool on,
               bool hot, bool dragged) {
  float line[4];
  corva_rgba_alpha(line, look.flag, on || hot ? 0.95f : 0.45f);
  corva_line(draw, fx, y, fx, y + h, 1.5f, line);
  float head[4];
  corva_rgba_alpha(head, look.flag, hot ? 1.0f : on ? 0.95f : 0.5f);
  // The heads point towards each other, start to the right and end to the left, so with the flags
  // at 0 and 1 both heads stay inside the clip.
  const float hx = is_start ? fx : fx - kFlagHead;
  corva_fill_rect(draw, hx, y, kFlagHead, kFlagHead, head);
  if (hot && !dragged) {
    float edge[4];
    corva_rgba_alpha(edge, look.hover, 0.55f);
    corva_frame_rect(draw, hx - 1, y, kFlagHead + 2, kFlagHead + 1, 1, edge);
  }
}

}  // namespace

// Paints back to front: background, lanes, window box, flags, playhead, frame. Unlike the hit test
// it works in the target's coordinates, so x and y are added to each position. A null state draws
// the map with nothing hot.
void corva_lanemap_draw(CorvaDraw* draw, const CorvaLanemapState* state, const CorvaLanemapLanes* lanes, float x,
                        float y, float width, float height) {
  if (!draw || !lanes || !(width > 2) || !(height > 2)) return;
  const CorvaLanemapLook& look = lanes->look;
  const int hot = corva_lanemap_hot(state, lanes, width, height);
  const int dragging = state ? state->drag : CORVA_LANEMAP_NONE;
  float x0 = 0, x1 = 0;
  const bool box = corva_lanemap_window_px(lanes, &x0, &x1, width);

  // Hover zones: the map is clickable; a hot edge slides (over the whole screen while it is
  // dragged, so the cursor stays when the pointer leaves the map); a hot body drags.
  corva_ui_zone(draw, CORVA_HOVER_CLICK, x, y, width, height);
  if (box && (hot == CORVA_LANEMAP_LEFT_EDGE || hot == CORVA_LANEMAP_RIGHT_EDGE)) {
    if (dragging) {
      int fw = 0, fh = 0;
      corva__draw_frame_size(draw, &fw, &fh);
      corva_hover_zone(CORVA_HOVER_SLIDE_H, 0, 0, (float)fw, (float)fh);
    } else {
      // The same grip as in the hit test; the two must change together or the cursor would not
      // match what a press grabs.
      const float grip = std::min(kEdgeReach, (x1 - x0) / 3);
      const float ex = hot == CORVA_LANEMAP_LEFT_EDGE ? x0 - kEdgeReach : x1 - grip;
      corva_ui_zone(draw, CORVA_HOVER_SLIDE_H, x + ex, y, kEdgeReach + grip, height);
    }
  } else if (box && hot == CORVA_LANEMAP_BODY) {
    corva_ui_zone(draw, CORVA_HOVER_DRAG, x + x0, y, x1 - x0, height);
  }

  // The caller's clip is kept here and put back before the frame is drawn.
  float outer_clip[4];
  const bool had_clip = corva_draw_clip_get(draw, outer_clip);
  const float clip[4] = {x, y, width, height};
  corva_draw_clip(draw, clip);
  corva_fill_rect(draw, x, y, width, height, look.background);

  // Lanes, stacked from the bottom.
  if (lanes->lanes && lanes->count > 0) {
    const float lh = height / (float)lanes->count;
    for (int i = 0; i < lanes->count; i++) {
      const CorvaLanemapLane& lane = lanes->lanes[i];
      const float ly = y + height - (float)(i + 1) * lh;
      const float lx = x + clamp01(lane.start) * width;
      // At least one pixel wide, so a very short lane, or one whose end is not after its start,
      // still shows.
      const float lw = std::max(1.0f, (clamp01(lane.end) - clamp01(lane.start)) * width);
      // Levels win when a lane has both kinds of data. The count checks also protect the divisions
      // in the two drawing functions.
      if (lane.levels && lane.columns > 0 && lane.bands > 0)
        draw_levels(draw, lane, look, lx, ly, lw, lh);
      else if (lane.peaks && lane.peak_count > 0)
        draw_peaks(draw, lane, lx, ly, lw, lh);
    }
  }

  // The window box and its edge handles.
  if (box) {
    const bool body_hot = hot == CORVA_LANEMAP_BODY;
    float fill[4], edge[4];
    corva_rgba_alpha(fill, look.box, body_hot ? std::min(1.0f, look.box[3] * 1.8f) : look.box[3]);
    corva_rgba_alpha(edge, look.box_edge, body_hot ? 1.0f : look.box_edge[3]);
    corva_fill_rect(draw, x + x0, y, x1 - x0, height, fill);
    corva_frame_rect(draw, x + x0, y, x1 - x0, height, 1, edge);
    // A third of the box at most keeps the handles apart: a 6 px box gets handles of 2 px. They
    // fill the lower half, where the hit test prefers edges.
    const float hw = std::min(kHandleWidth, (x1 - x0) / 3);
    const float hy = y + height / 2, hh = height / 2;
    draw_handle(draw, look, x + x0, hy, hw, hh, dragging == CORVA_LANEMAP_LEFT_EDGE, hot == CORVA_LANEMAP_LEFT_EDGE);
    draw_handle(draw, look, x + x1 - hw, hy, hw, hh, dragging == CORVA_LANEMAP_RIGHT_EDGE,
                hot == CORVA_LANEMAP_RIGHT_EDGE);
  }

  // Loop flags and the span between them.
  float fs = 0, fe = 1;
  corva_lanemap_flags(lanes, &fs, &fe);
  const bool on = lanes->flags_on != 0;
  // The tint needs flags that are on and in order; the flags themselves are drawn either way,
  // dimmer when off.
  if (on && fe > fs) {
    float span[4];
    corva_rgba_alpha(span, look.flag, 0.1f);
    corva_fill_rect(draw, x + fs * width, y, (fe - fs) * width, height, span);
  }
  draw_flag(draw, look, x + fs * width, y, height, true, on, hot == CORVA_LANEMAP_START_FLAG,
            dragging == CORVA_LANEMAP_START_FLAG);
  draw_flag(draw, look, x + fe * width, y, height, false, on, hot == CORVA_LANEMAP_END_FLAG,
            dragging == CORVA_LANEMAP_END_FLAG);

  // A negative playhead draws nothing; one past 1 is held at the right edge.
  if (lanes->playhead >= 0) {
    const float px = x + std::min(1.0f, lanes->playhead) * width;
    corva_line(draw, px, y, px, y + height, 1.5f, look.playhead);
  }

  corva_draw_clip(draw, had_clip ? outer_clip : nullptr);
  corva_frame_rect(draw, x, y, width, height, 1, look.frame);
}
