// The kit library as the drawer uses it: a take loaded quietly through the application's player,
// the same file loaded again only changing the take, a file that does not read, a whole session
// played through its joined file (with one section per take and the session's title), sections
// named from the take names, and a joined file deleted later not joined again; the next file
// loaded into the object already made, reference sessions of one source each with their own
// parts, a split part playing under its new take name, typed text reaching the FILES tab's
// rename field, and the drawer's menus closing with it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corva_library.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_files.h"
#include "corva_menu.h"
#include "corva_shared.h"
#include "drawer_model_fixture.h"
#include "kit/kit_events.h"
#include "hask_drawer_keys.h"
#include "hask_drawer_ui.h"
#include "hask_takeid.h"

using drawer_model_test::DrawerModel;

namespace {

class DrawerKlib : public drawer_model_test::DrawerWithPlayer {
 protected:
  // Ticks the kit library until the player holds a buffer; false after 10 s.
  bool loaded() {
    double now = 100;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      now += 0.016;
      if (d().klib) corva_library_tick(d().klib, now, 0.016f);
      if (corva_player_duration(&player) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  static std::string id(int n) {
    char out[8];
    hask_take_id_at(1800000000 + n * 3600, out);
    return out;
  }
  // Ticks the kit library (16 ms a frame) until done() holds; false after 10 s.
  bool until(const std::function<bool()>& done) {
    double now = 100;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      now += 0.016;
      if (d().klib) corva_library_tick(d().klib, now, 0.016f);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // A reference session made from `source` (48 kHz, `frames` long): its folder holds only its
  // source.ref, with one take per range of frames.
  std::string ref_session(const std::string& rel, const std::string& source, int64_t frames,
                          const std::vector<std::pair<int64_t, int64_t>>& ranges) {
    const std::string dir = write + "/" + rel;
    words_test::make_dirs(dir);
    std::string text = "hask-ref 1\nsource=" + source + "\nrate=48000\nframes=" + std::to_string(frames) + "\n";
    for (const auto& r : ranges) text += "take=" + std::to_string(r.first) + " " + std::to_string(r.second) + "\n";
    EXPECT_TRUE(hask_test::write_file(dir + "/source.ref", text));
    stamp(rel);
    return dir;
  }
};

TEST_F(DrawerKlib, ATakeLoadsQuietlyAndTheSameFileOnlyChangesTheTake) {
  const std::string dir = session("2026-01-01/100000", {{"a-" + id(1) + ".wav", 0.5}});
  scan();
  open(0);
  char path[kDrawerPathBytes];
  klib_take_path(app.get(), 0, path);
  EXPECT_EQ(dir + "/a-" + id(1) + ".wav", std::string(path));
  klib_take_path(app.get(), 1, path);
  EXPECT_STREQ("", path);
  klib_take_path(app.get(), 0, path);
  klib_load_path(app.get(), path, 0, 0);
  CorvaLibrary* lib = d().klib;
  ASSERT_NE(nullptr, lib);
  EXPECT_STREQ(path, d().klib_path);
  EXPECT_EQ(0, d().klib_take);
  EXPECT_EQ(1, d().klib_quiet);
  EXPECT_EQ(0.0f, corva_library_gain(lib));
  ASSERT_TRUE(loaded());
  EXPECT_NEAR(0.5, corva_player_duration(&player), 0.01);
  klib_load_path(app.get(), path, 3, 1);
  EXPECT_EQ(lib, d().klib);
  EXPECT_EQ(3, d().klib_take);
  klib_unload(app.get());
  EXPECT_EQ(nullptr, d().klib);
  EXPECT_STREQ("", d().klib_path);
  EXPECT_EQ(-1, d().klib_take);
  EXPECT_EQ(-2, d().ref_marked_take);
  EXPECT_FALSE(corva_player_loaded(&player));
}

TEST_F(DrawerKlib, AFileThatCannotBeLoadedLeavesNothingLoaded) {
  const std::string gone = root / "gone.wav";
  klib_load_path(app.get(), gone.c_str(), 0, 1);
  EXPECT_EQ(nullptr, d().klib);
  EXPECT_STREQ("READ FAILED", app->toast);
  EXPECT_STREQ("", d().klib_path);
  EXPECT_EQ(-1, d().klib_take);
  klib_load_path(app.get(), "", 0, 1);
  EXPECT_EQ(nullptr, d().klib);
}

TEST_F(DrawerKlib, ASessionPlaysThroughItsJoinedFileWithASectionPerTake) {
  const std::string dir = session("2026-01-01/Night Song", {{"Night Song-" + id(1) + ".wav", 0.25},
                                    {"hask-" + id(2) + ".wav", 0.5},
                                    {"first.wav", 0.25}});
  scan();
  lib_pick(app.get(), 0);
  char out[kDrawerPathBytes];
  EXPECT_EQ(0, klib_session_path(app.get(), out));  // not joined yet: a join starts
  EXPECT_STREQ("", out);
  EXPECT_EQ(3, d().join_takes);
  join_wait(app.get());
  ASSERT_EQ(1, klib_session_path(app.get(), out));
  EXPECT_STREQ(d().join_done, out);

  // The first take's words file: the strip shows its words with the section.
  char sidecar[kDrawerPathBytes];
  hask_take_transcript((dir + "/Night Song-" + id(1) + ".wav").c_str(), sidecar, sizeof sidecar);
  ASSERT_TRUE(hask_test::write_file(sidecar, "where the night song goes"));

  CorvaLibrarySection* sections = nullptr;
  ASSERT_EQ(3, hask_sections_of(app.get(), 0, -1, &sections));
  ASSERT_NE(nullptr, sections[0].text);
  EXPECT_STREQ("where the night song goes", sections[0].text);
  EXPECT_EQ(nullptr, sections[1].text);
  struct Want {
    const char* name;
    double start, length;
    bool tagged;
  };
  const Want want[] = {{"Night Song", 0, 0.25, true}, {"take 2", 0.25, 0.5, true}, {"first", 0.75, 0.25, false}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(want[i].name, sections[i].name) << i;
    EXPECT_NEAR(want[i].start, sections[i].start, 1e-3) << i;
    EXPECT_NEAR(want[i].length, sections[i].length, 1e-3) << i;
    EXPECT_EQ(want[i].tagged, sections[i].tag[0] != 0) << i;
  }
  EXPECT_STREQ(id(2).c_str(), sections[1].tag);
  free(sections);
  ASSERT_EQ(1, hask_sections_of(app.get(), 0, 1, &sections));
  EXPECT_STREQ("take 2", sections[0].name);
  EXPECT_DOUBLE_EQ(0, sections[0].start);
  free(sections);
  EXPECT_EQ(0, hask_sections_of(app.get(), 0, 3, &sections));
  EXPECT_EQ(nullptr, sections);

  klib_load_path(app.get(), out, -1, 1);
  ASSERT_NE(nullptr, d().klib);
  EXPECT_EQ(0, d().klib_quiet);
  EXPECT_EQ(3, corva_library_sections(d().klib));
  ASSERT_TRUE(loaded());
  EXPECT_NEAR(1.0, corva_player_duration(&player), 0.01);
}

TEST_F(DrawerKlib, AJoinedFileDeletedLaterIsNotJoinedAgain) {
  session("2026-01-01/100000", {{"a-" + id(1) + ".wav", 0.25}});
  scan();
  lib_pick(app.get(), 0);
  char out[kDrawerPathBytes];
  EXPECT_EQ(0, klib_session_path(app.get(), out));
  join_wait(app.get());
  ASSERT_EQ(1, klib_session_path(app.get(), out));
  ASSERT_EQ(0, remove(out));
  EXPECT_EQ(0, klib_session_path(app.get(), out));
  EXPECT_EQ(0, d().join_running.load());
  EXPECT_EQ(nullptr, d().join_thread);
}

// The joined file's name is worked out once per session and kept; the folders it needs are made
// again when a join starts after they went, and a moved cache root names a new place.
TEST_F(DrawerKlib, TheJoinedFilesFolderGoneBeforeTheJoinIsMadeAgain) {
  session("2026-01-01/100000", {{"a-" + id(1) + ".wav", 0.25}});
  scan();
  lib_pick(app.get(), 0);
  char named[kDrawerPathBytes];
  join_path_for(app.get(), 0, named);
  ASSERT_TRUE(named[0]);
  const std::string folder = std::string(named).substr(0, std::string(named).rfind('/'));
  ASSERT_EQ(0, rmdir(folder.c_str()));
  char out[kDrawerPathBytes];
  EXPECT_EQ(0, klib_session_path(app.get(), out));  // the join starts
  join_wait(app.get());
  ASSERT_EQ(1, klib_session_path(app.get(), out));
  EXPECT_STREQ(named, out);

  const std::string moved = root / "cache2";
  hask_test::ScopedEnv cache("XDG_CACHE_HOME", moved.c_str());
  join_path_for(app.get(), 0, out);
  EXPECT_EQ(0u, std::string(out).rfind(moved + "/PennFold/scratch/hask-corva/", 0)) << out;
}

TEST_F(DrawerKlib, TheFrameLoadsTheSelectionQuietlyAndPlaysAWantedSession) {
  const std::string dir = session("2026-01-01/100000", {{"a-" + id(1) + ".wav", 0.25}, {"a-" + id(2) + ".wav", 0.25}});
  scan();
  d().open = 1;
  lib_pick(app.get(), 0);
  d().play_session_wanted = 1;
  drawer_klib_tick(app.get());  // the session's file is joined first
  EXPECT_EQ(nullptr, d().klib);
  join_wait(app.get());
  drawer_klib_tick(app.get());
  ASSERT_NE(nullptr, d().klib);
  EXPECT_EQ(-1, d().klib_take);
  EXPECT_STREQ("2026-01-01/100000", d().held_session);
  EXPECT_TRUE(klib_holds_session(app.get(), &app->library.sessions[0]));
  EXPECT_EQ(1, d().klib_quiet);  // loaded quietly until the player holds it
  ASSERT_TRUE(loaded());
  drawer_klib_tick(app.get());
  EXPECT_EQ(0, d().play_session_wanted);
  EXPECT_EQ(0, d().klib_quiet);
  drawer_klib_tick(app.get());
  EXPECT_EQ(1, d().session_playing);
  EXPECT_EQ(-1, d().playing_take);

  // A take row selected: that take is loaded, quietly.
  d().take_focus = 1;
  d().selected_take = 1;
  drawer_klib_tick(app.get());
  EXPECT_EQ(dir + "/a-" + id(2) + ".wav", std::string(d().klib_path));
  EXPECT_EQ(1, d().klib_take);
  EXPECT_EQ(1, d().klib_quiet);
  EXPECT_FALSE(klib_holds_session(app.get(), &app->library.sessions[0]));
  EXPECT_EQ(0, d().session_playing);

  // Another tab: the object goes, and the files tab makes one in browse mode.
  d().tab = 1;
  drawer_klib_tick(app.get());
  ASSERT_NE(nullptr, d().klib);
  EXPECT_TRUE(corva_library_browse(d().klib));
  EXPECT_STREQ("", d().klib_path);
  d().tab = 0;
  drawer_klib_tick(app.get());
  EXPECT_EQ(dir + "/a-" + id(2) + ".wav", std::string(d().klib_path));
  EXPECT_FALSE(corva_library_browse(d().klib));
}

// The frame keeps the kit library in step: the loop fade from its setting, the TINY theme's look
// (the earlier look given back), the player strip left out while the PLAYER pane shows it, the
// bars setting following the kit's bar blocks and the listening gain its fader, never the quiet 0.
TEST_F(DrawerKlib, TheFrameKeepsTheKitLibraryInStepWithSettingsAndTheme) {
  session("2026-01-01/100000", {{"a-" + id(1) + ".wav", 0.5}});
  scan();
  d().open = 1;
  lib_pick(app.get(), 0);
  d().take_focus = 1;
  d().selected_take = 0;
  app->settings.lib_gain = 0.8f;
  drawer_klib_tick(app.get());
  ASSERT_NE(nullptr, d().klib);
  CorvaLibrary* lib = d().klib;
  EXPECT_TRUE(corva_library_bars(lib));  // a take loads with bars mode on

  struct Fade {
    int setting;
    float ms;
  };
  for (const Fade f : {Fade{0, 0}, Fade{1, 5}, Fade{3, 20}, Fade{5, 100}, Fade{6, 10}, Fade{-1, 10}}) {
    app->settings.loop_fade = f.setting;
    drawer_klib_tick(app.get());
    EXPECT_FLOAT_EQ(f.ms, corva_player_loop_fade(&player)) << f.setting;
  }

  corva_library_set_wave_look(lib, 1);
  app->settings.theme = 1;
  drawer_klib_tick(app.get());
  EXPECT_EQ(2, corva_library_wave_look(lib));
  app->settings.theme = 0;
  drawer_klib_tick(app.get());
  EXPECT_EQ(1, corva_library_wave_look(lib));

  app->player_pane = 1;
  drawer_klib_tick(app.get());
  EXPECT_TRUE(corva_library_player_out(lib));
  app->player_pane = 0;
  drawer_klib_tick(app.get());
  EXPECT_FALSE(corva_library_player_out(lib));

  corva_library_set_bars_per(lib, 8);
  drawer_klib_tick(app.get());
  EXPECT_EQ(8, app->settings.lib_bars);

  // Quiet: the kit's gain is 0 and the setting keeps its value.
  ASSERT_EQ(1, d().klib_quiet);
  EXPECT_FLOAT_EQ(0.0f, corva_library_gain(lib));
  EXPECT_FLOAT_EQ(0.8f, app->settings.lib_gain);
  // Started from the kit's own strip: heard at the listening gain.
  ASSERT_TRUE(loaded());
  corva_player_play(&player);
  drawer_klib_tick(app.get());
  EXPECT_EQ(0, d().klib_quiet);
  EXPECT_FLOAT_EQ(0.8f, corva_library_gain(lib));
  corva_library_set_gain(lib, 0.3f);
  drawer_klib_tick(app.get());
  EXPECT_FLOAT_EQ(0.3f, app->settings.lib_gain);
}

// The FILES tab's kit library starts at full gain when none is set, in bars mode, and its browser
// where the user left it: what the browser showed is kept when the object goes, once it was used.
TEST_F(DrawerKlib, TheFilesTabsKitLibraryStartsWhereTheBrowserWasLeft) {
  const std::string folder = root / "music";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  app->settings.lib_gain = 0;
  d().open = 1;
  d().tab = 1;
  drawer_klib_tick(app.get());
  ASSERT_NE(nullptr, d().klib);
  EXPECT_FLOAT_EQ(1.0f, corva_library_gain(d().klib));
  EXPECT_TRUE(corva_library_bars(d().klib));
  CorvaFiles* files = corva_library_files(d().klib);
  ASSERT_NE(nullptr, files);
  ASSERT_TRUE(corva_files_set_root(files, folder.c_str()));
  d().klib_files_used = 1;
  d().tab = 0;
  drawer_klib_tick(app.get());  // the object goes, its browser's place is kept
  EXPECT_EQ(0u, std::string(app->settings.files_state).rfind(folder + "|", 0)) << app->settings.files_state;
  d().tab = 1;
  drawer_klib_tick(app.get());
  ASSERT_NE(nullptr, d().klib);
  EXPECT_EQ(folder, corva_files_root(corva_library_files(d().klib)));

  // Closed on the FILES tab: no object is made.
  klib_unload(app.get());
  d().open = 0;
  drawer_klib_tick(app.get());
  EXPECT_EQ(nullptr, d().klib);
}

// Pointer events reach the kit library inside the area it was drawn in, or anywhere while a press
// it took is held; a press there focuses the drawer.
TEST_F(DrawerKlib, PointerEventsReachTheKitInsideItsAreaOrWhileItsPressIsHeld) {
  const std::string folder = root / "music";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  d().open = 1;
  d().tab = 1;
  drawer_klib_tick(app.get());
  ASSERT_NE(nullptr, d().klib);
  d().player_area = HaskDrawerRect{0, 100, 300, 200};
  struct Step {
    int32_t type;
    float x, y;
    bool taken;
    int press;
  };
  const Step steps[] = {
      {CORVA_EV_DOWN, 10, 50, false, 0},   // above the kit's area: the drawer's own rows
      {CORVA_EV_DOWN, 10, 150, true, 1},   // inside: the kit's press
      {CORVA_EV_MOVE, 400, 50, true, 1},   // dragged out while held: still the kit's
      {CORVA_EV_UP, 400, 50, true, 0},     // the release ends the press
      {CORVA_EV_MOVE, 400, 50, false, 0},  // outside again, nothing held
  };
  for (const Step& st : steps) {
    app->drawer_focus = 0;
    const CorvaEvent ev = kit_test::Pointer(st.type, st.x, st.y);
    EXPECT_EQ(st.taken, klib_pointer(app.get(), &ev, st.x, st.y, st.x, st.y)) << st.type << " " << st.y;
    EXPECT_EQ(st.press, d().klib_press) << st.type << " " << st.y;
    if (st.type == CORVA_EV_DOWN) {
      EXPECT_EQ(st.taken ? 1 : 0, app->drawer_focus);
    }
  }
  klib_unload(app.get());
  const CorvaEvent ev = kit_test::Pointer(CORVA_EV_DOWN, 10, 150);
  EXPECT_FALSE(klib_pointer(app.get(), &ev, 10, 150, 10, 150));  // no kit library: nothing
}

// The pointer shows busy while any of the drawer's background work runs.
TEST_F(DrawerKlib, TheDrawerIsBusyWhileAnyOfItsWorkRuns) {
  EXPECT_FALSE(drawer_busy(app.get()));
  std::atomic<int32_t>* words[] = {&d().outline_busy, &d().card_busy, &d().map_job.running, &d().map_spare.running,
                                   &d().join_running};
  for (std::atomic<int32_t>* w : words) {
    w->store(1);
    EXPECT_TRUE(drawer_busy(app.get()));
    w->store(0);
  }
  EXPECT_FALSE(drawer_busy(app.get()));
}

TEST_F(DrawerKlib, AfterASplitTheNewPartIsTheSelectedTake) {
  const std::string dir = session("2026-01-01/100000", {{"a-" + id(1) + ".wav", 0.5}});
  scan();
  open(0);
  d().play_session_wanted = 1;
  // The kit cut the take in two: the second part is a new file beside it.
  const std::string first = dir + "/a-" + id(1) + ".wav", part = dir + "/a-" + id(1) + "-2.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(part, 0.25, {{0.0, 0.25}}));
  klib_split(first.c_str(), part.c_str(), app.get(), 0.25);
  ASSERT_EQ(2, d().take_count);
  EXPECT_EQ(0, d().listed);
  ASSERT_EQ(1, d().take_focus);
  EXPECT_EQ(part, dir + "/" + d().takes[d().selected_take].name);
  EXPECT_EQ(d().selected_take, d().klib_take);
  EXPECT_EQ(part, std::string(d().klib_path));
  EXPECT_EQ(0, d().play_session_wanted);
}

// The next take goes into the kit library already made, with its decode thread: what the user set
// on the strip (its zoom here) is still there, and the take loads quietly as the first did.
TEST_F(DrawerKlib, TheNextTakeGoesIntoTheKitLibraryAlreadyMade) {
  const std::string dir = session("2026-01-01/100000", {{"a-" + id(1) + ".wav", 0.5}, {"a-" + id(2) + ".wav", 1.0}});
  scan();
  open(0);
  char first[kDrawerPathBytes], second[kDrawerPathBytes];
  klib_take_path(app.get(), 0, first);
  klib_take_path(app.get(), 1, second);
  klib_load_path(app.get(), first, 0, 1);
  CorvaLibrary* lib = d().klib;
  ASSERT_NE(nullptr, lib);
  ASSERT_TRUE(loaded());
  corva_library_set_zoom(lib, 0.2f);  // as a zoom on the strip leaves it

  klib_load_path(app.get(), second, 1, 0);
  ASSERT_EQ(lib, d().klib);
  EXPECT_FLOAT_EQ(0.2f, corva_library_zoom(d().klib)) << "the strip's zoom is kept";
  EXPECT_STREQ(second, d().klib_path);
  EXPECT_EQ(1, d().klib_take);
  EXPECT_EQ(1, d().klib_quiet);
  EXPECT_FLOAT_EQ(0.0f, corva_library_gain(lib));
  EXPECT_EQ(second, std::string(lib->preview_path));
  ASSERT_TRUE(until([&] { return !lib->loading && corva_player_duration(&player) > 0; }));
  EXPECT_NEAR(1.0, corva_player_duration(&player), 0.01);
  EXPECT_FALSE(corva_player_playing(&player));
  ASSERT_TRUE(until([&] { return lib->tempo_audio != nullptr; }));  // the kit works on its sound
  // Then the whole session, with its parts: nothing the kit worked out from the take's sound is
  // read once that sound is gone.
  char whole[kDrawerPathBytes];
  EXPECT_EQ(0, klib_session_path(app.get(), whole));
  join_wait(app.get());
  ASSERT_EQ(1, klib_session_path(app.get(), whole));
  klib_load_path(app.get(), whole, -1, 0);
  ASSERT_EQ(lib, d().klib);
  EXPECT_EQ(2, corva_library_sections(lib));
  ASSERT_TRUE(until([&] { return !lib->loading && corva_player_duration(&player) > 1.2; }));
  EXPECT_NEAR(1.5, corva_player_duration(&player), 0.01);
  // Another tab still makes an object of its own.
  d().open = 1;
  d().tab = 1;
  drawer_klib_tick(app.get());
  ASSERT_NE(nullptr, d().klib);
  EXPECT_TRUE(corva_library_browse(d().klib));
}

// Two reference sessions made from one source file play the same file: each shows its own title
// and parts on the strip ("PART n / m" counts them), and its own take ranges as the marks.
TEST_F(DrawerKlib, TwoReferenceSessionsOfOneSourceEachShowTheirOwnParts) {
  const std::string source = root / "source.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(source, 2.0, {{0.1, 0.2}}));
  ref_session("2026-01-01/Alpha", source, 96000, {{0, 48000}, {48000, 96000}});
  ref_session("2026-01-02/Beta", source, 96000, {{24000, 72000}});
  scan();
  const int alpha = row("2026-01-01/Alpha"), beta = row("2026-01-02/Beta");
  ASSERT_GE(alpha, 0);
  ASSERT_GE(beta, 0);
  ASSERT_TRUE(app->library.sessions[alpha].is_ref);
  struct Want {
    int session;
    int parts;
    const char* title;
  };
  for (const Want& w : {Want{alpha, 2, "Alpha"}, Want{beta, 1, "Beta"}, Want{alpha, 2, "Alpha"}}) {
    lib_pick(app.get(), w.session);
    char path[kDrawerPathBytes];
    ASSERT_EQ(1, klib_session_path(app.get(), path));
    ASSERT_EQ(source, std::string(path));
    klib_load_path(app.get(), path, -1, 0);
    ASSERT_NE(nullptr, d().klib);
    EXPECT_EQ(w.parts, corva_library_sections(d().klib)) << w.title;
    EXPECT_STREQ(w.title, d().klib->strip_title) << w.title;
  }
  // The first take of each: its own range of the source, and still its session's parts.
  struct Range {
    int session;
    float a, b;
    int parts;
    const char* title;
  };
  for (const Range& r : {Range{alpha, 0.0f, 0.5f, 2, "Alpha"}, Range{beta, 0.25f, 0.75f, 1, "Beta"}}) {
    open(r.session);
    d().take_focus = 1;
    d().selected_take = 0;
    klib_load_path(app.get(), source.c_str(), 0, 0);
    float marks[2];
    klib_ref_mark(app.get(), marks);
    const CorvaLibraryItem* item = corva_library_selected(d().klib);
    ASSERT_NE(nullptr, item);
    EXPECT_TRUE(item->marked) << r.session;
    EXPECT_FLOAT_EQ(r.a, item->mark_a) << r.session;
    EXPECT_FLOAT_EQ(r.b, item->mark_b) << r.session;
    EXPECT_EQ(r.parts, corva_library_sections(d().klib)) << r.title;
    EXPECT_STREQ(r.title, d().klib->strip_title);
  }
}

// SPLIT HERE on a take of a recorded session: the session gives the new part its take name at
// once, and the strip still gets the part's sound under that name rather than waiting for good.
TEST_F(DrawerKlib, AfterSplitHereTheNewPartPlaysUnderItsTakeName) {
  const std::string take = "hask-" + id(0) + ".wav";
  const std::string dir = session("2026-01-01/101500", {{take, 1.0}});
  char at[64];
  snprintf(at, sizeof at, "%.9f", (double)hask_take_id_time(id(0).c_str()) + 0.25);
  ASSERT_TRUE(hask_test::write_file(
      dir + "/session.json",
      "{\n  \"app\": \"hask\",\n  \"platform\": \"windows\",\n  \"sample_rate\": 48000,\n  \"bit_depth\": 16,\n"
      "  \"takes\": [\n    { \"file\": \"" + take + "\", \"id\": \"" + id(0) +
          "\", \"start\": 0, \"end\": 48000, \"seconds\": 1.000, \"recorded_at\": " + at + " }\n  ]\n}\n"));
  scan();
  open(0);
  d().take_focus = 1;
  d().selected_take = 0;
  char path[kDrawerPathBytes];
  klib_take_path(app.get(), 0, path);
  klib_load_path(app.get(), path, 0, 0);
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(corva_library_split(d().klib, 0.5));
  CorvaLibrary* lib = d().klib;
  ASSERT_TRUE(until([&] { return d().take_count == 2; })) << "the split never finished";
  const std::string part = dir + "/" + d().takes[d().selected_take].name;
  EXPECT_NE(std::string(lib->split_new), part) << "the part has its take name";
  EXPECT_EQ(part, std::string(d().klib_path));
  EXPECT_EQ(part, std::string(lib->preview_path));
  ASSERT_TRUE(until([&] { return !lib->loading; })) << "the strip still reads the take";
  EXPECT_TRUE(corva_player_loaded(&player));
  EXPECT_NEAR(0.5, corva_player_duration(&player), 0.02);
}

// On the FILES tab the name typed into the kit library's RENAME field comes as text events: the
// docked drawer hands them on while it holds the keyboard, and Return renames the file.
TEST_F(DrawerKlib, TextTypedIntoTheFilesTabsRenameFieldRenamesTheFile) {
  const std::string folder = root / "music";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  const std::string song = folder + "/song.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(song, 0.25, {{0.0, 0.1}}));
  d().open = 1;
  d().tab = 1;
  drawer_klib_tick(app.get());
  ASSERT_NE(nullptr, d().klib);
  ASSERT_TRUE(corva_library_rename_begin(d().klib, song.c_str()));
  browser_view_set(app.get(), 600, 700, false, 0, 0);
  app->view_motion.dock_library = 600;
  app->drawer_focus = 1;
  for (const char* t : {"n", "e", "w"}) {
    const CorvaEvent ev = kit_test::Key(0, 0, CORVA_EV_TEXT, t);
    EXPECT_TRUE(browser_event(app.get(), &ev)) << t;
  }
  EXPECT_STREQ("new", d().klib->rename_text);
  const CorvaEvent enter = kit_test::Key(CORVA_KEY_RETURN);
  EXPECT_TRUE(browser_key(app.get(), &enter));
  EXPECT_TRUE(hask_test::exists(folder + "/new.wav"));
  EXPECT_FALSE(hask_test::exists(song));
  // Without the keyboard, or on the sessions tab with nothing being typed, text is not the drawer's.
  const CorvaEvent more = kit_test::Key(0, 0, CORVA_EV_TEXT, "x");
  app->drawer_focus = 0;
  EXPECT_FALSE(browser_event(app.get(), &more));
  app->drawer_focus = 1;
  d().tab = 0;
  EXPECT_FALSE(browser_event(app.get(), &more));
}

// Closing the drawer (by the remote control's panel call, its close button or a key) closes its
// context menus: the main window's, being modal, would otherwise stay drawn and keep every key.
// The strip's menu in the PLAYER pane's own window belongs to that window and stays.
TEST_F(DrawerKlib, ClosingTheDrawerClosesItsMenus) {
  d().open = 1;
  d().tab = 1;
  drawer_klib_tick(app.get());
  ASSERT_NE(nullptr, d().klib);
  CorvaMenuRow row{};
  snprintf(row.label, sizeof row.label, "PLAY");
  row.code = 1;
  CorvaMenu* menus[] = {&app->menus[0], &app->menus[1], &d().klib->menu};
  for (CorvaMenu* m : menus) {
    corva_menu_init(m);
    corva_menu_open(m, &row, 1, 10, 10, mono_now());
  }
  drawer_set_open(app.get(), false);
  const CorvaEvent key = kit_test::Key(CORVA_KEY_A + ('b' - 'a'));
  for (CorvaMenu* m : menus) {
    EXPECT_FALSE(corva_menu_is_open(m));
    EXPECT_FALSE(corva_menu_event(m, &key, 10, 10, mono_now())) << "the key goes on";
  }
  drawer_set_open(app.get(), true);
  corva_menu_open(&d().klib->menu, &row, 1, 10, 10, mono_now());
  d().klib->menu_elsewhere = 1;
  drawer_set_open(app.get(), false);
  EXPECT_TRUE(corva_menu_is_open(&d().klib->menu));
}

}  // namespace
