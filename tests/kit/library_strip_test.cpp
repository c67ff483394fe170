// The player strip drawn alone: snapshots in bars mode and without (written under /tmp/h-strip and
// checked by a few pixels), the rectangles it leaves for the events, and the zoom window's floor
// and re-centring.
#include <sys/stat.h>

#include <vector>

#include "corva_png.h"
#include "kit/draw_fixture.h"
#include "kit/library_fixture.h"

namespace {

constexpr int W = 640, H = 300;

class LibraryStrip : public LibraryFixtureOf<DrawFixture> {
 protected:
  std::string take;
  // The library fixture sets up only its own part: the drawer's comes first and goes last.
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LibraryFixtureOf<DrawFixture>::SetUp();
    if (HasFatalFailure()) return;
    take = wav("take.wav", 4.0);
    ASSERT_TRUE(corva_library_load_file(lib, take.c_str(), false));
    ASSERT_TRUE(tick_until([&] { return lib->overview_ready && corva_player_duration(&player) > 0; }));
  }
  void TearDown() override {
    if (lib) LibraryFixtureOf<DrawFixture>::TearDown();
    DrawFixture::TearDown();
  }
  std::vector<uint8_t> frame(const CorvaGpuFbo& fbo) {
    const float bg[4] = {1, 0, 1, 1};
    corva_draw_frame(draw_, fbo.fbo, fbo.w, fbo.h, true, bg);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_library_draw_player(draw_, nullptr, lib, nullptr, 0, 0, W, H, now);
    corva_draw_end(draw_);
    return ReadBack(fbo);
  }
  // Written for a look only where HASK_VIEW_PNG_DIR names a folder.
  void save(const std::vector<uint8_t>& px, const char* name) {
    const char* dir = getenv("HASK_VIEW_PNG_DIR");
    if (!dir || !dir[0]) return;
    std::vector<uint8_t> rgba(px);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    char err[160] = "";
    EXPECT_TRUE(corva_png_write((std::string(dir) + "/" + name).c_str(), rgba.data(), W, H, err, sizeof err)) << err;
  }
  static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) { return &px[((size_t)y * W + x) * 4]; }
  static bool magenta(const uint8_t* p) { return p[0] > 240 && p[1] < 15 && p[2] > 240; }
};

TEST_F(LibraryStrip, PlainSnapshotLaysOutTheStripOverTheWholePane) {
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  std::vector<uint8_t> px = frame(fbo);
  save(px, "strip_plain.png");
  for (int y = 0; y < H; y += 29)
    for (int x = 0; x < W; x += 31) ASSERT_FALSE(magenta(at(px, x, y))) << x << "," << y;
  // Without bars the strip is the whole pane.
  EXPECT_FLOAT_EQ(lib->wave_rect.x, 12);
  EXPECT_FLOAT_EQ(lib->wave_rect.y, 46);
  EXPECT_FLOAT_EQ(lib->wave_rect.w, W - 54);
  EXPECT_FLOAT_EQ(lib->wave_rect.h, H - 102);
  EXPECT_FLOAT_EQ(lib->lanes_rect.y, H - 48);
  EXPECT_FLOAT_EQ(lib->gain_rect.x, W - 34);
  EXPECT_FLOAT_EQ(lib->loop_rect.y, H - 36);
  EXPECT_FLOAT_EQ(lib->bars_rect.h, 0);
}

TEST_F(LibraryStrip, BarsSnapshotAddsTheBarsAreaWithBlocks) {
  corva_library_set_bars(lib, true);
  corva_library_set_to_input(lib, 0);
  CorvaLibrarySection parts[3] = {};
  parts[0] = {0.0, 1.0, "Intro", "", nullptr};
  parts[1] = {1.0, 2.0, "Verse", "", nullptr};
  parts[2] = {3.0, 1.0, "End", "", nullptr};
  corva_library_set_sections(lib, take.c_str(), parts, 3);
  ASSERT_TRUE(tick_until([&] { return lib->tempo_audio != nullptr; }));
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  frame(fbo);
  std::vector<uint8_t> px = frame(fbo);  // the second frame has the block row's width
  save(px, "strip_bars.png");
  const float sh = H - 78;
  EXPECT_FLOAT_EQ(lib->bars_rect.y, sh);
  EXPECT_FLOAT_EQ(lib->blocks_rect[1], sh + 28);
  EXPECT_FLOAT_EQ(lib->loop_toggle_rect.x, W - 66);
  EXPECT_FLOAT_EQ(lib->to_input_rect.x, W - 66 - 104);
  EXPECT_FLOAT_EQ(lib->per_rects[0].w, 0);  // sections: no chips
  // The first block (row colour) differs from the ground of the strip's top row.
  const uint8_t* block = at(px, 20, (int)sh + 28 + 30);
  const uint8_t* area = at(px, 3, (int)sh + 3);
  EXPECT_NE(std::vector<uint8_t>(block, block + 3), std::vector<uint8_t>(area, area + 3));
}

TEST_F(LibraryStrip, WithoutATakeItSaysWhatItWaitsFor) {
  corva_library_stop_preview(lib);
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  std::vector<uint8_t> px = frame(fbo);
  EXPECT_FALSE(magenta(at(px, W / 2, 5)));
  EXPECT_FLOAT_EQ(lib->player_only, 0);  // put back after drawing
}

// The window floor: a quarter second, never under 2 % nor over the whole file.
TEST_F(LibraryStrip, WindowFloorAndRecentring) {
  EXPECT_FLOAT_EQ(win_floor(lib), 0.0625f);  // 0.25 / 4
  EXPECT_FLOAT_EQ(win_floor(nullptr), 0.02f);
  lib->zoom_frac = 0.01f;  // below the floor: raised at the next drawing
  lib->zoom_centre = 1;
  player.shown_pos.store(16000);  // half of 4 s at 8 kHz, as the audio thread would publish it
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  frame(fbo);
  const float f = corva_player_frac(&player);
  EXPECT_FLOAT_EQ(lib->zoom_frac, 0.0625f);
  EXPECT_NEAR(lib->zoom_from, f - 0.35f * 0.0625f, 1e-6);
  // Near the start the window stops at 0 instead of leaving the file.
  player.shown_pos.store(0);
  frame(fbo);
  EXPECT_FLOAT_EQ(lib->zoom_from, 0.0f);
}

}  // namespace
