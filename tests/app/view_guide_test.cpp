// Tests of the HASK pane: guide_show's page switch, the pane's keys (scrolling within bounds, page
// turns into the kit guide, release stepping on the notes page, hiding), and — offscreen through the
// real pane — its tabs, paragraphs, clip, the mark that more text follows, tab presses and the
// wheel, in the interface face and in the pixel-font fall-back. Test thread (the main role) only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_record_fixture.h"
#include "corva_glyph.h"
#include "corva_png.h"
#include "hask_sdl.h"
#include "hask_view_guide.h"
#include "kit/draw_fixture.h"

namespace {

// A record with the window's widgets made (panes, kit guide) but no drawer, the kit guide closed.
class GuidePane : public ::testing::Test {
 protected:
  void SetUp() override {
    corva_text_copy(rec_->settings.seen_version, sizeof rec_->settings.seen_version, kHaskVersion);
    widgets_boot(rec_.get());
    ASSERT_NE(widgets_guide(), nullptr);
    corva_guide_close(widgets_guide());
    *guide_view() = HaskGuideView{};
  }
  void TearDown() override { widgets_teardown(rec_.get()); }

  bool kit_guide_open(int* page) {
    const CorvaGuide* g = widgets_guide();
    if (page) *page = g->page;
    return corva_guide_is_open(g);
  }

  static SDL_Event key(int32_t sym, bool repeat = false, uint16_t mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat ? 1 : 0;
    return e;
  }

  app_test::AppRecord rec_;
};

// ---------------------------------------------------------------------------------------------
// guide_show
// ---------------------------------------------------------------------------------------------

TEST_F(GuidePane, ShowTogglesPageZeroAndSendsTheOtherPagesToTheKitGuide) {
  HaskAppState* app = rec_.get();
  app->guide_scroll = 300;
  app->guide_item = 4;
  opt_view()->open = 1;
  guide_show(app, 0);
  EXPECT_EQ(app->guide_showing, 1);
  EXPECT_EQ(app->guide_page, 0);
  EXPECT_EQ(app->guide_scroll, 0);
  EXPECT_EQ(app->guide_item, -1);
  EXPECT_EQ(opt_view()->open, 0);
  EXPECT_FALSE(kit_guide_open(nullptr));
  guide_show(app, 0);  // the page it shows already: hidden
  EXPECT_EQ(app->guide_showing, 0);
  guide_show(app, 0);
  EXPECT_EQ(app->guide_showing, 1);

  struct Case {
    int page;
    int kit_page;
  };
  for (const Case c : {Case{1, kCorvaGuideTraining}, Case{2, kCorvaGuideNotes}}) {
    SCOPED_TRACE(c.page);
    guide_show(app, 0);
    if (!app->guide_showing) guide_show(app, 0);
    opt_view()->open = 1;
    guide_show(app, c.page);
    int page = -1;
    EXPECT_TRUE(kit_guide_open(&page));
    EXPECT_EQ(page, c.kit_page);
    EXPECT_EQ(app->guide_showing, 0);
    EXPECT_EQ(opt_view()->open, 0);
    corva_guide_close(widgets_guide());
  }
}

// ---------------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------------

// Scrolling keys against a known end of the text (500 points).
TEST_F(GuidePane, ScrollKeysMoveByTheirStepsWithinTheText) {
  HaskAppState* app = rec_.get();
  struct Case {
    const char* name;
    int32_t sym;
    bool repeat;
    float from, to;
  };
  const Case cases[] = {
      {"page down", SDLK_PAGEDOWN, false, 0, 240},   {"page down at the end", SDLK_PAGEDOWN, false, 400, 500},
      {"page up", SDLK_PAGEUP, false, 300, 60},      {"page up at the top", SDLK_PAGEUP, false, 100, 0},
      {"down", SDLK_DOWN, false, 0, 36},             {"up", SDLK_UP, false, 50, 14},
      {"up at the top", SDLK_UP, false, 0, 0},       {"down at the end", SDLK_DOWN, false, 490, 500},
      {"held down repeats", SDLK_DOWN, true, 36, 72}, {"held page down does not", SDLK_PAGEDOWN, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->guide_showing = 1;
    app->guide_page = 0;
    guide_view()->max_scroll = 500;
    app->guide_scroll = c.from;
    EXPECT_TRUE(guide_pane_key(app, key(c.sym, c.repeat)));
    EXPECT_FLOAT_EQ(app->guide_scroll, c.to);
    EXPECT_EQ(app->guide_showing, 1);
  }
}

TEST_F(GuidePane, ReturnAndEscapeHideThePaneAndOtherKeysPassOn) {
  HaskAppState* app = rec_.get();
  for (int32_t sym : {(int32_t)SDLK_RETURN, (int32_t)SDLK_ESCAPE}) {
    guide_show(app, 0);
    ASSERT_EQ(app->guide_showing, 1);
    EXPECT_TRUE(guide_pane_key(app, key(sym)));
    EXPECT_EQ(app->guide_showing, 0);
  }
  // Hidden, its keys are the frame's; shown, keys it has no use for are too.
  guide_view()->max_scroll = 500;
  EXPECT_FALSE(guide_pane_key(app, key(SDLK_PAGEDOWN)));
  EXPECT_FALSE(guide_pane_key(app, key(SDLK_ESCAPE)));
  EXPECT_EQ(app->guide_scroll, 0);
  guide_show(app, 0);
  EXPECT_FALSE(guide_pane_key(app, key(SDLK_SPACE)));
  EXPECT_FALSE(guide_pane_key(app, key(SDLK_TAB)));
  SDL_Event up = key(SDLK_ESCAPE);
  up.type = SDL_KEYUP;
  EXPECT_FALSE(guide_pane_key(app, up));
  EXPECT_EQ(app->guide_showing, 1);
}

TEST_F(GuidePane, F1TwiceOpensThenClosesThePane) {
  HaskAppState* app = rec_.get();
  EXPECT_TRUE(guide_pane_key(app, key(SDLK_F1)));
  EXPECT_EQ(app->guide_showing, 1);
  EXPECT_EQ(app->guide_page, 0);
  EXPECT_TRUE(guide_pane_key(app, key(SDLK_F1, true)));  // held: no second toggle
  EXPECT_EQ(app->guide_showing, 1);
  EXPECT_TRUE(guide_pane_key(app, key(SDLK_F1)));
  EXPECT_EQ(app->guide_showing, 0);
  EXPECT_FALSE(guide_pane_key(app, key(SDLK_F1, false, KMOD_LSHIFT)));  // Shift-F1 is the notes' key
  EXPECT_EQ(app->guide_showing, 0);
}

// Right and Left turn the page in the cycle HOW IT WORKS, TRAINING, WHAT'S NEW; on the notes page
// they step through the releases first (guide_item: the release, newest first).
TEST_F(GuidePane, RightAndLeftTurnThePagesAndStepTheReleasesOnTheNotesPage) {
  HaskAppState* app = rec_.get();
  struct Case {
    const char* name;
    int page, item;
    int32_t sym;
    int item_after;    // -2: the page turned
    int showing_after;
    int kit_page;      // -1: the kit guide stays closed
  };
  const int last = HASK_RELEASE_COUNT - 1;
  const Case cases[] = {
      {"right from help: training", 0, -1, SDLK_RIGHT, -2, 0, kCorvaGuideTraining},
      {"left from help: notes", 0, -1, SDLK_LEFT, -2, 0, kCorvaGuideNotes},
      {"right on notes steps to a newer release", 2, 3, SDLK_RIGHT, 2, 1, -1},
      {"left on notes steps to an older release", 2, 3, SDLK_LEFT, 4, 1, -1},
      {"left on notes from none: the second", 2, -1, SDLK_LEFT, 1, 1, -1},
      {"right on the newest: help", 2, 0, SDLK_RIGHT, -2, 1, -1},
      {"left on the oldest: training", 2, last, SDLK_LEFT, -2, 0, kCorvaGuideTraining},
      {"right from training: notes", 1, -1, SDLK_RIGHT, -2, 0, kCorvaGuideNotes},
      {"left from training: help", 1, -1, SDLK_LEFT, -2, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corva_guide_close(widgets_guide());
    app->guide_showing = 1;
    app->guide_page = c.page;
    app->guide_item = c.item;
    EXPECT_TRUE(guide_pane_key(app, key(c.sym)));
    if (c.item_after != -2) {
      EXPECT_EQ(app->guide_item, c.item_after);
      EXPECT_EQ(app->guide_page, c.page);
    }
    EXPECT_EQ(app->guide_showing, c.showing_after);
    if (c.showing_after) {
      EXPECT_EQ(app->guide_page, c.item_after == -2 ? 0 : c.page);
    }
    int page = -1;
    EXPECT_EQ(kit_guide_open(&page), c.kit_page >= 0);
    if (c.kit_page >= 0) {
      EXPECT_EQ(page, c.kit_page);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Drawing and pointer, offscreen through the pane
// ---------------------------------------------------------------------------------------------

constexpr int kWinW = 900, kWinH = 620;

class GuidePaneDraw : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(glyphs_ = CarriedGlyphs(), nullptr);
    HaskAppState* app = rec_.get();
    corva_text_copy(app->settings.seen_version, sizeof app->settings.seen_version, kHaskVersion);
    app->draw = draw_;
    app->glyphs = glyphs_;
    app->reduce_motion = 1;  // the pane shows at once
    widgets_boot(app);
    corva_guide_close(widgets_guide());
    *guide_view() = HaskGuideView{};
    booted_ = true;
    guide_show(app, 0);
    panes_sync(app);
    fbo_ = &MakeFbo(kWinW, kWinH);
  }
  void TearDown() override {
    if (booted_) widgets_teardown(rec_.get());
    corva_glyphs_destroy(glyphs_);
    DrawFixture::TearDown();
  }

  CorvaPane* pane() { return &rec_->panes[1]; }
  void content(float* c) { corva_pane_content(pane(), c); }

  // One frame of the window with the HASK pane over a black ground; its pixels.
  std::vector<uint8_t> Frame(double now = 100.0) {
    static const float black[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, fbo_->fbo, fbo_->w, fbo_->h, true, black);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_pane_frame(pane(), draw_, true, kWinW, kWinH, now);
    corva_draw_end(draw_);
    if (rec_->glyphs) corva_glyphs_frame_end(rec_->glyphs);
    return ReadBack(*fbo_);
  }

  // The colour at a content-relative point.
  uint32_t At(const std::vector<uint8_t>& px, float cx, float cy) {
    float c[4];
    content(c);
    const int x = (int)std::floor(c[0] + cx), y = (int)std::floor(c[1] + cy);
    const uint8_t* p = &px[((size_t)y * kWinW + x) * 4];
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
  }

  void Save(const std::vector<uint8_t>& px, const char* name) {
    const char* dir = getenv("HASK_GUIDE_PNG_DIR");
    if (!dir) return;
    char err[256];
    const std::string path = std::string(dir) + "/" + name;
    EXPECT_TRUE(corva_png_write(path.c_str(), px.data(), kWinW, kWinH, err, sizeof err)) << err;
  }

  // What the tabs TRAINING and WHAT'S NEW lead to: the kit guide drawn over the window, with
  // something on its panel.
  void SaveKitGuide(const char* name) {
    static const float black[4] = {0, 0, 0, 1};
    std::vector<uint8_t> px;
    for (int i = 0; i < 3; i++) {  // a few frames: the panel settles in
      corva_draw_frame(draw_, fbo_->fbo, fbo_->w, fbo_->h, true, black);
      corva_draw_begin(draw_, 0, 0, 1);
      widgets_draw_guide(rec_.get(), kWinW, kWinH, 1, -1, -1);
      corva_draw_end(draw_);
      corva_glyphs_frame_end(glyphs_);
    }
    px = ReadBack(*fbo_);
    const uint8_t* mid = &px[((size_t)(kWinH / 2) * kWinW + kWinW / 2) * 4];
    EXPECT_GT(mid[0] + mid[1] + mid[2], 0) << "no panel drawn";
    Save(px, name);
  }

  // A kit pointer event at a content-relative point (pixels at scale 1).
  void Pointer(int type, float cx, float cy, float dy = 0) {
    float c[4];
    content(c);
    CorvaEvent ev{};
    ev.type = type;
    ev.x = c[0] + cx;
    ev.y = c[1] + cy;
    ev.button = type == CORVA_EV_DOWN || type == CORVA_EV_UP ? 1 : 0;
    ev.dy = dy;
    corva_pane_event(pane(), &ev, 1, 100.0);
  }

  app_test::AppRecord rec_{false};
  CorvaGlyphs* glyphs_ = nullptr;
  const CorvaGpuFbo* fbo_ = nullptr;
  bool booted_ = false;
};

constexpr uint32_t kGround = 0x0c0c0d, kTabFill = 0x18181a, kLit = 0xbec1c6;

TEST_F(GuidePaneDraw, HelpPageLaysOutTabsTitlesAndParagraphs) {
  HaskAppState* app = rec_.get();
  std::vector<uint8_t> px = Frame();
  Save(px, "guide_help_top.png");
  const HaskGuideView& v = *guide_view();
  float c[4];
  content(c);
  ASSERT_FLOAT_EQ(c[2], 756);  // the 780 x 520 pane's content
  ASSERT_FLOAT_EQ(c[3], 474);

  // Tabs: 8 points left of each label, 34 high, the next label 22 points past the last one's end.
  const char* labels[3] = {"HOW IT WORKS", "TRAINING", "WHAT'S NEW"};
  float x = 14;
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(labels[i]);
    float lw = 0;
    corva_glyph_measure(glyphs_, draw_, kCorvaGlyphUi, labels[i], 700, &lw, 14, nullptr);
    ASSERT_GT(lw, 20);
    EXPECT_FLOAT_EQ(v.tabs[i][0], x - 8);
    EXPECT_FLOAT_EQ(v.tabs[i][1], 0);
    EXPECT_FLOAT_EQ(v.tabs[i][2], lw + 16);
    EXPECT_FLOAT_EQ(v.tabs[i][3], 34);
    x += lw + 22;
  }
  // The current tab's fill from 4 to 30 points down; the other tabs and the gap above stay ground.
  EXPECT_EQ(At(px, v.tabs[0][0] + 2, 5), kTabFill);
  EXPECT_EQ(At(px, v.tabs[0][0] + 2, 29), kTabFill);
  EXPECT_EQ(At(px, v.tabs[0][0] + 2, 2), kGround);
  EXPECT_EQ(At(px, v.tabs[1][0] + 2, 5), kGround);
  EXPECT_EQ(At(px, 740, 200), kGround);

  // Paragraphs: the first title at 46, each next one 21 points a body line plus 40 further down;
  // only what falls inside the text area (38 .. 470) is drawn.
  EXPECT_FLOAT_EQ(v.title_y[0], 46);
  int drawn = 0;
  for (int i = 0; i + 1 < HASK_HELP_COUNT; i++) {
    if (v.title_y[i + 1] < -1e8f) break;
    const float gap = v.title_y[i + 1] - v.title_y[i] - 40;  // body lines x 21
    EXPECT_GT(gap, 0);
    EXPECT_FLOAT_EQ(std::fmod(gap, 21.0f), 0.0f) << i;
    drawn++;
  }
  EXPECT_GE(drawn, 2);
  EXPECT_LT(drawn, HASK_HELP_COUNT - 1);
  EXPECT_GT(v.lines_drawn, 4);
  // More text follows: the end lies far below, and the 24 x 2 mark shows centred 5 points above the
  // bottom.
  EXPECT_GT(v.max_scroll, 1000);
  EXPECT_EQ(v.max_scroll, (int)(v.end_y - 474 + 4));
  EXPECT_TRUE(v.more_mark);
  EXPECT_EQ(At(px, 378, 474 - 5.5f), kLit);
  EXPECT_EQ(At(px, 378 - 11, 474 - 5.5f), kLit);
  EXPECT_EQ(At(px, 378 + 11, 474 - 5.5f), kLit);
  EXPECT_EQ(app->guide_scroll, 0);
}

TEST_F(GuidePaneDraw, ScrollStaysBetweenTopAndEndAndTheMarkGoesAtTheEnd) {
  HaskAppState* app = rec_.get();
  Frame();
  const int most = guide_view()->max_scroll;
  ASSERT_GT(most, 0);

  // Scrolled part way: titles move up by the scroll, the ones above the text area are not drawn.
  app->guide_scroll = 700;
  std::vector<uint8_t> px = Frame();
  Save(px, "guide_help_middle.png");
  const HaskGuideView& v = *guide_view();
  EXPECT_LT(v.title_y[0], -1e8f);
  EXPECT_TRUE(v.more_mark);
  for (int i = 0; i < HASK_HELP_COUNT; i++) {
    if (v.title_y[i] > -1e8f) {
      EXPECT_GT(v.title_y[i] + 22, 38);
      EXPECT_LT(v.title_y[i], 470);
    }
  }
  // The text never spills over the tabs: the strip between the tabs and the text area is ground.
  for (float cx = 200; cx < 740; cx += 3) EXPECT_EQ(At(px, cx, 36), kGround) << cx;

  // Past the end it is pulled back, and at the end the mark is gone.
  app->guide_scroll = (float)most + 5000;
  px = Frame();
  Save(px, "guide_help_end.png");
  EXPECT_FLOAT_EQ(app->guide_scroll, (float)most);
  EXPECT_FALSE(guide_view()->more_mark);
  EXPECT_EQ(At(px, 378, 474 - 5.5f), kGround);
  EXPECT_GT(guide_view()->title_y[HASK_HELP_COUNT - 1], 38 - 22);

  app->guide_scroll = -80;
  Frame();
  EXPECT_FLOAT_EQ(app->guide_scroll, 0);

  // The keys stop at the end the last frame found.
  app->guide_scroll = (float)most - 10;
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_PAGEDOWN;
  EXPECT_TRUE(guide_pane_key(app, e));
  EXPECT_FLOAT_EQ(app->guide_scroll, (float)most);
}

TEST_F(GuidePaneDraw, WheelScrollsBy54AndTabPressesOpenTheKitGuide) {
  HaskAppState* app = rec_.get();
  Frame();
  const HaskGuideView& v = *guide_view();

  Pointer(CORVA_EV_MOVE, 300, 200);  // the wheel goes where the pointer is
  Pointer(CORVA_EV_SCROLL, 300, 200, -1);  // towards the user: down the text
  EXPECT_FLOAT_EQ(app->guide_scroll, 54);
  Pointer(CORVA_EV_SCROLL, 300, 200, -2);
  EXPECT_FLOAT_EQ(app->guide_scroll, 162);
  Pointer(CORVA_EV_SCROLL, 300, 200, 10);
  EXPECT_FLOAT_EQ(app->guide_scroll, 0);

  // The current tab does nothing; TRAINING closes the HASK and OPTIONS panes and opens the kit
  // guide on its training page.
  Pointer(CORVA_EV_DOWN, v.tabs[0][0] + 4, 10);
  Pointer(CORVA_EV_UP, v.tabs[0][0] + 4, 10);
  EXPECT_EQ(app->guide_showing, 1);
  EXPECT_FALSE(corva_guide_is_open(widgets_guide()));
  opt_view()->open = 1;
  Pointer(CORVA_EV_DOWN, v.tabs[1][0] + v.tabs[1][2] / 2, 17);
  EXPECT_FALSE(corva_pane_is_open(pane()));  // the host reads the flag back from the pane
  Pointer(CORVA_EV_UP, v.tabs[1][0] + v.tabs[1][2] / 2, 17);
  EXPECT_EQ(app->guide_showing, 0);
  EXPECT_EQ(opt_view()->open, 0);
  ASSERT_TRUE(corva_guide_is_open(widgets_guide()));
  EXPECT_EQ(widgets_guide()->page, kCorvaGuideTraining);
  panes_sync(app);
  EXPECT_FALSE(corva_pane_is_open(pane()));
  train(app, 11);  // one step done, to be lit on the training page
  SaveKitGuide("guide_training.png");

  // WHAT'S NEW: the notes page.
  corva_guide_close(widgets_guide());
  guide_show(app, 0);
  panes_sync(app);
  Frame(101.0);
  Pointer(CORVA_EV_DOWN, v.tabs[2][0] + 3, 33);
  ASSERT_TRUE(corva_guide_is_open(widgets_guide()));
  EXPECT_EQ(widgets_guide()->page, kCorvaGuideNotes);
  EXPECT_EQ(app->guide_showing, 0);
  SaveKitGuide("guide_notes.png");
}

// Without a text renderer every run is the pixel font: 6 points a character at size 14 and 13,
// 12 at 15 (the body), so tabs and wraps follow from character counts.
TEST_F(GuidePaneDraw, PixelFontFallBackMeasuresByCharacters) {
  HaskAppState* app = rec_.get();
  app->glyphs = nullptr;
  std::vector<uint8_t> px = Frame();
  Save(px, "guide_help_pixel.png");
  const HaskGuideView& v = *guide_view();
  EXPECT_FLOAT_EQ(v.tabs[0][0], 6);
  EXPECT_FLOAT_EQ(v.tabs[0][2], 12 * 6 + 16);
  EXPECT_FLOAT_EQ(v.tabs[1][0], 14 + 72 + 22 - 8);
  EXPECT_FLOAT_EQ(v.tabs[1][2], 8 * 6 + 16);
  EXPECT_FLOAT_EQ(v.tabs[2][0], 14 + 72 + 22 + 48 + 22 - 8);
  EXPECT_FLOAT_EQ(v.title_y[0], 46);
  // The first paragraph wrapped at 714 points of 12-point characters: at most 59 to a line.
  const char* body = HASK_HELP[0].body;
  int lines = 1, len = 0;
  for (const char* p = body; *p;) {
    while (*p == ' ') p++;
    int n = 0;
    while (p[n] && p[n] != ' ') n++;
    if (!n) break;
    const int with = len ? len + 1 + n : n;
    if (len && with * 12 > 714) {
      lines++;
      len = n;
    } else {
      len = with;
    }
    p += n;
  }
  EXPECT_FLOAT_EQ(v.title_y[1], 46 + 21 * lines + 40);
  // Pixel text is upper-cased and drawn 3 points lower than asked: the first title's ink starts at
  // 49, none above it.
  bool ink_above = false, ink = false;
  for (float cx = 16; cx < 120; cx += 1) {
    ink_above |= At(px, cx, 47.5f) != kGround;
    ink |= At(px, cx, 49.5f) == kLit;
  }
  EXPECT_FALSE(ink_above);
  EXPECT_TRUE(ink);
}

}  // namespace
