// The library drawer from the keyboard: the sessions tab's keys (selection, focus, tab, the drawer's
// open flag, tags, deletes, naming), the step through an opened session's rows with its cut-copy
// rows passed over, the main window handing keys to the drawer only while it has the keyboard, and
// the FILES tab: the next file in order and shuffled, and its keys with and without the kit library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "corva_event.h"
#include "corva_files.h"
#include "corva_keys.h"
#include "corva_library.h"
#include "corva_player.h"
#include "corva_shared.h"
#include "drawer_model_fixture.h"
#include "kit/kit_events.h"
#include "hask_controls.h"
#include "hask_drawer_keys.h"
#include "hask_sdl.h"

using drawer_model_test::DrawerModel;

namespace {

CorvaEvent key_down(int32_t key, uint32_t mods = 0) { return kit_test::Key(key, mods); }
constexpr int32_t letter(char c) { return CORVA_KEY_A + (c - 'a'); }
constexpr int32_t digit(int n) { return CORVA_KEY_0 + n; }

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Three sessions, newest first: "2026-01-03" (0), "2026-01-02" (1) and the oldest, "2026-01-01"
// (2), which has three takes, mp3 copies of takes 0 and 2 and a wav folder. Opened, the flat list
// is: 0 s0, 1 s1, 2 s2, 3 mp3 folder, 4 wav folder, 5 take 0, 6 its mp3, 7 take 1, 8 take 2,
// 9 its mp3.
class DrawerKeys : public DrawerModel {
 protected:
  void SetUp() override {
    DrawerModel::SetUp();
    corva_shared_set_dir((root / "shared").c_str());
    session("2026-01-03/100000", {{"a-000001.wav", 0.25}});
    session("2026-01-02/100000", {{"b-000001.wav", 0.25}});
    last = session("2026-01-01/100000", {{"c-000001.wav", 0.25}, {"c-000002.wav", 0.25}, {"c-000003.wav", 0.25}});
    words_test::make_dirs(last + "/mp3");
    words_test::make_dirs(last + "/wav");
    hask_test::write_file(last + "/mp3/c-000001.mp3", "xx");
    hask_test::write_file(last + "/mp3/c-000003.mp3", "xx");
    hask_test::write_file(last + "/wav/other.wav", "x");
    stamp("2026-01-01/100000");
    scan();
    ASSERT_EQ(3, app->library.count);
    ASSERT_EQ(2, row("2026-01-01/100000"));
    d().open = 1;
  }
  void TearDown() override {
    corva_keys_release(&d().name_owner);
    corva_shared_set_dir(nullptr);
    DrawerModel::TearDown();
  }
  bool press(int32_t key, uint32_t mods = 0) {
    const CorvaEvent ev = key_down(key, mods);
    return browser_key(app.get(), &ev);
  }
  // Session 2 opened and listed, optionally with take t selected by take focus.
  void open_last(int take = -1) {
    open(2);
    ASSERT_EQ(7, open_takes(app.get()));
    if (take >= 0) {
      d().selected_take = take;
      d().take_focus = 1;
    }
  }
  std::string take_path(int t) { return last + "/c-00000" + std::to_string(t + 1) + ".wav"; }
  std::string last;
};

// ---------------------------------------------------------------------------------------------
// Sessions tab
// ---------------------------------------------------------------------------------------------

enum Start { kPicked, kOpened, kTakeFocus };

TEST_F(DrawerKeys, SessionsTabKeysMoveFocusTabAndTheOpenFlag) {
  struct Case {
    const char* what;
    Start start;
    int32_t key;
    uint32_t mods;
    bool handled;
    int selected, opened, take_focus, tab, open;
  };
  const Case cases[] = {
      {"backspace closes the opened session", kTakeFocus, CORVA_KEY_BACKSPACE, 0, true, 2, -1, 0, 0, 1},
      {"backspace with nothing opened does nothing", kPicked, CORVA_KEY_BACKSPACE, 0, true, 1, -1, 0, 0, 1},
      {"escape closes the opened session first", kOpened, CORVA_KEY_ESCAPE, 0, true, 2, -1, 0, 0, 1},
      {"escape with nothing opened closes the drawer", kPicked, CORVA_KEY_ESCAPE, 0, true, 1, -1, 0, 0, 0},
      {"tab from a take goes to the files tab", kTakeFocus, CORVA_KEY_TAB, 0, true, 2, 2, 0, 1, 1},
      {"tab on an opened session moves onto its takes", kOpened, CORVA_KEY_TAB, 0, true, 2, 2, 1, 0, 1},
      {"tab with nothing opened goes to the files tab", kPicked, CORVA_KEY_TAB, 0, true, 1, -1, 0, 1, 1},
      {"b closes the drawer", kOpened, letter('b'), 0, true, 2, 2, 0, 0, 0},
      {"return goes back to zero", kPicked, CORVA_KEY_RETURN, 0, true, 1, -1, 0, 0, 1},
      {"keypad enter goes back to zero", kPicked, CORVA_KEY_ENTER, 0, true, 1, -1, 0, 0, 1},
      {"f2 on a take is not the drawer's", kTakeFocus, CORVA_KEY_F2, 0, false, 2, 2, 1, 0, 1},
      {"a digit with control is not the drawer's", kPicked, digit(3), CORVA_MOD_COMMAND, false, 1, -1, 0, 0, 1},
      {"a digit with option is not the drawer's", kPicked, digit(3), CORVA_MOD_OPTION, false, 1, -1, 0, 0, 1},
      {"an unlisted letter is not the drawer's", kPicked, letter('z'), 0, false, 1, -1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d().open = 1;
    d().tab = 0;
    d().opened = -1;
    d().take_focus = 0;
    if (c.start == kPicked) {
      lib_pick(app.get(), 1);
      browser_sync_takes(app.get());
    } else {
      open_last(c.start == kTakeFocus ? 1 : -1);
    }
    EXPECT_EQ(c.handled, press(c.key, c.mods));
    EXPECT_EQ(c.selected, d().selected);
    EXPECT_EQ(c.opened, d().opened);
    EXPECT_EQ(c.take_focus, d().take_focus);
    EXPECT_EQ(c.tab, d().tab);
    EXPECT_EQ(c.open, d().open);
  }
  EXPECT_EQ(0, corva_shared_tags_count()) << "no digit above wrote a tag";
}

TEST_F(DrawerKeys, F2StartsNamingTheSelectedSession) {
  lib_pick(app.get(), 1);
  EXPECT_TRUE(press(CORVA_KEY_F2));
  EXPECT_STREQ("2026-01-02/100000", d().name_owner);
}

TEST_F(DrawerKeys, DigitsTagTheSelectedTakeOrSessionAndZeroClears) {
  const std::string session_dir = write + "/2026-01-01/100000";
  open_last();
  EXPECT_TRUE(press(digit(3)));
  EXPECT_EQ(3, corva_shared_tag_of(session_dir.c_str()));
  EXPECT_STREQ("TAG 3", app->toast);
  EXPECT_NE(0, app->settings.train_done & (1 << 19)) << "tagging is a training step";

  d().selected_take = 2;
  d().take_focus = 1;
  EXPECT_TRUE(press(digit(9)));
  EXPECT_EQ(9, corva_shared_tag_of(take_path(2).c_str()));
  EXPECT_EQ(3, corva_shared_tag_of(session_dir.c_str())) << "the session keeps its own tag";
  EXPECT_STREQ("TAG 9", app->toast);

  EXPECT_TRUE(press(digit(0)));
  EXPECT_EQ(0, corva_shared_tag_of(take_path(2).c_str()));
  EXPECT_STREQ("TAG CLEARED", app->toast);
  app->toast[0] = '\0';
  EXPECT_TRUE(press(digit(0)));  // nothing left to clear: no word about it
  EXPECT_STREQ("", app->toast);

  // A take index the list does not hold, and no session at all, tag nothing.
  const int before = corva_shared_tags_count();
  d().selected_take = 7;
  EXPECT_TRUE(press(digit(4)));
  d().take_focus = 0;
  d().selected = -1;
  EXPECT_TRUE(press(digit(4)));
  EXPECT_EQ(before, corva_shared_tags_count());

  // A tag the shared folder would not take is not announced as set.
  d().selected = 2;
  ASSERT_TRUE(hask_test::write_file(root / "blocked", "a file, not a folder"));
  corva_shared_set_dir((root / "blocked/shared").c_str());
  EXPECT_TRUE(press(digit(5)));
  EXPECT_STREQ("TAG NOT SAVED", app->toast);
}

TEST_F(DrawerKeys, DeleteRemovesTheFocusedTakeOrTheSelectedSessionButNotOneRecording) {
  open_last(1);
  EXPECT_TRUE(press(CORVA_KEY_DELETE));
  EXPECT_FALSE(exists(take_path(1)));
  EXPECT_TRUE(exists(take_path(0)));
  EXPECT_EQ(2, d().take_count);
  EXPECT_STREQ("DELETED", app->toast);

  // (The take's delete made the folder the newest; it goes back to the end of the list.)
  stamp("2026-01-01/100000");
  scan();
  ASSERT_EQ(2, row("2026-01-01/100000"));
  d().opened = -1;
  lib_pick(app.get(), 2);

  // The session being recorded stays, whatever is asked.
  snprintf(app->open_session.dir, sizeof app->open_session.dir, "%s", last.c_str());
  EXPECT_TRUE(press(CORVA_KEY_DELETE));
  EXPECT_STREQ("THAT ONE IS STILL RECORDING", app->toast);
  EXPECT_TRUE(exists(last));
  EXPECT_EQ(3, app->library.count);

  // The last session of the list goes; the selection stays inside the shorter list and its take
  // list is read again.
  app->open_session.dir[0] = '\0';
  EXPECT_TRUE(press(CORVA_KEY_DELETE));
  EXPECT_FALSE(exists(take_path(0)));
  EXPECT_EQ(-1, row("2026-01-01/100000"));
  EXPECT_EQ(2, app->library.count);
  EXPECT_EQ(1, d().selected);
  EXPECT_EQ(-1, d().listed);
  EXPECT_STREQ("DELETED", app->toast);
}

// ---------------------------------------------------------------------------------------------
// The step through the flat list
// ---------------------------------------------------------------------------------------------

TEST_F(DrawerKeys, DownAndUpWalkAnOpenedSessionsTakesAndStopAtTheEnds) {
  open_last();
  struct Step {
    int32_t key;
    int selected, opened, take_focus, take;
  };
  // From the opened last session: down through its takes (folders and copies passed over), held
  // at the bottom by the copy row under the last take; back up to the session row, and up out of
  // it, which closes it, to the top, where it stays.
  const Step steps[] = {
      {CORVA_KEY_DOWN, 2, 2, 1, 0}, {CORVA_KEY_DOWN, 2, 2, 1, 1}, {CORVA_KEY_DOWN, 2, 2, 1, 2},
      {CORVA_KEY_DOWN, 2, 2, 1, 2}, {CORVA_KEY_UP, 2, 2, 1, 1},   {CORVA_KEY_UP, 2, 2, 1, 0},
      {CORVA_KEY_UP, 2, 2, 0, 0},   {CORVA_KEY_UP, 1, -1, 0, 0},  {CORVA_KEY_UP, 0, -1, 0, 0},
      {CORVA_KEY_UP, 0, -1, 0, 0},  {CORVA_KEY_DOWN, 1, -1, 0, 0}, {CORVA_KEY_DOWN, 2, -1, 0, 0},
      {CORVA_KEY_DOWN, 2, -1, 0, 0},
  };
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    EXPECT_TRUE(press(s.key));
    EXPECT_EQ(s.selected, d().selected);
    EXPECT_EQ(s.opened, d().opened);
    EXPECT_EQ(s.take_focus, d().take_focus);
    if (s.take_focus) {
      EXPECT_EQ(s.take, d().selected_take);
    }
  }
}

TEST_F(DrawerModel, StepWithNoSessionsSelectsTheFirstPlace) {
  scan();
  d().selected = -1;
  sess_step(app.get(), 1);
  EXPECT_EQ(0, d().selected);
  EXPECT_EQ(0, d().take_focus);
}

// The main window offers keys to the drawer only while it is open and has the keyboard; otherwise
// Down is the threshold fader's.
TEST_F(DrawerKeys, TheMainWindowHandsKeysToTheDrawerOnlyWhileItHasTheKeyboard) {
  auto down = [&] {
    const CorvaEvent kit = key_down(CORVA_KEY_DOWN);
    SDL_Event e;
    hask_sdl_from_corva(&kit, &e, 1);
    return main_keys(app.get(), e);
  };
  app->faders[HASK_CTL_THRESHOLD] = 0.5f;
  lib_pick(app.get(), 0);
  app->drawer_focus = 1;
  EXPECT_TRUE(down());
  EXPECT_EQ(1, d().selected);
  EXPECT_FLOAT_EQ(0.5f, app->faders[HASK_CTL_THRESHOLD]);

  app->drawer_focus = 0;
  EXPECT_TRUE(down());
  EXPECT_EQ(1, d().selected);
  EXPECT_LT(app->faders[HASK_CTL_THRESHOLD], 0.5f);

  const float was = app->faders[HASK_CTL_THRESHOLD];
  app->drawer_focus = 1;
  d().open = 0;
  EXPECT_TRUE(down());
  EXPECT_EQ(1, d().selected);
  EXPECT_LT(app->faders[HASK_CTL_THRESHOLD], was);
}

// ---------------------------------------------------------------------------------------------
// FILES tab
// ---------------------------------------------------------------------------------------------

// The files tab's kit library (browse mode) rooted at a folder holding "sub" (a folder), a.wav,
// b.wav, c.txt (no sound) and d.wav, in that order.
class DrawerFiles : public drawer_model_test::DrawerWithPlayer {
 protected:
  void SetUp() override {
    DrawerWithPlayer::SetUp();
    d().open = 1;
    d().tab = 1;
    folder = root / "music";
    words_test::make_dirs(folder + "/sub");
    for (const char* name : {"a.wav", "b.wav", "d.wav"}) make_wav(name);
    hask_test::write_file(folder + "/c.txt", "not a sound");
    // A file inside the folder below is never played: folders stay closed.
    hask_e2e::write_bursts(folder + "/sub/inner.wav", 0.1, {{0.0, 0.1}});
  }
  void make_wav(const std::string& name) {
    ASSERT_TRUE(hask_e2e::write_bursts(folder + "/" + name, 0.1, {{0.0, 0.1}}));
  }
  // Makes the files tab's kit library and roots its browser at the folder.
  CorvaFiles* browse() {
    drawer_klib_tick(app.get());
    if (!d().klib) return nullptr;
    CorvaFiles* files = corva_library_files(d().klib);
    if (!files || !corva_files_set_root(files, folder.c_str())) return nullptr;
    return files;
  }
  int at(CorvaFiles* files, const std::string& name) {
    for (int i = 0; i < corva_files_count(files); ++i)
      if (name == corva_files_entry(files, i)->name) return i;
    return -1;
  }
  std::string selected_name(CorvaFiles* files) {
    const int i = corva_files_selected(files);
    return i >= 0 ? corva_files_entry(files, i)->name : "";
  }
  std::string playing() { return d().klib ? d().klib->preview_path : ""; }
  bool press(int32_t key, uint32_t mods = 0) {
    const CorvaEvent ev = key_down(key, mods);
    return browser_key(app.get(), &ev);
  }

  std::string folder;
};

TEST_F(DrawerFiles, NextFileInOrderPassesOverFoldersAndFilesThatAreNoSound) {
  CorvaFiles* files = browse();
  ASSERT_NE(nullptr, files);
  ASSERT_EQ(5, corva_files_count(files));
  corva_files_select(files, at(files, "sub"));
  for (const char* want : {"a.wav", "b.wav", "d.wav"}) {
    EXPECT_TRUE(files_next(app.get())) << want;
    EXPECT_EQ(want, selected_name(files));
    EXPECT_EQ(folder + "/" + want, playing());
  }
  EXPECT_FALSE(files_next(app.get())) << "nothing after the last sound";
  EXPECT_EQ("d.wav", selected_name(files));
}

TEST_F(DrawerFiles, ShuffledNextPlaysEveryFileOnceBeforeARepeatAndFollowsNewFiles) {
  app->settings.shuffle = 1;
  CorvaFiles* files = browse();
  ASSERT_NE(nullptr, files);
  std::srand(7);
  corva_files_select(files, at(files, "sub"));
  std::vector<std::string> round;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(files_next(app.get()));
    round.push_back(selected_name(files));
    EXPECT_EQ(folder + "/" + round.back(), playing());
  }
  EXPECT_EQ((std::set<std::string>{"a.wav", "b.wav", "d.wav"}), std::set<std::string>(round.begin(), round.end()));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(files_next(app.get()));
    EXPECT_EQ(round[(size_t)i], selected_name(files)) << "the second round follows the same order";
  }

  // A new sound makes a new list: one round then holds all four.
  make_wav("e.wav");
  corva_files_refresh(files);
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(files_next(app.get()));
    seen.insert(selected_name(files));
  }
  EXPECT_EQ((std::set<std::string>{"a.wav", "b.wav", "d.wav", "e.wav"}), seen);
}

TEST_F(DrawerFiles, ShuffledNextWithOneSoundThatIsPlayingDoesNothing) {
  for (const char* name : {"b.wav", "d.wav"}) ASSERT_EQ(0, remove((folder + "/" + name).c_str()));
  app->settings.shuffle = 1;
  CorvaFiles* files = browse();
  ASSERT_NE(nullptr, files);
  corva_files_select(files, at(files, "c.txt"));
  EXPECT_TRUE(files_next(app.get())) << "the one sound is not yet there";
  EXPECT_EQ(folder + "/a.wav", playing());
  EXPECT_FALSE(files_next(app.get()));
  EXPECT_TRUE(press(letter('n')));
  EXPECT_EQ("a.wav", selected_name(files));
  EXPECT_EQ(folder + "/a.wav", playing());
}

TEST_F(DrawerFiles, FilesTabKeys) {
  // Without a kit library only the tab's own keys are taken.
  EXPECT_FALSE(press(letter('x')));
  EXPECT_FALSE(files_next(app.get()));

  CorvaFiles* files = browse();
  ASSERT_NE(nullptr, files);
  corva_files_select(files, at(files, "a.wav"));
  EXPECT_TRUE(press(letter('n')));
  EXPECT_EQ("b.wav", selected_name(files));
  press(letter('n'), CORVA_MOD_COMMAND);  // not the next-file key
  EXPECT_EQ("b.wav", selected_name(files));

  // While the kit library edits a name, every key is the name field's: "n" types, Escape ends
  // the edit and leaves the drawer open.
  ASSERT_TRUE(corva_library_rename_begin(d().klib, (folder + "/b.wav").c_str()));
  EXPECT_TRUE(press(letter('n')));
  EXPECT_EQ("b.wav", selected_name(files));
  EXPECT_TRUE(press(CORVA_KEY_ESCAPE));
  EXPECT_FALSE(corva_library_renaming(d().klib));
  EXPECT_EQ(1, d().open);
  EXPECT_EQ(1, d().tab);

  d().take_focus = 1;
  EXPECT_TRUE(press(CORVA_KEY_TAB));
  EXPECT_EQ(0, d().tab);
  EXPECT_EQ(0, d().take_focus);
  d().tab = 1;
  EXPECT_TRUE(press(CORVA_KEY_ESCAPE));
  EXPECT_EQ(0, d().open);
}

TEST_F(DrawerFiles, PlayerPaneKeys) {
  const CorvaEvent n = key_down(letter('n')), esc = key_down(CORVA_KEY_ESCAPE);
  EXPECT_FALSE(player_pane_key(app.get(), &n)) << "no kit library: nothing to hand it to";
  CorvaFiles* files = browse();
  ASSERT_NE(nullptr, files);
  corva_files_select(files, at(files, "a.wav"));
  EXPECT_TRUE(player_pane_key(app.get(), &n));
  EXPECT_EQ("b.wav", selected_name(files));
  EXPECT_FALSE(player_pane_key(app.get(), &esc));
  EXPECT_EQ(1, d().open);
  const CorvaEvent space = key_down(CORVA_KEY_SPACE);
  EXPECT_TRUE(player_pane_key(app.get(), &space)) << "every other key is the player strip's";
}

}  // namespace

namespace {

// With NEXT on, a file that plays to its end on the FILES tab hands over to the next file; with
// NEXT off, or stopped by hand, nothing follows.
TEST_F(DrawerFiles, AFileThatEndsOnItsOwnHandsOverToTheNextWithNextOn) {
  struct Case {
    bool next, to_the_end;
    const char* after;
  };
  const Case cases[] = {{true, true, "b.wav"}, {false, true, "a.wav"}, {true, false, "a.wav"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.next ? "next on" : "next off") + (c.to_the_end ? ", to the end" : ", paused"));
    klib_unload(app.get());
    CorvaFiles* files = browse();
    ASSERT_NE(nullptr, files);
    app->settings.play_next = c.next ? 1 : 0;
    corva_files_select(files, at(files, "sub"));
    ASSERT_TRUE(files_next(app.get()));
    ASSERT_EQ(folder + "/a.wav", playing());
    // The kit library hands the decoded file to the player; the audio thread takes it and plays.
    std::vector<float> l(256), r(256);
    ASSERT_TRUE(hask_test::wait_until(
        [&] {
          drawer_klib_tick(app.get());
          corva_player_render(&player, l.data(), r.data(), 256, 48000.0);
          return corva_player_playing(&player);
        },
        10000));
    if (c.to_the_end) {
      for (int i = 0; i < 200 && corva_player_playing(&player); i++)
        corva_player_render(&player, l.data(), r.data(), 256, 48000.0);
      ASSERT_FALSE(corva_player_playing(&player));
    } else {
      drawer_klib_tick(app.get());
      corva_player_pause(&player);
    }
    drawer_klib_tick(app.get());
    EXPECT_EQ(folder + "/" + c.after, playing());
  }
}

}  // namespace

namespace {

// Keys typed into the popped-out LIBRARY pane's own window reach the drawer, which they focus;
// the OPTIONS pane's window passes its keys on to nobody.
TEST_F(DrawerKeys, KeysOfTheLibraryPanesWindowReachTheDrawer) {
  widgets_boot(app.get());
  lib_pick(app.get(), 0);
  app->drawer_focus = 0;
  CorvaPane* library = &app->panes[kPaneLibrary];
  const CorvaEvent down = key_down(CORVA_KEY_DOWN, 0);
  EXPECT_TRUE(library->event_fn(library, &down, library->user, 10, 10, 0));
  EXPECT_EQ(1, d().selected);
  EXPECT_EQ(1, app->drawer_focus);
  CorvaPane* options = &app->panes[kPaneOptions];
  EXPECT_FALSE(options->event_fn(options, &down, options->user, 10, 10, 0));
  EXPECT_EQ(1, d().selected);
  widgets_teardown(app.get());
}

}  // namespace
