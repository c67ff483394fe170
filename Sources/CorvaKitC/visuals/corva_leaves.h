// corva_leaves: a row of peak levels drawn as leaf blades standing up from and hanging down from a
// midline, popping in as their bins arrive, shining while fresh, fluttering, and bending and
// glowing after a playhead has passed. Every frame is computed from its inputs alone: no state is
// kept between frames and nothing is allocated. Main thread only (the drawer's thread).
#pragma once

#include <cstdint>

#include "corva_leaves_math.h"

struct CorvaDraw;

// Caller owned: filled by corva_leaves_style_default, then adjusted.
struct CorvaLeavesStyle {
  float colour[4];    // blade colour (r, g, b, a 0..1); also the tint of the hover zone
  float alpha;        // opacity of a dry blade; 0 or less means 0.68
  int32_t group;      // bins per blade; below 2 means 1
  uint8_t paired;     // one more bin a blade, a wider minimum blade, default lower scale 1/3
  float lower_scale;  // height factor of the hanging blades; 0 or less: 1/3 paired, else 1; at most 1
  float reach;        // blade height at level 1 (points); 0 or less means 0.44 x the height
  float detail;       // 0..1: opacity of the minor blades; at 0.01 or less they are not drawn
  float motion;       // flutter strength; negative counts as 0
  uint8_t no_zone;    // no hover zone is registered
};

// Caller owned, filled every frame; every field the caller does not name is zero.
struct CorvaLeavesInput {
  const float* peaks;  // levels 0..1
  int32_t count;
  float x, y, w, h;    // the rectangle (points); the midline is at y + h/2
  double time;         // animation clock (seconds)
  uint8_t still;       // reduced motion: no flutter, no pop-in, no sway offset
  uint8_t playhead_on; // 1 when playhead_x holds a playhead
  float playhead_x;
  float sway;          // 0..1: bend and glow behind the playhead
  float travel;        // negative: the playhead travels leftward
  uint8_t arrive;      // the pop-in and the shine of fresh blades are on
  float front;         // bin index of the arrival front
  float rate;          // arrival speed, bins per second; 0 or less means 24
  int32_t forward;     // 1: a bin's age is (index - front) / rate; else (front - index) / rate
  int32_t index_offset;  // global index of the first level (negative counts as 0)
  float unit;          // width of one trail bar (points); 0 or less means w / 240
};

// Writes the defaults into the style and returns it (null stays null).
CorvaLeavesStyle* corva_leaves_style_default(CorvaLeavesStyle* style);

// Draws the blades into the kit drawer. A null style is the defaults. Registers a hover zone of
// kind 1 over the rectangle, tinted with the style colour, unless the style says no_zone.
void corva_leaves_draw(CorvaDraw* draw, const CorvaLeavesInput* input, const CorvaLeavesStyle* style);

// The detail to use at a horizontal zoom factor: 0 up to 1.3x, rising to 1 at 2.6x.
float corva__leaf_zoom_detail(double zoom);
