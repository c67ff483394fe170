// Popup menus: the capacity message, which events an open menu takes and what they do (pointer
// rows and margins, keyboard walking over disabled rows, the choice taken once), the fade-out
// timing, and what a draw does (placement inside the bounds, width from labels and keycaps, the
// cover zone, the dissolve through the menu's target at any scale, colours of a lit, ticked or
// disabled row, an open menu kept as a PNG). Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_menu.h"
#include "corva_png.h"
#include "kit/draw_fixture.h"
#include "test_support.h"

namespace {

CorvaMenuRow Row(const char* label, int32_t code, bool disabled = false, bool ticked = false,
                 const char* keys = nullptr) {
  CorvaMenuRow r{};
  snprintf(r.label, sizeof r.label, "%s", label);
  r.code = code;
  r.disabled = disabled ? 1 : 0;
  r.ticked = ticked ? 1 : 0;
  r.keys = keys;
  return r;
}

CorvaEvent Pointer(int32_t type, int button = 1) {
  CorvaEvent ev{};
  ev.type = type;
  ev.button = button;
  return ev;
}

CorvaEvent Key(int32_t key, int32_t type = CORVA_EV_KEY_DOWN) {
  CorvaEvent ev{};
  ev.type = type;
  ev.key = key;
  return ev;
}

// A menu opened at (100, 100) whose panel is placed as a draw at scale 1 would place it (the
// labels are short: 150 wide), so pointer tests need no GPU.
struct MenuState : ::testing::Test {
  void SetUp() override { corva_menu_init(&menu_); }
  void Open(std::vector<CorvaMenuRow> rows, double now = 0) {
    rows_ = std::move(rows);
    corva_menu_open(&menu_, rows_.data(), (int32_t)rows_.size(), 100, 100, now);
    menu_.panel_x = 100;
    menu_.panel_y = 100;
    menu_.panel_w = 150;
    menu_.panel_h = menu_.count * 28.0f + 8;
  }
  // The middle of row i.
  static float RowY(int i) { return 100 + 4 + 28.0f * i + 14; }
  bool Feed(const CorvaEvent& ev, float x = 0, float y = 0, double now = 1) {
    return corva_menu_event(&menu_, &ev, x, y, now);
  }
  bool Click(int row_down, int row_up, double now = 1) {
    Feed(Pointer(CORVA_EV_DOWN), 150, RowY(row_down), now);
    return Feed(Pointer(CORVA_EV_UP), 150, RowY(row_up), now);
  }
  std::vector<CorvaMenuRow> rows_;
  CorvaMenu menu_;
};

std::vector<CorvaMenuRow> Plain(int n) {
  std::vector<CorvaMenuRow> rows;
  for (int i = 0; i < n; i++) rows.push_back(Row(("row " + std::to_string(i)).c_str(), 100 + i));
  return rows;
}

// --- opening -----------------------------------------------------------------------------------

using MenuOpen = MenuState;

TEST_F(MenuOpen, InitStartsClosedLongAgoWithNothingChosen) {
  EXPECT_FALSE(corva_menu_is_open(&menu_));
  EXPECT_FALSE(corva_menu_is_visible(&menu_, 0));
  EXPECT_EQ(-1, menu_.hover);
  EXPECT_EQ(-1, menu_.pressed);
  EXPECT_EQ(-1, menu_.chosen_code);
  EXPECT_EQ(-1e9, menu_.close_time);
  EXPECT_EQ(-1, corva_menu_take(&menu_));
  CorvaMenuStyle want;
  corva_menu_style_default(&want);
  EXPECT_EQ(0, memcmp(&want, &menu_.style, sizeof want));
  // Null records are ignored everywhere.
  corva_menu_init(nullptr);
  EXPECT_FALSE(corva_menu_is_open(nullptr));
  EXPECT_FALSE(corva_menu_is_visible(nullptr, 0));
  EXPECT_EQ(-1, corva_menu_take(nullptr));
  CorvaEvent ev = Key(CORVA_KEY_ESCAPE);
  EXPECT_FALSE(corva_menu_event(nullptr, &ev, 0, 0, 0));
}

TEST_F(MenuOpen, ThirtyRowsKeepTwentyFourAndNameTheFirstDropped) {
  std::vector<CorvaMenuRow> rows = Plain(30);
  rows[24] = Row("Export the take as MP3", 124);
  testing::internal::CaptureStderr();
  Open(rows);
  EXPECT_EQ(
      "CORVAKIT: a menu opened with 30 rows, the cap is 24: 6 DROPPED from \"Export the take as MP3\" on "
      "(CORVA_MENU_FITS)\n",
      testing::internal::GetCapturedStderr());
  EXPECT_EQ(24, menu_.count);
  EXPECT_EQ(6, menu_.dropped);
  EXPECT_TRUE(corva_menu_is_open(&menu_));
  EXPECT_STREQ("row 23", menu_.rows[23].label);

  // The next open that fits says nothing and clears the count.
  testing::internal::CaptureStderr();
  Open(Plain(3));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ(0, menu_.dropped);
  EXPECT_EQ(3, menu_.count);
}

// A host label of 40 bytes without a terminator: the menu's copy ends at 39, and the message
// quotes at most 39 bytes of it, never half a character.
TEST_F(MenuOpen, UnterminatedLabelsAreCutInTheCopyAndTheMessage) {
  std::vector<CorvaMenuRow> rows = Plain(25);
  memset(rows[0].label, 'a', sizeof rows[0].label);
  memset(rows[24].label, 'b', sizeof rows[24].label);
  memcpy(rows[24].label + 37, "\xC3\xA9", 2);  // "é" across bytes 37 and 38, then 'b' in 39
  testing::internal::CaptureStderr();
  Open(rows);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(39, 'a'), menu_.rows[0].label);
  EXPECT_NE(std::string::npos, err.find("from \"" + std::string(37, 'b') + "\xC3\xA9\" on")) << err;
}

TEST_F(MenuOpen, NothingOpensWithoutRows) {
  const CorvaMenuRow one = Row("x", 1);
  corva_menu_open(&menu_, nullptr, 3, 0, 0, 0);
  corva_menu_open(&menu_, &one, 0, 0, 0, 0);
  corva_menu_open(&menu_, &one, -2, 0, 0, 0);
  corva_menu_open(nullptr, &one, 1, 0, 0, 0);
  EXPECT_FALSE(corva_menu_is_open(&menu_));
  EXPECT_EQ(0, menu_.count);
}

// Reopening refills the rows and forgets the hover, the press and a choice not yet taken.
TEST_F(MenuOpen, ReopeningRefillsAndRestarts) {
  Open(Plain(4), 0);
  Feed(Key(CORVA_KEY_DOWN));
  Feed(Pointer(CORVA_EV_DOWN), 150, RowY(2));
  corva_menu_open(&menu_, rows_.data(), 2, 300, 40, 5);
  EXPECT_EQ(2, menu_.count);
  EXPECT_EQ(5, menu_.open_time);
  EXPECT_EQ(-1, menu_.hover);
  EXPECT_EQ(-1, menu_.pressed);
  EXPECT_EQ(300, menu_.pointer_x);
  EXPECT_EQ(40, menu_.anchor_y);
}

// The panel of an earlier opening is not hit before the new contents are drawn: a press there
// only closes the menu.
TEST_F(MenuOpen, APressBeforeTheFirstDrawChoosesNothing) {
  Open(Plain(4), 0);
  corva_menu_open(&menu_, rows_.data(), 4, 100, 100, 1);
  EXPECT_TRUE(Feed(Pointer(CORVA_EV_DOWN), 150, RowY(1)));
  Feed(Pointer(CORVA_EV_UP), 150, RowY(1));
  EXPECT_FALSE(corva_menu_is_open(&menu_));
  EXPECT_EQ(-1, corva_menu_take(&menu_));
}

// --- pointer -----------------------------------------------------------------------------------

using MenuPointer = MenuState;

TEST_F(MenuPointer, PressAndReleaseOnOneRowChoosesItOnce) {
  Open(Plain(5));
  EXPECT_TRUE(Click(2, 2, 3));
  EXPECT_FALSE(corva_menu_is_open(&menu_));
  EXPECT_EQ(3, menu_.close_time);
  EXPECT_EQ(-1, menu_.pressed);
  EXPECT_EQ(102, corva_menu_take(&menu_));
  EXPECT_EQ(-1, corva_menu_take(&menu_));
  // Closed, it takes nothing more.
  EXPECT_FALSE(Feed(Pointer(CORVA_EV_DOWN), 150, RowY(1)));
  EXPECT_EQ(-1, corva_menu_take(&menu_));
}

TEST_F(MenuPointer, ReleasingOnAnotherRowChoosesNothing) {
  Open(Plain(5));
  EXPECT_TRUE(Feed(Pointer(CORVA_EV_DOWN), 150, RowY(2)));
  EXPECT_EQ(2, menu_.pressed);
  EXPECT_EQ(2, menu_.hover);
  EXPECT_TRUE(Feed(Pointer(CORVA_EV_MOVE), 150, RowY(3)));
  EXPECT_EQ(3, menu_.hover);
  EXPECT_TRUE(Feed(Pointer(CORVA_EV_UP), 150, RowY(3)));
  EXPECT_TRUE(corva_menu_is_open(&menu_));
  EXPECT_EQ(-1, menu_.pressed);
  EXPECT_EQ(-1, corva_menu_take(&menu_));
  // A release with nothing pressed chooses nothing either.
  Feed(Pointer(CORVA_EV_UP), 150, RowY(3));
  EXPECT_TRUE(corva_menu_is_open(&menu_));
}

TEST_F(MenuPointer, OtherButtonsAndPressesBesideTheRowsClose) {
  struct Case {
    const char* what;
    int button;
    float x, y;
  } cases[] = {
      {"right press on a row", 2, 150, RowY(1)},
      {"other button on a row", 3, 150, RowY(1)},
      {"left press outside", 1, 20, 20},
      {"left press on the right edge", 1, 250, RowY(1)},
      {"left press in the bottom margin", 1, 150, 100 + 8 + 28 * 3 - 2},
  };
  for (const Case& c : cases) {
    Open(Plain(3));
    EXPECT_TRUE(Feed(Pointer(CORVA_EV_DOWN, c.button), c.x, c.y, 7)) << c.what;
    EXPECT_FALSE(corva_menu_is_open(&menu_)) << c.what;
    EXPECT_EQ(7, menu_.close_time) << c.what;
    EXPECT_EQ(-1, corva_menu_take(&menu_)) << c.what;
  }
  // A right release changes nothing: the press that opened a menu lets go over it.
  Open(Plain(3));
  Feed(Pointer(CORVA_EV_DOWN), 150, RowY(1));
  EXPECT_TRUE(Feed(Pointer(CORVA_EV_UP, 2), 150, RowY(1)));
  EXPECT_EQ(1, menu_.pressed);
  EXPECT_TRUE(corva_menu_is_open(&menu_));
}

// Rows are 28 high below a 4-unit margin; the margin above row 0 counts as row 0, the one below
// the last row and disabled rows are no row.
TEST_F(MenuPointer, RowsUnderThePointer) {
  std::vector<CorvaMenuRow> rows = Plain(3);
  rows[1].disabled = 1;
  Open(rows);
  struct Case {
    float x, y;
    int row;
  } cases[] = {
      {100, 100, 0},        {249.9f, 101, 0},   {150, 104 + 27.9f, 0}, {150, 104 + 28, -1},  // row 1: disabled
      {150, 104 + 56, 2},   {150, 104 + 84, -1},  {150, 104 + 87.9f, -1}, {150, 192, -1},
      {250, 110, -1},       {99.9f, 110, -1},   {150, 99.9f, -1},
  };
  for (const Case& c : cases) {
    Feed(Pointer(CORVA_EV_MOVE, 0), c.x, c.y);
    EXPECT_EQ(c.row, menu_.hover) << c.x << ", " << c.y;
    EXPECT_EQ(c.x, menu_.pointer_x);
  }
}

// --- keyboard ----------------------------------------------------------------------------------

using MenuKeys = MenuState;

TEST_F(MenuKeys, UpAndDownWalkTheEnabledRowsAndWrap) {
  struct Case {
    const char* what;
    std::vector<int> disabled;
    int rows, from, key, to;
  } cases[] = {
      {"down from none", {0, 2}, 5, -1, CORVA_KEY_DOWN, 1},
      {"down over a disabled row", {0, 2}, 5, 1, CORVA_KEY_DOWN, 3},
      {"down wraps over row 0", {0, 2}, 4, 3, CORVA_KEY_DOWN, 1},
      {"down from the last row", {}, 4, 3, CORVA_KEY_DOWN, 0},
      {"up from none", {0, 2}, 5, -1, CORVA_KEY_UP, 4},
      {"up from none, last disabled", {4}, 5, -1, CORVA_KEY_UP, 3},
      {"up from row 0", {}, 4, 0, CORVA_KEY_UP, 3},
      {"up wraps over row 0", {0, 2}, 4, 1, CORVA_KEY_UP, 3},
      {"up over a disabled row", {0, 2}, 5, 3, CORVA_KEY_UP, 1},
      {"the only enabled row stays", {0, 1, 3}, 4, 2, CORVA_KEY_DOWN, 2},
      {"down, all disabled", {0, 1, 2}, 3, -1, CORVA_KEY_DOWN, -1},
      {"up, all disabled", {0, 1, 2}, 3, 1, CORVA_KEY_UP, -1},
  };
  for (const Case& c : cases) {
    std::vector<CorvaMenuRow> rows = Plain(c.rows);
    for (int d : c.disabled) rows[d].disabled = 1;
    Open(rows);
    menu_.hover = c.from;
    EXPECT_TRUE(Feed(Key(c.key)));
    EXPECT_EQ(c.to, menu_.hover) << c.what;
  }
}

TEST_F(MenuKeys, ReturnEnterAndSpaceChooseTheHoveredRow) {
  for (int32_t key : {CORVA_KEY_RETURN, CORVA_KEY_ENTER, CORVA_KEY_SPACE}) {
    Open(Plain(4));
    EXPECT_TRUE(Feed(Key(key)));  // nothing hovered: nothing happens
    EXPECT_TRUE(corva_menu_is_open(&menu_)) << key;
    Feed(Key(CORVA_KEY_DOWN));
    Feed(Key(CORVA_KEY_DOWN));
    EXPECT_TRUE(Feed(Key(key), 0, 0, 4));
    EXPECT_FALSE(corva_menu_is_open(&menu_)) << key;
    EXPECT_EQ(4, menu_.close_time);
    EXPECT_EQ(101, corva_menu_take(&menu_)) << key;
    EXPECT_EQ(-1, corva_menu_take(&menu_)) << key;
  }
  // A hover set on a disabled row (by a host) is not chosen.
  std::vector<CorvaMenuRow> rows = Plain(2);
  rows[1].disabled = 1;
  Open(rows);
  menu_.hover = 1;
  Feed(Key(CORVA_KEY_RETURN));
  EXPECT_TRUE(corva_menu_is_open(&menu_));
}

TEST_F(MenuKeys, EscapeClosesAndOtherKeysAreSwallowed) {
  Open(Plain(3));
  Feed(Key(CORVA_KEY_DOWN));
  for (int32_t key : {(int32_t)CORVA_KEY_A, (int32_t)CORVA_KEY_TAB, (int32_t)CORVA_KEY_LEFT, (int32_t)CORVA_KEY_OTHER}) {
    EXPECT_TRUE(Feed(Key(key))) << key;
    EXPECT_EQ(0, menu_.hover) << key;
  }
  Feed(Pointer(CORVA_EV_DOWN), 150, RowY(1));
  EXPECT_TRUE(Feed(Key(CORVA_KEY_ESCAPE), 0, 0, 9));
  EXPECT_FALSE(corva_menu_is_open(&menu_));
  EXPECT_EQ(9, menu_.close_time);
  EXPECT_EQ(-1, menu_.pressed);
  EXPECT_EQ(-1, corva_menu_take(&menu_));
}

// --- other events ------------------------------------------------------------------------------

using MenuEvents = MenuState;

TEST_F(MenuEvents, WhatAnOpenMenuTakesAndWhatItPassesOn) {
  struct Case {
    int32_t type;
    bool taken;
  } cases[] = {
      {CORVA_EV_SCROLL, true},       {CORVA_EV_KEY_UP, true},       {CORVA_EV_TEXT, true},
      {CORVA_EV_ENTER, false},       {CORVA_EV_LEAVE, false},       {CORVA_EV_FOCUS, false},
      {CORVA_EV_MAGNIFY, false},     {CORVA_EV_DROP_HOVER, false},  {CORVA_EV_DROP, false},
      {CORVA_EV_NONE, false},
  };
  Open(Plain(3));
  Feed(Key(CORVA_KEY_DOWN));
  for (const Case& c : cases) {
    CorvaEvent ev{};
    ev.type = c.type;
    EXPECT_EQ(c.taken, Feed(ev, 150, RowY(2))) << c.type;
    EXPECT_TRUE(corva_menu_is_open(&menu_)) << c.type;
    EXPECT_EQ(0, menu_.hover) << c.type;
  }
}

TEST_F(MenuEvents, LosingFocusClosesAndIsPassedOn) {
  Open(Plain(3));
  Feed(Pointer(CORVA_EV_DOWN), 150, RowY(1));
  CorvaEvent blur{};
  blur.type = CORVA_EV_BLUR;
  EXPECT_FALSE(Feed(blur, 0, 0, 2));
  EXPECT_FALSE(corva_menu_is_open(&menu_));
  EXPECT_EQ(2, menu_.close_time);
  EXPECT_EQ(-1, menu_.pressed);
  EXPECT_EQ(-1, corva_menu_take(&menu_));
}

TEST_F(MenuEvents, AClosedMenuStaysVisibleForTwentyFourHundredths) {
  Open(Plain(3), 0);
  corva_menu_close(&menu_, 10);
  EXPECT_TRUE(corva_menu_is_visible(&menu_, 10.2));
  EXPECT_FALSE(corva_menu_is_visible(&menu_, 10.24));
  corva_menu_close(&menu_, 20);  // closing a closed menu keeps its close time
  EXPECT_EQ(10, menu_.close_time);
  Open(Plain(3), 30);
  EXPECT_TRUE(corva_menu_is_visible(&menu_, 100));
}

// A choice waits until it is taken, whatever happens to the menu meanwhile.
TEST_F(MenuEvents, AChoiceWaitsForTheHost) {
  Open(Plain(3));
  Click(1, 1);
  corva_menu_close(&menu_, 5);
  EXPECT_EQ(101, corva_menu_take(&menu_));
}

// --- drawing -----------------------------------------------------------------------------------

struct Px {
  uint8_t r, g, b;
};

class MenuDrawn : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    corva_hover_reset();
    corva_menu_init(&menu_);
  }
  void TearDown() override {
    corva_menu_release(&menu_);
    if (glyphs_) corva_glyphs_destroy(glyphs_);
    corva_hover_reset();
    DrawFixture::TearDown();
  }
  void Open(std::vector<CorvaMenuRow> rows, float x, float y, double now = 0) {
    rows_ = std::move(rows);
    corva_menu_open(&menu_, rows_.data(), (int32_t)rows_.size(), x, y, now);
  }
  // Draws the menu over a w × h frame (points; pixels are times the scale) in bounds of the whole
  // frame unless given, and reads the frame back.
  void Draw(double now, bool reduced = true, float scale = 1, int w = 400, int h = 300,
            const float* bounds = nullptr) {
    const CorvaGpuFbo& f = MakeFbo((int)(w * scale), (int)(h * scale));
    const float clear[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
    corva_draw_begin(draw_, 0, 0, scale);
    corva_hover_begin(1, (float)w, (float)h, 0);
    const float whole[4] = {0, 0, (float)w, (float)h};
    const float* b = bounds ? bounds : whole;
    corva_menu_draw(draw_, glyphs_, &menu_, reduced, b[0], b[1], b[2], b[3], now, 1.0 / 60);
    corva_hover_end();
    corva_draw_end(draw_);
    w_ = f.w;
    h_ = f.h;
    px_ = ReadBack(f);
  }
  Px At(int x, int y) const {
    const uint8_t* p = &px_[((size_t)y * w_ + x) * 4];
    return {p[0], p[1], p[2]};
  }
  int Lit() const {
    int n = 0;
    for (size_t i = 0; i < px_.size(); i += 4) n += (px_[i] | px_[i + 1] | px_[i + 2]) != 0;
    return n;
  }
  void Flat(const float fill[4], const float highlight[4], const float ticked[4]) {
    CorvaMenuStyle st;
    corva_menu_style_default(&st);
    memcpy(st.panel_fill, fill, sizeof st.panel_fill);
    memset(st.panel_frame, 0, sizeof st.panel_frame);
    memcpy(st.highlight, highlight, sizeof st.highlight);
    memcpy(st.ticked, ticked, sizeof st.ticked);
    corva_menu_set_style(&menu_, &st);
  }

  CorvaMenu menu_;
  std::vector<CorvaMenuRow> rows_;
  CorvaGlyphs* glyphs_ = nullptr;
  std::vector<uint8_t> px_;
  int w_ = 0, h_ = 0;
};

TEST_F(MenuDrawn, PlacementInsideTheBounds) {
  // Three short rows: 150 × 92.
  struct Case {
    const char* what;
    float ax, ay;
    float scale;
    float bounds[4];
    float x, y;
  } cases[] = {
      {"room on both sides", 100, 100, 1, {0, 0, 400, 300}, 100, 100},
      {"near the right edge: to the left", 380, 100, 1, {0, 0, 400, 300}, 230, 100},
      {"exactly fits on the right", 244, 100, 1, {0, 0, 400, 300}, 244, 100},
      {"one past: to the left", 245, 100, 1, {0, 0, 400, 300}, 95, 100},
      {"near the bottom: upward", 100, 290, 1, {0, 0, 400, 300}, 100, 198},
      {"near the bottom-right corner", 390, 295, 1, {0, 0, 400, 300}, 240, 203},
      {"near the top-left corner: 6 inside", 2, 3, 1, {0, 0, 400, 300}, 6, 6},
      {"left of the anchor, clamped", 100, 100, 1, {0, 0, 200, 300}, 6, 100},
      {"clamped inside offset bounds", 30, 30, 1, {40, 50, 300, 200}, 46, 56},
      {"snapped at scale 1", 100.3f, 100.6f, 1, {0, 0, 400, 300}, 100, 101},
      {"snapped at scale 2", 100.3f, 100.6f, 2, {0, 0, 400, 300}, 100.5f, 100.5f},
  };
  for (const Case& c : cases) {
    Open({Row("Cut", 1), Row("Copy", 2), Row("Paste", 3)}, c.ax, c.ay);
    Draw(1, true, c.scale, 400, 300, c.bounds);
    EXPECT_EQ(c.x, menu_.panel_x) << c.what;
    EXPECT_EQ(c.y, menu_.panel_y) << c.what;
    EXPECT_EQ(150, menu_.panel_w) << c.what;
    EXPECT_EQ(3 * 28 + 8, menu_.panel_h) << c.what;
  }
}

// The widest row sets the width: its label, 34 units of room, and its keycaps 18 further on.
TEST_F(MenuDrawn, WidthFollowsTheWidestLabelAndItsKeys) {
  const char* long_label = "Reveal the take in the file manager";  // 35 glyphs, 6 units each
  Open({Row("Cut", 1, false, false, "Ctrl\tX"), Row(long_label, 2), Row("Paste", 3, false, false, "")}, 10, 10);
  Draw(1);
  const float label_w = corva_pixtext_width(draw_, long_label, 1);
  EXPECT_EQ(label_w + 34, menu_.panel_w);

  const float caps = corva_keycaps_width(draw_, nullptr, "Ctrl\tShift\tE", 19);
  ASSERT_GT(caps, 0);
  Open({Row("Export", 1, false, false, "Ctrl\tShift\tE"), Row(long_label, 2)}, 10, 10);
  Draw(1);
  EXPECT_EQ(std::max(label_w + 34, corva_pixtext_width(draw_, "Export", 1) + 34 + caps + 18), menu_.panel_w);
}

TEST_F(MenuDrawn, AnOpenMenuCoversWhatLiesUnderIt) {
  Open({Row("Cut", 1), Row("Copy", 2)}, 100, 100);
  Draw(1);
  float rect[4];
  ASSERT_TRUE(corva_hover_rect_at(rect, 120, 110));
  EXPECT_EQ(100, rect[0]);
  EXPECT_EQ(100, rect[1]);
  EXPECT_EQ(150, rect[2]);
  EXPECT_EQ(2 * 28 + 8, rect[3]);
  EXPECT_EQ(CORVA_HOVER_CLICK, corva_hover_resolve(nullptr, 120, 110));
  corva_menu_close(&menu_, 1);
  Draw(1.05, false);  // fading out, but no longer in the way
  EXPECT_EQ(0u, corva_hover_target_at(120, 110));
  EXPECT_GT(Lit(), 0);
}

// Reduced motion: whole while open, gone the moment it closes. Otherwise it dissolves in over
// 0.36 s and out over 0.24 s.
TEST_F(MenuDrawn, DissolveAndReducedMotion) {
  Open({Row("Cut", 1), Row("Copy", 2), Row("Paste", 3)}, 100, 100, 10);
  Draw(10, true);
  const int whole = Lit();
  EXPECT_GT(whole, 150 * 92 / 2);
  Draw(10, false);  // level 0: nothing yet
  EXPECT_EQ(0, Lit());
  Draw(10.15, false);
  const int partway = Lit();
  EXPECT_GT(partway, 0);
  EXPECT_LT(partway, whole);
  Draw(11, false);
  EXPECT_EQ(whole, Lit());

  corva_menu_close(&menu_, 20);
  Draw(20.001, true);
  EXPECT_EQ(0, Lit());
  Draw(20.05, false);  // level 10
  EXPECT_GT(Lit(), whole / 2);
  EXPECT_LT(Lit(), whole);
  Draw(20.23, false);  // level 1
  EXPECT_GT(Lit(), 0);
  EXPECT_LT(Lit(), whole / 6);
  Draw(20.241, false);
  EXPECT_EQ(0, Lit());
}

// Through the target at scale 2 the dissolving panel lands exactly on its place: nothing outside
// the panel's pixels, and its cells spread over the whole panel.
TEST_F(MenuDrawn, TheDissolveLandsOnThePanelAtAnyScale) {
  const float fill[4] = {0, 0, 1, 1}, red[4] = {1, 0, 0, 1};
  Flat(fill, red, red);
  for (float scale : {1.0f, 2.0f, 1.5f}) {
    Open({Row("Cut", 1), Row("Copy", 2), Row("Paste", 3)}, 100.5f, 60, 0);
    Draw(0.25, false, scale);  // level 8
    const int tw = (int)(menu_.panel_w * scale + 0.5f), th = (int)(menu_.panel_h * scale + 0.5f);
    EXPECT_EQ(tw, menu_.target.w) << scale;
    EXPECT_EQ(th, menu_.target.h) << scale;
    const int left = (int)std::lround(menu_.panel_x * scale), top = (int)std::lround(menu_.panel_y * scale);
    int inside = 0, outside = 0, quarters[4] = {};
    for (int y = 0; y < h_; y++) {
      for (int x = 0; x < w_; x++) {
        const Px p = At(x, y);
        if (!(p.r | p.g | p.b)) continue;
        const bool in = x >= left && x < left + tw && y >= top && y < top + th;
        (in ? inside : outside)++;
        if (in) quarters[(x - left) * 2 / tw + 2 * ((y - top) * 2 / th)]++;
      }
    }
    EXPECT_EQ(0, outside) << scale;
    EXPECT_GT(inside, tw * th / 2) << scale;
    EXPECT_LT(inside, tw * th) << scale;
    for (int q : quarters) EXPECT_GT(q, tw * th / 8) << scale;
  }
}

// A lit row is filled with the highlight at 0.18, a lit ticked row with the ticked colour at
// 0.26; a disabled row never lights.
TEST_F(MenuDrawn, LitRowsTakeTheirColour) {
  const float fill[4] = {0, 0, 0, 1}, highlight[4] = {1, 0, 0, 1}, ticked[4] = {0, 1, 0, 1};
  struct Case {
    const char* what;
    int row;
    Px want;
  } cases[] = {
      {"plain row", 0, {46, 0, 0}},
      {"ticked row", 1, {0, 66, 0}},
      {"disabled row", 2, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    Flat(fill, highlight, ticked);
    Open({Row("Cut", 1), Row("Loop", 2, false, true), Row("Paste", 3, true)}, 100, 100);
    menu_.hover = c.row;
    Draw(1, true);
    const Px p = At(240, (int)(104 + 28 * c.row + 3));  // right of any text
    EXPECT_NEAR(c.want.r, p.r, 2) << c.what;
    EXPECT_NEAR(c.want.g, p.g, 2) << c.what;
    EXPECT_EQ(0, p.b) << c.what;
  }
}

// Each row arrives 0.025 s after the one above, over 0.18 s, sliding 8 units in from the left
// as it fades in. At 0.37 s the dissolve is done: row 0 is in place, row 14 is still 5.6 units
// short of it at alpha 0.3, row 20 has not begun.
TEST_F(MenuDrawn, RowsSlideInFromTheLeft) {
  const float fill[4] = {0, 0, 0, 1}, red[4] = {1, 0, 0, 1};
  Flat(fill, red, red);
  CorvaMenuStyle st = menu_.style;
  const float white[4] = {1, 1, 1, 1};
  memcpy(st.rest_text, white, sizeof white);
  corva_menu_set_style(&menu_, &st);
  std::vector<CorvaMenuRow> rows;
  for (int i = 0; i < 21; i++) rows.push_back(Row("C", i));
  struct Seen {
    int x;      // the label's leftmost pixel, -1 for none
    int level;  // its brightest red
  };
  auto label = [&](int row) {
    const int top = 20 + 4 + 28 * row + 10;
    Seen seen{-1, 0};
    for (int x = 90; x < 250; x++) {
      for (int y = top; y < top + 8; y++) {
        if (At(x, y).g == 0) continue;
        if (seen.x < 0) seen.x = x;
        seen.level = std::max(seen.level, (int)At(x, y).r);
      }
    }
    return seen;
  };
  Open(rows, 100, 20, 0);
  Draw(0.37, false, 1, 400, 640);
  EXPECT_EQ(116, label(0).x);  // panel 100, the row 4 in, the label 12 in
  EXPECT_EQ(255, label(0).level);
  EXPECT_EQ(110, label(14).x);
  EXPECT_NEAR(0.298 * 255, label(14).level, 3);
  EXPECT_EQ(-1, label(20).x);
  Draw(0.37, true, 1, 400, 640);  // reduced motion: all in place at once
  EXPECT_EQ(116, label(14).x);
  EXPECT_EQ(116, label(20).x);
}

// The whole menu with the text renderer, written as a PNG for a person to look at: a lit row, a
// ticked row, a disabled row and a row with keys. HASK_MENU_PNG names where a copy goes.
TEST_F(MenuDrawn, WholeMenuPicture) {
  ASSERT_NE(glyphs_ = CarriedGlyphs(), nullptr);
  Open({Row("Open take", 1, false, false, "Ctrl\tO"), Row("Save", 2, false, false, "Ctrl\tS"),
        Row("Loop playback", 3, false, true), Row("Export MP3", 4, true), Row("Delete take", 5, false, false, "⌫")},
       60, 40, 0);
  CorvaEvent move{};
  move.type = CORVA_EV_MOVE;
  for (int i = 0; i < 30; i++) Draw(i / 60.0, false, 2, 300, 220);
  corva_menu_event(&menu_, &move, 100, 40 + 4 + 28 + 14, 0.5);
  for (int i = 0; i < 30; i++) Draw(0.5 + i / 60.0, false, 2, 300, 220);
  EXPECT_EQ(1, menu_.hover);
  hask_test::TempDir dir;
  const std::string path = dir / "menu.png";
  char err[256];
  ASSERT_TRUE(corva_png_write(path.c_str(), px_.data(), w_, h_, err, sizeof err)) << err;
  const char* keep = getenv("HASK_MENU_PNG");
  if (keep && keep[0]) {
    EXPECT_TRUE(corva_png_write(keep, px_.data(), w_, h_, err, sizeof err)) << err;
  }
}

}  // namespace
