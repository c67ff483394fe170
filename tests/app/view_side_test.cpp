// Tests of the main view's side panel: the fader rows' geometry worked from the panel's rules at
// two window sizes, the hit test of tabs and rows, setting a fader from a pointer x, the track
// positions read back from the trigger filter's settings against side_put's laws, the value
// texts, and the panel drawn offscreen (fills and knobs at their values, the narrow panel's plain
// ground). Test thread only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "hask_main.h"
#include "hask_view.h"
#include "hask_view_side.h"
#include "view_draw_fixture.h"

namespace {

std::unique_ptr<HaskAppState> app_at(int32_t win_w, int32_t win_h, int32_t docks = 0) {
  auto app = std::make_unique<HaskAppState>();
  hask_settings_defaults(&app->settings);
  app->view = view_layout_for(win_w, win_h, docks, 1.0f);
  return app;
}

// The panel's tabs as render_side leaves them.
void place_tabs(HaskAppState* app) {
  app->side.tabs[0] = side_tab_rect(app, 0);
  app->side.tabs[1] = side_tab_rect(app, 1);
}

void expect_rect(const HaskRect& got, const HaskRect& want) {
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.w, want.w);
  EXPECT_EQ(got.h, want.h);
}

// ---------------------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------------------

struct CellCase {
  const char* what;
  int32_t win_w, win_h, mode, row;
  HaskRect want;
};

// 1200 x 700: side x 800, width 400, scope height 532; pitch 478 / 8 = 59, 478 / 4 = 119 -> 62.
// 800 x 480: side x 534 (width 266), scope height 312; pitch 258 / 8 = 32, 258 / 4 = 64 -> 62.
const CellCase kCells[] = {
    {"1200, set 0, first row", 1200, 700, 0, 0, {812, 92, 376, 59}},
    {"1200, set 0, last row", 1200, 700, 0, 7, {812, 505, 376, 59}},
    {"1200, set 1, pitch held at 62", 1200, 700, 1, 3, {812, 278, 376, 62}},
    {"480 window, set 0: pitch 32", 800, 480, 0, 0, {546, 92, 242, 32}},
    {"480 window, set 0, last row", 800, 480, 0, 7, {546, 316, 242, 32}},
    {"480 window, set 1: 64 held at 62", 800, 480, 1, 2, {546, 216, 242, 62}},
    {"docks of 200 leave the 1200 view", 1400, 700, 0, 1, {812, 151, 376, 59}},
    {"a set other than 0 and 1 has no rows", 1200, 700, 2, 0, {0, 0, 0, 0}},
    {"a negative set has no rows", 1200, 700, -1, 0, {0, 0, 0, 0}},
};

TEST(ViewSide, FaderRowsAtTwoViewSizes) {
  for (const CellCase& c : kCells) {
    SCOPED_TRACE(c.what);
    auto app = app_at(c.win_w, c.win_h, c.win_w == 1400 ? 200 : 0);
    app->settings.hud_mode = c.mode;
    expect_rect(side_cell(app.get(), c.row), c.want);
  }
  EXPECT_EQ(side_cell(nullptr, 0).w, 0);
}

TEST(ViewSide, PitchHeldToThirtyOnAShortScope) {
  auto app = app_at(1200, 700);
  app->view.scope_h = 250;  // 196 / 8 = 24
  expect_rect(side_cell(app.get(), 2), HaskRect{812, 152, 376, 30});
  app->view.scope_h = 54 + 8 * 31;  // 31 stays
  EXPECT_EQ(side_cell(app.get(), 0).h, 31);
  app->view.scope_h = 54 + 8 * 30;  // 30 or less is 30
  EXPECT_EQ(side_cell(app.get(), 0).h, 30);
}

TEST(ViewSide, SetsTabsAndLabels) {
  EXPECT_EQ(side_row_count(0), 8);
  EXPECT_EQ(side_row_count(1), 4);
  EXPECT_EQ(side_row_count(2), 0);
  EXPECT_EQ(side_row_id(0, 7), 7);
  EXPECT_EQ(side_row_id(1, 0), 8);
  EXPECT_EQ(side_row_id(1, 3), 11);
  EXPECT_EQ(side_row_id(1, 4), -1);
  EXPECT_EQ(side_row_id(0, -1), -1);
  const char* const want[kSideFaderIds] = {"THRESH", "GATE OUT", "HOLD", "PRE", "POST", "LOOK",
                                           "GAIN",   "SCALE",    "HPF",  "LPF", "PEAK", "Q"};
  for (int id = 0; id < kSideFaderIds; id++) EXPECT_STREQ(side_fader_label(id), want[id]) << id;
  EXPECT_STREQ(side_fader_label(12), "");
  EXPECT_STREQ(side_tab_label(0), "THRES / CFG");
  EXPECT_STREQ(side_tab_label(1), "TRIG-EQ");

  // Tabs: width (400 - 20) / 2 = 190, 4 apart, 6 below the scope top.
  auto app = app_at(1200, 700);
  expect_rect(side_tab_rect(app.get(), 0), HaskRect{806, 48, 190, 30});
  expect_rect(side_tab_rect(app.get(), 1), HaskRect{1000, 48, 190, 30});
  expect_rect(side_tab_rect(app.get(), 2), HaskRect{0, 0, 0, 0});
}

struct HitCase {
  float x, y;
  HaskSideHit want;
  int id;
};

TEST(ViewSide, HitTestsTabsThenTheShownRows) {
  auto app = app_at(1200, 700);
  place_tabs(app.get());
  const HitCase set0[] = {
      {806, 48, HASK_SIDE_TAB, 0},       {995.5f, 77.5f, HASK_SIDE_TAB, 0}, {997, 60, HASK_SIDE_NONE, -1},
      {1000, 48, HASK_SIDE_TAB, 1},      {1189, 77, HASK_SIDE_TAB, 1},      {1190, 60, HASK_SIDE_NONE, -1},
      {900, 78, HASK_SIDE_NONE, -1},     {812, 92, HASK_SIDE_FADER, 0},     {1187.9f, 150.9f, HASK_SIDE_FADER, 0},
      {1187, 151, HASK_SIDE_FADER, 1},   {1188, 100, HASK_SIDE_NONE, -1},   {811.9f, 100, HASK_SIDE_NONE, -1},
      {900, 563, HASK_SIDE_FADER, 7},    {900, 564, HASK_SIDE_NONE, -1},    {400, 200, HASK_SIDE_NONE, -1},
  };
  for (const HitCase& h : set0) {
    int id = 99;
    EXPECT_EQ(side_hit(app.get(), h.x, h.y, &id), h.want) << h.x << "," << h.y;
    EXPECT_EQ(id, h.id) << h.x << "," << h.y;
  }
  app->settings.hud_mode = 1;
  const HitCase set1[] = {
      {900, 92, HASK_SIDE_FADER, 8},
      {900, 278, HASK_SIDE_FADER, 11},
      {900, 340, HASK_SIDE_NONE, -1},
      {1000, 50, HASK_SIDE_TAB, 1},
  };
  for (const HitCase& h : set1) {
    int id = 99;
    EXPECT_EQ(side_hit(app.get(), h.x, h.y, &id), h.want) << h.x << "," << h.y;
    EXPECT_EQ(id, h.id) << h.x << "," << h.y;
  }
  EXPECT_EQ(side_hit(app.get(), 900, 92, nullptr), HASK_SIDE_FADER);

  // A panel too narrow to draw its controls takes no fader; tabs not drawn take no click.
  app->settings.hud_mode = 0;
  app->view.side_w = 150;
  app->view.side_x = 1050;
  app->side = HaskSideState{};
  EXPECT_EQ(side_hit(app.get(), 1062, 92, nullptr), HASK_SIDE_NONE);
  EXPECT_EQ(side_hit(app.get(), 1060, 50, nullptr), HASK_SIDE_NONE);
  // Shut: nothing, even with last frame's tabs still stored.
  app->view = view_layout_for(1200, 700, 0, 0.0f);
  place_tabs(app.get());
  app->side.tabs[0] = HaskRect{806, 48, 190, 30};
  EXPECT_EQ(side_hit(app.get(), 900, 60, nullptr), HASK_SIDE_NONE);
  EXPECT_EQ(side_hit(nullptr, 900, 60, nullptr), HASK_SIDE_NONE);
}

// ---------------------------------------------------------------------------------------------
// Setting a fader from x
// ---------------------------------------------------------------------------------------------

TEST(ViewSide, FaderSetFromXAcrossTheRow) {
  auto app = app_at(1200, 700);  // row from 812, 376 wide
  struct Case {
    float x, want;
  };
  const Case cases[] = {{812, 0}, {1188, 1}, {1000, 0.5f}, {906, 0.25f}, {700, 0}, {1300, 1}};
  for (const Case& c : cases) {
    fader_set_from_x(app.get(), HASK_FADER_HOLD, c.x);
    EXPECT_NEAR(app->faders[HASK_FADER_HOLD], c.want, 1e-6) << c.x;
    EXPECT_NEAR(app->settings.hold_norm, c.want, 1e-6) << c.x;  // written through side_put
  }
  fader_set_from_x(app.get(), HASK_FADER_THRESHOLD, 1000);
  EXPECT_NEAR(app->settings.threshold_db, -40.0f, 1e-4);
  fader_set_from_x(app.get(), HASK_FADER_THRESHOLD, NAN);
  EXPECT_EQ(app->faders[HASK_FADER_THRESHOLD], 0.0f);

  // The trigger filter's set.
  app->settings.hud_mode = 1;
  fader_set_from_x(app.get(), 8, 1000);
  EXPECT_NEAR(app->settings.hpf_hz, 20.0f * std::sqrt(1000.0f), 0.01f);
  fader_set_from_x(app.get(), 9, 1188);
  EXPECT_EQ(app->settings.lpf_hz, 0.0f);  // the far end is off
  fader_set_from_x(app.get(), 11, 812);
  EXPECT_NEAR(app->settings.peak_q, 0.3f, 1e-6);
}

TEST(ViewSide, FaderSetFromXIgnoresAFaderOfTheHiddenSet) {
  auto app = app_at(1200, 700);
  app->faders[HASK_FADER_GAIN] = 0.5f;
  app->settings.hpf_hz = 0;
  app->settings.hud_mode = 0;
  fader_set_from_x(app.get(), 8, 1000);
  EXPECT_EQ(app->settings.hpf_hz, 0.0f);
  fader_set_from_x(app.get(), 12, 1000);
  fader_set_from_x(app.get(), -1, 1000);
  EXPECT_EQ(app->settings.peak_q, 2.0f);  // an unknown id does not fall through to the width
  app->settings.hud_mode = 1;
  fader_set_from_x(app.get(), HASK_FADER_GAIN, 1188);
  EXPECT_EQ(app->faders[HASK_FADER_GAIN], 0.5f);
  app->settings.hud_mode = 2;
  fader_set_from_x(app.get(), HASK_FADER_GAIN, 1188);
  fader_set_from_x(app.get(), 8, 1188);
  EXPECT_EQ(app->faders[HASK_FADER_GAIN], 0.5f);
  EXPECT_EQ(app->settings.hpf_hz, 0.0f);
}

TEST(ViewSide, FaderSetFromXOnANarrowPanelDividesByOne) {
  auto app = app_at(1200, 700);
  struct Case {
    int32_t side_w;
    float x, want;
  };
  // side x 100: the row starts at 112; below 26 points the divisor is 1, at 26 it is 2.
  const Case cases[] = {{25, 112.5f, 0.5f}, {24, 112.25f, 0.25f}, {20, 112.75f, 0.75f},
                        {26, 113.0f, 0.5f}, {10, 111.0f, 0.0f},  {10, 114.0f, 1.0f}};
  for (const Case& c : cases) {
    app->view.side_x = 100;
    app->view.side_w = c.side_w;
    fader_set_from_x(app.get(), HASK_FADER_PRE, c.x);
    EXPECT_NEAR(app->faders[HASK_FADER_PRE], c.want, 1e-6) << c.side_w << " " << c.x;
  }
}

// ---------------------------------------------------------------------------------------------
// Positions and texts
// ---------------------------------------------------------------------------------------------

TEST(ViewSide, FilterPositionsReadBackWhatSidePutWrote) {
  auto app = app_at(1200, 700);
  const float values[] = {0.02f, 0.05f, 0.25f, 1.0f / 3, 0.5f, 0.75f, 0.9f, 0.98f, 1.0f};
  for (int id = 8; id <= 11; id++) {
    for (float v : values) {
      if (id == 9 && v > 0.98f) continue;  // the high cut's far end is off
      side_put(app.get(), id, v);
      EXPECT_NEAR(side_position(app->faders, &app->settings, id), v, 1e-5) << id << " " << v;
    }
  }
  struct End {
    int id;
    float put, position;
  };
  // Off ends: the low cut and the focus sit left, the high cut right; the width has no off.
  const End ends[] = {{8, 0.0f, 0.0f},  {8, 0.019f, 0.0f}, {9, 0.99f, 1.0f}, {9, 1.0f, 1.0f},
                      {10, 0.0f, 0.0f}, {10, 0.01f, 0.0f}, {11, 0.0f, 0.0f}, {11, 1.0f, 1.0f}};
  for (const End& e : ends) {
    side_put(app.get(), e.id, e.put);
    EXPECT_NEAR(side_position(app->faders, &app->settings, e.id), e.position, 1e-6) << e.id << " " << e.put;
  }
  // Main faders read straight from the record.
  for (int id = 0; id < kFaderCount; id++) {
    side_put(app.get(), id, 0.125f * (float)id);
    EXPECT_EQ(side_position(app->faders, &app->settings, id), 0.125f * (float)id);
  }
  EXPECT_EQ(side_position(app->faders, &app->settings, 12), 0.0f);
}

TEST(ViewSide, FrequencyPositionsHoldToTheTrack) {
  EXPECT_EQ(side_freq_position(0.0f, 0.0f), 0.0f);
  EXPECT_EQ(side_freq_position(0.9f, 1.0f), 1.0f);  // below 1 Hz is off
  EXPECT_EQ(side_freq_position(NAN, 1.0f), 1.0f);
  EXPECT_EQ(side_freq_position(1.0f, 1.0f), 0.0f);  // on, held to 20 Hz
  EXPECT_EQ(side_freq_position(20.0f, 1.0f), 0.0f);
  EXPECT_NEAR(side_freq_position(200.0f, 0.0f), 1.0f / 3, 1e-6);
  EXPECT_NEAR(side_freq_position(20000.0f, 0.0f), 1.0f, 1e-6);
  EXPECT_NEAR(side_freq_position(96000.0f, 0.0f), 1.0f, 1e-6);
  HaskSettings s{};
  s.peak_q = 12.0f;
  EXPECT_NEAR(side_position(nullptr, &s, 11), 1.0f, 1e-6);
  s.peak_q = 0.0f;  // below the range: the knob stays on the track
  EXPECT_EQ(side_position(nullptr, &s, 11), 0.0f);
}

struct TextCase {
  int id;
  float v;  // the fader's value, or the setting for ids 8..11
  const char* want;
};

const TextCase kTexts[] = {
    {0, 0.575f, "-34DB"},   {0, 1.0f, "0DB"},     {0, 0.0f, "-80DB"},     {1, 0.5f, "+0DB"},
    {1, 1.0f, "+24DB"},     {1, 0.0f, "-24DB"},   {2, 0.5f, "125MS"},     {2, 1.0f, "1.0S"},
    {2, 0.0f, "0MS"},       {3, 0.5f, "500MS"},   {3, 1.0f, "2.00S"},     {4, 0.5f, "1.00S"},
    {4, 0.25f, "250MS"},    {5, 0.0f, "0MS"},     {5, 1.0f, "4.00S"},     {6, 0.5f, "1.00X"},
    {6, 1.0f, "2.00X"},     {7, 0.5f, "50%"},     {7, 4.0f / 7, "100%"},  {7, 0.0f, "0.4%"},
    {7, 1.0f, "6310%"},     {8, 0.0f, "OFF"},     {8, 0.5f, "OFF"},       {8, 632.46f, "632HZ"},
    {9, 999.4f, "999HZ"},   {9, 1000.0f, "1.0K"}, {10, 12345.0f, "12.3K"}, {11, 2.0f, "2.0"},
    {11, 0.3f, "0.3"},      {11, 12.0f, "12.0"},
};

TEST(ViewSide, ValueTexts) {
  for (const TextCase& c : kTexts) {
    double faders[8] = {};
    HaskSettings s{};
    if (c.id < 8) faders[c.id] = c.v;
    if (c.id == 8) s.hpf_hz = c.v;
    if (c.id == 9) s.lpf_hz = c.v;
    if (c.id == 10) s.peak_hz = c.v;
    if (c.id == 11) s.peak_q = c.v;
    char out[32];
    side_value_text(faders, &s, c.id, out, (int)sizeof out);
    EXPECT_STREQ(out, c.want) << c.id << " " << c.v;
  }
  // A short buffer is cut and terminated; an unknown id writes nothing.
  double faders[8] = {};
  char small[4];
  side_value_text(faders, nullptr, 0, small, (int)sizeof small);
  EXPECT_STREQ(small, "-80");
  char out[8] = "x";
  side_value_text(faders, nullptr, 12, out, (int)sizeof out);
  EXPECT_STREQ(out, "");
}

// ---------------------------------------------------------------------------------------------
// Drawn
// ---------------------------------------------------------------------------------------------

class ViewSideDraw : public ViewDraw {
 protected:
  // An 800 x 480 window with the panel open: side x 534, width 266; the scope from 42, 312 high.
  void Open() {
    app_->window.pt_w = 800;
    app_->window.pt_h = 480;
    app_->view_motion.side_ease = 1.0f;
    layout(app_.get());
    hask_palette_styles(app_.get());
    corva_ctrls_init(&app_->ctrls);
    app_->drag.id = -1;
  }
  // Each channel within `tolerance` of the expected colour.
  static void Near(uint32_t got, uint32_t r, uint32_t g, uint32_t b, int tolerance = 2) {
    EXPECT_NEAR((int)(got & 255), (int)r, tolerance) << std::hex << got;
    EXPECT_NEAR((int)(got >> 8 & 255), (int)g, tolerance) << std::hex << got;
    EXPECT_NEAR((int)(got >> 16 & 255), (int)b, tolerance) << std::hex << got;
  }
};

// The track (0.035, 0.038, 0.046) is (9, 10, 12); the fill #bec1c6 over it at alpha a.
uint32_t lit(float a) {
  auto mix = [a](float under, float over) { return (uint32_t)std::lround(under + (over - under) * a); };
  return hv_rgba(mix(9, 190), mix(10, 193), mix(12, 198));
}

TEST_F(ViewSideDraw, MainFadersFillToTheirValues) {
  Open();
  ASSERT_EQ(app_->view.side_x, 534);
  ASSERT_EQ(app_->view.side_w, 266);
  app_->faders[HASK_FADER_THRESHOLD] = 0.5f;
  app_->faders[HASK_FADER_GATE_OUT] = 0.25f;
  Begin(800, 480, hv_hex(0x2a2a2a));
  render_side(app_.get());
  End();
  Png("side_800x480.png");

  EXPECT_EQ(At(530, 100), hv_hex(0x2a2a2a));  // left of the panel: untouched
  EXPECT_EQ(At(540, 100), hv_hex(0x18181a));  // the panel's ground
  EXPECT_EQ(At(540, 353), hv_hex(0x18181a));  // down to the scope's bottom
  EXPECT_EQ(At(540, 354), hv_hex(0x2a2a2a));
  // Row 0 (546, 92, 242, 32); pitch 32 gives a 10-point track from y 110.
  const uint32_t fill = lit(0.4f);
  Near(At(560, 115), fill & 255, fill >> 8 & 255, fill >> 16 & 255);
  Near(At(660, 110), fill & 255, fill >> 8 & 255, fill >> 16 & 255);
  Near(At(700, 115), 9, 10, 12);  // past the value: the bare track
  Near(At(700, 109), 0x18, 0x18, 0x1a);
  Near(At(700, 120), 0x18, 0x18, 0x1a);
  // The knob at 546 + 121, 2 wide and 14 high, in (0.7916, 0.8058, 0.8255).
  Near(At(666, 108), 202, 205, 211);
  Near(At(667, 121), 202, 205, 211);
  Near(At(666, 107), 0x18, 0x18, 0x1a);
  // The end tick at 787 lightens the track.
  const uint32_t t = At(787, 115);
  EXPECT_GT((int)(t & 255), 30);
  Near(At(786, 115), 9, 10, 12);
  // Row 1 from y 124: GATE OUT at a quarter fills to 546 + 60.5.
  Near(At(600, 147), fill & 255, fill >> 8 & 255, fill >> 16 & 255);
  Near(At(620, 147), 9, 10, 12);
  // Row 2 (HOLD at 0): a knob at the left end, no fill.
  Near(At(550, 179), 9, 10, 12);

  // The tabs were stored as drawn: the chosen one a lit plate, the other not.
  expect_rect(app_->side.tabs[0], side_tab_rect(app_.get(), 0));
  expect_rect(app_->side.tabs[1], side_tab_rect(app_.get(), 1));
  expect_rect(app_->side.tabs[0], HaskRect{540, 48, 123, 30});
  const uint32_t chosen = At(543, 50), other = At(670, 50);
  EXPECT_NE(chosen, other);
  EXPECT_NE(chosen, hv_hex(0x18181a));
}

TEST_F(ViewSideDraw, DraggedFaderLightsUpAndTheFilterSetShowsItsEnds) {
  Open();
  app_->reduce_motion = 1;  // eases jump: the dragged fader's hover is 1 at once
  app_->settings.hud_mode = 1;
  app_->settings.hpf_hz = 20.0f * std::sqrt(1000.0f);  // half way
  app_->settings.lpf_hz = 0;                            // off: full
  app_->settings.peak_hz = 0;                           // off: empty
  app_->settings.peak_q = 0.3f + 11.7f * 0.25f;
  app_->drag.kind = HASK_DRAG_FADER;
  app_->drag.id = 11;
  Begin(800, 480, hv_hex(0x2a2a2a));
  render_side(app_.get());
  End();
  Png("side_800x480_eq.png");

  // Pitch 62 (64 held) gives a 16-point track 22 below each row's top: rows at 92, 154, 216, 278.
  const uint32_t fill = lit(0.4f);
  Near(At(600, 120), fill & 255, fill >> 8 & 255, fill >> 16 & 255);  // HPF to 667
  Near(At(700, 120), 9, 10, 12);
  Near(At(780, 182), fill & 255, fill >> 8 & 255, fill >> 16 & 255);  // LPF off: the whole track
  Near(At(560, 244), 9, 10, 12);                                       // PEAK off: none
  // Q at a quarter, dragged: alpha 0.4 + 0.15 and the knob at full light (0.9, 0.92, 0.94).
  const uint32_t hot = lit(0.55f);
  Near(At(580, 306), hot & 255, hot >> 8 & 255, hot >> 16 & 255);
  Near(At(620, 306), 9, 10, 12);
  Near(At(546 + 60, 306), 230, 235, 240);
  EXPECT_EQ(At(546, 320), hv_hex(0x18181a));  // below the last track
}

TEST_F(ViewSideDraw, NarrowPanelIsPlainGroundAndShutDrawsNothing) {
  Open();
  app_->view.side_w = 150;
  app_->view.side_x = 650;
  app_->side.tabs[0] = HaskRect{1, 2, 3, 4};  // last frame's: cleared
  Begin(800, 480, hv_hex(0x2a2a2a));
  render_side(app_.get());
  End();
  int x0, y0, x1, y1;
  ASSERT_TRUE(Ink(hv_hex(0x2a2a2a), &x0, &y0, &x1, &y1));
  EXPECT_EQ(x0, 650);
  EXPECT_EQ(y0, 42);
  EXPECT_EQ(x1, 800);
  EXPECT_EQ(y1, 354);
  for (int y = 42; y < 354; y += 7)
    for (int x = 650; x < 800; x += 5) ASSERT_EQ(At(x, y), hv_hex(0x18181a)) << x << "," << y;
  EXPECT_EQ(app_->side.tabs[0].w, 0);

  app_->window.pt_w = 800;
  app_->view_motion.side_ease = 0;
  layout(app_.get());
  Begin(800, 480, hv_hex(0x2a2a2a));
  render_side(app_.get());
  End();
  EXPECT_FALSE(Ink(hv_hex(0x2a2a2a), &x0, &y0, &x1, &y1));
}

TEST_F(ViewSideDraw, PanelFollowsTheDocksAndTheTextRenderer) {
  UseGlyphs();
  app_->window.pt_w = 1000;  // docks of 200 leave the 800-point view
  app_->window.pt_h = 480;
  app_->view_motion.dock_total = 200;
  app_->view_motion.side_ease = 1.0f;
  layout(app_.get());
  hask_palette_styles(app_.get());
  corva_ctrls_init(&app_->ctrls);
  app_->drag.id = -1;
  app_->faders[HASK_FADER_THRESHOLD] = 0.5f;
  Begin(1000, 480, hv_hex(0x2a2a2a));
  const SDL_Rect view{200, 0, 800, 480};
  SDL_RenderSetViewport(app_->renderer, &view);
  render_side(app_.get());
  End();
  Png("side_800x480_glyphs.png");
  EXPECT_EQ(At(190, 100), hv_hex(0x2a2a2a));
  EXPECT_EQ(At(200 + 540, 100), hv_hex(0x18181a));
  const uint32_t fill = lit(0.4f);
  Near(At(200 + 560, 115), fill & 255, fill >> 8 & 255, fill >> 16 & 255);
  Near(At(200 + 700, 115), 9, 10, 12);
  // The label "THRESH" in the interface face at (546, 94): some ink left of the row's middle.
  int ink = 0;
  for (int y = 92; y < 108; y++)
    for (int x = 200 + 546; x < 200 + 640; x++)
      if ((At(x, y) & 255) > 80) ink++;
  EXPECT_GT(ink, 10);
}

}  // namespace
