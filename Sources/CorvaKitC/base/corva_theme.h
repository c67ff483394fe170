// corva_theme: the kit's one palette of twelve colours, from which every default style of the
// kit takes its colours when the style is made. Main thread only, no lock. Owns the one static
// palette and whether it has been filled.
#pragma once

constexpr int kCorvaThemeColors = 12;

// Twelve colours in slot order, each straight red, green, blue, alpha 0..1: the shape the
// drawer's primitives take a colour in, so a slot passes straight to them. What each slot is
// for is listed in corva_theme.cpp.
struct CorvaTheme {
  float c[kCorvaThemeColors][4];
};

// Fills a caller's theme with the silver palette; nothing for null.
void corva_theme_silver(CorvaTheme* theme);

// Copies a theme into the kit's palette; null unsets it, so the next corva_theme() gives silver.
// Styles made earlier keep the colours they copied.
void corva_theme_set(const CorvaTheme* theme);

// The kit's palette, silver until a theme is set. The pointer stays valid for the process;
// callers copy what they need.
const CorvaTheme* corva_theme();

// Colour helpers on four straight floats; `out` may be one of the inputs.
// c with its alpha replaced by a.
inline void corva_rgba_alpha(float* out, const float* c, float a) {
  out[0] = c[0];
  out[1] = c[1];
  out[2] = c[2];
  out[3] = a;
}
inline void corva_rgba_copy(float* out, const float* c) { corva_rgba_alpha(out, c, c[3]); }
// Moved k of the way from a to b in the first n components (all four, alpha too, by default).
inline void corva_rgba_mix(float* out, const float* a, const float* b, float k, int n = 4) {
  for (int i = 0; i < n; i++) out[i] = a[i] + (b[i] - a[i]) * k;
}
