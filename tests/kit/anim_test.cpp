// Tests of the dissolve order: the ranks the tile must have (they fix the picture every
// dissolve shows, so any change to the generator, noise or sort shows up here), the shown
// counts per level and the level of a time. Test thread only.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "corva_anim.h"

namespace {

TEST(DitherRank, KnownCellsHaveTheirRanks) {
  struct Case {
    int cell, rank;
  };
  const Case cases[] = {
      {0, 782},  {1, 372},  {2, 259},  {3, 174},  {4, 792},  {5, 664},  {6, 58},   {7, 824},
      {32, 84},  {33, 810}, {34, 772}, {35, 92},  {36, 680}, {37, 717}, {38, 584}, {39, 903},
      {578, 0},  {213, 1023},
  };
  for (const Case& c : cases) EXPECT_EQ(corva_dither_rank(c.cell), c.rank) << "cell " << c.cell;
}

TEST(DitherRank, IndexOutsideTheTileRanksLast) {
  for (int cell : {1024, -1, 5000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
    EXPECT_EQ(corva_dither_rank(cell), 1024) << "cell " << cell;
}

TEST(DitherRank, RanksArePermutationOfTheCells) {
  std::vector<int> seen(1024, 0);
  for (int cell = 0; cell < 1024; cell++) {
    const int r = corva_dither_rank(cell);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 1024);
    seen[r]++;
  }
  for (int r = 0; r < 1024; r++) EXPECT_EQ(seen[r], 1) << "rank " << r;
}

TEST(DitherShown, CountsPerLevel) {
  const int expected[13] = {0, 20, 76, 160, 265, 385, 512, 639, 759, 864, 948, 1004, 1024};
  for (int level = 0; level <= 12; level++) EXPECT_EQ(corva_dither_shown(level), expected[level]) << level;
  EXPECT_EQ(corva_dither_shown(-3), 0);
  EXPECT_EQ(corva_dither_shown(13), 1024);
  EXPECT_EQ(corva_dither_shown(std::numeric_limits<int>::max()), 1024);
}

// The count at a level is exactly how many cells rank below it: what the mask shows.
TEST(DitherShown, CellsShownAtLevelMatchCount) {
  for (int level = 0; level <= 12; level++) {
    int shown = 0;
    for (int cell = 0; cell < 1024; cell++) shown += corva_dither_rank(cell) < corva_dither_shown(level);
    EXPECT_EQ(shown, corva_dither_shown(level)) << "level " << level;
  }
}

TEST(DitherLevel, TimeToLevel) {
  struct Case {
    double seconds;
    int level;
  };
  const Case cases[] = {
      {0.0, 0},   {-1.0, 0},  {0.0299, 0}, {0.03, 1},   {0.06, 2},  {0.09, 3},
      {0.33, 11}, {0.36, 12}, {0.5, 12},   {10.0, 12},  {1e300, 12}, {-1e300, 0},
      {std::numeric_limits<double>::infinity(), 12},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(corva_dither_level(c.seconds), c.level) << c.seconds << " s";
}

}  // namespace
