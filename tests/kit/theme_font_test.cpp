// Tests of the kit's palette and pixel font table: silver is what an unset palette gives, a set
// palette is used until it is unset, and the font holds the exact glyph columns the drawer and
// its checks rely on. Test thread only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "corva_font5x7.h"
#include "corva_theme.h"

namespace {

// The silver palette's bytes; each component is byte / 255 and alpha is 1.
const unsigned char kSilverBytes[12][3] = {
    {12, 12, 13},   {24, 24, 26},    {190, 193, 198}, {226, 229, 233}, {246, 247, 249}, {62, 63, 66},
    {152, 154, 158}, {242, 242, 242}, {235, 235, 235}, {235, 66, 77},   {242, 122, 31},  {92, 158, 235},
};

void expect_silver(const CorvaTheme* t) {
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 12; i++) {
    SCOPED_TRACE(testing::Message() << "slot " << i);
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(t->c[i][k], kSilverBytes[i][k] / 255.0f);
    EXPECT_EQ(t->c[i][3], 1.0f);
  }
}

TEST(KitTheme, UnsetPaletteIsSilver) {
  corva_theme_set(nullptr);
  const CorvaTheme* t = corva_theme();
  expect_silver(t);
  EXPECT_FLOAT_EQ(t->c[9][0], 235 / 255.0f);
  EXPECT_FLOAT_EQ(t->c[9][1], 66 / 255.0f);
  EXPECT_FLOAT_EQ(t->c[9][2], 77 / 255.0f);
  EXPECT_EQ(corva_theme(), t) << "the palette's address stays the same for the process";

  CorvaTheme mine;
  memset(&mine, 0xFF, sizeof mine);
  corva_theme_silver(&mine);
  expect_silver(&mine);
  corva_theme_silver(nullptr);
}

TEST(KitTheme, SetPaletteHoldsUntilUnsetThenSilverComesBack) {
  CorvaTheme custom;
  for (int i = 0; i < 12; i++) {
    for (int k = 0; k < 4; k++) custom.c[i][k] = (float)(i * 4 + k) / 64.0f;
  }
  corva_theme_set(&custom);
  custom.c[0][0] = 0.999f;  // the kit keeps its own copy, not the caller's record
  const CorvaTheme* t = corva_theme();
  EXPECT_EQ(t->c[0][0], 0.0f);
  EXPECT_EQ(t->c[11][3], 47 / 64.0f);

  // A style copies its colours when it is made; a later change of palette leaves the copy alone.
  float style_ink[4];
  memcpy(style_ink, t->c[7], sizeof style_ink);
  corva_theme_set(nullptr);
  expect_silver(corva_theme());
  EXPECT_EQ(style_ink[0], 28 / 64.0f);
}

// --- pixel font ------------------------------------------------------------------------------

struct Telling {
  char c;
  uint8_t cols[5];
};

const Telling kTelling[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00}}, {'!', {0x00, 0x00, 0x5F, 0x00, 0x00}},
    {'.', {0x00, 0x60, 0x60, 0x00, 0x00}}, {'0', {0x3E, 0x51, 0x49, 0x45, 0x3E}},
    {'1', {0x00, 0x42, 0x7F, 0x40, 0x00}}, {'?', {0x02, 0x01, 0x51, 0x09, 0x06}},
    {'A', {0x7E, 0x11, 0x11, 0x11, 0x7E}}, {'a', {0x20, 0x54, 0x54, 0x54, 0x78}},
    {'~', {0x10, 0x08, 0x08, 0x10, 0x10}},
};

const uint8_t* glyph(int code) { return &corva_font5x7[(code - kCorvaFont5x7First) * kCorvaFont5x7Columns]; }

TEST(KitFont5x7, TellingGlyphsHaveTheirExactColumns) {
  static_assert(sizeof corva_font5x7 == 475, "95 glyphs of five columns");
  for (const Telling& t : kTelling) {
    SCOPED_TRACE(testing::Message() << "'" << t.c << "'");
    for (int k = 0; k < 5; k++) EXPECT_EQ(glyph(t.c)[k], t.cols[k]) << "column " << k;
  }
}

TEST(KitFont5x7, EveryGlyphFitsSevenRowsIsLitAndDiffersFromTheOthers) {
  std::set<std::string> seen;
  for (int c = kCorvaFont5x7First; c <= kCorvaFont5x7Last; c++) {
    SCOPED_TRACE(testing::Message() << "code " << c);
    const uint8_t* g = glyph(c);
    int lit = 0;
    for (int k = 0; k < 5; k++) {
      EXPECT_EQ(g[k] & 0x80, 0) << "bit 7 is below the seventh row";
      lit += __builtin_popcount(g[k]);
    }
    // Only the space is blank, and no two codes share a picture (a copied row would make two
    // characters read alike).
    if (c == ' ') EXPECT_EQ(lit, 0);
    else EXPECT_GT(lit, 0);
    EXPECT_TRUE(seen.insert(std::string((const char*)g, 5)).second) << "same picture as an earlier code";
  }
}

}  // namespace
