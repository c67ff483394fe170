// Pixel tests of the INPUTS panel's drawing: a whole panel and its door drawn offscreen for real
// and read back (written as PNG snapshots when HASK_RIG_PANEL_PNG_DIR names a folder), checked at
// the places where colours must land, and the dissolve while it arrives.
#include <gtest/gtest.h>


#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_png.h"
#include "corva_rig_mix.h"
#include "corva_rig_model.h"
#include "corva_rig_panel.h"
#include "corva_rig_panel_internal.h"
#include "kit/alloc_count.h"
#include "kit/draw_fixture.h"

namespace {

// The data behind the panel's source callbacks. They read it at call time, so a test that changes
// a field here sees the change in its next draw, with no need to set the source again.
struct Rig {
  CorvaRigDoc* doc = nullptr;
  CorvaRigStatus status{};
  CorvaRigMeters meters{};
};

class RigPanelDraw : public DrawFixture {
 protected:
  static constexpr int W = 420, H = 520;

  void SetUp() override {
    DrawFixture::SetUp();
    // The base SetUp can skip or fail without ending this one, so the state is checked here.
    // TearDown still runs after such a return, with panel and rig.doc null.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(corva_glyphs_font_dir(HASK_SOURCE_RESOURCES "/fonts"));
    rig.doc = corva_rig_doc_new();
    corva_rig_doc_init(rig.doc, "alsa:desk", "alsa", "Desk Interface", 8, nullptr, 0, "test");
    CorvaRigScene& sc = rig.doc->scenes[0];
    for (int i = 0; i < 8; i++) sc.strips[i] = CorvaRigStrip{1.0f, 0.0f, 0, 0, "", "", nullptr};
    sc.strips[0].gain = corva_rig_pos_to_gain(0.6f);
    sc.strips[0].pan = -0.5f;
    sc.strips[2].link = 1;  // inputs 3 and 4 as one row
    sc.strips[5].muted = 1;
    sc.strips[6].gain = corva_rig_pos_to_gain(0.9f);
    sc.masterGain = 0.8f;
    CorvaRigStatus& s = rig.status;
    s.state = kCorvaRigEditable;
    s.present = 1;
    strcpy(s.key, "alsa:desk");
    strcpy(s.name, "Desk Interface");
    strcpy(s.api, "alsa");
    s.inputs = 8;
    s.channels = 10;  // two inputs left closed
    s.busy = 1;
    s.rate = 44100;
    // Zero-based like the strips: 5 is input 6, muted above through strips[5].
    s.hot = 5;  // someone speaks into the muted input
    s.live = 6;
    CorvaRigMeters& m = rig.meters;
    m.count = 8;
    const float levels[8] = {0.5f, 0.95f, 0.7f, 0.3f, 0.1f, 0.6f, 0.8f, 0.0f};
    for (int i = 0; i < 8; i++) {
      m.pos[i] = levels[i];
      m.post_pos[i] = levels[i] * 0.9f;
      // The hold mark sits 0.05 above its level and is capped at full scale: input 2 gives 0.95 +
      // 0.05 = 1.0.
      m.hold_pos[i] = std::min(1.0f, levels[i] + 0.05f);
    }
    m.clip[1] = 1;  // input 2 clipped
    m.bad[7] = 1;   // input 8 gave bad samples
    m.bus_pos[0] = 0.7f;
    m.bus_pos[1] = 0.65f;
    m.bus_hold_pos[0] = 0.78f;
    m.bus_hold_pos[1] = 0.7f;
    panel = corva_rig_panel_create(draw_, nullptr, nullptr);
    ASSERT_NE(panel, nullptr);
    src.user = &rig;
    src.document = [](void* u) { return static_cast<Rig*>(u)->doc; };
    src.status = [](void* u, CorvaRigStatus* out) { *out = static_cast<Rig*>(u)->status; };
    src.meters = [](void* u, CorvaRigMeters* out) { *out = static_cast<Rig*>(u)->meters; };
    corva_rig_panel__set_source(panel, &src);
    corva_rig_panel_set_driver_button(panel, true);
    // One pixel per panel point and no offset, so the tests can use panel coordinates as pixel
    // coordinates. The clock starts at 5.0 s and reduced motion is on; tests of movement switch it
    // off themselves.
    frame = CorvaRigPanelFrame{0, 0, (float)W, (float)H, 0, 0, 1, 1, 5.0, 1.0f / 60, 1, 31, 1};
    corva_rig_panel_open(panel, frame.now);
  }
  void TearDown() override {
    // The panel goes first: it was created from draw_, which belongs to the base class, and its
    // source hands out rig.doc.
    corva_rig_panel_destroy(panel);
    if (rig.doc) corva_rig_doc_free(rig.doc);
    DrawFixture::TearDown();
  }

  // Draws one frame over the backdrop and returns its pixels, four bytes each. The clock is left
  // alone, so callers advance frame.now themselves, and a repeated name overwrites the earlier
  // PNG.
  std::vector<uint8_t> Shot(const char* name, int w = W, int h = H) {
    const CorvaGpuFbo& f = MakeFbo(w, h);
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, kBackdrop);
    corva_hover_begin(1, (float)w, (float)h, 0);
    corva_rig_panel_draw(panel, &frame);
    corva_hover_end();
    std::vector<uint8_t> px = ReadBack(f);
    const char* dir = getenv("HASK_RIG_PANEL_PNG_DIR");
    if (dir && dir[0]) {
      char err[256];
      const std::string path = std::string(dir) + "/" + name + ".png";
      EXPECT_TRUE(corva_png_write(path.c_str(), px.data(), w, h, err, sizeof err, true)) << err;
    }
    return px;
  }
  static const uint8_t* At(const std::vector<uint8_t>& px, int x, int y, int w = W) {
    // Rows lie one after another, so w must be the image's real width: (14, 330) in a 420-wide
    // shot starts at byte (330 * 420 + 14) * 4 = 554456.
    return &px[((size_t)y * w + x) * 4];
  }
  static bool Near(const uint8_t* p, const float* c, int tol = 3) {
    // Alpha is not compared. The float channel is scaled to bytes first: 0.3 becomes 77, so the
    // default tolerance accepts 74 to 80.
    for (int i = 0; i < 3; i++)
      if (std::abs((int)p[i] - (int)std::lround(c[i] * 255)) > tol) return false;
    return true;
  }
  // Pixels in a rect close to a colour.
  int Count(const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1, const float* c, int tol = 40) {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) n += Near(At(px, x, y), c, tol);
    return n;
  }

  // Tests count this colour to find places the panel has not painted, which works as long as no
  // panel colour comes near it.
  static constexpr float kBackdrop[4] = {0.3f, 0.0f, 0.3f, 1.0f};
  Rig rig;
  CorvaRigPanelSource src{};
  CorvaRigPanel* panel = nullptr;
  CorvaRigPanelFrame frame{};
};

TEST_F(RigPanelDraw, WholePanel) {
  for (int i = 0; i < 3; i++) {  // a few frames: followers and pops settle
    frame.now += 1.0 / 60;
    Shot("rig_panel_whole");
  }
  const std::vector<uint8_t> px = Shot("rig_panel_whole");
  const CorvaRigPanelStyle& st = panel->style;
  EXPECT_TRUE(Near(At(px, 205, 50), st.c[0])) << "panel ground between header and list";
  // The linked pair leaves seven rows, the last ending near y 296, while the list stays sized for
  // eight inputs and reaches y 338.
  EXPECT_TRUE(Near(At(px, 14, 330), st.c[1])) << "list ground under the last row";
  EXPECT_TRUE(Near(At(px, 0, 260), st.c[8], 40)) << "the keyboard frame while the panel holds keys";
  // The chip area is 44 * 44 = 1936 pixels, so a bit under half of it must be highlight.
  EXPECT_GT(Count(px, 12, 4, 56, 48, st.c[5], 10), 900) << "the played chip's highlight";
  // Input 2 clipped: its lamp in the clip colour; input 8's bad samples in the warning colour.
  const int row1 = 60 + 34, row7 = 60 + 34 * 6;  // input 8 is the seventh row (3-4 share one)
  EXPECT_GT(Count(px, 388, row1 + 4, 412, row1 + 28, st.c[9]), 10);
  EXPECT_GT(Count(px, 388, row7 + 4, 412, row7 + 28, st.c[10]), 10);
  EXPECT_EQ(Count(px, 388, 60 + 4, 412, 60 + 28, st.c[9]), 0) << "no lamp on input 1";
  // Input 2's level bar runs into the 0 dB zone; input 8's trough stays empty.
  const float fx = 76 + 16, F = 388 - 96 - 76;
  float dim[4];
  memcpy(dim, st.c[1], sizeof dim);
  for (int k = 0; k < 3; k++) dim[k] *= 0.65f;
  // fx + 0.6 * F is 92 + 129.6, so x 221, well below input 2's level of 0.95. Input 8 is read at x
  // 156, where a level of 0 leaves the trough bare.
  EXPECT_FALSE(Near(At(px, (int)(fx + 0.6f * F), row1 + 11), dim)) << "level bar over the trough";
  EXPECT_TRUE(Near(At(px, (int)(fx + 0.3f * F), row7 + 11), dim, 4)) << "an empty meter shows its trough";
  // The bus lane's meters and the status line's warning-free text area.
  const float bus_y = panel->bus.y;
  EXPECT_FALSE(Near(At(px, 100, (int)bus_y + 16), dim)) << "left bus meter lit";
}

TEST_F(RigPanelDraw, ArrivingPanelDissolves) {
  frame.reduce_motion = 0;
  frame.side = 4;
  // The panel was opened at 5.0 s; at 0.03 s a level, 0.18 s gives level 6 of 12.
  frame.now += 0.18;  // half-way through the twelve levels
  const std::vector<uint8_t> half = Shot("rig_panel_arriving");
  int backdrop = 0, total = 0;
  // Sampling one pixel in three both ways gives 174 * 140 = 24360 points, spread over the whole
  // panel.
  for (int y = 0; y < H; y += 3)
    for (int x = 0; x < W; x += 3, total++) backdrop += Near(At(half, x, y), kBackdrop, 2);
  EXPECT_GT(backdrop, total / 4) << "many cells still hidden";
  EXPECT_LT(backdrop, total * 3 / 4) << "many cells already shown";
  frame.now += 1.0;
  const std::vector<uint8_t> full = Shot("rig_panel_arrived");
  backdrop = 0;
  for (int y = 0; y < H; y += 3)
    for (int x = 0; x < W; x += 3) backdrop += Near(At(full, x, y), kBackdrop, 2);
  EXPECT_EQ(backdrop, 0);
}

TEST_F(RigPanelDraw, NoDevice) {
  rig.status = CorvaRigStatus{};
  // A cleared status has hot at 0, which would name input 1; -1 means no input.
  rig.status.hot = -1;
  CorvaRigDoc* doc = rig.doc;
  // The document is just parked: with rig.doc null the source reports none, and putting it back
  // after the shot lets TearDown free it.
  rig.doc = nullptr;
  frame.focus = 0;
  frame.now += 0.1;
  const std::vector<uint8_t> px = Shot("rig_panel_no_device");
  rig.doc = doc;
  const CorvaRigPanelStyle& st = panel->style;
  EXPECT_LT(Count(px, 12, 4, 200, 48, st.c[5], 10), 100) << "no played-scene highlight without a device";
  // "◌ NO INTERFACE" in the dim colour, its symbol included, at the status line's left.
  EXPECT_GT(Count(px, 16, H - 26, 30, H - 6, st.c[4], 60), 4) << "the symbol has a face";
  EXPECT_GT(Count(px, 30, H - 26, 140, H - 6, st.c[4], 60), 40);
  EXPECT_EQ(Count(px, 12, 60, W - 12, 160, st.c[3], 10), 0) << "no rows";
}

TEST_F(RigPanelDraw, SteadyFramesAllocateNothing) {
  if (!alloc_count::kAvailable) GTEST_SKIP() << "allocations are counted through the address sanitizer's hooks";
  ASSERT_TRUE(alloc_count::install());
  frame.reduce_motion = 0;
  const CorvaGpuFbo& f = MakeFbo(W, H);
  // Shot is not used here because its pixel vector and path strings allocate. The target is also
  // made beforehand, outside the count.
  auto one = [&] {
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, kBackdrop);
    corva_rig_panel_draw(panel, &frame);
    frame.now += 1.0 / 60;
  };
  // Forty frames cover 0.67 s, longer than the 0.36 s the twelve arrival levels take.
  for (int n = 0; n < 40; n++) one();  // arrived, texts cached
  for (int n = 0; n < 6; n++) {
    rig.meters.pos[0] = 0.1f * n;  // meters move and the hot input blinks
    EXPECT_EQ(0, alloc_count::count(one)) << "frame " << n;
  }
}

TEST_F(RigPanelDraw, DoorButton) {
  const int w = 64, h = 64;
  const float ink[4] = {0.2f, 0.9f, 0.3f, 1};
  auto door = [&](const char* name) {
    const CorvaGpuFbo& f = MakeFbo(w, h);
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, kBackdrop);
    corva_rig_panel_draw_door(panel, &frame, 0, 8, 8, 48, 48, ink);
    corva_draw_frame(draw_, 0, 1, 1, false, nullptr);
    std::vector<uint8_t> px = ReadBack(f);
    const char* dir = getenv("HASK_RIG_PANEL_PNG_DIR");
    if (dir && dir[0]) {
      char err[256];
      EXPECT_TRUE(corva_png_write((std::string(dir) + "/" + name + ".png").c_str(), px.data(), w, h, err, sizeof err, true));
    }
    return px;
  };
  // The fixture's Count reads with the stride of a 420-wide image, which would be wrong for this
  // 64-wide one.
  auto count = [&](const std::vector<uint8_t>& px, const float* c) {
    int n = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) n += Near(&px[((size_t)y * w + x) * 4], c, 40);
    return n;
  };
  rig.status.hot = -1;
  corva_rig_panel_close(panel, frame.now);  // reduced motion: gone at once
  std::vector<uint8_t> px = door("rig_panel_door");
  EXPECT_GT(count(px, ink), 20) << "the rig symbol in the given colour";
  rig.status.all_muted = 1;
  px = door("rig_panel_door_all_muted");
  EXPECT_EQ(count(px, ink), 0);
  EXPECT_GT(count(px, panel->style.c[9]), 20) << "all muted: the clip colour";
}

}  // namespace
