// corva_anim: the kit's dissolve order. A picture appears or vanishes in a fixed pseudo-random
// order of the 1,024 cells of a 32 × 32 tile, in 12 steps of 30 ms; the drawer's
// corva_target_dither erases the hidden cells. Main thread only: the tables are built once, on
// first use, without a lock, and kept for the process.
#pragma once

// Dissolve level 0..12 for the time since the picture arrived (0 for a negative time).
int corva_dither_level(double seconds);
// Rank 0..1023 of a cell (row × 32 + column) in the order cells appear; 1024 outside 0..1023.
int corva_dither_rank(int cell);
// Cells shown at a level: 0 at level 0 or below, 1024 above 11. A cell shows when its rank is
// below this count.
int corva_dither_shown(int level);
