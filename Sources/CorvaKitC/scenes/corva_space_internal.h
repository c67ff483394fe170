// corva_space_internal: what the space visual's layers share — the process-wide pointer record and
// rect origin, the hash and noise, and the soft blob, quad, diamond and glow primitives that offset
// by the origin. For the scenes part's own units only. Main thread.
#pragma once

#include <cstdint>

struct CorvaDraw;
struct CorvaSpaceLook;

struct SpacePointer {
  float raw_x, raw_y;
  float sm_x, sm_y;
  double last_t;
  bool still;
};

extern SpacePointer g_space_pointer;
extern float g_space_ox, g_space_oy;

constexpr float kSpacePi = 3.14159265358979323846f;

// Fraction of the hash of seed + offset.
float space_u(uint32_t seed, uint32_t offset);
float space_scale(float w, float h);
// The lean of depth factor k: k × (−46 × scale) × smoothed pointer, 0 when still.
void space_lean(float k, float scale, float* dx, float* dy);
void space_soft_blob(CorvaDraw* draw, float cx, float cy, float rx, float ry, float angle, const float* colour);
void space_quad(CorvaDraw* draw, const float* x, const float* y, const float (*colors)[4]);
void space_diamond(CorvaDraw* draw, float cx, float cy, float r, const float* colour);
// A layer's start: makes the rect's corner the drawing origin and gives the look to use (the
// defaults, written into `fallback`, when `look` is null).
const CorvaSpaceLook* space_layer_begin(const CorvaSpaceLook* look, CorvaSpaceLook* fallback, float x, float y);
