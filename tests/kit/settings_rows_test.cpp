// Settings rows: the simple row's value share and label room, the measure (explanation wrap by
// width, line feeds, the line and byte limits, never inside a character; chip columns; heights),
// chip geometry and hit test, and on the offscreen GPU the colours of focus, warning and chips.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_settings.h"
#include "corva_theme.h"
#include "corva_ui.h"
#include "kit/draw_fixture.h"

namespace {

// line_starts holds one entry more than there are lines, and each line runs to the start of the
// next. That range takes in the blanks and line feeds skipped between them, so they are trimmed
// here.
std::string line_of(const char* text, const CorvaSettingsLayout& l, int i) {
  std::string s(text + l.line_starts[i], text + l.line_starts[i + 1]);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

std::vector<std::string> lines_of(const char* text, const CorvaSettingsLayout& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.line_count; i++) out.push_back(line_of(text, l, i));
  return out;
}

// --- measure without a text renderer: only line feeds and the byte limit break lines ------------

TEST(SettingsRowMeasure, HeightsColumnsAndLineFeeds) {
  // More lines than the six a row keeps, so the limit shows.
  const char* ten = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten";
  struct Case {
    const char* what;
    const char* explanation;
    bool compact;
    int count;
    float width;
    bool wrap;
    float text_height, height;
    int columns, lines;
  } cases[] = {
      {"plain, compact", nullptr, true, 0, 300, false, 28, 32, 1, 0},
      {"plain, normal", nullptr, false, 0, 300, false, 28, 48, 1, 0},
      {"ten lines keep six", ten, false, 0, 300, false, 114, 114, 1, 6},
      {"one line", "short", true, 0, 300, false, 44, 44, 1, 1},
      {"five swatches in width 100: one column", nullptr, false, 5, 100, true, 28, 238, 1, 0},
      {"five swatches in width 300: six columns fit", nullptr, false, 5, 300, true, 28, 70, 6, 0},
      {"swatches in 436: nine columns", nullptr, false, 11, 436, true, 28, 28 + 2 * 42, 9, 0},
      {"four word chips share a line", nullptr, false, 4, 436, false, 28, 70, 4, 0},
      {"word chips under an explanation", "a", false, 3, 436, false, 44, 86, 3, 0 + 1},
      {"no width at all", nullptr, true, 2, -50, true, 28, 28 + 2 * 42, 1, 0},
  };
  // Lines add up as 14 × n + 30, so six give 114 and one gives 44, while a row without an
  // explanation has 28. Without chips the height is at least 32 compact or 48 normal. Chips add 42
  // for each of their lines instead. Swatches fill the text box, the width less 36, in steps of
  // 42: (264 + 8) / 42 gives 6 columns at 300, and at 100 only one, so five swatches take 28 + 5 ×
  // 42 = 238. Word chips always share a single line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorvaSettingsLayout l;
    // The call returns the layout it filled, or null when given none, as the last check shows.
    EXPECT_EQ(&l, corva_settings_measure(&l, nullptr, nullptr, c.explanation, c.compact, c.count, c.width, c.wrap));
    EXPECT_FLOAT_EQ(c.text_height, l.text_height);
    EXPECT_FLOAT_EQ(c.height, l.height);
    EXPECT_EQ(c.columns, l.columns);
    EXPECT_EQ(c.lines, l.line_count);
  }
  CorvaSettingsLayout l;
  corva_settings_measure(&l, nullptr, nullptr, ten, false, 0, 300, false);
  // Lines past the sixth are dropped, not joined to it.
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "four", "five", "six"}), lines_of(ten, l));
  EXPECT_EQ(nullptr, corva_settings_measure(nullptr, nullptr, nullptr, ten, false, 0, 300, false));
}

TEST(SettingsRowMeasure, BlankLinesAndSpacesBetweenLinesAreSkipped) {
  const char* text = "first  \n\n   second\n";
  CorvaSettingsLayout l;
  corva_settings_measure(&l, nullptr, nullptr, text, false, 0, 300, false);
  ASSERT_EQ(2, l.line_count);
  EXPECT_EQ(0, l.line_starts[0]);
  // Bytes 5 to 11 are two spaces, two line feeds and three spaces; none of them makes a line of
  // its own, and the second line starts at its first letter.
  EXPECT_EQ(12, l.line_starts[1]);
  // The closing line feed at byte 18 is left out, and it opens no empty third line.
  EXPECT_EQ(18, l.line_starts[2]) << "the end of the last line";
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), lines_of(text, l));
}

// The byte limit holds even where nothing can be measured. A break goes after the last space
// within the 511 bytes, so 500 letters and a space end at 501. With no space the cut falls at the
// limit, moved back to the start of a character: 511 is odd and would halve a two-byte one, so
// 510.
TEST(SettingsRowMeasure, LongLinesBreakAt511BytesAfterTheLastSpaceAndNeverInsideACharacter) {
  struct Case {
    const char* what;
    std::string text;
    int first_end;  // where the second line starts
  } cases[] = {
      {"no space: 511 bytes", std::string(600, 'a'), 511},
      {"after the last space", std::string(500, 'a') + " " + std::string(100, 'b'), 501},
      // Two-byte characters: the 511th byte would be the first half of one.
      {"a character is never split", [] {
         std::string s;
         for (int i = 0; i < 300; i++) s += "\xC3\xA9";
         return s;
       }(), 510},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorvaSettingsLayout l;
    corva_settings_measure(&l, nullptr, nullptr, c.text.c_str(), false, 0, 300, false);
    ASSERT_EQ(2, l.line_count);
    EXPECT_EQ(c.first_end, l.line_starts[1]);
    // What is left after the first break fits one line, so the last entry must be the end of the
    // text; a smaller one would mean lost bytes.
    EXPECT_EQ((int)c.text.size(), l.line_starts[2]);
  }
}

// --- chips ----------------------------------------------------------------------------------------

TEST(SettingsRowChips, GeometryFollowsColumnsAndLines) {
  CorvaSettingsLayout words;
  // The text box is 436 - 36 = 400 wide. Four word chips with three gaps of 8 get (400 - 24) / 4 =
  // 94 each, which makes the step 102.
  corva_settings_measure(&words, nullptr, nullptr, nullptr, false, 4, 436, false);
  CorvaSettingsLayout swatches;
  corva_settings_measure(&swatches, nullptr, nullptr, nullptr, false, 5, 130, true);  // 94 + 8: 2 columns
  ASSERT_EQ(2, swatches.columns);
  struct Case {
    const char* what;
    const CorvaSettingsLayout* l;
    int index, count;
    bool wrap;
    CorvaUiRect r;
  } cases[] = {
      {"first word chip", &words, 0, 4, false, {10 + 18, 50 + 28, 94, 34}},
      {"fourth word chip, 102 further each", &words, 3, 4, false, {10 + 18 + 3 * 102, 50 + 28, 94, 34}},
      {"second swatch", &swatches, 1, 5, true, {10 + 18 + 42, 50 + 28, 34, 34}},
      {"third swatch starts the second line", &swatches, 2, 5, true, {10 + 18, 50 + 28 + 42, 34, 34}},
      {"fifth swatch", &swatches, 4, 5, true, {10 + 18, 50 + 28 + 84, 34, 34}},
      {"index past the count", &words, 4, 4, false, {0, 0, 0, 0}},
      {"negative index", &words, -1, 4, false, {0, 0, 0, 0}},
      {"no chips", &words, 0, 0, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CorvaUiRect r = corva_settings_choice_rect(c.l, c.index, c.count, c.wrap, 10, 50, 436);
    EXPECT_FLOAT_EQ(c.r.x, r.x);
    EXPECT_FLOAT_EQ(c.r.y, r.y);
    EXPECT_FLOAT_EQ(c.r.w, r.w);
    EXPECT_FLOAT_EQ(c.r.h, r.h);
  }
  // So many word chips that they have no room left are still a unit wide.
  EXPECT_FLOAT_EQ(1, corva_settings_choice_rect(&words, 0, 100, false, 0, 0, 436).w);
}

// Left and top edges belong to a chip, right and bottom edges don't, and the gaps belong to none,
// so a point can never hit two chips. A miss gives -1, as do a count of zero or less and a missing
// layout.
TEST(SettingsRowChips, HitTestTakesLeftAndTopEdgesAndMissesTheGaps) {
  CorvaSettingsLayout l;
  corva_settings_measure(&l, nullptr, nullptr, nullptr, false, 4, 436, false);
  // Chips from x 18 + 102 i, 94 wide; y 28..62.
  struct Case {
    float x, y;
    int index;
  } cases[] = {
      {18, 28, 0},      {111.9f, 61.9f, 0}, {112, 40, -1},  // the right edge is outside
      {116, 40, -1},    {119.9f, 40, -1},   {120, 40, 1},   // the 8-unit gap, then chip 1
      {18 + 306, 28, 3}, {17.9f, 40, -1},   {50, 62, -1},   // past the last line
      {50, 27.9f, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.index, corva_settings_choice_at(&l, 4, false, 0, 0, 436, c.x, c.y)) << c.x << "," << c.y;
  }
  EXPECT_EQ(-1, corva_settings_choice_at(&l, 0, false, 0, 0, 436, 20, 30));
  EXPECT_EQ(-1, corva_settings_choice_at(&l, -3, false, 0, 0, 436, 20, 30));
  EXPECT_EQ(-1, corva_settings_choice_at(nullptr, 4, false, 0, 0, 436, 20, 30));
}

// --- with the text renderer -----------------------------------------------------------------------

class SettingsRowText : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    // A skip or a fatal failure in the base only returns from the base's SetUp, so it has to be
    // checked here before the renderer is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(glyphs_ = CarriedGlyphs(), nullptr);
    corva_ctrls_init(&ctrls_);
    corva_hover_reset();
  }
  // Also runs after a skipped SetUp, with glyphs_ still null. The glyphs go before the base takes
  // down the drawing they were used with, the reverse of the order in SetUp.
  void TearDown() override {
    corva_hover_reset();
    corva_glyphs_destroy(glyphs_);
    DrawFixture::TearDown();
  }
  // Expected widths come from the same renderer the rows use, so the tests hold no pixel widths of
  // their own. Weight and size have to match those the row draws with: 600 at 12 for values, 400
  // at 11 for explanations.
  float Width(const char* text, int weight, float size) {
    float w = 0;
    corva_glyph_measure(glyphs_, draw_, kCorvaGlyphMono, text, weight, &w, size, nullptr);
    return w;
  }
  CorvaGlyphs* glyphs_ = nullptr;
  CorvaCtrls ctrls_;
};

// A row of 300 has a text box of 300 - 36 = 264. The value gets at most 0.56 × 264 = 147.84, and
// the label what is left after a gap of 12, here 104.16. The gap is taken off even when there is
// no value, so the label then has 252.
TEST_F(SettingsRowText, ValueTakesAtMost56PercentOfTheTextBox) {
  const std::string wide(60, 'W');
  const float wide_w = Width(wide.c_str(), 600, 12);
  // If sixty letters did not pass the limit, the first case would no longer test it.
  ASSERT_GT(wide_w, 0.56f * 264);
  const float short_w = Width("ON", 600, 12);
  ASSERT_GT(short_w, 0);
  struct Case {
    const char* what;
    const char* value;
    float row_w;
    float value_w, label_w;
  } cases[] = {
      {"a wide value is limited", wide.c_str(), 300, 0.56f * 264, 264 - 0.56f * 264 - 12},
      {"a short value keeps its width", "ON", 300, short_w, 264 - short_w - 12},
      {"no value", nullptr, 300, 0, 252},
      {"empty value", "", 300, 0, 252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CorvaSettingsRowText t = corva_settings_row_text(draw_, glyphs_, c.value, c.row_w);
    EXPECT_NEAR(c.value_w, t.value_w, 1e-3);
    EXPECT_NEAR(c.label_w, t.label_w, 1e-3);
  }
}

TEST_F(SettingsRowText, ExplanationWrapsAfterTheLastSpaceThatFits) {
  // Runs are whole pixels wide, so n letters measure about n × the advance, rounded.
  const float ten = Width("aaaaaaaaaa", 400, 11), eleven = Width("aaaaaaaaaaa", 400, 11);
  // The box width chosen next lies halfway between the two, so it only tells ten letters from
  // eleven if they measure differently.
  ASSERT_GT(eleven, ten);
  // A text box that holds ten letters and not eleven.
  const float width = 36 + (ten + eleven) * 0.5f;
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"words", "aaa bbb ccc ddd eee", {"aaa bbb", "ccc ddd", "eee"}},
      {"exactly ten fit", "aaaaaaaaaa bbb", {"aaaaaaaaaa", "bbb"}},
      {"a word longer than the box is cut where it stops fitting", "abcdefghijklmnopqrstuvwxyz",
       {"abcdefghij", "klmnopqrst", "uvwxyz"}},
      {"a line feed still ends a line", "aa\nbb cc", {"aa", "bb cc"}},
      {"six lines at most", "a1 b2 c3 d4 e5 f6 g7 h8 i9 j10 k11 l12 m13 n14 o15 p16 q17 r18",
       {"a1 b2 c3", "d4 e5 f6", "g7 h8 i9", "j10 k11", "l12 m13", "n14 o15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorvaSettingsLayout l;
    corva_settings_measure(&l, draw_, glyphs_, c.text, false, 0, width, false);
    // With room for ten letters, "aaa bbb" (7) fits and "aaa bbb ccc" (11) doesn't, so the line
    // breaks after the second word. In the last case the text goes on after "o15", but the sixth
    // line is the end.
    EXPECT_EQ(c.lines, lines_of(c.text, l));
    // Three lines give 14 × 3 + 30 = 72.
    EXPECT_FLOAT_EQ(14.0f * (float)c.lines.size() + 30, l.text_height);
  }
}

// A measure that took only what fits would take nothing here and never get further.
TEST_F(SettingsRowText, NarrowBoxStillMovesOnOneCharacterALine) {
  // A text box of one unit holds no letter: every line takes one character, whole, and the
  // measure ends.
  const char* text = "\xC3\xA9t\xC3\xA9 abc";
  CorvaSettingsLayout l;
  // A width of 10 is less than the 36 of margins, so the box falls back to one unit. The six
  // characters use up exactly the six lines allowed; the space gets none.
  corva_settings_measure(&l, draw_, glyphs_, text, false, 0, 10, false);
  EXPECT_EQ((std::vector<std::string>{"\xC3\xA9", "t", "\xC3\xA9", "a", "b", "c"}), lines_of(text, l));
}

// --- pixels ---------------------------------------------------------------------------------------

struct Rgb {
  int r, g, b;
};

// Adds reading back pixels. The theme's colours are looked up by slot when a test runs, so a
// changed palette doesn't break the tests.
class SettingsRowPixels : public SettingsRowText {
 protected:
  void Frame(int w, int h, const std::function<void()>& body) {
    const CorvaGpuFbo& f = MakeFbo(w, h);
    const float black[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, black);
    corva_draw_begin(draw_, 0, 0, 1);
    body();
    corva_draw_end(draw_);
    // At uses this as its row length, so it has to be the width of the frame last read back.
    w_ = w;
    px_ = ReadBack(f);
  }
  Rgb At(int x, int y) const {
    const uint8_t* p = &px_[((size_t)y * w_ + x) * 4];
    return Rgb{p[0], p[1], p[2]};
  }
  // Holds only where the slot's colour was painted opaque; a blended pixel, such as the
  // separator's, has to be compared some other way.
  void ExpectSlot(int x, int y, int slot, const char* what) const {
    const float* c = corva_theme()->c[slot];
    const Rgb p = At(x, y);
    EXPECT_NEAR(p.r, c[0] * 255, 1.5) << what;
    EXPECT_NEAR(p.g, c[1] * 255, 1.5) << what;
    EXPECT_NEAR(p.b, c[2] * 255, 1.5) << what;
  }
  int w_ = 0;
  std::vector<uint8_t> px_;
};

// The bar takes slot 2, or slot 9 when the row also carries a warning; x 1 lies in the bar and x 8
// just beyond it on the ground. An idle row paints neither, so the black the frame was cleared to
// remains.
TEST_F(SettingsRowPixels, FocusBarGroundAndSeparatorTakeTheAccentOrWarning) {
  struct Case {
    const char* what;
    bool focused, warning;
    int bar_slot;  // -1: no bar, the ground shows
  } cases[] = {{"focused", true, false, 2}, {"focused warning", true, true, 9}, {"idle", false, false, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frame(300, 40, [&] {
      corva_settings_row(draw_, glyphs_, &ctrls_, 77, "LABEL", "VALUE", CorvaUiRect{0, 0, 300, 32}, 0.016f,
                         c.focused, false, false, c.warning, true);
    });
    if (c.bar_slot >= 0) {
      ExpectSlot(1, 5, c.bar_slot, "bar");
      ExpectSlot(8, 5, 1, "ground");
    } else {
      const Rgb p = At(1, 5);
      EXPECT_EQ(0, p.r + p.g + p.b) << "nothing behind an idle row";
    }
    // The separator: slot 6 at alpha 0.12 over the ground, inset by 18 on each side.
    const Rgb sep = At(150, 31), edge = At(10, 31);
    // Row 31 is the last of a row 32 high. The separator is too faint to test against a fixed
    // colour, so it only has to be brighter than the margin on the same row of pixels.
    EXPECT_GT(sep.r, edge.r);
    EXPECT_EQ(edge.r, At(10, 20).r) << "no separator inside the margin";
  }
}

// Three swatches fit one line in width 300, at x 18, 60 and 102. One is selected and another
// hovered, which leaves the first as the plain case.
TEST_F(SettingsRowPixels, ChipsRingTheSelectedAndMarkTheSelectedSwatch) {
  CorvaSettingsLayout l;
  const float swatches[3][4] = {{0.1f, 0.1f, 0.1f, 1}, {1, 0, 0, 1}, {0, 0, 1, 1}};
  corva_settings_measure(&l, draw_, glyphs_, nullptr, false, 3, 300, true);
  // The chips register their zones while they are drawn, so the whole frame lies between begin and
  // end; the zones are looked up only afterwards.
  corva_hover_begin(1, 300, 120, 0);
  Frame(300, 120, [&] {
    corva_settings_choices(draw_, glyphs_, &l, nullptr, swatches, 3, 0, 0, 300, /*selected=*/1, /*hovered=*/2);
  });
  corva_hover_end();
  // Chip i at x = 18 + 42 i, y = 28; 34 square.
  ExpectSlot(18 + 42 - 1, 40, 2, "ring behind the selected");
  ExpectSlot(18 + 84 - 1, 40, 6, "ring behind the hovered");
  EXPECT_EQ(0, At(17, 40).r + At(17, 40).g) << "no ring behind a chip neither selected nor hovered";
  // Near the chip's corner, away from the mark in its centre, the swatch must keep its own pure
  // colour.
  const Rgb red = At(18 + 42 + 2, 30);
  EXPECT_EQ(255, red.r);
  // Four pixels up and left of the chip's centre, still in the mark but outside the dot that
  // covers the centre itself.
  ExpectSlot(18 + 42 + 17 - 4, 28 + 17 - 4, 0, "the selected swatch's mark");
  ExpectSlot(18 + 42 + 17, 28 + 17, 8, "the mark's dot");
  // The dark first swatch carries a light "D"; somewhere in its corner the ink is slot 8.
  bool light = false;
  // Searches an area instead of one pixel, as the letter's exact shape depends on the font. The
  // swatch itself reads about 26, so anything over 200 must be ink.
  for (int y = 31; y < 42; y++) {
    for (int x = 21; x < 30; x++) light = light || At(x, y).r > 200;
  }
  EXPECT_TRUE(light);
  // Each chip's zone takes the chip's colour as the pointer's tint.
  float tint[4];
  // The point lies in the third chip, whose blue swatch must come back as the tint: blue 1 and red
  // 0.
  EXPECT_EQ(CORVA_HOVER_CLICK, corva_hover_resolve(tint, 18 + 84 + 5, 35));
  EXPECT_FLOAT_EQ(1, tint[2]);
  EXPECT_FLOAT_EQ(0, tint[0]);
}

}  // namespace
