// corva_leaves_math: the shaping functions behind the leaves drawing — the periodic flutter noise,
// the elastic pop-in, the shine that dries off, the blade width, the bend and glow a passing
// playhead leaves behind, and the Bezier outline of one blade. Pure functions of their arguments:
// any thread, no state, nothing allocated.
#pragma once

#include <cstdint>

// One blade, built on the stack for each blade drawn.
struct CorvaLeafBlade {
  float x;           // centre of the base
  float base_y;      // the midline the blade stands on or hangs from
  float half_width;  // half the width of the base
  float height;      // length from base to tip
  uint8_t up;        // 1: points up, toward smaller y
  float lean;        // horizontal offset of the tip
  float rise;        // extra length of the tip
  float bend;        // extra horizontal offset of the upper control point
};

constexpr int kCorvaLeafMaxSegments = 10;  // an edge holds at most this + 1 points

// Smooth periodic noise of period 1: 0 at whole and half numbers, within about +-0.0962; 0 for a
// non-finite x.
float corva__leaf_perlin(float x);
// Height factor of a blade `age` seconds after it arrived: 0 before, an elastic overshoot to about
// 1.14 at 0.161 s, exactly 1 from 0.6 s on (and for NaN).
float corva__leaf_pop(double age);
// Freshness of a blade: 1 up to its arrival, falling as (1 - age/4)^3 to 0 at 4 s (0 for NaN).
float corva__leaf_wet(double age);
// Half width of a blade's base for a blade pitch and a reach (points).
float corva__leaf_half_width(int paired, double pitch, float reach);
// Offset (in trail bars) and glow of a blade `distance` bars behind the playhead: carried along
// within its drag reach, then released to swing back and settle. Both are 0 ahead of the playhead
// (distance < -1) and for a non-finite distance. Either out pointer may be null.
void corva__leaf_hask(float* offset, float* glow, float distance, float level);
// Samples both edges of a blade (segments clamped to 1..10, segments + 1 points each) into the four
// arrays; nothing when any pointer is null.
void corva__leaf_blade(const CorvaLeafBlade* blade, int segments, float* left_x, float* left_y, float* right_x,
                       float* right_y);
