// corva_gem: a small faceted crystal (a six-sided bipyramid) spun about its vertical axis, drawn
// as flat-shaded facets in four dithered tones, anti-aliased by four samples a pixel and handed to
// the drawer as merged pixel rectangles; it fades in with the kit's dissolve and may carry a soft
// glow. Playheads and a text caret wear it. Main thread only; owns static scratch storage that
// grows on demand, is kept between draws and is freed by corva_gem_release.
#pragma once

#include <cstdint>

struct CorvaDraw;

// The gem's spin at rest speed (5π/8 radians a second) and its resting angle when held still;
// the playhead and a feel-driven gem share them.
constexpr double kCorvaGemSpinRate = 1.9634954084936207;
constexpr double kCorvaGemRestAngle = 0.55;

// One gem to draw; filled by the caller for every draw.
struct CorvaGem {
  float x, y;       // centre in points; must be finite
  float size;       // overall size in points; must be above 0
  float squash;     // uniform scale, clamped 0.5..1.4; not finite means 1
  double angle;     // spin about the vertical axis, radians
  float bob;        // vertical nudge, clamped -1..1; not finite means 0
  float colour[4];  // base colour r, g, b, a; the facets ignore the alpha
  float glow;       // glow strength, clamped 0..3; not finite means 1
  float glow_size;  // glow radius factor, clamped 0.5..1.35; not finite means 1
  double age;       // seconds since the gem appeared (the dissolve)
};

// Draws one gem. Nothing without a draw or gem, with a non-finite centre or size, a size not
// above 0, or while the dissolve has not started (age below one step). Switches additive off.
void corva_gem_draw(CorvaDraw* draw, const CorvaGem* gem);

// The playhead of a strip at (x, y, w, h): a one-pixel line from the strip's top down to a gem
// sitting on its bottom edge at playhead_x, clipped to the strip. gem_size 0 or below picks
// 0.75 h; either way it is clamped to 14..32. `still` holds the spin (reduced motion); `time`
// (seconds) turns it otherwise. The colour's alpha is not used: the line is drawn at 0.9 and the
// gem opaque.
void corva_gem_draw_playhead(CorvaDraw* draw, bool still, float x, float y, float w, float h, float playhead_x,
                             float r, float g, float b, float a, float gem_size, double time);

// A 1.5-point text caret at caret_x over (x, y, w, h) with the gem on it (the gem's x is where it
// sits); the bar parts around the gem when the gem sits on the caret. Registers a hover zone of
// kind 1 over the rect, tinted with the gem's colour.
void corva_gem_draw_cursor(CorvaDraw* draw, const CorvaGem* gem, float x, float y, float w, float h, float caret_x);

// Frees the scratch storage; a later draw grows it again.
void corva_gem_release();

// The drawn width in points of a gem of this size and squash (size 0 or below counts as 1).
float corva_gem_width(float size, float squash);
// The room in points a gem needs above and below its centre.
float corva_gem_room(float size, float squash);

// Motion: where a gem waits, a damped spring, and the feel of a level-driven gem
// (corva_gem_feel.cpp). Plain functions on the caller's records; no global state.

// Where a gem whose position x left the span [left, left + width] waits, keeping `room` (plus one
// point) from the span's ends; `moved` (may be null) tells whether the result differs from x.
float corva_gem_wait_x(bool* moved, float left, float width, float x, float room);

// Position and velocity of a spring.
struct CorvaGemSpring {
  float pos, vel;
};

// Advances the spring by dt seconds towards target: the exact damped-oscillator solution for
// angular frequency omega (rad/s) and damping ratio zeta. A non-finite state resets to the target.
void corva_gem_spring_step(CorvaGemSpring* state, float target, float dt, float omega, float zeta);

struct CorvaGemFeel {
  CorvaGemSpring squash;  // 1 after init
  CorvaGemSpring lean;
  CorvaGemSpring speed;  // 1 after init
  double angle;          // 0..2π
  double last_t;
  uint8_t started;
  double armed_t;
  uint8_t rearm;
};

// What a feel gives the gem record for one frame.
struct CorvaGemMotion {
  float squash;
  double angle;
  float bob;
  float gain_hi;
  float gain_lo;
  double age;
};

void corva_gem_feel_init(CorvaGemFeel* feel);
// Once a frame: a level 0..1, `active` while busy (playing), `still` switches motion off.
void corva_gem_feel_step(CorvaGemFeel* feel, bool active, bool still, double now, float level);
// Restarts the age from t at the next motion call.
void corva_gem_feel_arm(CorvaGemFeel* feel, double t);
void corva_gem_feel_motion(CorvaGemFeel* feel, bool still, CorvaGemMotion* out, double now);
