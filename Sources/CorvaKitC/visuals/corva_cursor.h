// corva_cursor: the drawn pointer — a chunky-pixel pyramid that stands in for the system pointer
// over a window and reacts to the context under it (turns over controls, takes a surface's tint,
// grows arrow heads over handles, bounces on a press, trails sparks, shows a busy orb). The caller
// steps it once a frame and draws it last. Main thread only (the context names are constants, any
// thread). Owns nothing but its record; one static remembers which cursor hides the system pointer.
#pragma once

#include <cstdint>

struct CorvaDraw;

enum CorvaPointerCtx : int32_t {
  CORVA_PTR_IDLE = 0,
  CORVA_PTR_SURFACE = 1,
  CORVA_PTR_INTERACTIVE = 2,
  CORVA_PTR_NATIVE = 3,
  CORVA_PTR_TEXT = 4,
  CORVA_PTR_DRAG_EW = 5,
  CORVA_PTR_DRAG_NS = 6,
  CORVA_PTR_RESIZE_NWSE = 7,
  CORVA_PTR_RESIZE_NESW = 8,
  CORVA_PTR_MOVE = 9,
  CORVA_PTR_DROP = 10,
  CORVA_PTR_NO = 11,
};

// "IDLE", "SURFACE", ... "NO"; "?" for any other value.
const char* corva_cursor_ctx_name(int32_t ctx);

constexpr int kCorvaCursorSparks = 80;      // trail sparks alive at once
constexpr int kCorvaCursorEdgeSparks = 32;  // edge sparks alive at once

struct CorvaCursorSpark {
  float x, y;              // points
  float phase;             // sideways wobble phase
  float drift_x, drift_y;  // points per second
  double born;             // seconds
};

struct CorvaCursorEdgeSpark {
  float x, y;    // points, where it was thrown
  float vx, vy;  // points per second
  float origin_x, origin_y;  // the pointer position it turns about
  float spin;    // radians per second about the origin
  double born;
};

// The drawn pointer of one window; corva_cursor_init sets it up.
struct CorvaCursor {
  float scale;        // points per drawn cell, 0.5..64
  float spin;         // rotation of the pyramid's base (radians)
  float turn, flat;   // eased weights of the turned and the flat shape
  float tint[3];      // current tint colour
  float tint_weight;  // eased weight of the tint
  float lean, lean_vel;  // drag-lean oscillator
  float arrows, cross;   // eased weights of the arrow heads and of the MOVE cross
  float dir_x, dir_y;    // arrow axis
  float press, press_vel;  // press oscillator (0..2)
  float drop;              // eased weight of the DROP pulse
  uint8_t pressed;         // button held
  uint8_t press_edge;      // a press happened since the last step
  float last_x, last_y;    // pointer position of the previous step (points)
  float trail_dist;        // distance since the last trail spark
  float vel_x, vel_y;      // smoothed pointer velocity (points per second)
  uint8_t has_last;
  uint8_t owns_pointer;  // this cursor has hidden the system pointer
  int32_t ctx;           // context of the last step
  uint32_t serial;       // trail sparks ever made
  CorvaCursorSpark sparks[kCorvaCursorSparks];  // oldest first
  int32_t spark_count;
  uint8_t busy;
  double busy_since;  // -1: busy not yet seen by a step
  float busy_shown;   // eased visibility of the busy orb
  float orb_angle;
  CorvaCursorEdgeSpark edge_sparks[kCorvaCursorEdgeSparks];  // oldest first
  int32_t edge_count;
  float edge_dist[4];   // distance each base corner moved since its last spark
  int64_t hover_id;     // hover zone under the pointer at the last step
  float hover;          // eased weight of the hover decoration
  double hover_since;   // when a new zone was reached (-1e9: none)
  float hover_spin;     // angle of the orbiting dots
};

void corva_cursor_init(CorvaCursor* cursor);
// Non-finite means 1, else clamped to 0.5..64; a change drops every spark.
void corva_cursor_set_scale(CorvaCursor* cursor, float scale);
// Shows the system pointer again when this cursor hid it. Run it at teardown.
void corva_cursor_release(CorvaCursor* cursor);
// A press or release; a new press with the pointer owned throws a spark burst at once.
void corva_cursor_press(CorvaCursor* cursor, bool pressed, double time);
// A press or release; a new press throws its burst at the next step.
void corva_cursor_set_pressed(CorvaCursor* cursor, bool pressed);
void corva_cursor_set_busy(CorvaCursor* cursor, bool busy);
bool corva_cursor_busy_shown(const CorvaCursor* cursor);

// One frame: context (CorvaPointerCtx), still (reduced motion), dt in seconds, the surface tint
// (0..1 each), the pointer in points and the monotonic time in seconds. Hides the system pointer
// in every context but NATIVE, shows it again in NATIVE.
void corva_cursor_step(CorvaCursor* cursor, int32_t ctx, bool still, float dt, float tint_r, float tint_g,
                       float tint_b, float x, float y, double time);
// Draws the pointer (sparks, hover ring, the pyramid and its heads) in a pass of its own in device
// pixels; `pixel_scale` is device pixels per point (1 when not positive). Nothing unless the
// cursor hides the system pointer.
void corva_cursor_draw(CorvaDraw* draw, const CorvaCursor* cursor, float x, float y, float pixel_scale,
                       double time);
// The busy orb beside the pointer, in the caller's pass (points).
void corva_cursor_draw_busy(CorvaDraw* draw, const CorvaCursor* cursor, bool still, float x, float y,
                            double time);
