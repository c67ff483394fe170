// corva_anim: the dissolve order (see corva_anim.h). The rank of every cell of the 32 × 32 tile
// comes from two wrapping value-noise grids plus a little white noise, all drawn from one
// seeded generator, so the order is the same in every process and the tile repeats seamlessly.
// Main thread only; owns the tables, built on first use without a lock and never freed.
#include "corva_anim.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int kTileSide = 32;
constexpr int kCells = kTileSide * kTileSide;
constexpr int kLevels = 13;         // 0 (nothing shown) .. 12 (everything)
constexpr int kBroad = 6;           // cells of the broad noise grid per side
constexpr int kFine = 12;           // cells of the fine noise grid per side
constexpr uint32_t kSeed = 24301;   // fixed, so the order never changes between runs
constexpr double kStepSeconds = 0.03;

struct SortRec {
  double value;
  int32_t cell;
};

uint16_t g_rank[kCells];
int32_t g_shown[kLevels];
uint32_t g_mb;
double g_broad[kBroad][kBroad];
double g_fine[kFine][kFine];
SortRec g_sort[kCells];
bool g_ready;

// Mulberry32: one draw in [0, 1).
double mb_next() {
  g_mb += 1831565813u;
  uint32_t t = (g_mb ^ (g_mb >> 15)) * (g_mb | 1u);
  t ^= t + (t ^ (t >> 7)) * (t | 61u);
  return (double)(t ^ (t >> 14)) / 4294967296.0;
}

// Value noise of a c × c grid at tile position (x, y), smoothstep-blended and wrapping at the
// tile's edge.
double noise(const double* grid, int c, double x, double y) {
  const double fx = x * 0.03125 * c;
  const double fy = y * 0.03125 * c;
  const double ix = std::floor(fx);
  const double iy = std::floor(fy);
  const double tx = fx - ix;
  const double ty = fy - iy;
  const double sx = (3.0 - 2.0 * tx) * tx * tx;
  const double sy = (3.0 - 2.0 * ty) * ty * ty;
  const int x0 = (int)ix % c;
  const int y0 = (int)iy % c;
  const int x1 = (x0 + 1) % c;
  const int y1 = (y0 + 1) % c;
  const double top = grid[y0 * c + x0] + (grid[y0 * c + x1] - grid[y0 * c + x0]) * sx;
  const double bottom = grid[y1 * c + x0] + (grid[y1 * c + x1] - grid[y1 * c + x0]) * sx;
  return top + (bottom - top) * sy;
}

void build() {
  if (g_ready) return;
  g_mb = kSeed;
  for (auto& row : g_broad)
    for (double& v : row) v = mb_next();
  for (auto& row : g_fine)
    for (double& v : row) v = mb_next();
  for (int row = 0; row < kTileSide; row++) {
    for (int col = 0; col < kTileSide; col++) {
      const double broad = noise(&g_broad[0][0], kBroad, col + 0.5, row + 0.5);
      const double fine = noise(&g_fine[0][0], kFine, col + 0.5, row + 0.5);
      const double r = mb_next();
      const int cell = row * kTileSide + col;
      g_sort[cell] = {((fine * 0.5 + broad) / 1.5) * 0.55 + r * 0.45, cell};
    }
  }
  // Equal values keep cell order, so the ranks never depend on the sort's internals.
  std::sort(g_sort, g_sort + kCells, [](const SortRec& a, const SortRec& b) {
    return a.value < b.value || (a.value == b.value && a.cell < b.cell);
  });
  for (int i = 0; i < kCells; i++) g_rank[g_sort[i].cell] = (uint16_t)i;
  // Smoothstep over the levels: the dissolve starts and ends gently; every middle level shows
  // at least one cell so each step is visible.
  g_shown[0] = 0;
  for (int k = 1; k < kLevels - 1; k++) {
    const double t = k / 12.0;
    g_shown[k] = std::max(1, (int)std::floor(t * t * (3.0 - 2.0 * t) * kCells + 0.5));
  }
  g_shown[kLevels - 1] = kCells;
  g_ready = true;
}

}  // namespace

int corva_dither_level(double seconds) {
  if (!(seconds >= 0.0)) return 0;  // negative, and NaN, which must never reach the conversion
  const double steps = std::floor(seconds / kStepSeconds + 0.000000001);
  return steps >= kLevels - 1 ? kLevels - 1 : (int)steps;
}

int corva_dither_rank(int cell) {
  if (cell < 0 || cell >= kCells) return kCells;
  build();
  return g_rank[cell];
}

int corva_dither_shown(int level) {
  if (level <= 0) return 0;
  if (level > kLevels - 2) return kCells;
  build();
  return g_shown[level];
}
