// corva_hover: the rectangles the widgets of one frame occupy (hover zones), collected while the
// frame draws and published at its end, so the next frame's pointer and event handlers can ask
// what is topmost under a point, whether a widget's own rect is, and which window edge a bare
// point lies on. One table per native window, four at most, in static storage; nothing is
// allocated. Main thread only, no lock.
#pragma once

#include <cstdint>

constexpr int kCorvaHoverZones = 256;  // zones one frame can register
constexpr int kCorvaHoverWindows = 4;  // window slots; a fifth window shares the last

// Kinds the kit's widgets register; the drawn pointer decides what each looks like. The kinds 5
// to 8 are also what a bare point on a window edge resolves to.
enum CorvaHoverKind : int32_t {
  CORVA_HOVER_COVER = 0,     // covers what lies under it, nothing more
  CORVA_HOVER_CLICK = 2,     // a clickable control
  CORVA_HOVER_SLIDE_H = 5,   // horizontal fader or scroll bar; left or right window edge
  CORVA_HOVER_SLIDE_V = 6,   // vertical fader, knob or scroll bar; top or bottom window edge
  CORVA_HOVER_CORNER_A = 7,  // top-left and bottom-right window corners
  CORVA_HOVER_CORNER_B = 8,  // top-right and bottom-left window corners
  CORVA_HOVER_DRAG = 9,      // a pane's title bar
};

struct CorvaHoverZone {
  float x, y, w, h;  // drawing units of the frame (window pixels)
  int32_t kind;
  float tint[4];  // the drawn pointer's colour over the zone; (1, 1, 1, 1) when none was given
  int64_t target;  // 1-based position in the frame's list, or an explicit id with bit 32 set
};

// Makes the slot of a native window current: the slot already holding it, else the first free
// slot of 1..3, else slot 3. Null always selects slot 0.
void corva_hover_window(void* native_window);

// Starts collecting the current slot's zones for a frame of width x height with an edge margin
// (no edge kinds when no_edges is set); resets the mute depth. The published set stays as it is.
void corva_hover_begin(uint8_t no_edges, float width, float height, float edge_margin);

// Publishes what was collected since corva_hover_begin.
void corva_hover_end();

// Mutes registration (on != 0) or lifts one level of it; returns the depth after the call.
int corva_hover_mute(int on);

// Appends a zone, unless registration is muted, the rect is empty or the list is full.
void corva_hover_zone_tint(int kind, float x, float y, float w, float h, const float tint[4]);
void corva_hover_zone(int kind, float x, float y, float w, float h);
// As corva_hover_zone; the zone's target becomes the id with bit 32 set when it was appended.
void corva_hover_zone_id(int kind, uint32_t id, float x, float y, float w, float h);

// The topmost published zone's target with (slot + 1) << 48 or-ed in; 0 when no zone is hit.
uint64_t corva_hover_target_at(float x, float y);

// The topmost published zone's kind and tint; with no zone, tint (1, 1, 1, 1) and the window
// edge kind of the point (0 away from the edges or without a margin).
int corva_hover_resolve(float* tint_out, float x, float y);

// True and the topmost published zone's rect when a zone is hit.
bool corva_hover_rect_at(float* rect_out, float x, float y);

// Zones in the published set.
int corva_hover_count();

// True when the topmost published zone at the point has the given rect (within half a unit):
// a widget covered by another zone is not hovered even when the point lies in its rect.
bool corva_hover_is(float px, float py, float x, float y, float w, float h);

// Empties every slot and forgets their windows (tests, and a window torn down and made again).
void corva_hover_reset();
