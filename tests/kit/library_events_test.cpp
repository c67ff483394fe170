// Tests of the library drawer's events: the routing of presses to the tabs, the filter box and the
// parts of a row (body, double click, play, chevron, trash, the slid-open close and trash areas),
// the item menu's rows and choices, the filter's typing, the keys and the wheel, and browse mode
// (its browser, picked files and the player strip under it). The drawer is laid out by a recorded
// frame first, as the application's frame would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "corva_files.h"
#include "kit/library_drawer_fixture.h"

namespace {

class LibraryEvents : public LibraryDrawer {
 protected:
  std::vector<std::string> opened;

  void SetUp() override {
    LibraryDrawer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    corva_library_set_on_open(
        lib, [](const CorvaLibraryItem* it, void* user) { static_cast<LibraryEvents*>(user)->opened.push_back(it->title); },
        this);
  }
  // Rows made without files: three local (demo) rows and a cloud row, laid out 480 x 420.
  void rows() {
    demo("one", "F", "WAV", 4000);
    demo("two", "F", "WAV", 3000);
    demo("three", "F", "WAV", 2000);
    cloud("sky", 1000);
    layout();
  }
  CorvaLibraryGeom row_geom(int pos) {
    CorvaLibraryGeom g;
    geom(&g, lib, pos);
    return g;
  }
  static float mid_x(const CorvaUiRect& r) { return r.x + r.w / 2; }
  static float mid_y(const CorvaUiRect& r) { return r.y + r.h / 2; }
  std::string selected_title() const { return lib->selected >= 0 ? lib->items[lib->selected].title : ""; }
};

TEST_F(LibraryEvents, TabsChooseTheSourceAndEndTyping) {
  rows();
  lib->filter_typing = 1;
  const int want[] = {1, 2, 0};
  for (int tab : want) {
    const CorvaUiRect r = lib->tab_rects[tab];
    lib->dirty = 0;
    lib->scroll_to = 50;
    EXPECT_TRUE(press(mid_x(r), mid_y(r)));
    EXPECT_EQ(lib->view.source, tab);
    EXPECT_EQ(lib->dirty, 1);
    EXPECT_EQ(lib->scroll_to, 0);
    EXPECT_EQ(lib->filter_typing, 0);
    release(mid_x(r), mid_y(r));
    layout();
  }
}

TEST_F(LibraryEvents, RowPartsRouteAPress) {
  rows();
  const CorvaLibraryGeom g = row_geom(1);  // "two"
  // The play button of a demo row without sound asks for a preview (nothing plays, nothing opens).
  EXPECT_TRUE(press(mid_x(g.chevron), mid_y(g.chevron)));
  EXPECT_EQ(opened, std::vector<std::string>{"two"});
  release(0, 0);
  EXPECT_TRUE(press(mid_x(g.trash), mid_y(g.trash)));
  EXPECT_EQ(lib->swipe_row, lib->order[1]);
  EXPECT_FLOAT_EQ(lib->swipe_to, -112);
  release(0, 0);
  // Slid open, the close area closes it; the trash button is no part any more.
  lib->swipe_x = -112;
  const CorvaLibraryGeom s = row_geom(1);
  EXPECT_EQ(part_at(lib, 1, mid_x(s.trash_area), mid_y(s.trash_area)), 5);
  EXPECT_EQ(part_at(lib, 1, mid_x(s.close_area), mid_y(s.close_area)), 4);
  EXPECT_TRUE(press(mid_x(s.close_area), mid_y(s.close_area)));
  EXPECT_EQ(lib->swipe_row, -1);
  EXPECT_FLOAT_EQ(lib->swipe_to, 0);
}

TEST_F(LibraryEvents, HitTestsLeaveTheGapBetweenCards) {
  rows();
  const float x = lib->rows_rect.x + 200;
  const float top = lib->rows_top;
  struct Case {
    float dy;
    int row;
  } cases[] = {{0, 0}, {81.5f, 0}, {82, -1}, {95, -1}, {96, 1}, {96 * 3 + 10, 3}, {96 * 4 + 10, -1}, {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(row_at(lib, x, top + c.dy), c.row) << c.dy;
}

TEST_F(LibraryEvents, DoubleClickOpensOnlyWithinFourTenths) {
  rows();
  const CorvaLibraryGeom g = row_geom(0);
  const float x = g.card.x + 200, y = g.card.y + 30;
  struct Case {
    double gap;
    bool opens;
  } cases[] = {{0.3, true}, {0.45, false}};
  for (const auto& c : cases) {
    opened.clear();
    lib->click_row = -1;
    press(x, y);
    release(x, y);
    EXPECT_EQ(selected_title(), "one");
    now += c.gap;
    press(x, y);
    release(x, y);
    EXPECT_EQ(!opened.empty(), c.opens) << c.gap;
    now += 1.0;
  }
}

TEST_F(LibraryEvents, RightPressOpensTheItemMenu) {
  rows();
  const CorvaLibraryGeom g = row_geom(2);
  EXPECT_TRUE(press(g.card.x + 200, g.card.y + 30, 2));
  ASSERT_TRUE(corva_library_menu_open(lib));
  EXPECT_EQ(selected_title(), "three");
  EXPECT_EQ(lib->menu_row, lib->order[2]);
  const char* labels[] = {"OPEN", "PREVIEW", "RENAME", "SHOW IN GORSE", "SHOW IN FINDER", "COPY PATH", "DELETE..."};
  ASSERT_EQ(lib->menu.count, 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_STREQ(lib->menu.rows[i].label, labels[i]);
    // A demo row is no local file: only OPEN is enabled.
    EXPECT_EQ(lib->menu.rows[i].disabled, i == 0 ? 0 : 1) << labels[i];
  }
  EXPECT_EQ(lib->menu.rows[6].ticked, 1);
  EXPECT_TRUE(corva_library_wants_keys(lib));
  menu_run(lib, 0);
  EXPECT_EQ(opened, std::vector<std::string>{"three"});
}

TEST_F(LibraryEvents, MenuOnALocalFileEnablesItsRowsAndSlidesOnDelete) {
  const std::string path = wav("take.wav", 0.2);
  ASSERT_TRUE(corva_library_load_file(lib, path.c_str(), false));
  layout();
  const CorvaLibraryGeom g = row_geom(0);
  press(g.card.x + 200, g.card.y + 30, 1, CORVA_MOD_CONTROL);  // control makes it a right press
  ASSERT_TRUE(corva_library_menu_open(lib));
  for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(lib->menu.rows[i].disabled, 0) << lib->menu.rows[i].label;
  menu_run(lib, 6);
  EXPECT_EQ(lib->swipe_row, 0);
  EXPECT_FLOAT_EQ(lib->swipe_to, -112);
}

TEST_F(LibraryEvents, FilterTypingKeepsThirtyOneBytes) {
  rows();
  const CorvaUiRect f = lib->filter_rect;
  EXPECT_TRUE(press(mid_x(f), mid_y(f)));
  EXPECT_EQ(lib->filter_typing, 1);
  EXPECT_TRUE(corva_library_wants_keys(lib));
  EXPECT_TRUE(text("tw"));
  EXPECT_STREQ(lib->view.filter, "tw");
  layout();
  EXPECT_EQ(shown(), (std::vector<std::string>{"two"}));
  EXPECT_TRUE(key(CORVA_KEY_BACKSPACE));
  EXPECT_STREQ(lib->view.filter, "t");
  for (int i = 0; i < 4; ++i) text("abcdefghij");
  EXPECT_EQ(strlen(lib->view.filter), 31u);
  EXPECT_TRUE(key(CORVA_KEY_A));  // any other key is taken while typing
  EXPECT_TRUE(key(CORVA_KEY_ESCAPE));
  EXPECT_EQ(lib->filter_typing, 0);
  EXPECT_FALSE(text("x"));  // no longer typing
  // A press outside the drawer also ends typing and is not taken.
  press(mid_x(f), mid_y(f));
  EXPECT_FALSE(press(2000, 2000));
  EXPECT_EQ(lib->filter_typing, 0);
}

TEST_F(LibraryEvents, UpAndDownMoveTheSelection) {
  rows();
  lib->pointer_x = lib->rows_rect.x + 10;
  lib->pointer_y = lib->rows_top + 10;
  struct Step {
    int key;
    const char* want;
  } steps[] = {{CORVA_KEY_UP, "one"},   {CORVA_KEY_UP, "one"},   {CORVA_KEY_DOWN, "two"},
               {CORVA_KEY_DOWN, "three"}, {CORVA_KEY_DOWN, "sky"}, {CORVA_KEY_DOWN, "sky"}};
  for (const auto& s : steps) {
    EXPECT_TRUE(key(s.key));
    EXPECT_EQ(selected_title(), s.want);
  }
  // Return opens the selection.
  EXPECT_TRUE(key(CORVA_KEY_RETURN));
  EXPECT_EQ(opened, std::vector<std::string>{"sky"});
  // Backspace on a cloud row does nothing.
  EXPECT_FALSE(key(CORVA_KEY_BACKSPACE));
  EXPECT_EQ(lib->swipe_row, -1);
}

TEST_F(LibraryEvents, UpOnAnEmptyViewIsTakenAndChangesNothing) {
  layout();
  lib->pointer_x = 100;
  lib->pointer_y = 100;
  EXPECT_TRUE(key(CORVA_KEY_UP));
  EXPECT_EQ(lib->selected, -1);
}

TEST_F(LibraryEvents, BackspaceSlidesALocalFileOpenFirst) {
  const std::string path = wav("take.wav", 0.2);
  ASSERT_TRUE(corva_library_load_file(lib, path.c_str(), false));
  layout();
  lib->pointer_x = lib->rows_rect.x + 10;
  lib->pointer_y = lib->rows_top + 10;
  EXPECT_TRUE(key(CORVA_KEY_BACKSPACE));
  EXPECT_EQ(lib->swipe_row, 0);
  EXPECT_TRUE(key(CORVA_KEY_ESCAPE));
  EXPECT_EQ(lib->swipe_row, -1);
}

TEST_F(LibraryEvents, TheWheelCannotScrollThreeRowsInFourHundredPoints) {
  demo("one", "F", "WAV", 4000);
  demo("two", "F", "WAV", 3000);
  demo("three", "F", "WAV", 2000);
  layout(480, 438);  // rows 400 high
  ASSERT_FLOAT_EQ(lib->rows_rect.h, 400);
  CorvaEvent ev{};
  ev.type = CORVA_EV_SCROLL;
  ev.x = 200;
  ev.y = 200;
  ev.dy = -3;
  EXPECT_TRUE(send(ev));
  EXPECT_FLOAT_EQ(lib->scroll_to, 0);
}

TEST_F(LibraryEvents, ASystemDragSwallowsPresses) {
  rows();
  lib->drag_state = 3;
  const CorvaLibraryGeom g = row_geom(0);
  EXPECT_TRUE(press(mid_x(g.chevron), mid_y(g.chevron)));
  EXPECT_TRUE(opened.empty());
}

TEST_F(LibraryEvents, PointerLeavingClearsTheHover) {
  rows();
  CorvaEvent move{};
  move.type = CORVA_EV_MOVE;
  const CorvaLibraryGeom g = row_geom(1);
  move.x = mid_x(g.play);
  move.y = mid_y(g.play);
  EXPECT_TRUE(send(move));
  EXPECT_EQ(lib->hover_row, 1);
  EXPECT_EQ(lib->hover_part, 1);
  CorvaEvent leave{};
  leave.type = CORVA_EV_LEAVE;
  EXPECT_FALSE(send(leave));
  EXPECT_EQ(lib->hover_row, -1);
}

}  // namespace

namespace {

class LibraryBrowse : public LibraryDrawer {
 protected:
  std::string home = tmp / "home";
  std::string old_home;
  void SetUp() override {
    LibraryDrawer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const char* h = getenv("HOME");
    old_home = h ? h : "";
    mkdir(home.c_str(), 0755);
    setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", old_home.c_str(), 1);
    LibraryDrawer::TearDown();
  }
};

TEST_F(LibraryBrowse, TheBrowserIsMadeOnceAndRootedAtMusicElseHome) {
  corva_library_set_browse(lib, true);
  CorvaFiles* first = corva_library_files(lib);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(corva_files_root(first), home.c_str());  // no Music folder
  EXPECT_TRUE(corva_library_rail(lib));
  corva_library_set_browse(lib, true);
  EXPECT_EQ(corva_library_files(lib), first);
  corva_library_set_browse_only(lib, true);
  EXPECT_EQ(lib->view.source, 3);
  corva_library_set_browse(lib, false);
  EXPECT_EQ(lib->view.source, 0);
  EXPECT_FALSE(corva_library_browse_only(lib));
}

TEST_F(LibraryBrowse, ASecondPickedFileReplacesTheFirstUnlessItWasListed) {
  corva_library_set_browse(lib, true);
  const std::string a = wav("a.wav", 0.2), b = wav("b.wav", 0.2), kept = wav("kept.wav", 0.2);
  ASSERT_TRUE(corva_library_load_file(lib, kept.c_str(), false));
  EXPECT_TRUE(corva_library_browse_play(lib, a.c_str()));
  EXPECT_NE(row(a), nullptr);
  EXPECT_TRUE(corva_library_browse_play(lib, b.c_str()));
  EXPECT_EQ(row(a), nullptr);
  EXPECT_NE(row(b), nullptr);
  EXPECT_TRUE(corva_library_browse_play(lib, kept.c_str()));
  EXPECT_NE(row(b), nullptr);  // a listed file leaves the browsed one alone
  EXPECT_NE(row(kept), nullptr);
  EXPECT_FALSE(corva_library_browse_play(lib, (tmp / "notes.txt").c_str()));
  // Leaving BROWSE for another tab forgets the browsed file.
  lib->view.source = 3;
  layout();
  const CorvaUiRect all = lib->tab_rects[0];
  EXPECT_TRUE(press(all.x + 4, all.y + 4));
  EXPECT_EQ(row(b), nullptr);
  EXPECT_NE(row(kept), nullptr);
}

// A file picked in the browser plays once the pick has rested 0.15 s, so running the selection
// down a list plays only where it stops; a file that isn't audio, or the one already playing,
// starts nothing.
TEST_F(LibraryBrowse, APickedFilePlaysAfterAShortRest) {
  const std::string music = home + "/Music";
  ASSERT_EQ(mkdir(music.c_str(), 0755), 0);
  for (const char* name : {"a.wav", "b.wav"}) ASSERT_EQ(rename(wav(name, 0.2).c_str(), (music + "/" + name).c_str()), 0);
  ASSERT_TRUE(hask_test::write_file(music + "/notes.txt", "x"));
  corva_library_set_browse(lib, true);
  CorvaFiles* files = corva_library_files(lib);
  ASSERT_NE(files, nullptr);
  const auto at = [&](const char* name) {
    for (int i = 0; i < corva_files_count(files); i++)
      if (strcmp(corva_files_entry(files, i)->name, name) == 0) return i;
    return -1;
  };
  ASSERT_TRUE(tick_until([&] {
    layout();
    return at("a.wav") >= 0 && at("b.wav") >= 0 && at("notes.txt") >= 0;
  }));
  const auto tick_at = [&](double t) {
    now = t;
    corva_library_tick(lib, now, 0.016f);
  };
  const double t0 = now + 1;
  corva_files_select(files, at("a.wav"));
  tick_at(t0);  // the pick is noticed
  tick_at(t0 + 0.10);
  corva_files_select(files, at("b.wav"));  // moved on before a played
  tick_at(t0 + 0.12);
  tick_at(t0 + 0.20);
  EXPECT_STREQ(lib->preview_path, "") << "b has not rested long enough";
  tick_at(t0 + 0.28);
  EXPECT_EQ(std::string(lib->preview_path), music + "/b.wav");

  corva_files_select(files, at("notes.txt"));
  tick_at(t0 + 1);
  tick_at(t0 + 2);
  EXPECT_EQ(std::string(lib->preview_path), music + "/b.wav");
  corva_files_select(files, at("b.wav"));
  EXPECT_STREQ(lib->browse_pending, "") << "the file already playing is not picked again";
}

// BROWSE lists no rows, yet a file played from the browser gets the player strip along the
// bottom, the browser ending above it; its play button pauses the file, and with nothing played
// the strip goes again.
TEST_F(LibraryBrowse, AFilePlayedFromTheBrowserHasItsPlayerStrip) {
  corva_library_set_browse_only(lib, true);
  corva_library_set_bars(lib, true);
  const std::string song = wav("song.wav", 1.0);
  layout(480, 600);
  EXPECT_FLOAT_EQ(0.0f, lib->panel_open);
  ASSERT_TRUE(corva_library_browse_play(lib, song.c_str()));
  ASSERT_TRUE(tick_until([&] { return !lib->loading && corva_player_playing(&player); }));
  layout(480, 600);
  EXPECT_FLOAT_EQ(1.0f, lib->panel_open);
  const CorvaUiRect strip = lib->panel_rect;
  EXPECT_FLOAT_EQ(266.0f, strip.h);  // in bars mode
  EXPECT_FLOAT_EQ(600.0f, strip.y + strip.h);
  EXPECT_LE(lib->files_rect.y + lib->files_rect.h, strip.y + 0.5f);
  const CorvaUiRect play = lib->play_rect;
  ASSERT_GT(play.w, 0.0f);
  EXPECT_GE(play.y, strip.y);
  EXPECT_TRUE(press(play.x + play.w / 2, play.y + play.h / 2));
  release(play.x + play.w / 2, play.y + play.h / 2);
  EXPECT_FALSE(corva_player_playing(&player));

  corva_library_stop_preview(lib);
  layout(480, 600);
  EXPECT_FLOAT_EQ(0.0f, lib->panel_open);
}

}  // namespace
