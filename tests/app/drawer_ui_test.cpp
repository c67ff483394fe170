// The library drawer on screen, drawn offscreen over a library of real session folders: its texts,
// the rows it draws and the rectangles its clicks then use (select, open, the bus faders writing
// bus.json, the bypass), the context menu's rows for a session, a take and a cut copy, and what
// each action leaves on disk (deletes through their confirm prompt, cuts, copies to the clipboard),
// and the layer stack strip's lanes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/words_support.h"
#include "corva_clipboard.h"
#include "corva_event.h"
#include "corva_menu.h"
#include "corva_square.h"
#include "corva_text.h"
#include "hask_sdl.h"
#include "e2e/burst_wav.h"
#include "hask_derive.h"
#include "hask_drawer_ui.h"
#include "hask_takeid.h"
#include "test_support.h"
#include "view_draw_fixture.h"

using hask_test::exists;
using hask_test::TempDir;
using words_test::make_dirs;
using words_test::wait_for;

namespace {

// ---------------------------------------------------------------------------------------------
// Texts and steps (no drawing)
// ---------------------------------------------------------------------------------------------

TEST(DrawerUiText, SessionLengths) {
  const struct {
    double seconds;
    const char* want;
  } cases[] = {{0, "-"}, {-3, "-"}, {12.34, "12.3S"}, {59.96, "60.0S"}, {61, "1M01S"}, {3599.6, "1H00M"},
               {3599.4, "59M59S"}, {7322, "2H02M"}};
  for (const auto& c : cases) {
    char out[32];
    dur_str(c.seconds, out, sizeof out);
    EXPECT_STREQ(c.want, out) << c.seconds;
  }
  char out[32];
  take_dur_str(5.25, out, sizeof out);
  EXPECT_STREQ("5.2s", out);
  take_dur_str(125, out, sizeof out);
  EXPECT_STREQ("2:05", out);
}

TEST(DrawerUiText, BusValuesAndSizes) {
  HaskBus bus;
  hask_bus_default(&bus);
  const struct {
    int fader;
    float value;
    const char* want;
  } cases[] = {{0, 0, "0 DB"}, {0, -24, "-24 DB"}, {0, 6, "+6 DB"}, {1, -0.35f, "L35"}, {1, 0, "C"},
               {1, 0.05f, "R5"}, {2, 0, "0"}, {3, -3, "-3"}, {4, 0.5f, "50%"}};
  for (const auto& c : cases) {
    HaskBus b = bus;
    float* field[] = {&b.gain_db, &b.pan, &b.low_db, &b.high_db, &b.heat};
    *field[c.fader] = c.value;
    char out[32];
    bus_value_str(&b, c.fader, out, sizeof out);
    EXPECT_STREQ(c.want, out) << c.fader << " " << c.value;
  }
  char out[32];
  size_str(1048575, out, sizeof out);
  EXPECT_STREQ("1024 KB", out);
  size_str(1048576, out, sizeof out);
  EXPECT_STREQ("1.0 MB", out);
  size_str(1, out, sizeof out);
  EXPECT_STREQ("1 KB", out);
}

TEST(DrawerUiText, VisibleRows) {
  EXPECT_EQ(2, browser_visible_rows(480, kBrowserTopPane, 0));
  EXPECT_EQ(1, browser_visible_rows(300, kBrowserTopPane, 0));
  EXPECT_EQ(1, browser_visible_rows(0, kBrowserTopDocked, 0));
  EXPECT_EQ(8, browser_visible_rows(800, kBrowserTopDocked, 0));
}

TEST(DrawerUiText, BusSteps) {
  const struct {
    int fader;
    float position;
    float want;
  } cases[] = {{0, 0, -24}, {0, 1, 12}, {0, 2.0f / 3.0f, 0}, {1, 0.52f, 0.05f}, {1, 0.51f, 0},
               {1, 0, -1}, {2, 0.5f, 0}, {3, 1, 12}, {4, 0.24f, 0.25f}, {4, -3, 0}, {4, 7, 1}};
  for (const auto& c : cases) {
    HaskBus b;
    hask_bus_default(&b);
    bus_set_norm(&b, c.fader, c.position);
    const float got[] = {b.gain_db, b.pan, b.low_db, b.high_db, b.heat};
    EXPECT_NEAR(c.want, got[c.fader], 1e-5f) << c.fader << " at " << c.position;
    // The position the fader shows for the stepped value lands on the same step again.
    HaskBus again = b;
    bus_set_norm(&again, c.fader, bus_norm(&b, c.fader));
    const float back[] = {again.gain_db, again.pan, again.low_db, again.high_db, again.heat};
    EXPECT_NEAR(got[c.fader], back[c.fader], 1e-5f);
  }
}

// ---------------------------------------------------------------------------------------------
// A drawn drawer over a library on disk
// ---------------------------------------------------------------------------------------------

constexpr int kW = 720, kH = 760;

class DrawerUi : public ViewDraw {
 protected:
  void SetUp() override {
    ViewDraw::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    corva_clipboard_private_test(true);
    ASSERT_EQ(0, hask_library_set_dir(&app_->library, root_.path().c_str()));
    write_ = app_->library.write_dir;
    hask_layers_load(&app_->layers, write_.c_str());
    // Two sessions, the newer one with three takes.
    older_ = session("2026-03-14/101500", {"a-0001.wav", "a-0002.wav"}, 1773483300);
    newer_ = session("2026-03-15/090000", {"b-0001.wav", "b-0002.wav", "b-0003.wav"}, 1773565200);
    hask_library_scan(&app_->library);
    drawer_boot(app_.get(), 0);
    app_->drawer.open = 1;
    app_->drawer.selected = 0;
  }
  void TearDown() override {
    drawer_ask_close();
    if (app_) {
      // The drawing starts the picture and join workers: they end before the record goes.
      drawer_workers_stop(app_.get());
      klib_unload(app_.get());
      hask_layers_free(&app_->layers);
    }
    corva_clipboard_private_test(false);
    ViewDraw::TearDown();
  }

  std::string session(const std::string& rel, const std::vector<std::string>& takes, time_t when) {
    const std::string dir = write_ + "/" + rel;
    make_dirs(dir);
    for (size_t i = 0; i < takes.size(); ++i) {
      const std::string path = dir + "/" + takes[i];
      EXPECT_TRUE(hask_e2e::write_bursts(path, 0.25 + 0.25 * (double)i, {{0.05, 0.1}}));
      const timeval tv[2] = {{when + (time_t)i * 60, 0}, {when + (time_t)i * 60, 0}};
      utimes(path.c_str(), tv);
    }
    const timeval tv[2] = {{when, 0}, {when, 0}};
    utimes(dir.c_str(), tv);
    return dir;
  }
  int row_of(const std::string& dir) const {
    for (int i = 0; i < app_->library.count; i++)
      if (dir == write_ + "/" + app_->library.sessions[i].path) return i;
    return -1;
  }

  // One docked frame of the drawer.
  void Frame() {
    Begin(kW, kH, hv_hex(0x000000));
    browser_view_set(app_.get(), kW, kH, false, 0, 0);
    render_browser(app_.get());
    End();
  }
  void Snap(const char* name) {
    const char* dir = getenv("HASK_VIEW_PNG_DIR");
    if (dir && *dir) Png(name);
  }
  float RowY(int v) const { return (float)(browser_frame()->list_top + kBrowserPitch * v); }
  // A press and its release, as the window would deliver them.
  void Click(float x, float y) {
    browser_click(app_.get(), x, y, 1);
    app_->drawer.drag_armed = 0;
  }
  std::vector<std::string> MenuLabels(float x, float y, std::vector<int>* codes = nullptr,
                                      std::vector<int>* disabled = nullptr) {
    CorvaMenuRow rows[kCorvaMenuRows];
    const int n = lib_menu_rows(app_.get(), x, y, true, rows, kCorvaMenuRows);
    std::vector<std::string> labels;
    for (int i = 0; i < n; i++) {
      labels.push_back(rows[i].label);
      if (codes) codes->push_back(rows[i].code);
      if (disabled) disabled->push_back(rows[i].disabled);
    }
    return labels;
  }
  // Answers the open confirm prompt with a key.
  bool Answer(char key) {
    CorvaEvent ev = {};
    ev.type = CORVA_EV_KEY_DOWN;
    ev.key = CORVA_KEY_A + (key - 'A');
    return drawer_ask_event(app_.get(), &ev, 0, 0);
  }
  HaskDrawer& D() { return app_->drawer; }

  TempDir root_;
  std::string write_, older_, newer_;
};

TEST_F(DrawerUi, DrawsTheTreeAndLeavesItsRectangles) {
  UseGlyphs();
  Frame();
  Snap("drawer_ui_tree.png");
  const HaskBrowserFrame* f = browser_frame();
  EXPECT_EQ(kBrowserTopDocked + kBrowserListGap, f->list_top);
  EXPECT_EQ(f->list_top + browser_visible_rows(kH, kBrowserTopDocked, 0) * kBrowserPitch, f->list_bottom);
  EXPECT_EQ(f->list_bottom, D().bus_row_y);
  // Tabs, PLAYER and the header's three buttons where the layout puts them.
  EXPECT_EQ(6, D().tab_rects[0].x);
  EXPECT_EQ(74, D().tab_rects[1].x);
  EXPECT_EQ(kW - 84, D().button_rects[0].x);
  EXPECT_EQ(kW - 35, f->header[0][0]);
  EXPECT_EQ(kW - 67, f->header[1][0]);
  EXPECT_EQ(kW - 99, f->header[2][0]);
  // Both session rows are drawn; the row below them is the drawer's ground.
  const uint32_t ground = At(kW / 2, (int)RowY(3) + 20);
  EXPECT_NE(ground, At(10, (int)RowY(0) + 20));
  EXPECT_NE(ground, At(10, (int)RowY(1) + 20));
  EXPECT_EQ(ground, At(10, (int)RowY(2) + 20));
  // The selected session (row 0) carries its 3-pixel bar; the other one does not.
  EXPECT_NE(At(7, (int)RowY(0) + 20), At(7, (int)RowY(1) + 20));
  // Five bus faders across the bus row, as wide as the layout says.
  const int fw = (kW - 58) / 5;
  for (int j = 0; j < 5; j++) {
    EXPECT_EQ(12 + j * (fw + 8), D().bus_faders[j].x);
    EXPECT_EQ(fw, D().bus_faders[j].w);
    EXPECT_EQ(D().bus_row_y + 17, D().bus_faders[j].y);
  }
  // The footer's CONTINUE button is drawn: nothing blocks continuing the selected session except
  // that its map is still being read, which is a reason shown instead.
  EXPECT_EQ(row_of(newer_), D().bus_session);
}

TEST_F(DrawerUi, CardsShowTheirPicturesOnceTheWorkersHaveThem) {
  const int s = row_of(newer_);
  lib_expand(app_.get(), s);
  Frame();  // starts the outline, card and map workers
  ASSERT_TRUE(wait_for([&] {
    int found = 0;
    return D().outline_ready[0].load() && scard_find(app_.get(), &app_->library.sessions[s], &found) != nullptr;
  }));
  Frame();
  Snap("drawer_ui_cards.png");
  const int v = D().tree_position[s];
  // Along a card's middle line, the pixels that differ from its silent right end: the bursts'
  // peaks reach across a good part of it, where the placeholder icon is a small mark in the middle.
  auto inked = [&](int x0, int w, int y) {
    const uint32_t quiet = At(x0 + w - 3, y);
    int n = 0;
    for (int x = x0; x < x0 + w; x++) n += At(x, y) != quiet;
    return n;
  };
  const int card_w = kW - 286, take_w = kW - 248;
  EXPECT_GT(inked(kBrowserCardX, card_w, (int)RowY(v) + 20), card_w / 8) << "the session's card";
  EXPECT_GT(inked(182, take_w, (int)RowY(v + 1) + 20), take_w / 4) << "the first take's card";
  // The map is read too: nothing holds continuing back any more.
  ASSERT_TRUE(wait_for([&] { return continue_blocked(app_.get()) == nullptr; }));
}

TEST_F(DrawerUi, ClicksSelectOpenAndPickTakes) {
  Frame();
  const int older = row_of(older_);
  ASSERT_GE(older, 0);
  const int v = D().tree_position[older];
  // A press on the row's left part selects it.
  Click(120, RowY(v) + 30);
  EXPECT_EQ(older, D().selected);
  EXPECT_EQ(-1, D().opened);
  // The control strip's lower half opens its takes, the upper half toggles its bypass.
  Click((float)kW - 15, RowY(v) + 30);
  EXPECT_EQ(older, D().opened);
  Frame();
  Snap("drawer_ui_opened.png");
  browser_sync_takes(app_.get());
  ASSERT_EQ(2, D().take_count);
  // The first take row stands right under the session; a press right of its glyph picks it.
  Click(120, RowY(v + 1) + 20);
  EXPECT_EQ(1, D().take_focus);
  EXPECT_EQ(0, D().selected_take);
  Click(120, RowY(v + 2) + 20);
  EXPECT_EQ(1, D().selected_take);
  // Pressed again, the strip closes the session.
  Click((float)kW - 15, RowY(v) + 30);
  EXPECT_EQ(-1, D().opened);
  // A press under the list does nothing to the selection.
  Click(120, (float)browser_frame()->list_bottom + 100);
  EXPECT_EQ(older, D().selected);
}

TEST_F(DrawerUi, PressesOnASessionRowByPlaceAndTiming) {
  Frame();
  const int s = row_of(older_);
  const std::string rel = app_->library.sessions[s].path;
  const int v = D().tree_position[s];
  const float top = RowY(v);
  const uint32_t now = SDL_GetTicks();
  // Each case starts from the older session selected or not, with the previous row press `ago`
  // ms before on that session (-1: none), and presses once at (x, top + dy).
  const struct {
    const char* what;
    bool selected_before;
    int ago;
    float x, dy;
    bool want_named;
    int want_opened;
  } cases[] = {
      {"a first press on the title selects", false, -1, 100, 8, false, -1},
      {"two quick presses on the title name it", false, 100, 100, 8, true, -1},
      {"a slow press on the selected title names it", true, 400, 100, 8, true, -1},
      {"two quick presses on the second line open it", true, 100, 100, 30, false, s},
      {"two quick presses right of the title open it", true, 100, 216, 30, false, s},
      {"a slow press on the second line only selects", true, 400, 100, 30, false, -1},
  };
  for (const auto& c : cases) {
    D().name_owner[0] = '\0';
    D().opened = -1;
    D().selected = c.selected_before ? s : row_of(newer_);
    D().row_click_session = c.ago >= 0 ? s : -1;
    D().row_click_ms = c.ago >= 0 ? now - (uint32_t)c.ago : 0;
    Click(c.x, top + c.dy);
    EXPECT_EQ(s, D().selected) << c.what;
    EXPECT_EQ(c.want_named ? rel : std::string(), std::string(D().name_owner)) << c.what;
    EXPECT_EQ(c.want_opened, D().opened) << c.what;
  }
  // The play glyph of the selected session plays it (the kit library asked to toggle when it holds
  // the session's file; otherwise the session is wanted for playing).
  D().opened = -1;
  D().selected = s;
  D().row_click_ms = 0;
  D().play_session_wanted = 0;
  Click(20, top + 20);
  EXPECT_EQ(1, D().play_session_wanted);
  // A press outside an open name field commits it first (unchanged text: nothing renamed).
  sname_begin(app_.get(), s);
  ASSERT_EQ(rel, std::string(D().name_owner));
  Frame();
  Click(120, top + 30);
  EXPECT_EQ('\0', D().name_owner[0]);
  EXPECT_TRUE(exists(older_));
}

TEST_F(DrawerUi, CardFractionsOfLayerSessions) {
  lib_tree(app_.get());
  const int s = row_of(older_);
  HaskDrawer& d = D();
  // A root session: the fraction as it is.
  EXPECT_FLOAT_EQ(0.3f, row_own_frac(app_.get(), s, 0.3f));
  // A layer with two pieces on its base: [0.1, 0.3) covers its first half, [0.6, 0.7) the second.
  d.tree_parent[s] = (int16_t)row_of(newer_);
  d.segment_count[s] = 2;
  d.segments[s][0] = HaskDrawerSegment{0.1f, 0.2f, 0.0f, 0.5f};
  d.segments[s][1] = HaskDrawerSegment{0.6f, 0.1f, 0.5f, 1.0f};
  EXPECT_FLOAT_EQ(0.25f, row_own_frac(app_.get(), s, 0.2f));
  EXPECT_FLOAT_EQ(0.75f, row_own_frac(app_.get(), s, 0.65f));
  EXPECT_FLOAT_EQ(-1.0f, row_own_frac(app_.get(), s, 0.45f));  // between the pieces: no seek
  // Without pieces, its span; outside the span, nothing.
  d.segment_count[s] = 0;
  d.span_start[s] = 0.5f;
  d.span_length[s] = 0.25f;
  EXPECT_FLOAT_EQ(0.5f, row_own_frac(app_.get(), s, 0.625f));
  EXPECT_FLOAT_EQ(-1.0f, row_own_frac(app_.get(), s, 0.2f));
  d.span_length[s] = 0;
  EXPECT_FLOAT_EQ(0.2f, row_own_frac(app_.get(), s, 0.2f));
}

// A layer stack of two members, the newer session over the older one, half way through; both
// loud all along.
std::string g_stack_a, g_stack_b;
const float g_loud[kDrawerBins] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
int two_parts(HaskAppState*, HaskStackPart* parts, int capacity, double* seconds) {
  if (capacity < 2) return -1;
  parts[0] = HaskStackPart{g_stack_a.c_str(), 0.0, 48000, 48000.0, 0, g_loud, 0};
  parts[1] = HaskStackPart{g_stack_b.c_str(), 0.5, 48000, 48000.0, 0, g_loud, 0};
  *seconds = 0.75;
  return 2;
}

TEST_F(DrawerUi, StackStripTakesItsPlaceAndItsMenu) {
  g_stack_a = older_;
  g_stack_b = newer_;
  drawer_set_stack_parts(two_parts);
  app_->reduce_motion = 1;  // the strip's height jumps to its target
  Frame();
  Snap("drawer_ui_stack.png");
  const int strip = 2 * 22 + 20;
  EXPECT_FLOAT_EQ((float)strip, D().stack_strip_h);
  EXPECT_EQ(browser_visible_rows(kH, kBrowserTopDocked, strip), (browser_frame()->list_bottom - browser_frame()->list_top) / kBrowserPitch);
  const HaskDrawerRect st = D().stack_strip_rect;
  EXPECT_EQ(6, st.x);
  EXPECT_EQ(kH - kBrowserReserved - strip, st.y);
  EXPECT_EQ(strip, st.h);
  EXPECT_EQ(68, D().stack_seek_rect.x);
  EXPECT_EQ(st.y + 16, D().stack_seek_rect.y);
  // The first member's piece fills the first lane's left part; the second lane is empty there.
  const int lane0 = st.y + 16 + 10, lane1 = st.y + 16 + 22 + 10;
  EXPECT_NE(At(80, lane0), At(80, lane1));
  // Its menu: the sibling row (off without a stack file) and the location.
  std::vector<int> codes, off;
  auto labels = MenuLabels(100, (float)st.y + 30, &codes, &off);
  EXPECT_EQ((std::vector<std::string>{"OPEN IN KELP", "OPEN LOCATION"}), labels);
  EXPECT_EQ(1, off[0]);
  // A press on the lane with nothing loaded in the player seeks nothing and breaks nothing.
  Click(100, (float)st.y + 30);
  // Without a stack the strip is gone again.
  drawer_set_stack_parts(nullptr);
  Frame();
  EXPECT_FLOAT_EQ(0.0f, D().stack_strip_h);
  EXPECT_EQ(0, D().stack_strip_rect.w);
}

// A stack the player plays (the newer session) with two members: the older session over the whole
// stack, and a file whose node is bypassed. Both members' outlines are silent in their first half.
std::string g_loose;
float g_shape[kDrawerBins];
int base_and_members(HaskAppState*, HaskStackPart* parts, int capacity, double* seconds) {
  if (capacity < 3) return -1;
  for (int i = 0; i < kDrawerBins; i++) g_shape[i] = i < kDrawerBins / 2 ? 0.0f : 1.0f;
  parts[0] = HaskStackPart{g_stack_b.c_str(), 0.0, 96000, 48000.0, 0, nullptr, 1};
  parts[1] = HaskStackPart{g_stack_a.c_str(), 0.0, 96000, 48000.0, 0, g_shape, 0};
  parts[2] = HaskStackPart{g_loose.c_str(), 0.0, 96000, 48000.0, 1, g_shape, 0};
  *seconds = 1.99;  // the play head at the lanes' far end, away from what is measured
  return 3;
}

// The stack strip's lanes: the node being played has a lane of its own, first, its label in the
// text colour; each member is drawn as its outline (silent where it is silent), not as a flat
// block; a bypassed node's lane is dimmed.
TEST_F(DrawerUi, StackLanesShowThePlayedNodeAndTheMembersOutlines) {
  g_stack_a = older_;
  g_stack_b = newer_;
  g_loose = write_ + "/loose.wav";
  drawer_set_stack_parts(base_and_members);
  app_->reduce_motion = 1;
  Frame();
  Snap("drawer_ui_stack_lanes.png");
  drawer_set_stack_parts(nullptr);
  const int strip = 3 * 22 + 20;
  ASSERT_FLOAT_EQ((float)strip, D().stack_strip_h);
  const int top = D().stack_strip_rect.y + 16;
  auto lum = [&](int x, int y) {
    const uint32_t c = At(x, y);
    return (int)(c & 255) + (int)(c >> 8 & 255) + (int)(c >> 16 & 255);
  };
  // The brightest pixel of a lane's label.
  auto label = [&](int lane) {
    int best = 0;
    for (int y = top + 22 * lane + 7; y < top + 22 * lane + 14; y++)
      for (int x = 10; x < 64; x++) best = std::max(best, lum(x, y));
    return best;
  };
  EXPECT_GT(label(0), label(1)) << "the node being played is named in the text colour";
  EXPECT_GT(label(1), label(2)) << "a bypassed lane is dimmed";
  // Along a member's lane near its top edge: nothing over its silent half, its outline over the
  // loud half.
  const int lane_w = kW - 14 - 62 - 4;
  auto ink = [&](int lane, float from, float to) {
    int most = 0;
    for (int x = 68 + (int)(from * lane_w); x < 68 + (int)(to * lane_w); x++)
      for (int y = top + 22 * lane + 1; y < top + 22 * lane + 5; y++) most = std::max(most, lum(x, y));
    return most;
  };
  EXPECT_GT(ink(1, 0.6f, 0.95f), ink(1, 0.05f, 0.4f) + 60) << "the member's outline";
  EXPECT_GT(ink(1, 0.6f, 0.95f), ink(2, 0.6f, 0.95f)) << "the bypassed member is dimmer";
}

TEST_F(DrawerUi, BusFaderDragWritesBusJson) {
  Frame();
  const std::string folder = newer_;
  ASSERT_EQ(row_of(folder), D().bus_session);
  const HaskDrawerRect gain = D().bus_faders[0];
  // Pressed at its left end and let go: -24 dB, saved to the session's bus.json.
  browser_click(app_.get(), (float)gain.x, (float)gain.y + 2, 1);
  EXPECT_EQ(0, D().bus_drag);
  EXPECT_FLOAT_EQ(-24.0f, D().bus.gain_db);
  browser_bus_tick(app_.get(), false);
  EXPECT_EQ(-1, D().bus_drag);
  HaskBus saved;
  hask_bus_default(&saved);
  ASSERT_EQ(1, hask_bus_load(folder.c_str(), &saved));
  EXPECT_FLOAT_EQ(-24.0f, saved.gain_db);
  // A quick second press on the same fader puts it back to 0 dB.
  browser_click(app_.get(), (float)gain.x, (float)gain.y + 2, 1);
  EXPECT_FLOAT_EQ(0.0f, D().bus.gain_db);
  browser_bus_tick(app_.get(), false);
  ASSERT_EQ(1, hask_bus_load(folder.c_str(), &saved));
  EXPECT_FLOAT_EQ(0.0f, saved.gain_db);
  // A drag along PAN follows the pointer while the button is held.
  const HaskDrawerRect pan = D().bus_faders[1];
  browser_click(app_.get(), (float)pan.x + 1, (float)pan.y + 2, 1);
  browser_click(app_.get(), (float)(pan.x + pan.w), (float)pan.y + 2, 0);
  EXPECT_FLOAT_EQ(1.0f, D().bus.pan);
  browser_bus_tick(app_.get(), true);  // still held: nothing written yet
  EXPECT_EQ(1, D().bus_dirty);
  browser_bus_tick(app_.get(), false);
  ASSERT_EQ(1, hask_bus_load(folder.c_str(), &saved));
  EXPECT_FLOAT_EQ(1.0f, saved.pan);
  // Another session's bus row loads that session's values.
  D().selected = row_of(older_);
  Frame();
  EXPECT_EQ(row_of(older_), D().bus_session);
  EXPECT_FLOAT_EQ(0.0f, D().bus.pan);
}

TEST_F(DrawerUi, BypassTogglesInBusJson) {
  Frame();
  const int s = row_of(newer_);
  const int v = D().tree_position[s];
  Click((float)kW - 15, RowY(v) + 8);
  HaskBus saved;
  hask_bus_default(&saved);
  ASSERT_EQ(1, hask_bus_load(newer_.c_str(), &saved));
  EXPECT_EQ(1, saved.bypass);
  EXPECT_EQ(1, D().bypass[s]);
  EXPECT_STREQ("BYPASSED", app_->toast);
  Click((float)kW - 15, RowY(v) + 8);
  ASSERT_EQ(1, hask_bus_load(newer_.c_str(), &saved));
  EXPECT_EQ(0, saved.bypass);
  EXPECT_STREQ("IN THE MIX", app_->toast);
}

TEST_F(DrawerUi, MenuRowsForASessionATakeAndACutCopy) {
  Frame();
  const int s = row_of(newer_);
  const int v = D().tree_position[s];
  std::vector<int> codes, off;
  auto labels = MenuLabels(100, RowY(v) + 20, &codes, &off);
  EXPECT_EQ(s, D().selected);
  EXPECT_EQ(-1, D().menu_take);
  const std::vector<std::string> session_rows = {"PLAY", "OPEN LOCATION", "COPY PATH", "COPY CAPTIONS"};
  for (size_t i = 0; i < session_rows.size(); i++) EXPECT_EQ(session_rows[i], labels[i]);
  auto has = [&](const std::string& l) { return std::find(labels.begin(), labels.end(), l) != labels.end(); };
  EXPECT_TRUE(has("RENAME"));
  EXPECT_TRUE(has("CONTINUE"));
  EXPECT_TRUE(has("DELETE SESSION"));
  EXPECT_FALSE(has("DELETE TAKE"));
  EXPECT_EQ(has("CUT MP3"), hask_derive_can() != 0);

  // On a take row: the take is the menu's, and the session rows give way to DELETE TAKE.
  lib_expand(app_.get(), s);
  Frame();
  labels = MenuLabels(100, RowY(v + 2) + 20);
  EXPECT_EQ(1, D().menu_take);
  EXPECT_EQ(1, D().selected_take);
  EXPECT_TRUE(has("DELETE TAKE"));
  EXPECT_FALSE(has("RENAME"));
  EXPECT_FALSE(has("DELETE SESSION"));

  // A cut copy: its own three rows.
  char copy[1024];
  hask_derive_path((newer_ + "/b-0001.wav").c_str(), 0, copy, sizeof copy);
  make_dirs(std::string(copy).substr(0, std::string(copy).rfind('/')));
  ASSERT_TRUE(hask_test::write_file(copy, std::string(3000, 'x')));
  D().cut_scan_gen = 0;
  Frame();
  Snap("drawer_ui_cuts.png");
  // Rows: the mp3 folder, take 1, its mp3 copy, ...
  labels = MenuLabels(100, RowY(v + 3) + 20);
  EXPECT_EQ((std::vector<std::string>{"OPEN LOCATION", "COPY PATH", "DELETE MP3"}), labels);
  EXPECT_EQ(1, D().menu_row_kind);
  EXPECT_EQ(0, D().menu_cut_take);
  EXPECT_EQ(0, D().menu_cut_format);
  labels = MenuLabels(100, RowY(v + 1) + 20);
  EXPECT_EQ(-1, D().menu_cut_take);
  // Nothing opens in the files tab.
  D().tab = 1;
  EXPECT_TRUE(MenuLabels(100, RowY(v) + 20).empty());
}

TEST_F(DrawerUi, DeleteSessionAsksFirst) {
  Frame();
  const int s = row_of(older_);
  D().selected = s;
  browser_sync_takes(app_.get());
  lib_menu_do(app_.get(), LIB_MENU_DELETE_SESSION);
  ASSERT_TRUE(drawer_ask_shown());
  // No keeps everything.
  EXPECT_TRUE(Answer('N'));
  EXPECT_FALSE(drawer_ask_shown());
  EXPECT_TRUE(exists(older_));
  // Yes deletes it; the selection stays on a session that exists.
  lib_menu_do(app_.get(), LIB_MENU_DELETE_SESSION);
  EXPECT_TRUE(Answer('Y'));
  EXPECT_FALSE(exists(older_ + "/a-0001.wav"));
  EXPECT_EQ(1, app_->library.count);
  EXPECT_EQ(0, D().selected);
  EXPECT_STREQ("DELETED", app_->toast);
}

TEST_F(DrawerUi, DeleteTakeAsksFirstAndKeepsTheRest) {
  Frame();
  const int s = row_of(newer_);
  lib_expand(app_.get(), s);
  Frame();
  const int v = D().tree_position[s];
  MenuLabels(100, RowY(v + 2) + 20);  // the menu on take 2
  ASSERT_EQ(1, D().menu_take);
  lib_menu_do(app_.get(), LIB_MENU_DELETE_TAKE);
  ASSERT_TRUE(drawer_ask_shown());
  EXPECT_TRUE(exists(newer_ + "/b-0002.wav"));
  EXPECT_TRUE(Answer('Y'));
  EXPECT_FALSE(exists(newer_ + "/b-0002.wav"));
  EXPECT_TRUE(exists(newer_ + "/b-0001.wav"));
  EXPECT_TRUE(exists(newer_ + "/b-0003.wav"));
  EXPECT_EQ(2, D().take_count);
  EXPECT_EQ(1, D().selected_take);
}

TEST_F(DrawerUi, DeleteCutCopyAsksFirst) {
  const int s = row_of(newer_);
  D().selected = s;
  lib_expand(app_.get(), s);
  char copy[1024];
  hask_derive_path((newer_ + "/b-0003.wav").c_str(), 1, copy, sizeof copy);
  const std::string dir = std::string(copy).substr(0, std::string(copy).rfind('/'));
  make_dirs(dir);
  ASSERT_TRUE(hask_test::write_file(copy, "ogg"));
  Frame();
  // der_files sees the copy, alone and in its folder.
  static char paths[4][1024];
  EXPECT_EQ(1, der_files(app_.get(), 2, 1, paths, 4));
  EXPECT_STREQ(copy, paths[0]);
  EXPECT_EQ(1, der_files(app_.get(), -1, 1, paths, 4));
  EXPECT_EQ(0, der_files(app_.get(), 0, 1, paths, 4));
  D().menu_cut_take = 2;
  D().menu_cut_format = 1;
  lib_menu_do(app_.get(), LIB_MENU_CUT_DELETE);
  ASSERT_TRUE(drawer_ask_shown());
  EXPECT_TRUE(exists(copy));
  EXPECT_TRUE(Answer('Y'));
  EXPECT_FALSE(exists(copy));
  EXPECT_FALSE(exists(dir));  // the emptied format folder goes with it
  // The copy gone behind the drawer's back: its row's actions say so and rescan.
  D().menu_cut_take = 2;
  lib_menu_do(app_.get(), LIB_MENU_CUT_COPY_PATH);
  EXPECT_STREQ("IT'S GONE", app_->toast);
  EXPECT_EQ(0, D().cut_scan_gen);
}

TEST_F(DrawerUi, CopyPathAndCaptionsGoToTheClipboard) {
  const int s = row_of(newer_);
  D().selected = s;
  browser_sync_takes(app_.get());
  ASSERT_EQ(nullptr, lib_copy_path(app_.get(), 1));
  char* got = corva_clipboard_dup();
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(newer_ + "/b-0002.wav", std::string(got));
  free(got);
  EXPECT_STREQ("PATH COPIED", app_->toast);
  ASSERT_EQ(nullptr, lib_copy_path(app_.get(), -1));
  got = corva_clipboard_dup();
  EXPECT_EQ(newer_, std::string(got));
  free(got);

  // No transcripts yet.
  EXPECT_STREQ("no captions available", lib_copy_captions(app_.get(), -1));
  EXPECT_STREQ("NO CAPTIONS YET", app_->toast);
  // Takes 1 and 3 have words (one with a byte order mark and blanks), take 2 has none.
  char words[1024];
  hask_take_transcript((newer_ + "/b-0001.wav").c_str(), words, sizeof words);
  ASSERT_TRUE(hask_test::write_file(words, "\xEF\xBB\xBF  first words\n"));
  hask_take_transcript((newer_ + "/b-0003.wav").c_str(), words, sizeof words);
  ASSERT_TRUE(hask_test::write_file(words, "third\r\n"));
  EXPECT_EQ(nullptr, lib_copy_captions(app_.get(), -1));
  got = corva_clipboard_dup();
  ASSERT_NE(nullptr, got);
  EXPECT_EQ("first words\n\nthird", std::string(got));
  free(got);
  EXPECT_STREQ("CAPTIONS COPIED", app_->toast);
  // One take alone, and a take that is not there.
  EXPECT_EQ(nullptr, lib_copy_captions(app_.get(), 2));
  got = corva_clipboard_dup();
  EXPECT_EQ("third", std::string(got));
  free(got);
  EXPECT_STREQ("no such take", lib_copy_captions(app_.get(), 7));
}

TEST_F(DrawerUi, CutFromTheMenuWritesTheCopy) {
  if (!hask_derive_can()) GTEST_SKIP() << "no ffmpeg";
  const int s = row_of(newer_);
  D().selected = s;
  lib_expand(app_.get(), s);
  browser_sync_takes(app_.get());
  D().menu_take = 0;
  lib_menu_do(app_.get(), LIB_MENU_CUT_MP3 + 3);  // CUT WAV
  ASSERT_TRUE(wait_for([] { return hask_derive_busy() == 0; }));
  char copy[1024];
  hask_derive_path((newer_ + "/b-0001.wav").c_str(), 3, copy, sizeof copy);
  EXPECT_TRUE(exists(copy));
  hask_derive_finished(nullptr, nullptr, 0, nullptr, 0);
}

TEST_F(DrawerUi, SquareOfASessionWaitsForItsJoinOneAtATime) {
  if (!corva_square_can()) GTEST_SKIP() << "no ffmpeg";
  const int s = row_of(newer_);
  D().selected = s;
  D().menu_take = -1;
  square_start(app_.get());
  EXPECT_EQ(s, D().square_waiting);
  square_start(app_.get());
  EXPECT_STREQ("ONE SQUARE AT A TIME", app_->toast);
  // A request for a session that is neither picked nor opened any more is dropped.
  D().selected = row_of(older_);
  D().opened = -1;
  square_tick(app_.get());
  EXPECT_EQ(-1, D().square_waiting);
}

TEST_F(DrawerUi, DragOutOfNothingSaysSo) {
  const int s = row_of(newer_);
  D().drag_session = s;
  D().drag_take = 5;  // no such take in the list
  D().drag_cut_format = -1;
  out_drag_start(app_.get());
  EXPECT_STREQ("NOTHING TO DRAG", app_->toast);
  EXPECT_EQ(0, D().drag_armed);
  // A cut row whose folder holds nothing.
  D().selected = s;
  browser_sync_takes(app_.get());
  D().drag_take = -1;
  D().drag_cut_format = 2;
  out_drag_start(app_.get());
  EXPECT_STREQ("NOTHING TO DRAG", app_->toast);
}

}  // namespace
