// corva_orb: a small shaded ball in chunky pixels — a sphere under one light, optionally cut into
// a faceted polygon or shaded as a flattened cushion, banded into four dithered tones with two
// dark meridian stripes that turn with its spin. Main thread only (it draws); keeps no state.
#pragma once

struct CorvaDraw;

// Draws one orb into the current pass. `radius` is in points and must be finite and above 1,
// the centre finite and `opacity` above 0, else nothing is drawn. The colour's alpha is not used:
// every rectangle has alpha `opacity`. `lift` (0..1) brightens every tone; `light_x`, `light_y`
// (-1..1) move the light about its upper-left front rest; `spin` (radians) turns facets and
// stripes; `shape` -1..1: above 0 facets the ball (0.8: six sides), below 0 flattens its shading.
// Non-finite lift, light and shape count as 0, a non-finite spin as 0.
void corva_orb_draw(CorvaDraw* draw, float cx, float cy, float radius, float r, float g, float b, float a,
                    float lift, float light_x, float light_y, float spin, float opacity, float shape);
