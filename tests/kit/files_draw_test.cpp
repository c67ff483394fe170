// Tests of the file browser's drawing and events on the offscreen drawer: a snapshot of a tree
// (written as files_snapshot.png and checked by a few pixels), the hit test, presses that open
// folders at once and files only on a double press, the wheel, the keys, and the kind chips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corva_event.h"
#include "corva_files.h"
#include "corva_files_dates.h"
#include "corva_png.h"
#include "kit/draw_fixture.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

constexpr int W = 600, H = 300;
constexpr float kRow = 26;

class FilesDraw : public DrawFixture {
 protected:
  TempDir tmp;
  std::string root = tmp / "root";
  CorvaFiles* f = nullptr;
  CorvaGlyphs* glyphs = nullptr;
  std::vector<std::string> opened;

  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mkdir(root.c_str(), 0755);
    for (const char* d : {"/Drums", "/Voices", "/Voices/takes"}) mkdir((root + d).c_str(), 0755);
    for (const char* n : {"/Drums/kick.wav", "/Voices/one.wav", "/Voices/two.wav", "/notes.txt", "/song.wav"})
      hask_test::write_file(root + n, "RIFF");
    for (int i = 0; i < 20; i++) hask_test::write_file(root + "/z" + std::to_string(10 + i) + ".txt", "x");
    f = corva_files_create();
    corva_files_set_on_open(
        f, [](const CorvaFilesRow* r, void* user) { static_cast<FilesDraw*>(user)->opened.push_back(r->name); }, this);
    ASSERT_TRUE(corva_files_set_root(f, root.c_str()));
  }
  void TearDown() override {
    corva_files_destroy(f);
    if (glyphs) corva_glyphs_destroy(glyphs);
    DrawFixture::TearDown();
  }
  // One frame of the browser over the whole framebuffer; the pixels read back.
  std::vector<uint8_t> frame(const CorvaGpuFbo& fbo, float w = W, float h = H) {
    const float bg[4] = {1, 0, 1, 1};
    corva_draw_frame(draw_, fbo.fbo, fbo.w, fbo.h, true, bg);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_files_draw(draw_, glyphs, f, nullptr, 0, 0, w, h, 0, 0);
    corva_draw_end(draw_);
    return ReadBack(fbo);
  }
  bool send(int type, float x, float y, int clicks = 1, int key = 0, uint32_t mods = 0, float dy = 0) {
    CorvaEvent e{};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = type == CORVA_EV_DOWN || type == CORVA_EV_UP ? 1 : 0;
    e.clicks = clicks;
    e.key = key;
    e.mods = mods;
    e.dy = dy;
    return corva_files_event(f, &e, x, y);
  }
  bool press_key(int key, uint32_t mods = 0) { return send(CORVA_EV_KEY_DOWN, 0, 0, 0, key, mods); }
  std::string selected() const {
    const CorvaFilesRow* r = corva_files_entry(f, corva_files_selected(f));
    return r ? r->name : "";
  }
  // The middle of row i on screen.
  float row_mid(int i) const {
    float r[4];
    corva_files_row_rect(f, i, r);
    return r[1] + r[3] / 2;
  }
};

TEST_F(FilesDraw, SnapshotOfATreeWithTheUpRowAndASelection) {
  glyphs = CarriedGlyphs();
  ASSERT_NE(glyphs, nullptr);
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  frame(fbo);
  corva_files_expand(f, 1);  // Voices
  corva_files_select(f, 3);  // Voices/one.wav
  std::vector<uint8_t> px = frame(fbo);
  std::vector<uint8_t> rgba(px.size());
  for (size_t i = 0; i < px.size(); i += 4) {  // read back as RGBA; opaque for the picture
    rgba[i] = px[i];
    rgba[i + 1] = px[i + 1];
    rgba[i + 2] = px[i + 2];
    rgba[i + 3] = 255;
  }
  char err[160] = "";
  EXPECT_TRUE(corva_png_write("files_snapshot.png", rgba.data(), W, H, err, sizeof err)) << err;
  auto at = [&](int x, int y) { return &rgba[((size_t)y * W + (size_t)x) * 4]; };
  // Nothing of the magenta clear shows: the area is filled with the ground.
  for (int y = 0; y < H; y += 37)
    for (int x = 0; x < W; x += 53) EXPECT_FALSE(at(x, y)[0] > 200 && at(x, y)[2] > 200 && at(x, y)[1] < 50);
  // The selected row (up row, Drums, Voices, takes, one.wav: the fifth band) is the hover grey.
  const int sel_y = (int)row_mid(3);
  EXPECT_EQ(sel_y, (int)(kRow + 3 * kRow + kRow / 2));
  EXPECT_NEAR(at(W - 30, sel_y)[0], 11, 2);
}

TEST_F(FilesDraw, HitTestFindsTheUpRowRowsAndNothingBelow) {
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  frame(fbo);
  EXPECT_EQ(corva_files_row_at(f, 100, 5), -2);
  EXPECT_EQ(corva_files_row_at(f, 100, kRow + 1), 0);
  EXPECT_EQ(corva_files_row_at(f, 100, kRow * 2 + 25), 1);
  EXPECT_EQ(corva_files_row_at(f, W + 5, 40), -1) << "outside the area";
  float r[4];
  corva_files_row_rect(f, 2, r);
  EXPECT_FLOAT_EQ(r[1], kRow * 3);
  EXPECT_FLOAT_EQ(r[3], kRow);
  corva_files_row_rect(f, 999, r);
  EXPECT_FLOAT_EQ(r[2], 0);
  // At "/" there is no up row: the top is row 0.
  ASSERT_TRUE(corva_files_set_root(f, "/"));
  frame(fbo);
  EXPECT_EQ(corva_files_row_at(f, 100, 5), 0);
  // Below the last row of a short list.
  ASSERT_TRUE(corva_files_set_root(f, (root + "/Drums").c_str()));
  frame(fbo);
  EXPECT_EQ(corva_files_row_at(f, 100, kRow * 2 + 5), -1);
}

TEST_F(FilesDraw, FoldersOpenOnOnePressFilesOnlyOnTwo) {
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  frame(fbo);
  const int count = corva_files_count(f);
  EXPECT_TRUE(send(CORVA_EV_DOWN, 100, row_mid(0)));  // Drums
  EXPECT_EQ(corva_files_count(f), count + 1) << "a folder opens on a single press";
  frame(fbo);
  EXPECT_TRUE(send(CORVA_EV_DOWN, 100, row_mid(1)));  // kick.wav
  EXPECT_EQ(selected(), "kick.wav");
  EXPECT_TRUE(opened.empty()) << "a file opens only on a double press";
  EXPECT_TRUE(send(CORVA_EV_DOWN, 100, row_mid(1), 2));
  EXPECT_EQ(opened, std::vector<std::string>{"kick.wav"});
  EXPECT_TRUE(send(CORVA_EV_DOWN, 100, 5));  // the up row
  EXPECT_EQ(std::string(corva_files_root(f)), tmp.path());
  EXPECT_EQ(selected(), "root");
  EXPECT_FALSE(send(CORVA_EV_DOWN, W + 10, 10)) << "outside the area";
}

TEST_F(FilesDraw, APressBelowTheRowsIsUsedAndChangesNothing) {
  ASSERT_TRUE(corva_files_set_root(f, (root + "/Drums").c_str()));
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  frame(fbo);
  corva_files_select(f, 0);
  EXPECT_TRUE(send(CORVA_EV_DOWN, 100, 200));
  EXPECT_EQ(corva_files_selected(f), 0);
  EXPECT_EQ(std::string(corva_files_root(f)), root + "/Drums");
}

TEST_F(FilesDraw, TheWheelScrollsAndAnEmptyAreaLeavesTheScroll) {
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  frame(fbo);
  EXPECT_EQ(corva_files_row_at(f, 100, kRow + 1), 0);
  EXPECT_TRUE(send(CORVA_EV_SCROLL, 100, 100, 0, 0, 0, -1));  // one notch down: three rows
  frame(fbo, W, 0);                                           // no area: nothing moves
  for (int i = 0; i < 60; i++) frame(fbo);                    // eased there
  EXPECT_EQ(corva_files_row_at(f, 100, 1), 2) << "78 points down, row 2 is at the top";
  EXPECT_FALSE(send(CORVA_EV_SCROLL, W + 5, 100, 0, 0, 0, -1));
}

TEST_F(FilesDraw, KeysWalkOpenCloseAndGoUp) {
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  frame(fbo);
  corva_files_select(f, 0);
  EXPECT_TRUE(press_key(CORVA_KEY_DOWN));
  EXPECT_EQ(selected(), "Voices");
  EXPECT_TRUE(press_key(CORVA_KEY_RIGHT));  // opens
  EXPECT_EQ(selected(), "Voices");
  EXPECT_TRUE(press_key(CORVA_KEY_RIGHT));  // to its first child
  EXPECT_EQ(selected(), "takes");
  EXPECT_TRUE(press_key(CORVA_KEY_LEFT));  // takes is closed: to its parent
  EXPECT_EQ(selected(), "Voices");
  EXPECT_TRUE(press_key(CORVA_KEY_LEFT));  // closes it
  EXPECT_EQ(corva_files_entry(f, 2)->depth, 0);
  EXPECT_TRUE(press_key(CORVA_KEY_END));
  EXPECT_EQ(selected(), "z29.txt");
  EXPECT_TRUE(press_key(CORVA_KEY_PAGE_UP));
  EXPECT_EQ(corva_files_selected(f), corva_files_count(f) - 1 - (int)(H / kRow));
  EXPECT_TRUE(press_key(CORVA_KEY_HOME));
  EXPECT_EQ(selected(), "Drums");
  EXPECT_TRUE(press_key(CORVA_KEY_DOWN, CORVA_MOD_CONTROL));  // Drums becomes the root
  EXPECT_EQ(std::string(corva_files_root(f)), root + "/Drums");
  EXPECT_TRUE(press_key(CORVA_KEY_UP, CORVA_MOD_CONTROL));
  EXPECT_EQ(std::string(corva_files_root(f)), root);
  EXPECT_EQ(selected(), "Drums");
  EXPECT_TRUE(press_key(CORVA_KEY_LEFT));  // at the top level: up a folder
  EXPECT_EQ(std::string(corva_files_root(f)), tmp.path());
  EXPECT_FALSE(press_key(CORVA_KEY_0 + 3, CORVA_MOD_COMMAND)) << "digits with Command are the caller's";
  EXPECT_FALSE(press_key(CORVA_KEY_TAB));
}

TEST_F(FilesDraw, KindChipsFilterFromAllAndBack) {
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  const float bg[4] = {0, 0, 0, 1};
  corva_draw_frame(draw_, fbo.fbo, fbo.w, fbo.h, true, bg);
  corva_draw_begin(draw_, 0, 0, 1);
  EXPECT_EQ(corva_files_draw_kinds(draw_, nullptr, f, nullptr, 0, 0, 412, 20), 15u);
  corva_draw_end(draw_);
  // Chips are (412 - 12) / 4 = 100 wide, 4 apart: AUDIO at 0, IMAGE at 104, VIDEO at 208.
  EXPECT_TRUE(send(CORVA_EV_DOWN, 50, 10));
  EXPECT_EQ(corva_files_kinds(f), 1u);
  EXPECT_TRUE(send(CORVA_EV_DOWN, 50, 10));
  EXPECT_EQ(corva_files_kinds(f), 15u) << "the only active chip again: all";
  send(CORVA_EV_DOWN, 50, 10);
  send(CORVA_EV_DOWN, 250, 10);
  EXPECT_EQ(corva_files_kinds(f), 5u) << "AUDIO then VIDEO shows both";
  bool hit = true;
  CorvaKindChips fresh{};
  CorvaEvent e{};
  e.type = CORVA_EV_DOWN;
  e.button = 1;
  EXPECT_EQ(corva_kind_chips_event(&fresh, 15, &e, &hit, 50, 10), 15u) << "chips never drawn take nothing";
  EXPECT_FALSE(hit);
}

}  // namespace
