// The player strip's events through its own entry: seeking, the loop marks, zooming, gain, the
// LOOP button, bar-block clicks and drags, the range menu and "SPLIT HERE". The rectangles are
// the ones a drawing leaves, set here so each case knows where it presses.
#include <gtest/gtest.h>

#include <vector>

#include "corva_event.h"
#include "kit/kit_events.h"
#include "kit/library_fixture.h"

namespace {

class StripEvents : public LibraryFixture {
 protected:
  std::string take;
  void SetUp() override {
    LibraryFixture::SetUp();
    take = wav("take.wav", 4.0);
    ASSERT_TRUE(corva_library_load_file(lib, take.c_str(), false));
    ASSERT_TRUE(tick_until([&] { return lib->overview_ready && corva_player_duration(&player) > 0; }));
    // The layout of a 600 x 188 strip at the origin.
    lib->panel_rect = {0, 0, 600, 188};
    lib->play_rect = {12, 10, 28, 28};
    lib->wave_rect = {12, 46, 546, 86};
    lib->gain_rect = {566, 46, 22, 100};
    lib->loop_rect = {566, 152, 22, 22};
    lib->lanes_rect = {12, 140, 546, 34};
    lib->zoom_from = 0;
    lib->zoom_frac = 1;
    lib->zoom_centre = 0;
  }
  bool send(int type, float x, float y, int button = 1, int clicks = 1, uint32_t mods = 0, float dy = 0,
            int key = 0) {
    CorvaEvent e = kit_test::Pointer(type, x, y, button);
    e.clicks = clicks;
    e.mods = mods;
    e.dy = dy;
    e.key = key;
    return corva_library_player_event(lib, &e, x, y, now);
  }
  float seek_target() const { return (float)(player.seek_to.load() / 32000.0); }
};

TEST_F(StripEvents, SeekGainAndMarks) {
  // A press on the waveform seeks there and a drag scrubs.
  EXPECT_TRUE(send(CORVA_EV_DOWN, 12 + 546 * 0.25f, 80));
  EXPECT_NEAR(seek_target(), 0.25f, 1e-3);
  EXPECT_TRUE(send(CORVA_EV_MOVE, 12 + 546 * 0.5f, 80, 0));
  EXPECT_NEAR(seek_target(), 0.5f, 1e-3);
  EXPECT_TRUE(send(CORVA_EV_UP, 12 + 546 * 0.5f, 80));
  EXPECT_EQ(lib->panel_drag, 0);

  // A double click on the fader sets the gain to 1; the wheel over it steps by 0.05.
  corva_library_set_gain(lib, 0.3f);
  EXPECT_TRUE(send(CORVA_EV_DOWN, 577, 100, 1, 2));
  EXPECT_FLOAT_EQ(lib->gain, 1.0f);
  EXPECT_TRUE(send(CORVA_EV_MOVE, 577, 100, 0));
  EXPECT_TRUE(send(CORVA_EV_SCROLL, 577, 100, 0, 0, 0, -1));
  EXPECT_NEAR(lib->gain, 0.95f, 1e-6);

  // Dragging the end mark (at the right edge) to the middle marks 0..0.5; a double click on it
  // moves it back to 1, which clears the marks.
  EXPECT_TRUE(send(CORVA_EV_DOWN, 12 + 546 - 2, 60));
  EXPECT_EQ(lib->mark_drag, 2);
  send(CORVA_EV_MOVE, 12 + 273, 60, 0);
  send(CORVA_EV_UP, 12 + 273, 60);
  CorvaLibraryItem* it = corva_library_previewing(lib);
  ASSERT_NE(it, nullptr);
  EXPECT_TRUE(it->marked);
  EXPECT_NEAR(it->mark_b, 0.5f, 1e-3);
  EXPECT_TRUE(send(CORVA_EV_DOWN, 12 + 273, 60, 1, 2));
  EXPECT_FALSE(it->marked);
}

TEST_F(StripEvents, KeysSeekByFiveSecondsWithinTheFile) {
  struct Case {
    float at;  // seconds
    int key;
    float want;  // fraction
  } cases[] = {
      {2.0f, CORVA_KEY_LEFT, 0.0f},    // 2 s in: back to the start, not before it
      {1.0f, CORVA_KEY_RIGHT, 1.0f},   // 6 s of a 4 s take: the end
  };
  for (const Case& c : cases) {
    player.shown_pos.store((int64_t)(c.at * 8000));
    EXPECT_TRUE(send(CORVA_EV_KEY_DOWN, 300, 80, 0, 0, 0, 0, c.key));
    EXPECT_NEAR(seek_target(), c.want, 1e-4) << c.key;
  }
  // With control held the strip leaves keys alone.
  EXPECT_FALSE(send(CORVA_EV_KEY_DOWN, 300, 80, 0, 0, CORVA_MOD_CONTROL, 0, CORVA_KEY_LEFT));
}

TEST_F(StripEvents, ZoomAroundThePointerWithinTheFloorAndTheFile) {
  struct Case {
    const char* name;
    float from, frac;
    float x;   // pointer over the waveform
    float dy;  // wheel notches
    float want_frac, want_from;
  } cases[] = {
      {"one notch in around the middle", 0.0f, 1.0f, 12 + 273, 1, 0.8f, 0.1f},
      {"never under the floor", 0.4f, 0.07f, 12 + 273, 10, 0.0625f, 0.40375f},
      {"never wider than the file", 0.2f, 0.6f, 12, -5, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lib->zoom_from = c.from;
    lib->zoom_frac = c.frac;
    lib->zoom_centre = 1;
    send(CORVA_EV_MOVE, c.x, 80, 0);  // the wheel zooms around the last pointer position
    EXPECT_TRUE(send(CORVA_EV_SCROLL, c.x, 80, 0, 0, CORVA_MOD_COMMAND, c.dy));
    EXPECT_NEAR(lib->zoom_frac, c.want_frac, 1e-4);
    EXPECT_NEAR(lib->zoom_from, c.want_from, 1e-4);
    EXPECT_EQ(lib->zoom_centre, 0);
    EXPECT_NEAR(lib->zoom_seconds, 4.0f * c.want_frac, 1e-3);
  }
  // Outside the waveform and the lane map the wheel is no zoom.
  lib->zoom_frac = 0.5f;
  send(CORVA_EV_MOVE, 300, 20, 0);
  send(CORVA_EV_SCROLL, 300, 20, 0, 0, CORVA_MOD_COMMAND, 1);
  EXPECT_FLOAT_EQ(lib->zoom_frac, 0.5f);
}

struct MenuLog {
  std::vector<int> picked;
  CorvaLibraryRange last{};
  int rows = 2;
};

int fill_rows(const CorvaLibraryRange* range, CorvaMenuRow* rows, int room, void* user) {
  auto* log = static_cast<MenuLog*>(user);
  log->last = *range;
  const int n = log->rows < room ? log->rows : room;
  for (int i = 0; i < n; ++i) {
    snprintf(rows[i].label, sizeof rows[i].label, "ROW %d", i);
    rows[i].code = i;
  }
  return n;
}

void pick_row(int code, const CorvaLibraryRange*, void* user) { static_cast<MenuLog*>(user)->picked.push_back(code); }

TEST_F(StripEvents, RightClickOffersTheRangeMenuInsideTheMarksAndSplitHere) {
  MenuLog log;
  corva_library_set_range_menu(lib, fill_rows, pick_row, &log);
  corva_library_set_marks(lib, corva_library_previewing(lib), 0.25f, 0.75f);
  struct Case {
    const char* name;
    float frac;
    bool range;
    int count;  // rows, "SPLIT HERE" last
  } cases[] = {
      {"inside the marks", 0.5f, true, 3},
      {"outside the marks", 0.1f, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(send(CORVA_EV_DOWN, 12 + 546 * c.frac, 80, 2));
    ASSERT_TRUE(corva_library_menu_open(lib));
    EXPECT_EQ(lib->menu.count, c.count);
    EXPECT_STREQ(lib->menu.rows[c.count - 1].label, "SPLIT HERE");
    EXPECT_EQ(lib->menu.rows[c.count - 1].code, 999);
    EXPECT_EQ(corva_library_range_menu_open(lib, nullptr), c.range);
    EXPECT_EQ(lib->menu_elsewhere, 1);
    EXPECT_NEAR(lib->strip_menu_at, c.frac, 1e-3);
    if (c.range) {
      EXPECT_NEAR(log.last.start, 1.0, 1e-3);
      EXPECT_NEAR(log.last.length, 2.0, 1e-3);
      EXPECT_TRUE(strip_menu_pick(lib, 1));
      EXPECT_EQ(log.picked, std::vector<int>{1});
    }
    corva_menu_close(&lib->menu, now);
  }
}

TEST_F(StripEvents, AShortTakeOffersNoSplit) {
  std::string tiny = wav("tiny.wav", 0.04);
  ASSERT_TRUE(corva_library_load_file(lib, tiny.c_str(), false));
  ASSERT_TRUE(tick_until([&] { return corva_player_duration(&player) > 0 && corva_player_duration(&player) < 0.1; }));
  send(CORVA_EV_DOWN, 100, 80, 2);
  EXPECT_FALSE(corva_library_menu_open(lib));
}

TEST_F(StripEvents, BarBlockClickSeeksAndDragOutReachesTheCallback) {
  corva_library_set_bars(lib, true);
  CorvaLibrarySection parts[2] = {};
  parts[0] = {0.0, 1.0, "Intro", "", nullptr};
  parts[1] = {1.0, 3.0, "Verse", "", nullptr};
  corva_library_set_sections(lib, take.c_str(), parts, 2);
  ASSERT_TRUE(tick_until([&] { return lib->tempo_audio != nullptr; }));
  lib->bars_rect = {0, 188, 600, 78};
  lib->blocks_rect[0] = 0;
  lib->blocks_rect[1] = 216;
  lib->blocks_rect[2] = 400;  // 100 points a second
  lib->blocks_rect[3] = 44;
  // A click on the second block seeks 3 ms after its start and plays.
  EXPECT_TRUE(send(CORVA_EV_DOWN, 150, 230));
  EXPECT_EQ(lib->block_drag, 1);
  EXPECT_TRUE(send(CORVA_EV_UP, 150, 230));
  EXPECT_NEAR(player.seek_to.load() / 8000.0, 1.003, 1e-3);
  EXPECT_TRUE(corva_player_playing(&player));

  // Dragged more than 6 points with a drag-out callback: the release hands it the block.
  struct Out {
    int calls = 0;
    double start = -1;
  } out;
  corva_library_set_on_drag_out(
      lib,
      [](const CorvaLibraryRange* r, void* user) {
        auto* o = static_cast<Out*>(user);
        ++o->calls;
        o->start = r->start;
        return true;
      },
      &out);
  send(CORVA_EV_DOWN, 50, 230);
  send(CORVA_EV_MOVE, 60, 230, 0);
  EXPECT_EQ(lib->block_drag, 2);
  send(CORVA_EV_UP, 60, 230);
  EXPECT_EQ(out.calls, 1);
  EXPECT_DOUBLE_EQ(out.start, 0.0);
  EXPECT_FALSE(corva_player_playing(&player));  // the callback's true paused it
}

}  // namespace
