// Tests of the library drawer's drawing: the view rebuild (source and filter, newest first, the
// selection kept), the layout of the column, the strip and the scroll limit, the empty texts and
// the message strip, and a snapshot of a drawer with rows (library_drawer.png) checked by pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corva_png.h"
#include "kit/library_drawer_fixture.h"

namespace {

using Titles = std::vector<std::string>;

class LibraryDraw : public LibraryDrawer {
 protected:
  // Three rows: two local (demo) rows and one cloud row, of different ages.
  void three_rows() {
    demo("Kick loop", "Drums", "WAV", 3000);
    demo("vocal take", "Voices", "MP3", 2000);
    cloud("Cloud beat", 5000);
  }
};

TEST(LibraryDrawText, ContainsWithoutRegardToCase) {
  struct Case {
    const char* text;
    const char* needle;
    bool hit;
  } cases[] = {
      {"Kick loop", "", true},   {"", "", true},        {"", "a", false},       {"Kick loop", "LOOP", true},
      {"Kick loop", "k l", true}, {"Kick", "Kicks", false}, {"Voices", "oic", true}, {"abc", "abd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_ci(c.text, c.needle), c.hit) << c.text << " / " << c.needle;
}

TEST_F(LibraryDraw, RebuildTakesTheSourceAndTheFilterNewestFirst) {
  three_rows();
  struct Case {
    int source;
    const char* filter;
    Titles want;
  } cases[] = {
      {0, "", {"Cloud beat", "Kick loop", "vocal take"}},
      {1, "", {"Cloud beat"}},
      {2, "", {"Kick loop", "vocal take"}},
      {3, "", {}},
      {0, "VOICES", {"vocal take"}},  // the folder
      {0, "wav", {"Kick loop"}},      // the kind
      {0, "LOOP", {"Kick loop"}},     // the title
      {2, "cloud", {}},
      {0, "nothing", {}},
  };
  for (const auto& c : cases) {
    lib->view.source = c.source;
    snprintf(lib->view.filter, sizeof lib->view.filter, "%s", c.filter);
    lib->dirty = 1;
    rebuild(lib);
    EXPECT_EQ(shown(), c.want) << "source " << c.source << " filter '" << c.filter << "'";
    EXPECT_EQ(lib->dirty, 0);
  }
}

TEST_F(LibraryDraw, TheSelectionStaysWhileShownAndGoesWhenFilteredOut) {
  three_rows();
  rebuild(lib);
  select_item(lib, lib->order[2]);  // vocal take
  const std::string path = lib->items[lib->selected].path;
  lib->swipe_row = 0;
  snprintf(lib->view.filter, sizeof lib->view.filter, "take");
  rebuild(lib);
  ASSERT_GE(lib->selected, 0);
  EXPECT_EQ(lib->items[lib->selected].path, path);
  EXPECT_EQ(lib->swipe_row, -1);
  snprintf(lib->view.filter, sizeof lib->view.filter, "kick");
  rebuild(lib);
  EXPECT_EQ(lib->selected, -1);
  EXPECT_STREQ(lib->view.selected_path, "");
}

TEST_F(LibraryDraw, ColumnWidthAndScrollLimit) {
  for (int i = 0; i < 10; ++i) demo(("take " + std::to_string(i)).c_str(), "F", "WAV", 1000 + i);
  struct Case {
    float w;
    float col;
  } cases[] = {{200, 172}, {1000, 760}, {100, 120}};
  for (const auto& c : cases) {
    layout(c.w, 538);
    EXPECT_FLOAT_EQ(lib->rows_rect.w, c.col) << c.w;
    EXPECT_FLOAT_EQ(lib->rows_rect.x, (c.w - c.col) / 2) << c.w;
  }
  // Rows 538 - 30 - 8 = 500 high; 10 rows give a limit of 10 x 96 - 14 + 16 - 500.
  lib->scroll_to = lib->view.scroll = 5000;
  layout(480, 538);
  EXPECT_FLOAT_EQ(lib->rows_rect.h, 500);
  EXPECT_FLOAT_EQ(lib->scroll_to, 462);
  EXPECT_FLOAT_EQ(lib->view.scroll, 462);
}

TEST_F(LibraryDraw, TabsCarryTheirCountsAndBrowseOnlyWhenOn) {
  three_rows();
  layout();
  EXPECT_TRUE(drew_text("ALL 3"));
  EXPECT_TRUE(drew_text("CLOUD 1"));
  EXPECT_TRUE(drew_text("LOCAL 2"));
  EXPECT_FALSE(drew_text("BROWSE"));
  EXPECT_EQ(lib->tab_rects[3].w, 0);
  // The filter box sits 12 points right of the last tab.
  EXPECT_FLOAT_EQ(lib->filter_rect.x, lib->tab_rects[2].x + lib->tab_rects[2].w + 12);
  EXPECT_TRUE(drew_text("FILTER"));
}

TEST_F(LibraryDraw, EmptyTextsInThePixelFont) {
  layout();
  EXPECT_TRUE(drew_text("NO ITEMS YET"));
  EXPECT_TRUE(drew_text("DROP AUDIO FILES HERE"));
  three_rows();
  snprintf(lib->view.filter, sizeof lib->view.filter, "zzz");
  lib->dirty = 1;
  layout();
  EXPECT_TRUE(drew_text("NOTHING MATCHES"));
  EXPECT_FALSE(drew_text("NO ITEMS YET"));
}

TEST_F(LibraryDraw, TheMessageShowsForThreeSeconds) {
  three_rows();
  snprintf(lib->toast, sizeof lib->toast, "CAN'T DRAG OUT");
  lib->last_tick = 50.0;
  for (double age : {0.0, 2.9, 3.0, 4.0}) {
    lib->toast_at = 50.0 - age;
    layout();
    EXPECT_EQ(drew_text("CAN'T DRAG OUT"), age < 3.0) << age;
  }
}

TEST_F(LibraryDraw, RowsOutsideTheColumnAreNotDrawn) {
  for (int i = 0; i < 40; ++i) demo(("take " + std::to_string(i)).c_str(), "F", "WAV", 1000 + i);
  layout(480, 420);
  int titles = 0;
  for (const auto& t : texts())
    if (t.rfind("TAKE", 0) == 0 || t.rfind("take", 0) == 0) ++titles;
  // 382 points of rows show four or five cards, never the forty.
  EXPECT_GE(titles, 4);
  EXPECT_LE(titles, 5);
}

TEST_F(LibraryDraw, SnapshotOfRowsWithASelection) {
  three_rows();
  rebuild(lib);
  select_item(lib, lib->order[1]);
  constexpr int W = 480, H = 360;
  const CorvaGpuFbo& fbo = MakeFbo(W, H);
  const float bg[4] = {1, 0, 1, 1};
  corva_draw_frame(draw_, fbo.fbo, fbo.w, fbo.h, true, bg);
  corva_draw_begin(draw_, 0, 0, 1);
  corva_library_draw(draw_, nullptr, lib, nullptr, nullptr, 0, 0, W, H, now);
  corva_draw_end(draw_);
  std::vector<uint8_t> px = ReadBack(fbo);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  if (const char* dir = getenv("HASK_VIEW_PNG_DIR"); dir && dir[0]) {
    char err[160] = "";
    const std::string path = std::string(dir) + "/library_drawer.png";
    EXPECT_TRUE(corva_png_write(path.c_str(), px.data(), W, H, err, sizeof err)) << err;
  }
  auto at = [&](float x, float y) { return &px[((size_t)y * W + (size_t)x) * 4]; };
  // No magenta of the clear shows anywhere.
  for (int y = 0; y < H; y += 23)
    for (int x = 0; x < W; x += 31) EXPECT_FALSE(at(x, y)[0] > 200 && at(x, y)[2] > 200 && at(x, y)[1] < 50);
  CorvaLibraryStyle st;
  corva_library_style_default(&st);
  auto near = [](const uint8_t* p, const float* c) {
    return std::abs(p[0] - (int)(c[0] * 255 + 0.5f)) <= 3 && std::abs(p[1] - (int)(c[1] * 255 + 0.5f)) <= 3 &&
           std::abs(p[2] - (int)(c[2] * 255 + 0.5f)) <= 3;
  };
  // The source bar is raised, the gap between two cards is the ground.
  EXPECT_TRUE(near(at(W - 3, 2), st.raised));
  const CorvaUiRect r = lib->rows_rect;
  EXPECT_TRUE(near(at(r.x + r.w / 2, r.y + 82 + 7), st.ground));
  // A card is not the ground.
  EXPECT_FALSE(near(at(r.x + 4, r.y + 30), st.ground));
}

}  // namespace
