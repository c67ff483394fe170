// corva_font5x7: the kit's built-in 5 × 7 pixel font, the one every pixel label is drawn with.
// Read-only data, safe from any thread; owns nothing but the table.
#pragma once

#include <cstdint>

constexpr int kCorvaFont5x7First = 32;   // first code in the table (space)
constexpr int kCorvaFont5x7Last = 126;   // last code ("~")
constexpr int kCorvaFont5x7Glyphs = kCorvaFont5x7Last - kCorvaFont5x7First + 1;  // 95
constexpr int kCorvaFont5x7Columns = 5;
constexpr int kCorvaFont5x7Rows = 7;
constexpr int kCorvaFont5x7Bytes = kCorvaFont5x7Glyphs * kCorvaFont5x7Columns;  // 475

// The glyph of code c starts at byte (c − 32) × 5; column k (0..4, left to right) is one byte
// whose bit r (0..6) is the pixel of row r, row 0 at the top; bit 7 is always 0.
extern const uint8_t (&corva_font5x7)[kCorvaFont5x7Bytes];
