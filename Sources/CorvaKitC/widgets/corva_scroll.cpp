// corva_scroll: the scroll bar's geometry, its drag and its highlight, and the zoom about an
// anchor. Main thread only; every record here is the host's, nothing is kept between calls.
#include "corva_scroll.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns view, content and offset lengths into a thumb on a track, and pointer positions back into
// offsets. The layout calls fill the record that hit, press and motion later read, so a bar is
// laid out before it gets pointer input. Press stores the grabbed point, motion applies it until
// release, and the tick eases the highlight from the flags these leave behind. The zoom function
// at the end shares only the clamp.
constexpr float kVisibleMax = 0.5f;   // a maximum offset at or below this is no scroll at all
constexpr float kHighlightRate = 20.0f;
constexpr float kHighlightSnap = 0.004f;

float clampf(float v, float lo, float hi) {
  if (!(v > lo)) return lo;  // NaN falls to the low end
  return v < hi ? v : hi;
}

float track_start(const CorvaScrollbar* b) { return b->horizontal ? b->x : b->y; }
float track_len(const CorvaScrollbar* b) { return b->horizontal ? b->w : b->h; }

// With view 200, content 800 and a track of 200, max_offset is 600 and the thumb is 50 long;
// offset 300 puts it 75 along the 150 units of free travel.
void place_thumb(CorvaScrollbar* b, float offset) {
  const float s = track_start(b);
  const float len = track_len(b);
  b->max_offset = b->view < b->content ? b->content - b->view : 0.0f;
  // Written as negated tests so NaN lengths also land here. Clearing dragging ends a drag when the
  // content comes to fit, so the next motion or release returns false.
  if (!(b->content > 0.0f) || !(len > 0.0f) || !(b->max_offset > kVisibleMax)) {
    b->max_offset = 0.0f;
    b->hovered = 0;
    b->dragging = 0;
    b->thumb_pos = s;
    b->thumb_len = len;
    return;
  }
  // The track length is applied last: a track shorter than the minimum thumb is filled by it,
  // leaving no free travel.
  b->thumb_len = std::min(std::max(kCorvaScrollMinThumb, b->view * len / b->content), len);
  const float f = clampf(offset / b->max_offset, 0.0f, 1.0f);
  b->thumb_pos = s + (len - b->thumb_len) * f;
}

// Moves the thumb so the grabbed point sits under the pointer coordinate c along the axis.
void drag_to(CorvaScrollbar* b, float* out_offset, float c) {
  const float s = track_start(b);
  const float free_len = track_len(b) - b->thumb_len;
  float offset = 0.0f;
  if (free_len > 0.0f) offset = (c - b->grab - s) / free_len * b->max_offset;
  offset = clampf(offset, 0.0f, b->max_offset);
  if (out_offset) *out_offset = offset;
  // Placed from the clamped offset, so the thumb stops at the track's ends however far the pointer
  // goes. Both divisors are tested before use.
  b->thumb_pos = (free_len > 0.0f && b->max_offset > 0.0f) ? s + free_len * offset / b->max_offset : s;
}

float along(const CorvaScrollbar* b, float x, float y) { return b->horizontal ? x : y; }

float thickness(const CorvaScrollbar* b) { return b->chunky ? kCorvaScrollChunky : kCorvaScrollThin; }

struct CorvaTrack {
  float x, y, w, h;
};

void lay_out(CorvaScrollbar* b, bool horizontal, const CorvaTrack& t, float view, float content, float offset) {
  b->horizontal = horizontal ? 1 : 0;
  b->x = t.x;
  b->y = t.y;
  b->w = t.w;
  b->h = t.h;
  b->view = view;
  b->content = content;
  place_thumb(b, offset);
}

}  // namespace

void corva_scrollbar_set_chunky(CorvaScrollbar* bar, bool chunky) {
  if (bar) bar->chunky = chunky ? 1 : 0;
}

void corva_scrollbar_layout(CorvaScrollbar* bar, float right_x, float top_y, float height, float view,
                            float content, float offset) {
  if (!bar) return;
  const float g = thickness(bar);
  // With right_x 100, a thin bar's track runs from 90 to 106.
  lay_out(bar, false, CorvaTrack{right_x + kCorvaScrollReach - g, top_y, g, height}, view, content, offset);
}

void corva_scrollbar_layout_h(CorvaScrollbar* bar, float bottom_y, float left_x, float width, float view,
                              float content, float offset) {
  if (!bar) return;
  const float g = thickness(bar);
  lay_out(bar, true, CorvaTrack{left_x, bottom_y + kCorvaScrollReach - g, width, g}, view, content, offset);
}

bool corva_scrollbar_visible(const CorvaScrollbar* bar) {
  return bar && bar->max_offset > kVisibleMax && track_len(bar) > 0.0f;
}

bool corva_scrollbar_hit(const CorvaScrollbar* bar, float x, float y) {
  if (!corva_scrollbar_visible(bar)) return false;
  return x >= bar->x && x < bar->x + bar->w && y >= bar->y && y < bar->y + bar->h;
}

bool corva_scrollbar_press(CorvaScrollbar* bar, float* out_offset, float x, float y) {
  if (!corva_scrollbar_hit(bar, x, y)) return false;
  bar->hovered = 1;
  bar->dragging = 1;
  const float c = along(bar, x, y);
  if (c >= bar->thumb_pos && c < bar->thumb_pos + bar->thumb_len) {
    // out_offset is not written on this path, though the result is true.
    bar->grab = c - bar->thumb_pos;  // the thumb stays where it is until the pointer moves
    return true;
  }
  // Half the thumb as grab centres it: for a thumb of 50 on a track of 200 with max_offset 600, a
  // press 125 along gives (125 - 25) / 150 * 600 = 400.
  bar->grab = bar->thumb_len * 0.5f;
  drag_to(bar, out_offset, c);
  return true;
}

bool corva_scrollbar_motion(CorvaScrollbar* bar, float* out_offset, float x, float y) {
  if (!bar) return false;
  // Hover is retested only outside a drag, so the bar stays lit when a dragging pointer leaves the
  // track.
  if (!bar->dragging) {
    bar->hovered = corva_scrollbar_hit(bar, x, y) ? 1 : 0;
    return false;
  }
  drag_to(bar, out_offset, along(bar, x, y));
  return true;
}

bool corva_scrollbar_release(CorvaScrollbar* bar) {
  if (!bar || !bar->dragging) return false;
  bar->dragging = 0;
  return true;
}

void corva_scrollbar_tick(CorvaScrollbar* bar, bool instant, float frame_time) {
  if (!bar) return;
  const float target = ((bar->dragging || bar->hovered) && bar->max_offset > kVisibleMax) ? 1.0f : 0.0f;
  if (instant) {
    bar->highlight = target;
    return;
  }
  // A host without a frame clock still gets a visible ease, one frame's worth at 60 Hz.
  const float k = frame_time > 0.0f ? 1.0f - std::exp(-kHighlightRate * frame_time) : 1.0f - std::exp(-1.0f / 3.0f);
  // k stays below 1 for finite frame times, so a long frame cannot overshoot, and two short frames
  // ease as far as one of their combined length.
  bar->highlight += (target - bar->highlight) * k;
  // The ease alone only approaches its target; this ends it.
  if (std::fabs(target - bar->highlight) < kHighlightSnap) bar->highlight = target;
}

// The point under the anchor is offset + a / zoom, and the new offset keeps that sum equal. From
// zoom 1, offset 0, factor 2 and anchor 0.5, it becomes 0.5 - 0.25 = 0.25. Clamping to 1 - 1 / nz
// keeps the view inside the whole, so near an edge the anchored point can shift.
void corva_zoom_about(float* zoom, float* offset, float factor, float anchor, float minimum, float maximum) {
  if (!zoom || !offset) return;
  // A floor of 1 keeps the divisions below away from zero and the largest offset from going
  // negative.
  const float lo = std::max(1.0f, minimum);
  const float hi = std::max(lo, maximum);
  const float z = clampf(*zoom, lo, hi);
  const float nz = clampf(z * (factor > 0.0f ? factor : 1.0f), lo, hi);
  const float a = clampf(anchor, 0.0f, 1.0f);
  *zoom = nz;
  *offset = clampf(*offset + a / z - a / nz, 0.0f, 1.0f - 1.0f / nz);
}
