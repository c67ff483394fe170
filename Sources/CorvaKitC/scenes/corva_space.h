// corva_space: the kit's space visual, a living night sky behind a view in three layers drawn in
// this order every frame into the same rect — the far layer (a drifting nebula of warped noise and
// eight turning galaxies), the starfield (three depth layers), and the near layer (two faceted
// bodies, six ships, sixteen rocks and a meteor field that smashes them). A time of 0 or less is a
// still frame; the pan slides the sky with the owner's content; every layer leans towards the
// pointer by depth. Main thread only: the pointer lean, the rect origin and the meteor field are
// single process-wide records, unlocked.
#pragma once

#include <cstdint>

struct CorvaDraw;

struct CorvaSpaceLook {
  float nebula[4];  // one of the nebula's five palette colours
  float accent[4];  // the hover zone's tint and some ships' engines
};

struct CorvaStar {
  float x, y;    // 0..1 of the rect
  float bright;  // brightness
  float size;    // points
  float depth;
};

constexpr int kCorvaStars = 173;

void corva_space_look_default(CorvaSpaceLook* look);
// The pointer across the view, each axis -1..1 (clamped).
void corva_space_pointer(float x, float y);
// The lean the owner may apply to its own overlays so they move with the sky (either out may be null).
void corva_space_lean(float* dx, float* dy, float scale, float depth);
// Fills the 173 stars, the same on every run.
void corva_starfield_init(CorvaStar* stars);
void corva_space_draw_stars(CorvaDraw* draw, const CorvaStar* stars, float x, float y, float w, float h,
                            float drift_x, float drift_y, float alpha);
// The far layer; also advances the pointer smoothing, so it is drawn first each frame.
void corva_space_draw_far(CorvaDraw* draw, const CorvaSpaceLook* look, float x, float y, float w, float h,
                          float pan_x, float pan_y, double time);
// The near layer; its meteor field advances only while time > 0.
void corva_space_draw_near(CorvaDraw* draw, const CorvaSpaceLook* look, float x, float y, float w, float h,
                           float pan_x, float pan_y, double time);

// For the kit's tests: the hash, its fraction, the gradient and fractal noise, the smoothed pointer
// and still flag, and the meteor field's counts (meteors, debris, flashes in flight; spawns so far)
// and a reset of the field.
uint32_t corva__space_hash(uint32_t h);
float corva__space_u(uint32_t seed);
float corva__space_perlin(uint32_t seed, float x, float y);
float corva__space_fbm(uint32_t seed, int octaves, float x, float y);
bool corva__space_smoothed(float* x, float* y);
void corva__space_field_counts(int* meteors, int* debris, int* flashes, int* spawns);
void corva__space_field_reset();
// A rock's place in the frame (i 0..15) as the near layer computed it last; false when it is smashed
// or the index is out of range. Lets a test aim a meteor at it.
bool corva__space_rock(int i, float* x, float* y, float* r);
// Puts a meteor at (x, y) relative to the rect with velocity (vx, vy); false when all slots are full.
bool corva__space_meteor(float x, float y, float vx, float vy);
