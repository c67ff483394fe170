// corva_trail: a row of bars (a card's columns) behind a moving playhead. Bars the playhead
// sweeps over are caught and pulled along after it by damped elastic pulls, let go when stretched
// too far for their level, and glow with their speed. Main thread only; the record is its owner's.
#pragma once

#include <cstdint>

constexpr int kCorvaTrailMaxBars = 240;

struct CorvaTrail {
  int32_t n;  // bars in use, 1..240
  float offset[kCorvaTrailMaxBars];  // in bars, along the row
  float velocity[kCorvaTrailMaxBars];
  float glow[kCorvaTrailMaxBars];
  float stiff[kCorvaTrailMaxBars];   // per-bar stiffness factor
  float level[kCorvaTrailMaxBars];   // 0..1
  uint8_t caught[kCorvaTrailMaxBars];
  float out[kCorvaTrailMaxBars][2];  // (offset, glow) for the drawing
  float k_free, k_caught, damping, reach, leash, level_weight, glow_decay, glow_gain, glow_cap;
  float last_head;                   // bars
  bool head_valid;
  double last_time;
  bool time_set;
  bool jump;
};

// Bar count clamped to 1..240, the constants, the per-bar stiffness factors; then a reset.
void corva_hask_init(CorvaTrail* trail, int bars, float glow_gain, float glow_decay);
// Offsets, velocities, glows, caught flags and the output to 0, levels to 1; playhead and time unknown.
void corva_hask_reset(CorvaTrail* trail);
// The next tick treats the playhead as having jumped (no sweep).
void corva_hask_jump(CorvaTrail* trail);
// One frame: `levels` holds n values or is null (all 1); a playhead below 0 or not finite is none.
void corva_hask_tick(CorvaTrail* trail, const float* levels, float playhead, double now);
