// Tests of the main view's header: the wordmark block's geometry for the view widths, pills and
// measured wordmark widths worked from the header's rules as a table, the control rectangles and
// their hit tests as a table, when the sibling recorder's pill shows, and the strip drawn
// offscreen (pixels checked, the frame written as a PNG). Test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "hask_main.h"
#include "hask_opt.h"
#include "hask_sdl.h"
#include "hask_view.h"
#include "view_draw_fixture.h"

namespace {

struct GeomCase {
  const char* what;
  int32_t view_w, pills;
  float measured;
  // Expected
  bool glyphs;
  int32_t f, c, w, t, x, y;
};

// R = view_w - 156; room = R - P - 78; budget = m + 62 (or 158 in the pixel font);
// s = min(1, room / budget); W = m s + 0.5 (or 24 f), plus 4; T = W + 29 c;
// x = (R - 78 - (P + T)) / 2 + 78.
const GeomCase kGeom[] = {
    {"1200, pixel font, no pills", 1200, 0, 0, false, 4, 2, 100, 158, 482, 6},
    {"800, pixel font, both pills: room 376", 800, 190, 0, false, 4, 2, 100, 158, 187, 6},
    {"800, both pills, measured 200: budget 262, s = 1", 800, 190, 200, true, 4, 2, 204, 262, 135, 6},
    {"800, both pills, measured 400: s = 376/462", 800, 190, 400, true, 3, 1, 330, 359, 86, 9},
    {"a measured width of 1 keeps the pixel font", 1200, 0, 1.0f, false, 4, 2, 100, 158, 482, 6},
    {"500: room 266 still fits the pixel font", 500, 0, 0, false, 4, 2, 100, 158, 132, 6},
    {"380: room 146 of 158 gives scale 3", 380, 0, 0, false, 3, 1, 76, 105, 98, 9},
    {"300: room 66 gives scale 1", 300, 0, 0, false, 1, 1, 28, 57, 82, 16},
    {"200: no room at all, still scale 1", 200, 0, 0, false, 1, 1, 28, 57, 32, 16},
    {"9000-wide window's 8192 view", 8192, 82, 0, false, 4, 2, 100, 158, 3937, 6},
};

TEST(ViewHeader, WordmarkBlockGeometry) {
  for (const GeomCase& c : kGeom) {
    SCOPED_TRACE(c.what);
    const HaskMarkGeom g = header_mark_geom(c.view_w, c.pills, c.measured);
    EXPECT_EQ(g.glyphs, c.glyphs);
    EXPECT_EQ(g.f, c.f);
    EXPECT_EQ(g.c, c.c);
    EXPECT_EQ(g.w, c.w);
    EXPECT_EQ(g.t, c.t);
    EXPECT_EQ(g.x, c.x);
    EXPECT_EQ(g.y, c.y);
  }
}

struct HitCase {
  int32_t x, y;
  HaskHeaderHit want;
};

TEST(ViewHeader, ControlRectanglesAndHitTests) {
  auto app = std::make_unique<HaskAppState>();
  app->view = view_layout_for(1200, 700, 0, 1.0f);
  header_layout(app.get());
  const HaskHeaderRects& r = app->header_rects;
  struct RectCase {
    const char* what;
    HaskRect got, want;
  };
  // The block at 482 wide 158: the wordmark rectangle reaches 10 points either side.
  const RectCase rects[] = {
      {"mark", r.mark, {472, 0, 178, 40}},    {"library", r.library, {6, 6, 28, 28}},
      {"inputs", r.inputs, {38, 6, 28, 28}},  {"chain", r.chain, {70, 6, 28, 28}},
      {"side", r.side, {1056, 6, 28, 28}},
  };
  for (const RectCase& c : rects) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got.x, c.want.x);
    EXPECT_EQ(c.got.y, c.want.y);
    EXPECT_EQ(c.got.w, c.want.w);
    EXPECT_EQ(c.got.h, c.want.h);
  }
  const HitCase hits[] = {
      {6, 6, HASK_HDR_LIBRARY},   {33, 33, HASK_HDR_LIBRARY}, {34, 6, HASK_HDR_NONE},   {5, 6, HASK_HDR_NONE},
      {6, 5, HASK_HDR_NONE},      {6, 34, HASK_HDR_NONE},     {70, 20, HASK_HDR_CHAIN}, {97, 33, HASK_HDR_CHAIN},
      {98, 20, HASK_HDR_NONE},    {1056, 6, HASK_HDR_SIDE},   {1083, 33, HASK_HDR_SIDE}, {1084, 20, HASK_HDR_NONE},
      {472, 0, HASK_HDR_MARK},    {649, 39, HASK_HDR_MARK},   {471, 20, HASK_HDR_NONE}, {650, 20, HASK_HDR_NONE},
      {560, 40, HASK_HDR_NONE},   {560, -1, HASK_HDR_NONE},
      // No INPUTS panel exists, so its door takes no click.
      {50, 20, HASK_HDR_NONE},
  };
  for (const HitCase& h : hits) EXPECT_EQ(header_hit(app.get(), h.x, h.y), h.want) << h.x << "," << h.y;
  EXPECT_EQ(header_hit(nullptr, 10, 10), HASK_HDR_NONE);

  // The side button follows the view's right edge; the mark stays clear of it on the narrowest view.
  app->view = view_layout_for(700, 700, 0, 0.0f);
  app->mirl_active = 1;
  app->mirl_link_ms = SDL_GetTicks();
  header_layout(app.get());
  EXPECT_EQ(r.side.x, 656);
  EXPECT_EQ(r.mark.x, 218);  // block at (644 - 78 - 266) / 2 + 78 = 228 with the pill beside it
  EXPECT_LE(r.mark.x + r.mark.w, 800 - 156);
  EXPECT_EQ(header_hit(app.get(), 660, 10), HASK_HDR_SIDE);
}

TEST(ViewHeader, MirlPillShowsForThreeSecondsAfterTheLastEvent) {
  auto app = std::make_unique<HaskAppState>();
  app->mirl_link_ms = 10000;
  EXPECT_FALSE(header_mirl_shows(app.get(), 10000));  // not active
  app->mirl_active = 1;
  EXPECT_TRUE(header_mirl_shows(app.get(), 10000));
  EXPECT_TRUE(header_mirl_shows(app.get(), 12999));
  EXPECT_FALSE(header_mirl_shows(app.get(), 13000));
  app->mirl_link_ms = 0xffffff00u;  // the millisecond clock wraps
  EXPECT_TRUE(header_mirl_shows(app.get(), 0x100u));
  EXPECT_FALSE(header_onair_shows(app.get()));  // no broadcast sender in this build
}

// ---------------------------------------------------------------------------------------------
// Drawn
// ---------------------------------------------------------------------------------------------

using ViewHeaderDraw = ViewDraw;

TEST_F(ViewHeaderDraw, StripAtTwelveHundred) {
  app_->window.pt_w = 1200;
  app_->window.pt_h = 700;
  layout(app_.get());
  app_->settings.side_hidden = 0;  // side panel shows: plate and light icon
  app_->chain_open = 1;            // chain drawer open: light plate, dark bars
  app_->view_motion.pane_ease = 1.0f;  // a pane opened: wash and full underline
  app_->guide_showing = 1;
  app_->mirl_active = 1;
  app_->mirl_link_ms = SDL_GetTicks();
  Begin(1200, 48, hv_hex(0x2a2a2a));
  render_header(app_.get());
  End();
  Png("header_1200.png");

  EXPECT_EQ(At(300, 20), hv_hex(0x0c0c0d));  // strip
  EXPECT_EQ(At(300, 39), hv_hex(0x18181a));  // bottom line at rest
  EXPECT_EQ(At(300, 44), hv_hex(0x2a2a2a));  // below the strip: untouched
  // Library button shut: bars in the resting hover colour, no plate.
  EXPECT_EQ(At(13, 14), hv_hex(0x7a7c80));
  EXPECT_EQ(At(26, 15), hv_hex(0x7a7c80));
  EXPECT_EQ(At(8, 8), hv_hex(0x0c0c0d));
  // Chain open: plate #bec1c6, first bar (76, 20, 4, 8) dark.
  EXPECT_EQ(At(72, 8), hv_hex(0xbec1c6));
  EXPECT_EQ(At(77, 24), hv_hex(0x0c0c0d));
  // Side panel shown: plate #737478 and light lines.
  EXPECT_EQ(At(1058, 8), hv_hex(0x737478));
  EXPECT_EQ(At(1063, 15), hv_hex(0xe2e5e9));
  // Wordmark "HASK" at the block (the mirl pill shifts it: (1044 - 78 - 266) / 2 + 78 = 428):
  // the top band in #f6f7f9; "H" has its left column lit from the top.
  const int bx = 428;
  EXPECT_EQ(At(bx, 6), hv_hex(0xf6f7f9));
  EXPECT_EQ(At(bx + 1, 33), hv_hex(0xbec1c6));  // bottom band in the state colour
  // Underline at y = 6 + 28 + 3 across the whole block of 158 points, pane open: #e2e5e9.
  EXPECT_EQ(At(bx, 37), hv_hex(0xe2e5e9));
  EXPECT_EQ(At(bx + 157, 38), hv_hex(0xe2e5e9));
  // The mirl pill at block + T + 14, lamp green while the sibling does not record.
  EXPECT_EQ(At(bx + 158 + 14 + 2, 12), hv_hex(0x18181a));
  EXPECT_EQ(At(bx + 158 + 14 + 10, 19), hv_hex(0x50cd7a));
}

TEST_F(ViewHeaderDraw, ArmedGateTurnsTheWordmarkRedAndTheLineFollowsTheInput) {
  app_->window.pt_w = 1200;
  app_->window.pt_h = 700;
  layout(app_.get());
  app_->engine.armed = 1;
  app_->engine.gate_open_published = 1;
  app_->view_motion.in_ease = 2.0f;  // clamped: the line reaches #bec1c6
  app_->drawer.open = 1;
  Begin(1200, 40);
  render_header(app_.get());
  End();
  Png("header_1200_armed.png");
  EXPECT_EQ(At(482 + 1, 33), hv_hex(0xeb424d));
  EXPECT_EQ(At(600, 39), hv_hex(0xbec1c6));
  EXPECT_EQ(At(8, 8), hv_hex(0x737478));   // library plate
  EXPECT_EQ(At(13, 14), hv_hex(0xe2e5e9)); // its bars lit
}

TEST_F(ViewHeaderDraw, WordmarkThroughTheTextRenderer) {
  UseGlyphs();
  app_->window.pt_w = 1300;  // docks of 100 leave the same 1200 view
  app_->window.pt_h = 700;
  app_->view_motion.dock_total = 100;
  layout(app_.get());
  ASSERT_EQ(app_->view.view_w, 1200);
  float m = 0;
  corva_glyph_measure(app_->glyphs, draw_, kCorvaGlyphPixel, "HASK", 400, &m, 50, nullptr);
  ASSERT_GT(m, 1.0f) << "the pixel face did not load";
  const HaskMarkGeom g = header_mark_geom(1200, 0, m);
  ASSERT_TRUE(g.glyphs);

  // The frame is the whole window; the header draws in the main view right of the docks.
  Begin(1300, 48, hv_hex(0x2a2a2a));
  const SDL_Rect view{100, 0, 1200, 48};
  SDL_RenderSetViewport(app_->renderer, &view);
  render_header(app_.get());
  End();
  Png("header_1200_glyphs.png");

  const HaskRect& r = app_->header_rects.mark;
  EXPECT_EQ(r.x, std::max(78, g.x - 10));
  EXPECT_EQ(r.w, std::min(g.t + 20, 1044 - r.x));
  EXPECT_EQ(At(50, 20), hv_hex(0x2a2a2a));        // the docks' room is left alone
  EXPECT_EQ(At(100 + 13, 14), hv_hex(0x7a7c80));  // library bars moved with the view
  // The glyph wordmark's ink lies inside its part of the block, right of the docks ("CORVA"
  // begins at y 20, below the rows looked at).
  int lit = 0, x0 = 1 << 30, x1 = -1;
  for (int y = 0; y < 20; y++)
    for (int x = 100 + r.x; x < 100 + r.x + r.w; x++) {
      const uint32_t c = At(x, y);
      if ((c & 255) > 150 && (c >> 8 & 255) > 150 && (c >> 16 & 255) > 150) {
        lit++;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
      }
    }
  EXPECT_GT(lit, 100);
  EXPECT_GE(x0, 100 + g.x - 2);
  EXPECT_LE(x1, 100 + g.x + g.w);
}

}  // namespace
