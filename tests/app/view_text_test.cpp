// Tests of the main view's text primitives: the pixel-font fall-back without a text renderer
// (widths, upper case, scale and the 3-point drop, checked in drawn pixels), the bounded
// upper-case copy, drawing inside a pane, the screen shake on the shaking renderer, and the
// word-wrap cache (word and line limits, and lines that follow the text's content, not where the
// text lies). Test thread only.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "corva_draw.h"
#include "hask_main.h"
#include "hask_sdl_render.h"
#include "hask_view.h"
#include "view_draw_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Without a GPU
// ---------------------------------------------------------------------------------------------

TEST(ViewText, UpCopyIsBoundedAndAlwaysTerminated) {
  struct Case {
    int capacity;
    const char* src;
    const char* want;
  };
  const Case cases[] = {
      {4, "abcdef", "ABC"}, {7, "abcdef", "ABCDEF"}, {64, "mixed Case 42!", "MIXED CASE 42!"},
      {1, "abc", ""},       {2, "abc", "A"},         {8, nullptr, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    memset(out, 'x', sizeof out);
    up_copy(out, c.capacity, c.src);
    EXPECT_STREQ(out, c.want) << c.capacity << " " << (c.src ? c.src : "(null)");
  }
  char untouched[2] = {'x', 'y'};
  up_copy(untouched, 0, "abc");  // no room at all: nothing written
  EXPECT_EQ(untouched[0], 'x');
}

TEST(ViewText, PixelFontWidthsWithoutATextRenderer) {
  auto app = std::make_unique<HaskAppState>();
  *pane_draw_state() = HaskPaneDraw{};
  EXPECT_EQ(btext_w(app.get(), "hello", 400, 15), 60.0f);  // 5 x 6 x 2
  EXPECT_EQ(btext_w(app.get(), "hello", 400, 14.9f), 30.0f);
  EXPECT_EQ(btext_w(app.get(), "", 400, 30), 0.0f);
  EXPECT_EQ(btext_w(app.get(), nullptr, 400, 15), 0.0f);
  EXPECT_EQ(btext_w(nullptr, "ab", 400, 10), 12.0f);
}

// Short words, one to a line at a narrow width.
std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "w" + std::to_string(i) + " ";
  return s;
}

TEST(ViewTextWrap, LinesWordsAndLimits) {
  auto app = std::make_unique<HaskAppState>();
  *pane_draw_state() = HaskPaneDraw{};
  // Pixel font at size 15: 12 points a character, a space 12 points ("a a" - "aa").
  const HaskWrap* w = btext_wrap_lines(app.get(), "one two three four", 7 * 12 + 1);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->count, 3);
  EXPECT_STREQ(w->lines[0], "one two");  // 36 + 12 + 36 = 84 fits 85
  EXPECT_STREQ(w->lines[1], "three");    // "three four" is 120
  EXPECT_STREQ(w->lines[2], "four");

  w = btext_wrap_lines(app.get(), "  leading\tand\nother   blanks  ", 10000);
  ASSERT_EQ(w->count, 1);
  EXPECT_STREQ(w->lines[0], "leading and other blanks");

  // A word wider than the line still gets a line of its own.
  w = btext_wrap_lines(app.get(), "a enormousword b", 30);
  ASSERT_EQ(w->count, 3);
  EXPECT_STREQ(w->lines[1], "enormousword");

  const std::string thirty = words(30);
  EXPECT_EQ(btext_wrap(app.get(), 0, 0, 10, thirty.c_str(), 0, 0), 24);  // none visible, still counted
  w = btext_wrap_lines(app.get(), thirty.c_str(), 10);
  EXPECT_STREQ(w->lines[23], "w23");

  const std::string hundred(100, 'q');
  w = btext_wrap_lines(app.get(), hundred.c_str(), 100000);
  ASSERT_EQ(w->count, 1);
  EXPECT_EQ(std::string(w->lines[0]), std::string(79, 'q') + " " + std::string(21, 'q'));

  // A line never passes 158 characters however wide the wrap.
  const std::string many = words(60);
  w = btext_wrap_lines(app.get(), many.c_str(), 1e9f);
  ASSERT_GE(w->count, 2);
  for (int i = 0; i < w->count; i++) EXPECT_LE(strlen(w->lines[i]), 158u) << i;

  EXPECT_EQ(btext_wrap_lines(app.get(), nullptr, 100), nullptr);
  EXPECT_EQ(btext_wrap(app.get(), 0, 0, 100, "", 0, 100), 0);
}

TEST(ViewTextWrap, CacheFollowsTheContentNotTheAddress) {
  auto app = std::make_unique<HaskAppState>();
  *pane_draw_state() = HaskPaneDraw{};
  char buf[64];
  strcpy(buf, "alpha beta");
  const HaskWrap* w = btext_wrap_lines(app.get(), buf, 10000);
  ASSERT_EQ(w->count, 1);
  EXPECT_STREQ(w->lines[0], "alpha beta");
  // The same buffer rewritten in place: the new words, not the old lines.
  strcpy(buf, "gamma delta");
  w = btext_wrap_lines(app.get(), buf, 10000);
  ASSERT_EQ(w->count, 1);
  EXPECT_STREQ(w->lines[0], "gamma delta");
  // Same length, one letter changed.
  strcpy(buf, "gamma delts");
  EXPECT_STREQ(btext_wrap_lines(app.get(), buf, 10000)->lines[0], "gamma delts");
  // Another copy of equal content at another address wraps the same.
  const std::string copy = "gamma delts";
  EXPECT_STREQ(btext_wrap_lines(app.get(), copy.c_str(), 10000)->lines[0], "gamma delts");
  // Two widths of one text each get their own lines.
  strcpy(buf, "one two three");
  const HaskWrap* wide = btext_wrap_lines(app.get(), buf, 10000);
  EXPECT_EQ(wide->count, 1);
  const HaskWrap* narrow = btext_wrap_lines(app.get(), buf, 40);
  EXPECT_EQ(narrow->count, 3);
  EXPECT_EQ(btext_wrap_lines(app.get(), buf, 10000)->count, 1);
}

// ---------------------------------------------------------------------------------------------
// On the GPU
// ---------------------------------------------------------------------------------------------

using ViewTextDraw = ViewDraw;

const uint32_t kInk = hv_hex(0xf2f2f2);
const uint32_t kGround = hv_hex(0x000000);

TEST_F(ViewTextDraw, BtextFallsBackToUpperCasePixelFont) {
  struct Case {
    float size;
    int align;
    int scale;
    float x;  // where the ink starts
  };
  // "abc": 3 characters x 6 x scale; the last column of the last character is blank.
  const Case cases[] = {{15, 0, 2, 20}, {14, 0, 1, 20}, {15, 1, 2, 20 - 18}, {15, 2, 2, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " align " + std::to_string(c.align));
    Begin(120, 40);
    const float w = btext(app_.get(), 20, 10, 400, kInk, "abc", c.size, c.align);
    End();
    EXPECT_EQ(w, 18.0f * (float)c.scale);
    int x0, y0, x1, y1;
    ASSERT_TRUE(Ink(kGround, &x0, &y0, &x1, &y1));
    EXPECT_EQ(x0, (int)c.x);
    EXPECT_EQ(y0, 13);  // 3 points lower than asked
    EXPECT_LE(x1 - x0, 17 * c.scale);
    EXPECT_LE(y1 - y0, 7 * c.scale);
    EXPECT_GE(y1 - y0, 6 * c.scale);
    const std::vector<uint8_t> lower = px_;
    // The same pixels as the upper-case text drawn by the kit itself.
    Begin(120, 40);
    const float col[4] = {0xf2 / 255.0f, 0xf2 / 255.0f, 0xf2 / 255.0f, 1};
    corva_pixtext(draw_, "ABC", 0, c.x, 13, (float)c.scale, col);
    End();
    EXPECT_EQ(lower, px_);
  }
}

TEST_F(ViewTextDraw, KtextScaleSwitchesAtSize20) {
  Begin(100, 40);
  // The kit measures pixel text without the gap after the last character.
  EXPECT_EQ(ktext(draw_, nullptr, "abc", 400, 0, 2, 2, 0, 19, kInk), 17.0f);
  EXPECT_EQ(ktext(draw_, nullptr, "abc", 400, 0, 2, 20, 0, 20, kInk), 34.0f);
  EXPECT_EQ(ktext(nullptr, nullptr, "abc", 400, 0, 2, 20, 0, 20, kInk), 0.0f);
  End();
  int x0, y0, x1, y1;
  ASSERT_TRUE(Ink(kGround, &x0, &y0, &x1, &y1));
  EXPECT_EQ(y0, 5);        // y + 3
  EXPECT_EQ(y1, 23 + 14);  // the size-20 run: top 23, 7 x 2 high
}

TEST_F(ViewTextDraw, FillAndTextMoveWithTheShakeOnlyOnTheShakingRenderer) {
  Begin(60, 40);
  hf_shake_x = 5;
  hf_shake_y = -3;
  fill(app_->renderer, 10, 10, 4, 4, kInk);  // not the target yet
  hf_shake_target = app_->renderer;
  fill(app_->renderer, 30, 20, 4, 4, hv_hex(0xeb424d));
  hf_quad(app_->renderer, 10, 30, 2, 2, hv_hex(0x5c9eeb));  // the plain helper never shakes
  End();
  EXPECT_EQ(At(10, 10), kInk);
  EXPECT_EQ(At(35, 17), hv_hex(0xeb424d));
  EXPECT_EQ(At(34, 16), kGround);
  EXPECT_EQ(At(10, 30), hv_hex(0x5c9eeb));
}

TEST_F(ViewTextDraw, InsideAPaneDrawingGoesToThePaneAtItsOrigin) {
  Begin(80, 40);
  HaskPaneDraw* pane = pane_draw_state();
  *pane = HaskPaneDraw{draw_, 40, 10, {0, 0, 80, 40}, nullptr};
  fill(nullptr, 2, 3, 4, 4, hv_hex(0x50cd7a));
  const float w = btext(app_.get(), 0, 20, 400, kInk, "i", 10, 0);
  *pane = HaskPaneDraw{};
  End();
  EXPECT_EQ(w, 6.0f);
  EXPECT_EQ(At(42, 13), hv_hex(0x50cd7a));
  EXPECT_EQ(At(41, 13), kGround);
  int x0, y0, x1, y1;
  ASSERT_TRUE(Ink(kGround, &x0, &y0, &x1, &y1));
  EXPECT_EQ(y1, 10 + 20 + 3 + 7);  // the pane's "I" ends the ink
}

TEST_F(ViewTextDraw, BtextOnTheMainWindowSitsRightOfTheDocks) {
  UseGlyphs();
  app_->view_motion.dock_total = 100;
  Begin(300, 40);
  const float w = btext(app_.get(), 10, 5, 400, kInk, "Hi", 15, 0);
  End();
  EXPECT_GT(w, 5.0f);
  EXPECT_EQ(w, btext_w(app_.get(), "Hi", 400, 15));
  int x0, y0, x1, y1;
  ASSERT_TRUE(Ink(kGround, &x0, &y0, &x1, &y1));
  EXPECT_GE(x0, 110);
  EXPECT_LE(x1, 110 + (int)w + 2);
}

TEST_F(ViewTextDraw, LightRectanglesAddAndGlowRingsGrowOutwards) {
  Begin(60, 40);
  hf_add(app_->renderer, 2, 2, 4, 4, hv_hex(0xff0000), 2.0f);     // capped at full strength
  hf_add(app_->renderer, 10, 2, 4, 4, hv_hex(0xffffff), 0.004f);  // too faint: nothing
  hf_add(app_->renderer, 18, 2, 0, 4, hv_hex(0xffffff), 1.0f);    // no area: nothing
  hf_glow(app_->renderer, 30, 20, 4, 4, hv_hex(0xffffff), 1.0f, 2);
  hf_glow(app_->renderer, 10, 20, 4, 4, hv_hex(0xffffff), 0.01f, 2);  // too faint
  hf_glow(app_->renderer, 20, 20, 4, 4, hv_hex(0xffffff), 1.0f, 0);   // no spread
  End();
  EXPECT_EQ(At(3, 3), hv_hex(0xff0000));
  EXPECT_EQ(At(11, 3), kGround);
  EXPECT_EQ(At(18, 3), kGround);
  EXPECT_EQ(At(11, 21), kGround);
  EXPECT_EQ(At(21, 21), kGround);
  // Rings grown by 0, 1 and 2 points at 0.22, 0.147 and 0.073: 56 + 37 + 18 on the inside.
  const int ring[4] = {(int)(At(27, 22) & 255), (int)(At(28, 22) & 255), (int)(At(29, 22) & 255),
                       (int)(At(30, 22) & 255)};
  EXPECT_EQ(ring[0], 0);
  EXPECT_NEAR(ring[1], 18, 2);
  EXPECT_NEAR(ring[2], 18 + 37, 3);
  EXPECT_NEAR(ring[3], 18 + 37 + 56, 4);
  // The blend mode the caller had is back.
  SDL_BlendMode mode = SDL_BLENDMODE_ADD;
  SDL_GetRenderDrawBlendMode(app_->renderer, &mode);
  EXPECT_EQ(mode, SDL_BLENDMODE_NONE);
}

}  // namespace
