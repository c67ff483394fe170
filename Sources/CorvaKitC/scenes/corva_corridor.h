// corva_corridor: a visual that turns a stream of per-band levels (spectra) into the receding walls
// of a corridor — each push adds a row to a ring, and the drawing lays the rows out in depth towards
// a vanishing point, bends the walls inwards where the bands are loud and joins neighbouring rows
// with glowing quads, sliding smoothly between pushes. Main thread; the record is the caller's and
// holds everything inline (no allocation).
#pragma once

#include <cstdint>

struct CorvaDraw;

constexpr int kCorvaCorridorMax = 64;

struct CorvaCorridor {
  int32_t bands;  // 2..64
  int32_t rows;   // 2..64
  float ring[kCorvaCorridorMax * kCorvaCorridorMax];
  int32_t head;
  int32_t count;
  double last_t;
  double interval;  // smoothed seconds between pushes
  // The owner's to change after init:
  int32_t mode;  // 0 side walls, 1 floor and ceiling, 2 all four
  float lean;
  float near;
  float far;
  float vx, vy;
  float gain;
  uint8_t reverse;
};

void corva_corridor_init(CorvaCorridor* c, int bands, int rows);
void corva_corridor_clear(CorvaCorridor* c);
// Adds one row made from n levels; returns the rows held.
int corva_corridor_push(CorvaCorridor* c, const float* levels, int n, double now);
void corva_corridor_draw(CorvaDraw* draw, const CorvaCorridor* c, bool still, float x, float y, float w, float h,
                         const float* colour, double now);
