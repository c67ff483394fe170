// The player strip drawn alone: snapshots in bars mode and without (written under /tmp/h-strip and
// checked by a few pixels), the rectangles it leaves for the events, and the zoom window's floor
// and re-centring.
#include <sys/stat.h>

#include <vector>

#include "corva_lanemap.h"
#include "corva_png.h"
#include "kit/kit_events.h"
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

// A section's words under the wave: one word longer than a word's buffer is drawn cut short, never
// written past its end (a caption without spaces, a pasted link).
TEST_F(LibraryStrip, AWordLongerThanItsBufferIsCutShort) {
  CorvaLibrarySection part{};
  part.start = 0;
  part.length = 4;
  strcpy(part.name, "s");
  const std::string caption = "before " + std::string(64, 'w') + " " + std::string(200, 'x') + " after";
  part.text = const_cast<char*>(caption.c_str());
  corva_library_set_sections(lib, take.c_str(), &part, 1);
  ASSERT_EQ(lib->section_count, 1);
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  std::vector<uint8_t> px = frame(fbo);
  save(px, "strip_long_word.png");
  EXPECT_FALSE(magenta(at(px, W / 2, H / 2)));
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

// The lane map under the waveform works from what the last frame drew: a press where that frame
// put the window box moves the zoom window, one where it put a loop flag moves the mark, one on
// the lane elsewhere seeks.
TEST_F(LibraryStrip, TheLaneMapDrivesTheZoomMarksAndSeekFromTheDrawnFrame) {
  CorvaLibraryItem* it = corva_library_previewing(lib);
  ASSERT_NE(it, nullptr);
  corva_library_set_marks(lib, it, 0.6f, 0.8f);
  lib->zoom_from = 0.25f;
  lib->zoom_frac = 0.25f;
  lib->zoom_centre = 0;
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  frame(fbo);
  const CorvaUiRect r = lib->lanes_rect;
  ASSERT_GT(r.w, 0);
  // Where in the map a press at fraction f of its width grabs `want`; -1 when nowhere.
  const auto grab_y = [&](float f, int want) {
    for (float y = 0; y < r.h; y += 0.5f)
      if (corva_lanemap_hit(&lib->lanes_input, false, f * r.w, y, r.w, r.h) == want) return r.y + y;
    return -1.0f;
  };
  const auto send = [&](int type, float x, float y) {
    CorvaEvent e = kit_test::Pointer(type, x, y, type == CORVA_EV_MOVE ? 0 : 1);
    return corva_library_player_event(lib, &e, x, y, now);
  };
  const auto drag = [&](float f, float y, float to) {
    EXPECT_TRUE(send(CORVA_EV_DOWN, r.x + f * r.w, y));
    send(CORVA_EV_MOVE, r.x + to * r.w, y);
    send(CORVA_EV_UP, r.x + to * r.w, y);
    frame(fbo);
  };

  const float body = grab_y(0.375f, CORVA_LANEMAP_BODY);
  ASSERT_GE(body, 0) << "the window box is where the frame drew it";
  drag(0.375f, body, 0.5f);
  EXPECT_NEAR(lib->zoom_from, 0.375f, 0.01f);
  EXPECT_NEAR(lib->zoom_frac, 0.25f, 1e-4);

  const float flag = grab_y(0.6f, CORVA_LANEMAP_START_FLAG);
  ASSERT_GE(flag, 0) << "the start flag is where the mark is";
  drag(0.6f, flag, 0.65f);
  EXPECT_TRUE(it->marked);
  EXPECT_NEAR(it->mark_a, 0.65f, 0.01f);
  EXPECT_NEAR(it->mark_b, 0.8f, 1e-4);

  const float lane = grab_y(0.1f, CORVA_LANEMAP_SEEK);
  ASSERT_GE(lane, 0);
  EXPECT_TRUE(send(CORVA_EV_DOWN, r.x + 0.1f * r.w, lane));
  EXPECT_NEAR(player.seek_to.load() / 32000.0, 0.1, 0.01);
  send(CORVA_EV_UP, r.x + 0.1f * r.w, lane);
}

}  // namespace
