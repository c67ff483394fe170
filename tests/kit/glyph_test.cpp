// Tests of the kit's text renderer on an offscreen GL context: a run is drawn as wide as it was
// measured, fallback picks the first face that has a glyph, missing glyphs become diamonds, the
// run cache evicts and follows the scale, fitting cuts at code-point edges. Test thread only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_png.h"
#include "gpu_fixture.h"
#include "test_support.h"

namespace {

// With white ink on black the colour channels of a pixel are equal, so the helpers below can judge
// coverage from a single byte per pixel.
constexpr float kWhite[4] = {1, 1, 1, 1};
constexpr float kBlack[4] = {0, 0, 0, 1};

// Fixture that owns one draw context and one glyph renderer per test. Since both are new for each
// test, the run and font counts that the cache tests read start from nothing.
class KitGlyph : public GpuFixture {
 protected:
  void SetUp() override {
    GpuFixture::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be asked for here before the GPU is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The font directory is set before the renderer is created, because a renderer looks for its
    // faces in the directory that was set at its creation.
    ASSERT_TRUE(corva_glyphs_font_dir(HASK_SOURCE_RESOURCES "/fonts"));
    draw_ = corva_draw_create(&gpu_, kCorvaPixelBGRA);
    ASSERT_NE(draw_, nullptr);
    glyphs_ = corva_glyphs_create(draw_);
    ASSERT_NE(glyphs_, nullptr);
  }

  // Runs after a skipped or failed SetUp too, so either pointer may still be null. The order is
  // the reverse of creation: the renderer was made from the draw context, and that one from the
  // base's GPU.
  void TearDown() override {
    corva_glyphs_destroy(glyphs_);
    corva_draw_destroy(draw_);
    GpuFixture::TearDown();
  }

  // Opens a frame on `fbo` cleared to opaque black, with one pass at `scale`.
  void Begin(const CorvaGpuFbo& fbo, float scale = 1.0f) {
    // The frame takes its size in pixels, while positions and text sizes inside the pass are
    // multiplied by the scale: x = 12 at scale 2 lands on pixel 24.
    corva_draw_frame(draw_, fbo.fbo, fbo.w, fbo.h, true, kBlack);
    corva_draw_begin(draw_, 0, 0, scale);
  }
  void End() { corva_draw_end(draw_); }

  // Returns the width before scaling, so a caller that compares it with pixels multiplies by the
  // scale. Starting from -1 makes a call that writes nothing visible as a negative width. Note the
  // argument order: the size stands between the two output pointers.
  float Width(int kind, const char* text, float size, int weight = 400) {
    float w = -1, h = -1;
    corva_glyph_measure(glyphs_, draw_, kind, text, weight, &w, size, &h);
    return w;
  }

  // A running total of layouts made. Tests take it before and after a step and compare the
  // difference, where 0 means that the cache served the runs.
  long Layouts() const { return corva__glyph_stats(glyphs_).layouts; }

  CorvaDraw* draw_ = nullptr;
  CorvaGlyphs* glyphs_ = nullptr;
};

// Columns [first, last] whose red channel (white text over black) is at least half lit, or
// first = -1 when none is.
struct InkSpan {
  int first = -1, last = -1;
};
// Each column is scanned only down to its first lit pixel. Both ends are inclusive, so the ink is
// last + 1 - first columns wide.
InkSpan ink_columns(const std::vector<uint8_t>& px, int w, int h) {
  InkSpan s;
  for (int x = 0; x < w; x++)
    for (int y = 0; y < h; y++)
      if (px[((size_t)y * w + x) * 4] >= 128) {
        if (s.first < 0) s.first = x;
        s.last = x;
        break;
      }
  return s;
}

// The right end of the ink in fractions of a pixel, on the row that has the most ink: the last
// lit column counts as far as its coverage reaches.
double ink_right(const std::vector<uint8_t>& px, int w, int h) {
  // Starting at -1 lets row 0 win even in an empty picture, so best_row is valid whenever there is
  // a row; a tie keeps the upper row.
  int best_row = 0, best = -1;
  for (int y = 0; y < h; y++) {
    int lit = 0;
    for (int x = 0; x < w; x++) lit += px[((size_t)y * w + x) * 4] >= 128;
    if (lit > best) best = lit, best_row = y;
  }
  // Any coverage counts here, unlike the half-lit rule that chose the row. A last column 99 with
  // value 255 gives 100.0, its right edge, and with value 51 gives 99.2. A row without ink gives
  // -1.
  for (int x = w - 1; x >= 0; x--) {
    const int v = px[((size_t)best_row * w + x) * 4];
    if (v > 0) return x + v / 255.0;
  }
  return -1;
}

// --- measured width is drawn width -------------------------------------------------------------

struct WidthCase {
  // Also becomes the test's name once other characters are replaced, so two cases must still
  // differ after that.
  const char* name;
  int kind;
  const char* text;  // ends in full blocks, whose ink reaches the pen position exactly
  float size, scale;
  int weight;
};

// These are macros and not constants because adjacent string literals join at compile time: B16
// B16 B4 is one literal of 36 blocks.
#define B4 "\u2588\u2588\u2588\u2588"
#define B16 B4 B4 B4 B4

// Long runs at small sizes: an advance that was rounded or hinted for drawing but not for
// measuring (or the other way) drifts by a pixel every few glyphs.
const WidthCase kWidths[] = {
    {"mono blocks", kCorvaGlyphMono, B16 B16, 11, 1, 400},
    {"mono blocks 20", kCorvaGlyphMono, B16, 20, 1, 400},
    {"mono blocks at scale 2", kCorvaGlyphMono, B16, 9, 2, 400},
    {"mono bold blocks", kCorvaGlyphMono, B16 B4, 13, 1, 700},
    {"symbol blocks", kCorvaGlyphSymbols, B16 B16 B4, 10, 1, 400},
    {"symbol blocks at scale 1.5", kCorvaGlyphSymbols, B16 B4, 13, 1.5f, 400},
    // three segments: mono, the Japanese face, mono again; each is placed at its measured start
    {"blocks around kana", kCorvaGlyphMono, B4 "\u30a2\u30a2" B16, 21, 1, 400},
    {"interface text then blocks", kCorvaGlyphUi, "Wave and take " B16, 14, 1, 400},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WidthCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class KitGlyphWidth : public KitGlyph, public ::testing::WithParamInterface<WidthCase> {};

// Compares four accounts of the same run: the measured width, the width returned by the draw, the
// pixels that were lit, and the ink box the renderer reports.
TEST_P(KitGlyphWidth, InkEndsWhereTheMeasuredWidthEnds) {
  const WidthCase& c = GetParam();
  const CorvaGpuFbo& fbo = MakeFbo(520, 100);
  const float x = 12, y = 10;
  Begin(fbo, c.scale);
  // Measured inside the pass, when draw_ already has this case's scale, and then turned into
  // pixels.
  const float measured = Width(c.kind, c.text, c.size, c.weight) * c.scale;
  const float drawn = corva_glyph_draw(glyphs_, draw_, c.kind, c.text, c.weight, 0, x, y, c.size, kWhite);
  End();
  EXPECT_FLOAT_EQ(drawn * c.scale, measured);
  // A run cut off by the target's edge would end its ink early and make the pixel comparison
  // meaningless, so the case must fit with 4 pixels to spare.
  ASSERT_LT(x * c.scale + measured + 4, fbo.w);
  // The measured width is the pen's end rounded (half a pixel); a block glyph overhangs its
  // advance by a fifth of a pixel at these sizes.
  const double right = ink_right(ReadBack(fbo), fbo.w, fbo.h);
  EXPECT_NEAR(right, x * c.scale + measured, 0.75) << "the ink ends elsewhere than the measured width";
  float x1 = 0;
  // The size again stands between the output pointers, and null is passed for the edges not
  // wanted. No position is given, so x1 counts from the start of the run and can be compared with
  // the width directly.
  ASSERT_EQ(corva__glyph_ink(glyphs_, draw_, c.kind, c.text, c.weight, nullptr, c.size, nullptr, &x1, nullptr), 1);
  EXPECT_NEAR(x1 * c.scale, measured, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, KitGlyphWidth, ::testing::ValuesIn(kWidths),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names: "symbol blocks at scale 1.5" becomes
                           // "symbol_blocks_at_scale_1_5".
                           std::string n = info.param.name;
                           // isalnum is undefined for negative values, which a plain char can
                           // hold, so the unnumbered check below goes through unsigned char.
                           for (char& ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

// --- faces and fallback ------------------------------------------------------------------------

TEST_F(KitGlyph, FallbackTakesTheFirstFaceOfTheChainThatHasTheGlyph) {
  // A face of 0 or more is the one that supplies the glyph, -1 marks a code point that draws
  // nothing, such as U+200B, and -2 one that no face holds. The arrow U+2192 shows the chains at
  // work: mono has it itself (0), while the interface chain passes over face 6 and finds it in the
  // symbols face (2).
  struct Case {
    int kind;
    uint32_t cp;
    int face;
  } const cases[] = {
      {kCorvaGlyphMono, 'A', 0},         {kCorvaGlyphSymbols, 'A', 2},     {kCorvaGlyphPixel, 'A', 7},
      {kCorvaGlyphUi, 'A', 6},           {kCorvaGlyphUi, 0x3042, 3},       {kCorvaGlyphMono, 0x3042, 3},
      {kCorvaGlyphUi, 0x2192, 2},        {kCorvaGlyphMono, 0x2192, 0},     {kCorvaGlyphSymbols, 0x2B50, 8},
      {kCorvaGlyphUi, 0x2B50, 8},        {kCorvaGlyphSymbols, 0x1D400, 4}, {kCorvaGlyphUi, ' ', 6},
      {kCorvaGlyphSymbols, ' ', 2},      {kCorvaGlyphUi, 0x200B, -1},      {kCorvaGlyphUi, 0xFE0F, -1},
      {kCorvaGlyphMono, 0x7F, -1},       {kCorvaGlyphUi, 0x10FFFD, -2},    {kCorvaGlyphSymbols, 0xD800, -2},
      {7, 'A', 2},  // an unknown kind means symbols
  };
  // Checked first and fatally, since a font that failed to load would otherwise show up below as a
  // puzzling wrong fallback.
  for (int f : {0, 2, 3, 4, 6, 7, 8}) ASSERT_TRUE(corva__glyph_face_available(glyphs_, f)) << "face " << f;
  EXPECT_FALSE(corva__glyph_face_available(glyphs_, 1)) << "the second monospace face has no stand-in";
  for (const Case& c : cases)
    EXPECT_EQ(corva__glyph_face_for(glyphs_, c.kind, c.cp), c.face) << "kind " << c.kind << " U+" << std::hex << c.cp;
}

TEST_F(KitGlyph, ACarriedFaceIsAvailableOnlyFromItsOwnFile) {
  // Finlandica's name holding another family's file, and no Micro 5 file at all.
  hask_test::TempDir dir;
  std::string micro;
  ASSERT_TRUE(hask_test::read_file(HASK_SOURCE_RESOURCES "/fonts/Micro5-Regular.ttf", &micro));
  // The file is a readable font under the expected name, so rejecting it takes a look at the
  // family inside and not just at whether the file loads.
  ASSERT_TRUE(hask_test::write_file(dir / "Finlandica-Regular.ttf", micro));
  ASSERT_TRUE(corva_glyphs_font_dir(dir.path().c_str()));
  CorvaGlyphs* g = corva_glyphs_create(draw_);
  // The directory is set without a renderer handle and so applies to whichever renderer is created
  // next. It is put back before the checks, which may leave the test early; g must keep what it
  // found when it was created.
  ASSERT_TRUE(corva_glyphs_font_dir(HASK_SOURCE_RESOURCES "/fonts"));
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(corva__glyph_face_available(g, 6));
  EXPECT_FALSE(corva__glyph_face_available(g, 7));
  // With faces 6 and 7 gone, 'A' moves on to the next face of each chain: from 6 to 2 for
  // interface text and from 7 to 0 for pixel text.
  EXPECT_EQ(corva__glyph_face_for(g, kCorvaGlyphUi, 'A'), 2) << "the interface chain starts at the symbols face";
  EXPECT_EQ(corva__glyph_face_for(g, kCorvaGlyphPixel, 'A'), 0) << "the pixel chain starts at the mono head";
  corva_glyphs_destroy(g);
}

TEST_F(KitGlyph, PresenceAsksTheSymbolsChain) {
  // The last three have no glyph for different reasons: a code point no face holds, a surrogate,
  // and a value one past the end of Unicode.
  struct Case {
    uint32_t cp;
    bool has;
  } const cps[] = {{'A', true}, {0x3042, true}, {0x2B50, true}, {0x10FFFD, false}, {0xD800, false}, {0x110000, false}};
  for (const Case& c : cps) {
    EXPECT_EQ(corva_glyph_has(glyphs_, c.cp), c.has) << std::hex << c.cp;
    // Asked twice because a remembered answer must match the first one, for absent glyphs as much
    // as for present ones.
    EXPECT_EQ(corva_glyph_has(glyphs_, c.cp), c.has) << std::hex << c.cp << " from the cache";
  }
  // A text counts as present when it has something visible and nothing visible is missing.
  // Selectors alone and the empty text are therefore false, a star with a selector is true, and
  // one missing glyph after an 'a' makes the whole text false.
  struct Text {
    const char* text;
    bool has;
  } const texts[] = {
      {"\uFE0F", false},   {"\uFE0E\uFE0F", false}, {"", false},           {"\u2B50\uFE0F", true},
      {"a\u3042", true},   {"a\U0010FFFD", false},  {"\xED\xA0\x80", true},  // a coded surrogate reads as U+FFFD
  };
  for (const Text& t : texts) EXPECT_EQ(corva_glyph_has_utf8(glyphs_, t.text), t.has) << t.text;
  EXPECT_FALSE(corva_glyph_has(nullptr, 'A'));
  EXPECT_FALSE(corva_glyph_has_utf8(glyphs_, nullptr));
}

// --- layout ------------------------------------------------------------------------------------

TEST_F(KitGlyph, InvisibleAndDamagedCodePointsTakeTheirPlace) {
  // A sequence cut short counts as one U+FFFD however many of its bytes are there: E2 82 gives
  // one, not two. After the lone C3 the 'A' is kept. That literal is split because 'A' is a hex
  // digit and would otherwise be read as part of the escape.
  struct Case {
    const char* name;
    const char* a;
    const char* b;  // must measure the same as a
  } const cases[] = {
      {"stray continuation byte", "A\x80", "A\uFFFD"},
      {"cut lead byte at the end", "A\xE2\x82", "A\uFFFD"},
      {"lone lead byte", "\xC3" "A", "\uFFFD" "A"},
      {"zero-width space alone", "\u200B", "\u200D\uFE0F"},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Width(kCorvaGlyphUi, c.a, 20), Width(kCorvaGlyphUi, c.b, 20)) << c.name;
  // Starting at -1 tells a written zero apart from an output that was never touched.
  float w = -1, h = -1;
  corva_glyph_measure(glyphs_, draw_, kCorvaGlyphUi, "\u200B\u200F\uFEFF\x01", 400, &w, 20, &h);
  EXPECT_EQ(w, 0.0f);
  EXPECT_GT(h, 0.0f) << "an invisible line still has a line height";
  // Unlike a line of invisible characters, the empty text has no height either.
  corva_glyph_measure(glyphs_, draw_, kCorvaGlyphUi, "", 400, &w, 20, &h);
  EXPECT_EQ(w, 0.0f);
  EXPECT_EQ(h, 0.0f);
  // A null text and a null renderer both give width 0, and neither call needs an open frame.
  EXPECT_EQ(corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, nullptr, 400, 0, 0, 0, 20, kWhite), 0.0f);
  EXPECT_EQ(corva_glyph_draw(nullptr, draw_, kCorvaGlyphUi, "A", 400, 0, 0, 0, 20, kWhite), 0.0f);
}

TEST_F(KitGlyph, ACodePointNoFaceHasDrawsTheSymbolFacesDiamond) {
  EXPECT_FLOAT_EQ(Width(kCorvaGlyphSymbols, "\U0010FFFD", 20), Width(kCorvaGlyphSymbols, "\u25C7", 20));
  // Between two letters the missing code point must take the diamond's width without disturbing
  // its neighbours.
  EXPECT_FLOAT_EQ(Width(kCorvaGlyphUi, "x\U0010FFFDx", 20), Width(kCorvaGlyphUi, "x\u25C7x", 20));
}

// Without any face holding U+25C7 the renderer draws a hollow diamond of its own, 0.6 × size wide.
TEST_F(KitGlyph, WithoutADiamondFaceAHollowDiamondIsDrawn) {
  // In the face mask bit n allows face n, so 1u << 6 leaves Finlandica alone and 0 leaves none.
  // With no faces even a space becomes a diamond, as nothing can supply its glyph.
  struct Case {
    const char* name;
    uint32_t faces;
    int kind;
    const char* text;
  } const cases[] = {
      {"no faces at all, a letter", 0u, kCorvaGlyphUi, "A"},
      {"no faces at all, a space", 0u, kCorvaGlyphUi, " "},
      {"only Finlandica, a kana", 1u << 6, kCorvaGlyphUi, "\u3042"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorvaGlyphs* g = corva__glyphs_create_faces(draw_, c.faces);
    ASSERT_NE(g, nullptr);
    const CorvaGpuFbo& fbo = MakeFbo(80, 80);
    Begin(fbo);
    const float w = corva_glyph_draw(g, draw_, c.kind, c.text, 400, 0, 20, 20, 30, kWhite);
    End();
    // Integer arithmetic that rounds 0.6 × size to the nearest whole number: 92 / 5 gives 18 for
    // size 30, and size 31 would give 95 / 5 = 19.
    EXPECT_FLOAT_EQ(w, (3 * 30 + 2) / 5);
    const std::vector<uint8_t> px = ReadBack(fbo);
    const InkSpan s = ink_columns(px, fbo.w, fbo.h);
    ASSERT_GE(s.first, 0);
    // Half width 0.36 × 18 = 6.5 pixels about the centre 20 + 9.
    EXPECT_NEAR((s.first + s.last + 1) / 2.0, 29.0, 1.0);
    // The expected width is 12.96 + 2 = 14.96, so 13 to 16 columns pass.
    EXPECT_NEAR(s.last + 1 - s.first, 2 * 0.36 * 18 + 2, 2.0);
    float y0 = 0, y1 = 0;
    // The ink box is relative to the run, so the y of 20 used for drawing is added to its middle
    // to find the row in the picture. Column 29 is the centre of the 18 wide diamond drawn at 20.
    ASSERT_EQ(corva__glyph_ink(g, draw_, c.kind, c.text, 400, nullptr, 30, &y0, nullptr, &y1), 1);
    const int cy = 20 + (int)((y0 + y1) / 2);
    EXPECT_LT(px[((size_t)cy * fbo.w + 29) * 4], 64) << "the diamond is hollow";
    corva_glyphs_destroy(g);
  }
}

TEST_F(KitGlyph, BoldWeightsAreTheirOwnRunsAndDrawTheBoldStyle) {
  const CorvaGpuFbo& fbo = MakeFbo(200, 40);
  // Draws the same text alone on a cleared target and returns a copy of the pixels, so pictures of
  // different weights can be compared whole.
  auto picture = [&](int weight) {
    Begin(fbo);
    corva_glyph_draw(glyphs_, draw_, kCorvaGlyphMono, "Bold 12", weight, 0, 4, 4, 20, kWhite);
    End();
    return ReadBack(fbo);
  };
  const long before = Layouts();
  const std::vector<uint8_t> w650 = picture(650), w700 = picture(700), w400 = picture(400);
  // 650 and 700 look the same yet are laid out separately, because the cache keeps runs apart by
  // weight.
  EXPECT_EQ(Layouts() - before, 3);
  EXPECT_EQ(w650, w700);
  EXPECT_NE(w400, w700);
  // Out-of-range weights are the ends of the range: the same runs again.
  EXPECT_EQ(picture(50), w400);
  // Puts the run for the upper end into the cache, so that the draw at 2000 adds no layout only if
  // it is treated as 900.
  picture(900);
  const long after = Layouts();
  picture(2000);
  EXPECT_EQ(Layouts(), after);
}

// --- run cache ---------------------------------------------------------------------------------

TEST_F(KitGlyph, ARunUnusedForMoreThan120FramesIsLaidOutAgain) {
  // The limit is exclusive: after 120 idle frames the run is still there, after 121 it has to be
  // laid out again.
  struct Case {
    int idle_frames;
    long layouts;
  } const cases[] = {{0, 0}, {120, 0}, {121, 1}, {400, 1}};
  const CorvaGpuFbo& fbo = MakeFbo(100, 40);
  for (const Case& c : cases) {
    // Drops the run left by the previous case, so that each case counts its idle frames from a
    // fresh layout.
    corva_glyphs_device_reset(glyphs_);
    Begin(fbo);
    corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, "idle", 400, 0, 2, 2, 14, kWhite);
    End();
    // Only frame_end moves the age of a run forward; Begin and End alone do not count as a frame
    // here.
    for (int i = 0; i < c.idle_frames; i++) corva_glyphs_frame_end(glyphs_);
    const long before = Layouts();
    Begin(fbo);
    corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, "idle", 400, 0, 2, 2, 14, kWhite);
    End();
    EXPECT_EQ(Layouts() - before, c.layouts) << c.idle_frames << " idle frames";
  }
  // 300 frames are far beyond the limit, but a run used in every frame never grows old. The fitted
  // text must also keep its hidden helpers alive: the full text and the ellipsis.
  const long before = Layouts();
  for (int i = 0; i < 300; i++) {
    Begin(fbo);
    corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, "busy", 400, 0, 2, 2, 14, kWhite);
    corva_glyph_draw_fit(glyphs_, draw_, kCorvaGlyphUi, "busy and long", 400, 2, 20, 30, 14, kWhite);
    End();
    corva_glyphs_frame_end(glyphs_);
  }
  EXPECT_EQ(Layouts() - before, 4) << "busy, the long text, the ellipsis and the cut text are laid out once";
}

TEST_F(KitGlyph, AScaleChangeDropsEveryRunAndFontOnce) {
  const CorvaGpuFbo& fbo = MakeFbo(200, 80);
  // The three texts come from different faces (6, 3 and 8 for interface text), so the font count
  // covers more than one font.
  const char* texts[] = {"one", "\u3042", "\u2B50"};
  auto draw_all = [&](float scale) {
    Begin(fbo, scale);
    for (const char* t : texts) corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, t, 400, 0, 2, 2, 12, kWhite);
    End();
  };
  draw_all(1);
  const CorvaGlyphStats at1 = corva__glyph_stats(glyphs_);
  EXPECT_EQ(at1.runs, 3);
  draw_all(2);
  const CorvaGlyphStats at2 = corva__glyph_stats(glyphs_);
  EXPECT_EQ(at2.layouts - at1.layouts, 3);
  EXPECT_EQ(at2.runs, 3) << "the runs made at scale 1 are gone";
  // Had the old fonts stayed beside the new ones, this count would have grown.
  EXPECT_EQ(at2.fonts, at1.fonts) << "the fonts made at scale 1 are gone";
  // A second pass at the same scale must find everything cached, which shows that the drop happens
  // on a change and not on each pass.
  draw_all(2);
  EXPECT_EQ(corva__glyph_stats(glyphs_).layouts, at2.layouts);
  EXPECT_FLOAT_EQ(Width(kCorvaGlyphUi, "one", 12), Width(kCorvaGlyphUi, "one", 12));
}

TEST_F(KitGlyph, DeviceResetDropsRunsAndKeepsFonts) {
  // Measuring alone caches a run and opens a font. Without this step both counts would be 0 and
  // the comparison below would show nothing.
  EXPECT_GT(Width(kCorvaGlyphUi, "kept", 16), 0.0f);
  const CorvaGlyphStats before = corva__glyph_stats(glyphs_);
  corva_glyphs_device_reset(glyphs_);
  const CorvaGlyphStats after = corva__glyph_stats(glyphs_);
  EXPECT_EQ(after.runs, 0);
  EXPECT_EQ(after.fonts, before.fonts);
}

// --- drawing -----------------------------------------------------------------------------------

TEST_F(KitGlyph, CulledAndVisibleDrawsReturnTheSameWidth) {
  const CorvaGpuFbo& fbo = MakeFbo(120, 40);
  for (int align : {0, 1, 2}) {
    Begin(fbo);
    // The counter goes up by one for the whole hidden run, not per letter. At x = 5000 the text
    // stays outside the 120 pixel target under all three alignments.
    const int culled = corva__draw_culled(draw_);
    const float seen = corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, "Culled", 400, align, 50, 5, 16, kWhite);
    EXPECT_EQ(corva__draw_culled(draw_), culled);
    const float hidden = corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, "Culled", 400, align, 5000, 5, 16, kWhite);
    EXPECT_EQ(corva__draw_culled(draw_), culled + 1);
    End();
    EXPECT_GT(seen, 0.0f);
    // Compared exactly, not nearly: a caller that lays out by the returned width must not see it
    // shift when text scrolls out of view.
    EXPECT_EQ(seen, hidden) << "align " << align;
  }
}

TEST_F(KitGlyph, AlignmentPlacesTheRunAgainstX) {
  // Full blocks have no blank margin at the left, so the first lit column shows where the run was
  // placed.
  const float w = Width(kCorvaGlyphMono, "\u2588\u2588\u2588", 20);
  struct Case {
    // 0 starts the run at x, 1 centres it on x and 2 ends it there.
    int align;
    float left;  // where the ink starts, for x = 100
  } const cases[] = {{0, 100}, {1, 100 - w / 2}, {2, 100 - w}};
  for (const Case& c : cases) {
    const CorvaGpuFbo& fbo = MakeFbo(200, 40);
    Begin(fbo);
    corva_glyph_draw(glyphs_, draw_, kCorvaGlyphMono, "\u2588\u2588\u2588", 400, c.align, 100, 5, 20, kWhite);
    End();
    const InkSpan s = ink_columns(ReadBack(fbo), fbo.w, fbo.h);
    EXPECT_NEAR(s.first, c.left, 1.0) << "align " << c.align;
  }
}

// --- fitting -----------------------------------------------------------------------------------

TEST_F(KitGlyph, FitCutsAtCodePointEdgesAndDropsTrailingSpaces) {
  const float size = 20;
  const float e = Width(kCorvaGlyphUi, "\u2026", size);
  // With this width plus the ellipsis the cut falls just after the space, which is then dropped,
  // so the result is narrower than the limit allows.
  const float hello_sp = Width(kCorvaGlyphUi, "HELLO ", size);
  struct Case {
    const char* name;
    // A text exactly as wide as the limit is shown whole. Below the ellipsis' own width, even at
    // 0, the ellipsis is still drawn, so the returned width can exceed this limit.
    float max_width;
    const char* shown;
  } const cases[] = {
      {"HELLO, its space and the ellipsis fit, the W does not", hello_sp + e + 1, "HELLO\u2026"},
      {"narrower than the ellipsis", e - 1, "\u2026"},
      {"nothing", 0, "\u2026"},
      {"the whole text", Width(kCorvaGlyphUi, "HELLO WORLD", size), "HELLO WORLD"},
      {"up to the W", Width(kCorvaGlyphUi, "HELLO W", size) + e + 1, "HELLO W\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CorvaGpuFbo& fbo = MakeFbo(240, 40);
    Begin(fbo);
    const float fit = corva_glyph_draw_fit(glyphs_, draw_, kCorvaGlyphUi, "HELLO WORLD", 400, 4, 4, c.max_width, size,
                                           kWhite);
    End();
    const std::vector<uint8_t> fitted = ReadBack(fbo);
    // The target is used again: Begin clears it, and the fitted picture was copied out before.
    Begin(fbo);
    const float plain = corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, c.shown, 400, 0, 4, 4, size, kWhite);
    End();
    EXPECT_FLOAT_EQ(fit, plain);
    EXPECT_TRUE(fitted == ReadBack(fbo)) << "the fitted text is not " << c.shown;
  }
}

// The ellipsis needs a run of its own; with every run slot used this frame, making it frees the
// least recently used one, which may be the very text being fitted.
TEST_F(KitGlyph, FitWithAFullRunCacheCutsTheRightText) {
  const CorvaGpuFbo& fbo = MakeFbo(240, 40);
  const char* text = "HELLO WORLD";
  // The limit that makes the cut fall after "HELLO ", as in the first case of the previous test.
  const float w = Width(kCorvaGlyphUi, "HELLO ", 20) + Width(kCorvaGlyphUi, "\u2026", 20) + 1;
  Begin(fbo);
  corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, "HELLO\u2026", 400, 0, 4, 4, 20, kWhite);
  End();
  const std::vector<uint8_t> expected = ReadBack(fbo);
  // Removes the runs made while measuring and drawing the expected picture, so that the count of
  // 256 below is exact.
  corva_glyphs_device_reset(glyphs_);
  Begin(fbo);
  corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, text, 400, 0, 4, 4, 20, kWhite);  // the first slot
  // The text holds one slot and the numbers 1 to 255 fill the others, giving 256 runs.
  for (int i = 1; i < 256; i++) Width(kCorvaGlyphUi, std::to_string(i).c_str(), 20);
  ASSERT_EQ(corva__glyph_stats(glyphs_).runs, 256);
  End();
  // No frame_end comes before this frame, so none of the 256 runs has aged and a slot can be
  // gained only by pushing one out.
  Begin(fbo);
  const float fit = corva_glyph_draw_fit(glyphs_, draw_, kCorvaGlyphUi, text, 400, 4, 4, w, 20, kWhite);
  End();
  EXPECT_FLOAT_EQ(fit, Width(kCorvaGlyphUi, "HELLO\u2026", 20));
  EXPECT_TRUE(ReadBack(fbo) == expected);
}

TEST_F(KitGlyph, SizesOutsideThePixelRangeAreItsEnds) {
  // NaN compares false with everything, so a clamp made of plain comparisons could let it through;
  // here it must end up at the lower limit, like zero and negative sizes.
  struct Case {
    float size;
    float same_as;
  } const cases[] = {{1e12f, 400}, {401, 400}, {-5, 0.1f}, {NAN, 0.1f}, {0, 0.1f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Width(kCorvaGlyphMono, "0", c.size), Width(kCorvaGlyphMono, "0", c.same_as)) << c.size;
}

TEST_F(KitGlyph, FitOfALongTextUsesTheHeap) {
  std::string text(2000, 'a');
  // A lone space in the middle: a cut that went back to a word edge would lose about half of the
  // width and fail the lower bound below.
  text[1000] = ' ';
  const float w = Width(kCorvaGlyphUi, text.c_str(), 10);
  const CorvaGpuFbo& fbo = MakeFbo(64, 16);
  Begin(fbo);
  const float fit = corva_glyph_draw_fit(glyphs_, draw_, kCorvaGlyphUi, text.c_str(), 400, 0, 0, w - 20, 10, kWhite);
  End();
  // The limit is w - 20, with one unit allowed for rounding. The lower bound says the cut gives up
  // less than 40 units more than it was asked to.
  EXPECT_LT(fit, w - 19);
  EXPECT_GT(fit, w - 60);
}

// --- a picture to look at ---------------------------------------------------------------------

// Draws a sample of kinds, sizes, weights and fallbacks; with CORVA_GLYPH_SAMPLE set, writes it there.
TEST_F(KitGlyph, SamplePicture) {
  const CorvaGpuFbo& fbo = MakeFbo(640, 300);
  const float gold[4] = {1.0f, 0.8f, 0.3f, 1.0f};
  Begin(fbo);
  // y runs down the picture, and each step leaves room for the line just drawn.
  float y = 8;
  corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, "Finlandica 24: Armed, gate open \u2192 take 12", 400, 0, 8, y, 24,
                   kWhite);
  y += 36;
  corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, "Finlandica 16 bold (regular: no bold style)", 700, 0, 8, y, 16,
                   kWhite);
  y += 26;
  corva_glyph_draw(glyphs_, draw_, kCorvaGlyphMono, "Mono 14: -18.0 dB  00:01:23.456", 400, 0, 8, y, 14, kWhite);
  y += 22;
  corva_glyph_draw(glyphs_, draw_, kCorvaGlyphMono, "Mono 14 bold: -18.0 dB", 700, 0, 8, y, 14, gold);
  y += 22;
  corva_glyph_draw(glyphs_, draw_, kCorvaGlyphPixel, "MICRO 5 PIXEL TEXT 20", 400, 0, 8, y, 20, kWhite);
  y += 28;
  corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 Japanese 20",
                   400, 0, 8, y, 20, kWhite);
  y += 30;
  corva_glyph_draw(glyphs_, draw_, kCorvaGlyphSymbols, "Symbols: \u25B6 \u25A0 \u2B50 \u2699 \u266A \U0001D400", 400,
                   0, 8, y, 20, gold);
  y += 30;
  corva_glyph_draw(glyphs_, draw_, kCorvaGlyphUi, "Missing: [\U0010FFFD] centred", 400, 1, 320, y, 20, kWhite);
  y += 30;
  corva_glyph_draw_fit(glyphs_, draw_, kCorvaGlyphUi, "A long take name that does not fit its column", 400, 8, y,
                       200, 16, kWhite);
  End();
  CorvaGlyphs* bare = corva__glyphs_create_faces(draw_, 0);
  ASSERT_NE(bare, nullptr);
  // A second frame on the same target, opened without clearing so that the first picture stays.
  // The renderer without faces adds its row of diamonds to it.
  corva_draw_frame(draw_, fbo.fbo, fbo.w, fbo.h, false, nullptr);
  corva_draw_begin(draw_, 0, 0, 1);
  corva_glyph_draw(bare, draw_, kCorvaGlyphUi, "no faces", 400, 0, 300, y, 16, kWhite);
  corva_draw_end(draw_);
  corva_glyphs_destroy(bare);
  const std::vector<uint8_t> px = ReadBack(fbo);
  // Asks only that something was drawn; the rest of the picture is left to the eye.
  EXPECT_GE(ink_columns(px, fbo.w, fbo.h).first, 0);
  if (const char* path = getenv("CORVA_GLYPH_SAMPLE")) {
    char err[256];
    EXPECT_TRUE(corva_png_write(path, px.data(), fbo.w, fbo.h, err, sizeof err)) << err;
  }
}

}  // namespace
