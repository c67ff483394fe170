// corva_sweep: the rack's one-knob filter node. A position from -1 to +1 sweeps a low-pass (left
// of centre) or a high-pass (right of centre), with a dead zone around the centre where the node
// does nothing; the filter is a zero-delay-feedback state-variable filter with Q 1.1. The main
// thread sets the position (corva_sweep_set_pos); the audio thread runs corva_sweep_process, which
// never locks, allocates or calls the system. Plain inline record.
#pragma once

#include <cstdint>

struct CorvaSweep {
  float pos;        // position setting -1..1 (clamped when used)
  double rate;      // sample rate
  float pos_now;    // gliding position
  float g;          // tan(pi x cutoff / rate)
  float k;          // damping, 1 / 1.1
  float wet;        // wet share 0..1
  float state_l[2], state_r[2];  // integrator states per channel
  int32_t tick;     // 0..31, the 32-sample update counter
};

// The cutoff in Hz for a position: 0 inside the dead zone (magnitude 0.04 or less, NaN
// included); else a low-pass from 20000 Hz at the zone's edge down to 60 Hz at -1, or a
// high-pass from 20 Hz up to 10000 Hz at +1. Positions beyond +-1 count as +-1.
float corva_sweep_hz(float pos);

// Zeroes the record (centre position) and designs it for `rate` (48000 when 1000 or less).
// Null is ignored.
void corva_sweep_init(CorvaSweep* s, double rate);

// Main thread, safe while the audio thread runs: a non-finite position is refused (false) and
// the old one kept; any finite one is stored (used clamped to -1..1).
bool corva_sweep_set_pos(CorvaSweep* s, float pos);

// Audio thread: processes `n` frames of both planes in place at `rate`. Nothing for n < 1 or a
// null record or plane.
void corva_sweep_process(CorvaSweep* s, float* left, float* right, int n, double rate);
