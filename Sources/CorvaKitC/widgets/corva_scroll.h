// corva_scroll: the kit's scroll bar model. A host lays the bar out every frame from its view and
// content lengths and its offset, forwards pointer presses, moves and releases, and takes back a
// new offset while the thumb is dragged; the wheel stays the host's business. The painting is in
// corva_ui. Main thread only; the bar record belongs to its host (zero-initialised).
#pragma once

#include <cstdint>

constexpr float kCorvaScrollThin = 16.0f;    // hit area across a thin bar
constexpr float kCorvaScrollChunky = 20.0f;  // hit area across a chunky bar
constexpr float kCorvaScrollReach = 6.0f;    // how far the hit area reaches past the given edge
constexpr float kCorvaScrollMinThumb = 24.0f;

struct CorvaScrollbar {
  float x, y, w, h;          // the track: the hit area, set by the layout
  float thumb_pos;           // along the bar's axis, in drawing units
  float thumb_len;
  float view, content;       // lengths, as the host laid the bar out
  float max_offset;          // content - view when positive, else 0
  float highlight;           // 0..1, eased toward 1 while hovered or dragged
  uint8_t hovered, dragging;
  float grab;                // where along the thumb the drag holds it
  uint8_t horizontal;        // set by the layout functions
  uint8_t chunky;            // 12-unit bar for touch-like panels
};

void corva_scrollbar_set_chunky(CorvaScrollbar* bar, bool chunky);

// A vertical bar whose drawn edge is `right_x`, from `top_y` down `height` units.
void corva_scrollbar_layout(CorvaScrollbar* bar, float right_x, float top_y, float height, float view,
                            float content, float offset);
// A horizontal bar whose drawn edge is `bottom_y`, from `left_x` across `width` units.
void corva_scrollbar_layout_h(CorvaScrollbar* bar, float bottom_y, float left_x, float width, float view,
                              float content, float offset);

// The content does not fit (maximum offset above half a unit) and the track has a length.
bool corva_scrollbar_visible(const CorvaScrollbar* bar);
// Visible and the point lies on the track (left and top edges inside, right and bottom outside).
bool corva_scrollbar_hit(const CorvaScrollbar* bar, float x, float y);

// A press on the bar starts a drag and returns true; the host then owns the drag. A press beside
// the thumb centres the thumb on the pointer and writes the new offset (out_offset may be null).
bool corva_scrollbar_press(CorvaScrollbar* bar, float* out_offset, float x, float y);
// While dragging: writes the new offset and returns true. Otherwise updates the hover flag and
// returns false.
bool corva_scrollbar_motion(CorvaScrollbar* bar, float* out_offset, float x, float y);
// True when a drag ended.
bool corva_scrollbar_release(CorvaScrollbar* bar);

// Eases the highlight toward its target (hovered or dragging, and visible); `instant` jumps.
void corva_scrollbar_tick(CorvaScrollbar* bar, bool instant, float frame_time);

// Zooms a view by `factor` keeping the point at `anchor` (0..1 of the view) in place. The offset
// is the view's start as a fraction of the whole; zoom stays within max(1, minimum)..maximum.
void corva_zoom_about(float* zoom, float* offset, float factor, float anchor, float minimum, float maximum);
