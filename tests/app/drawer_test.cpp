// The library drawer's model on a library in a temporary root: rescans that keep the selection on
// the same sessions by path, the take list following the selection, the cut refusals, one cut at a
// time and its collection, deleting cut copies, opening and leaving a session over the remote
// port, and naming a session with everything that holds its paths following the move.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/words_support.h"
#include "e2e/burst_wav.h"
#include "drawer_model_fixture.h"
#include "hask_derive.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "test_support.h"

using hask_test::exists;
using hask_test::ScopedEnv;
using hask_test::TempDir;
using words_test::logged_since;
using words_test::make_dirs;
using words_test::wait_for;

namespace {

constexpr int kMp3 = 0, kOgg = 1, kM4a = 2, kWav = 3;

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int finished_hook(HaskAppState*, int* count, char* error, int size) {
  return hask_derive_finished(count, error, size, nullptr, 0);
}

// A library in a temporary root with sessions made on disk; the record as start-up leaves it.
class Drawer : public ::testing::Test {
 protected:
  void SetUp() override {
    HaskAppHooks hooks = {};
    hooks.derive_finished = finished_hook;
    hask_main_set_hooks(&hooks);
    hask_settings_defaults(&app->settings);
    harrow_env = std::make_unique<ScopedEnv>("PENNFOLD_HARROW_DIR", (root / "harrow").c_str());
    ASSERT_EQ(0, hask_library_set_dir(&app->library, root.path().c_str()));
    write = app->library.write_dir;
    hask_layers_load(&app->layers, write.c_str());
    drawer_boot(app.get(), 0);
  }
  void TearDown() override {
    if (hask_derive_busy()) {
      hask_derive_cancel();
      wait_for([] { return hask_derive_busy() == 0; });
    }
    hask_derive_finished(nullptr, nullptr, 0, nullptr, 0);
    hask_layers_free(&app->layers);
    hask_main_set_hooks(nullptr);
  }

  // "<day>/<time>" with the takes named, oldest first; the library is not rescanned.
  std::string session(const std::string& rel, const std::vector<std::string>& takes) {
    const std::string dir = write + "/" + rel;
    make_dirs(dir);
    for (size_t i = 0; i < takes.size(); ++i) {
      const std::string path = dir + "/" + takes[i];
      EXPECT_TRUE(hask_e2e::write_bursts(path, 0.25, {}));
      const timeval when[2] = {{1700000000 + (time_t)i * 60, 0}, {1700000000 + (time_t)i * 60, 0}};
      utimes(path.c_str(), when);
    }
    stamp(rel);
    return dir;
  }
  void stamp(const std::string& rel) { drawer_model_test::stamp_session(write, rel); }
  HaskDrawer& d() { return app->drawer; }
  int row(const std::string& rel) const {
    for (int i = 0; i < app->library.count; ++i)
      if (rel == app->library.sessions[i].path) return i;
    return -1;
  }
  std::string rel_of(int s) const { return s >= 0 && s < app->library.count ? app->library.sessions[s].path : ""; }
  // One remote call answered in process; {ok, error text}.
  std::pair<bool, std::string> call(const char* fn, const char* args) {
    CorvaCtlCall c = {};
    snprintf(c.fn, sizeof c.fn, "%s", fn);
    snprintf(c.args, sizeof c.args, "%s", args);
    static char out[32768];
    ctl_answer(app.get(), &c, out, sizeof out, 0);
    const std::string reply = out;
    const size_t at = reply.find("\"error\":\"");
    std::string error;
    if (at != std::string::npos) error = reply.substr(at + 9, reply.find('"', at + 9) - at - 9);
    return {reply.find("\"ok\":true") != std::string::npos, error};
  }

  std::unique_ptr<HaskAppState> app = std::make_unique<HaskAppState>();
  TempDir root;
  std::string write;
  std::unique_ptr<ScopedEnv> harrow_env;  // the outbox of a named session stays in the root
};

// ---------------------------------------------------------------------------------------------
// Start-up and the open flag
// ---------------------------------------------------------------------------------------------

TEST_F(Drawer, StartUpTakesTheOpenedSessionFromTheSettingsAndWritesItBack) {
  session("2026-01-01/100000", {"hask-000001.wav"});
  session("2026-01-02/100000", {"hask-000002.wav"});
  hask_library_scan(&app->library);
  struct Case {
    int lib_open, opened;
  } cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, -1}, {-4, -1}};
  for (const Case& c : cases) {
    app->settings.lib_open = c.lib_open;
    app->settings.lib_tab = 1;
    drawer_boot(app.get(), 0);
    EXPECT_EQ(c.opened, d().opened) << c.lib_open;
    EXPECT_EQ(-1, d().selected);
    EXPECT_EQ(-1, d().listed);
    EXPECT_EQ(0, d().open);  // without a window the drawer starts closed
    EXPECT_EQ(1, d().tab);
    drawer_settings(app.get());
    EXPECT_EQ(c.opened + 1, app->settings.lib_open) << c.lib_open;
    EXPECT_EQ(0, app->settings.br_open);
  }
}

TEST_F(Drawer, OpeningClearsTheTakeListAndRescansClosingDoesNeither) {
  session("2026-01-01/100000", {"hask-000001.wav", "hask-000002.wav"});
  hask_library_scan(&app->library);
  lib_pick(app.get(), 0);
  browser_sync_takes(app.get());
  ASSERT_EQ(2, d().take_count);
  session("2026-01-02/100000", {"hask-000003.wav"});  // appears only with a rescan

  drawer_set_open(app.get(), true);
  EXPECT_EQ(1, d().open);
  EXPECT_EQ(0, d().take_count);
  EXPECT_EQ(2, app->library.count);
  EXPECT_EQ("2026-01-01/100000", rel_of(d().selected));  // followed to its new index
  drawer_set_open(app.get(), true);                       // as it is already: nothing
  browser_sync_takes(app.get());
  EXPECT_EQ(2, d().take_count);
  drawer_set_open(app.get(), false);
  EXPECT_EQ(0, d().open);
  EXPECT_EQ(2, d().take_count);
}

// ---------------------------------------------------------------------------------------------
// Selection, take list and rescans
// ---------------------------------------------------------------------------------------------

TEST_F(Drawer, TakeListFollowsTheSelection) {
  const std::string older = session("2026-01-01/100000", {"hask-000001.wav", "hask-000002.wav"});
  session("2026-01-02/100000", {"hask-000003.wav"});
  hask_library_scan(&app->library);  // newest first: 0 is 2026-01-02

  browser_sync_takes(app.get());  // nothing selected: nothing listed
  EXPECT_EQ(0, d().take_count);
  EXPECT_EQ(-1, d().listed);

  const int32_t from = hask_log_total();
  lib_pick(app.get(), 1);
  browser_sync_takes(app.get());
  EXPECT_EQ(1, d().listed);
  ASSERT_EQ(2, d().take_count);
  EXPECT_STREQ("hask-000001.wav", d().takes[0].name);
  EXPECT_STREQ("hask-000002.wav", d().takes[1].name);
  EXPECT_TRUE(logged_since(from, "browser: session 2/2 '" + older + "' -> 2 takes"));

  const int gen = d().take_list_gen;
  d().selected_take = 1;
  browser_sync_takes(app.get());  // the same session: not read again
  EXPECT_EQ(gen, d().take_list_gen);
  EXPECT_EQ(1, d().selected_take);

  lib_pick(app.get(), 0);
  browser_sync_takes(app.get());
  EXPECT_EQ(1, d().take_count);
  EXPECT_EQ(gen + 1, d().take_list_gen);
  EXPECT_EQ(0, d().selected_take);

  // A take written into the listed session makes it read again.
  session("2026-01-02/100000", {"hask-000003.wav", "hask-000004.wav"});
  drawer_take_written(app.get(), 1);  // another session: the list stays
  browser_sync_takes(app.get());
  EXPECT_EQ(1, d().take_count);
  drawer_take_written(app.get(), 0);
  browser_sync_takes(app.get());
  EXPECT_EQ(2, d().take_count);

  lib_pick(app.get(), 7);  // no such session: nothing changes
  EXPECT_EQ(0, d().selected);
}

TEST_F(Drawer, PickingAnotherSessionClosesTheOpenedOne) {
  session("2026-01-01/100000", {"hask-000001.wav"});
  session("2026-01-02/100000", {"hask-000002.wav"});
  hask_library_scan(&app->library);
  lib_open_session(app.get(), 1);
  EXPECT_EQ(1, d().opened);
  EXPECT_EQ(1, d().selected);
  EXPECT_NE(0, app->settings.train_done & (1 << 20));  // the training step of opening a session
  d().take_focus = 1;
  lib_pick(app.get(), 1);  // the opened one itself: stays open
  EXPECT_EQ(1, d().opened);
  EXPECT_EQ(0, d().take_focus);
  lib_pick(app.get(), 0);
  EXPECT_EQ(-1, d().opened);
  EXPECT_EQ(0, d().selected);
}

TEST_F(Drawer, RescanKeepsTheSelectedAndOpenedSessionsByPath) {
  session("2026-01-01/100000", {"hask-000001.wav", "hask-000002.wav"});
  session("2026-01-02/100000", {"hask-000003.wav"});
  hask_library_scan(&app->library);
  lib_open_session(app.get(), 1);
  browser_sync_takes(app.get());
  const int gen = d().take_list_gen;

  lib_rescan(app.get());  // nothing moved: the list stays loaded
  EXPECT_EQ(1, d().listed);
  EXPECT_EQ(gen, d().take_list_gen);

  session("2026-01-03/100000", {"hask-000005.wav"});  // a newer session comes first
  lib_rescan(app.get());
  EXPECT_EQ("2026-01-01/100000", rel_of(d().selected));
  EXPECT_EQ("2026-01-01/100000", rel_of(d().opened));
  EXPECT_EQ(-1, d().listed);
  browser_sync_takes(app.get());
  EXPECT_EQ(2, d().take_count);

  // A folder whose name only changed its letter case is the same session: the list stays good.
  session("2026-01-01/Song", {"hask-000006.wav"});
  lib_rescan(app.get());
  lib_open_session(app.get(), row("2026-01-01/Song"));
  browser_sync_takes(app.get());
  const int listed = d().listed;
  ASSERT_EQ(0, rename((write + "/2026-01-01/Song").c_str(), (write + "/2026-01-01/SONG").c_str()));
  lib_rescan(app.get());
  EXPECT_EQ("2026-01-01/SONG", rel_of(d().selected));
  EXPECT_EQ("2026-01-01/SONG", rel_of(d().opened));
  EXPECT_EQ(listed, d().listed);
}

// What a rescan leaves when sessions went: the opened one is gone, the selection stays inside the
// list, and a take list that belonged to a vanished session is never kept.
TEST_F(Drawer, RemovedSessionsLeaveNoOpenedSessionAndNoStaleTakeList) {
  struct Case {
    const char* name;
    int select;        // index selected (and opened when open is set) before
    bool open;
    const char* gone;  // folder removed
    int selected;      // index after
    int listed;        // listed index after
  } cases[] = {
      {"the last one goes", 2, true, "2026-01-01/100000", 1, -1},
      {"another one goes, the selection moves up", 2, true, "2026-01-03/100000", 1, -1},
      {"the selected one goes, its index now names the next", 0, false, "2026-01-03/100000", 0, -1},
      {"nothing selected stays so", -1, false, "2026-01-02/100000", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hask_test::remove_tree(write);
    session("2026-01-01/100000", {"hask-000001.wav"});
    session("2026-01-02/100000", {"hask-000002.wav"});
    session("2026-01-03/100000", {"hask-000003.wav"});
    hask_library_scan(&app->library);
    drawer_boot(app.get(), 0);
    if (c.open)
      lib_open_session(app.get(), c.select);
    else if (c.select >= 0)
      lib_pick(app.get(), c.select);
    browser_sync_takes(app.get());
    const std::string opened_before = rel_of(d().opened);
    hask_test::remove_tree(write + "/" + c.gone);
    lib_rescan(app.get());
    EXPECT_EQ(2, app->library.count);
    EXPECT_EQ(c.selected, d().selected);
    EXPECT_EQ(c.listed, d().listed);
    if (opened_before == c.gone || opened_before.empty())
      EXPECT_EQ(-1, d().opened);
    else
      EXPECT_EQ(opened_before, rel_of(d().opened));
    browser_sync_takes(app.get());
    if (d().selected >= 0) {
      ASSERT_EQ(1, d().take_count);
      std::string take_dir = write + "/" + rel_of(d().selected) + "/" + d().takes[0].name;
      EXPECT_TRUE(exists(take_dir)) << take_dir;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Cuts
// ---------------------------------------------------------------------------------------------

// A folder on PATH holding a stand-in "ffmpeg": it writes a few bytes as its output, waits while
// <control>/hold exists and fails while <control>/fail does.
constexpr const char* kStandIn =
    "#!/bin/sh\n"
    "for last in \"$@\"; do :; done\n"
    "n=0\n"
    "while [ -e \"$FAKE_FFMPEG_DIR/hold\" ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n + 1)); done\n"
    "if [ -e \"$FAKE_FFMPEG_DIR/fail\" ]; then exit 1; fi\n"
    "printf cut >\"$last\"\n";

class DrawerCut : public Drawer {
 protected:
  TempDir bin, ctl;
  std::unique_ptr<ScopedEnv> path_env, ctl_env;
  void SetUp() override {
    Drawer::SetUp();
    const std::string exe = bin / "ffmpeg";
    ASSERT_TRUE(hask_test::write_file(exe, kStandIn));
    chmod(exe.c_str(), 0755);
    path_env = std::make_unique<ScopedEnv>("PATH", bin.path().c_str());
    ctl_env = std::make_unique<ScopedEnv>("FAKE_FFMPEG_DIR", ctl.path().c_str());
  }
};

TEST_F(DrawerCut, RefusalsSayWhyAndToastWhatTheUserMustKnow) {
  const std::string plain = session("2026-01-01/100000", {"hask-000001.wav", "hask-000002.wav"});
  session("2026-01-02/100000", {"hask-000003.wav"});
  session("2026-01-03/100000", {"hask-000004.wav"});
  hask_library_scan(&app->library);
  const int64_t starts[] = {0}, ends[] = {4800};
  char ref[256];
  ASSERT_EQ(0, hask_library_ref_create(&app->library, (plain + "/hask-000001.wav").c_str(), 48000, 12000, starts,
                                       ends, 1, ref, sizeof ref));
  TempDir empty;
  struct Case {
    const char* name;
    std::function<void()> setup;
    int take, format;
    const char* error;
    const char* toast;  // "" when none
  } cases[] = {
      {"format out of range", [] {}, -1, 4, "format: mp3, ogg, m4a or wav", ""},
      {"no ffmpeg", [&] { setenv("PATH", empty.path().c_str(), 1); }, -1, kMp3, "ffmpeg is not on the PATH",
       "NEEDS FFMPEG"},
      {"nothing selected", [] {}, -1, kMp3, "pick a recorded session (state.library)", ""},
      {"a reference session", [&] { lib_pick(app.get(), row(ref)); }, -1, kMp3,
       "pick a recorded session (state.library)", ""},
      {"the whole live session",
       [&] {
         lib_pick(app.get(), row("2026-01-01/100000"));
         snprintf(app->open_session.dir, sizeof app->open_session.dir, "%s", plain.c_str());
       },
       -1, kOgg, "that session is still recording", "STILL RECORDING"},
      {"a take past the list",
       [&] {
         lib_open_session(app.get(), row("2026-01-01/100000"));
         browser_sync_takes(app.get());
       },
       2, kWav, "no such take", ""},
      {"a take of a list loaded for another session",
       [&] {
         lib_pick(app.get(), row("2026-01-02/100000"));
         browser_sync_takes(app.get());
         lib_pick(app.get(), row("2026-01-01/100000"));
       },
       0, kWav, "no such take", ""},
      {"every take gone from the disk",
       [&] {
         lib_pick(app.get(), row("2026-01-03/100000"));
         unlink((write + "/2026-01-03/100000/hask-000004.wav").c_str());
       },
       -1, kM4a, "nothing to cut", "NOTHING TO CUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv keep_path("PATH", getenv("PATH"));
    drawer_boot(app.get(), 0);
    app->open_session.dir[0] = '\0';
    app->toast[0] = '\0';
    c.setup();
    const char* error = cut_start(app.get(), c.take, c.format);
    EXPECT_STREQ(c.error, error ? error : "(started)");
    EXPECT_STREQ(c.toast, app->toast);
    EXPECT_EQ(0, hask_derive_busy());
  }
  // A take of the live session is a whole file already: it may be cut.
  lib_open_session(app.get(), row("2026-01-01/100000"));
  browser_sync_takes(app.get());
  snprintf(app->open_session.dir, sizeof app->open_session.dir, "%s", plain.c_str());
  ASSERT_TRUE(hask_test::write_file(ctl / "fail", ""));
  EXPECT_EQ(nullptr, cut_start(app.get(), 0, kMp3));
}

TEST_F(DrawerCut, OneCutAtATimeAndAFinishedCutMarksTheCutCopiesStale) {
  const std::string dir = session("2026-01-01/100000", {"hask-000001.wav", "hask-000002.wav"});
  hask_library_scan(&app->library);
  lib_open_session(app.get(), 0);
  browser_sync_takes(app.get());
  ASSERT_TRUE(hask_test::write_file(ctl / "hold", ""));

  ASSERT_EQ(nullptr, cut_start(app.get(), -1, kMp3));
  EXPECT_EQ(1, hask_derive_busy());
  app->toast[0] = '\0';
  EXPECT_STREQ("a cut is running", cut_start(app.get(), 0, kWav));
  EXPECT_STREQ("ONE CUT AT A TIME", app->toast);
  EXPECT_STREQ("a cut is running", der_delete(app.get(), 0, kMp3));

  d().cut_scan_gen = 5;
  der_tick(app.get());  // still running: nothing collected
  EXPECT_EQ(5, d().cut_scan_gen);
  unlink((ctl / "hold").c_str());
  ASSERT_TRUE(wait_for([] { return hask_derive_busy() == 0; }));
  der_tick(app.get());
  EXPECT_EQ(0, d().cut_scan_gen);
  EXPECT_STREQ("2 CUT", app->toast);
  EXPECT_TRUE(exists(dir + "/mp3/hask-000001.mp3"));
  EXPECT_TRUE(exists(dir + "/mp3/hask-000002.mp3"));
  EXPECT_FALSE(exists(dir + "/mp3/hask-000001.mp3.part"));

  // One take alone, into its own format folder.
  ASSERT_EQ(nullptr, cut_start(app.get(), 1, kWav));
  ASSERT_TRUE(wait_for([] { return hask_derive_busy() == 0; }));
  der_tick(app.get());
  EXPECT_STREQ("CUT", app->toast);
  EXPECT_TRUE(exists(dir + "/wav/hask-000002.wav"));
  EXPECT_FALSE(exists(dir + "/wav/hask-000001.wav"));
}

TEST_F(Drawer, DeletingOneCutCopyAndAWholeFormatFolder) {
  const std::string dir = session("2026-01-01/100000", {"hask-000001.wav", "hask-000002.wav"});
  for (const char* f : {"mp3/hask-000001.mp3", "mp3/hask-000002.mp3", "ogg/hask-000001.ogg", "ogg/stray.ogg",
                        "m4a/hask-000002.m4a"}) {
    make_dirs(dir + "/" + std::string(f).substr(0, 3));
    ASSERT_TRUE(hask_test::write_file(dir + "/" + f, "cut"));
  }
  hask_library_scan(&app->library);
  EXPECT_STREQ("open the session first (library.open)", der_delete(app.get(), 0, kMp3));  // nothing listed
  lib_open_session(app.get(), 0);
  browser_sync_takes(app.get());

  d().cut_scan_gen = 3;
  EXPECT_EQ(nullptr, der_delete(app.get(), 0, kMp3));
  EXPECT_STREQ("DELETED", app->toast);
  EXPECT_EQ(0, d().cut_scan_gen);
  EXPECT_FALSE(exists(dir + "/mp3/hask-000001.mp3"));
  EXPECT_TRUE(exists(dir + "/mp3/hask-000002.mp3"));  // the folder stays while it holds a copy

  EXPECT_STREQ("that cut copy would not delete (gone, or open somewhere?)", der_delete(app.get(), 0, kMp3));
  EXPECT_STREQ("DELETE FAILED", app->toast);

  EXPECT_EQ(nullptr, der_delete(app.get(), 1, kMp3));
  EXPECT_FALSE(exists(dir + "/mp3"));  // emptied: gone with its last copy

  EXPECT_EQ(nullptr, der_delete(app.get(), -1, kOgg));  // every file of the folder, the stray one too
  EXPECT_FALSE(exists(dir + "/ogg"));
  // Only the whole-folder value deletes a folder: a take index out of range deletes nothing.
  for (int k : {9, 2, -2, -100}) EXPECT_STREQ("no such take", der_delete(app.get(), k, kM4a)) << k;
  EXPECT_TRUE(exists(dir + "/m4a/hask-000002.m4a"));
  EXPECT_EQ(nullptr, der_delete(app.get(), kDrawerWholeFolder, kM4a));
  EXPECT_FALSE(exists(dir + "/m4a"));

  EXPECT_STREQ("format: mp3, ogg, m4a or wav", der_delete(app.get(), 0, 4));
  EXPECT_TRUE(exists(dir + "/hask-000001.wav"));  // the takes stay
  EXPECT_TRUE(exists(dir + "/hask-000002.wav"));
}

// ---------------------------------------------------------------------------------------------
// Over the remote port
// ---------------------------------------------------------------------------------------------

TEST_F(Drawer, LibraryOpenZeroGoesBackToTheListAndKeepsTheSessionSelected) {
  session("2026-01-01/100000", {"hask-000001.wav", "hask-000002.wav"});
  session("2026-01-02/100000", {"hask-000003.wav"});
  hask_library_scan(&app->library);

  EXPECT_EQ(std::make_pair(false, std::string("no such session (state.library numbers them)")),
            call("library.open", "{\"session\":3}"));
  EXPECT_EQ(0, d().open);

  EXPECT_TRUE(call("library.open", "{\"session\":2}").first);
  EXPECT_EQ(1, d().open);
  EXPECT_EQ(1, d().opened);
  EXPECT_EQ(1, d().selected);
  EXPECT_EQ(1, d().listed);  // the takes are loaded: take numbers mean something now
  EXPECT_EQ(2, d().take_count);

  EXPECT_TRUE(call("library.open", "{\"session\":0}").first);
  EXPECT_EQ(-1, d().opened);
  EXPECT_EQ(1, d().selected);
  EXPECT_EQ(1, d().open);
  EXPECT_TRUE(call("library.open", "{}").first);  // nothing open: stays as it is
  EXPECT_EQ(1, d().selected);

  // The bare value an OSC call with one argument sends counts as the session.
  EXPECT_TRUE(call("library.open", "{\"value\":1}").first);
  EXPECT_EQ(0, d().opened);
}

TEST_F(DrawerCut, RemoteCutsNeedAFormatAndATakeOfTheSelectedSession) {
  session("2026-01-01/100000", {"hask-000001.wav", "hask-000002.wav"});
  hask_library_scan(&app->library);
  struct Case {
    const char* fn;
    const char* args;
    const char* error;
  } before_open[] = {
      {"library.cut", "{\"format\":\"flac\"}", "format: mp3, ogg or m4a"},
      {"library.cut", "{}", "format: mp3, ogg or m4a"},
      {"library.cut", "{\"format\":\"mp3\"}", "pick a recorded session (state.library)"},
      {"library.cut", "{\"format\":\"mp3\",\"take\":1}", "open the session first (library.open)"},
      {"library.cut_delete", "{\"format\":\"mp3\",\"confirm\":true}", "open the session first (library.open)"},
      {"library.play", "{}", "pick a session first (library.open)"},
      {"session.name", "{\"name\":\"x\"}", "no such session (state.library numbers them)"},
  };
  for (const Case& c : before_open)
    EXPECT_EQ(std::make_pair(false, std::string(c.error)), call(c.fn, c.args)) << c.fn << " " << c.args;
  ASSERT_TRUE(call("library.open", "{\"session\":1}").first);
  const Case after_open[] = {
      {"library.cut", "{\"format\":\"MP3\",\"take\":3}", "no such take"},
      {"library.cut_delete", "{\"format\":\"ogg\",\"take\":5,\"confirm\":true}", "no such take"},
  };
  for (const Case& c : after_open)
    EXPECT_EQ(std::make_pair(false, std::string(c.error)), call(c.fn, c.args)) << c.fn << " " << c.args;
  // Playing the open session asks the frame for its joined file.
  EXPECT_EQ(0, d().play_session_wanted);
  EXPECT_TRUE(call("library.play", "{}").first);
  EXPECT_EQ(1, d().play_session_wanted);
}

// A take number out of range never widens a remote deletion to the whole format folder; leaving
// the take out is the one way to ask for that.
TEST_F(Drawer, RemoteCutDeleteOfATakeOutOfRangeDeletesNothing) {
  const std::string dir = session("2026-01-01/100000", {"hask-000001.wav", "hask-000002.wav"});
  make_dirs(dir + "/mp3");
  for (const char* f : {"mp3/hask-000001.mp3", "mp3/hask-000002.mp3"})
    ASSERT_TRUE(hask_test::write_file(dir + "/" + f, "cut"));
  hask_library_scan(&app->library);
  ASSERT_TRUE(call("library.open", "{\"session\":1}").first);
  for (const char* take : {"0", "-1", "3", "1.5", "-0.5", "1e300"}) {
    const std::string args = std::string("{\"format\":\"mp3\",\"take\":") + take + ",\"confirm\":true}";
    EXPECT_EQ(std::make_pair(false, std::string("no such take")), call("library.cut_delete", args.c_str())) << take;
    EXPECT_TRUE(exists(dir + "/mp3/hask-000001.mp3")) << take;
    EXPECT_TRUE(exists(dir + "/mp3/hask-000002.mp3")) << take;
  }
  EXPECT_TRUE(call("library.cut_delete", "{\"format\":\"mp3\",\"take\":2,\"confirm\":true}").first);
  EXPECT_FALSE(exists(dir + "/mp3/hask-000002.mp3"));
  EXPECT_TRUE(exists(dir + "/mp3/hask-000001.mp3"));
  EXPECT_TRUE(call("library.cut_delete", "{\"format\":\"mp3\",\"confirm\":true}").first);
  EXPECT_FALSE(exists(dir + "/mp3"));
  EXPECT_TRUE(exists(dir + "/hask-000001.wav"));  // the takes stay
}

// A landing the library refuses is not saved: pennfold.ini and the write folder stay as they were.
TEST_F(Drawer, ARefusedRemoteLandingIsNotSaved) {
  const std::string ini = "other.app=1\nhask.landing=Mine\n";
  ASSERT_TRUE(hask_test::write_file(root / "pennfold.ini", ini));
  ASSERT_EQ(0, hask_library_set_dir(&app->library, root.path().c_str()));
  const std::string before = app->library.write_dir;
  for (const char* folder : {"  ../sp", "a/b/c", "../outside"}) {
    const std::string args = std::string("{\"folder\":\"") + folder + "\"}";
    EXPECT_FALSE(call("library.landing", args.c_str()).first) << folder;
    EXPECT_EQ(ini, hask_test::read(root / "pennfold.ini")) << folder;
    EXPECT_EQ(before, std::string(app->library.write_dir)) << folder;
  }
  EXPECT_TRUE(call("library.landing", "{\"folder\":\"Other\"}").first);
  EXPECT_EQ("other.app=1\nhask.landing=Other\n", hask_test::read(root / "pennfold.ini"));
}

// ---------------------------------------------------------------------------------------------
// Naming and path following
// ---------------------------------------------------------------------------------------------

TEST(DrawerPaths, PathFollowReplacesOnlyAWholeLeadingComponent) {
  struct Case {
    const char* buffer;
    const char* old_path;
    const char* new_path;
    const char* after;
    int changed;
  } cases[] = {
      {"/m/hask/d/100000/t.wav", "/m/hask/d/100000", "/m/hask/d/song", "/m/hask/d/song/t.wav", 1},
      {"/m/hask/d/100000", "/m/hask/d/100000", "/m/hask/d/song", "/m/hask/d/song", 1},
      {"/M/Hask/D/100000/t.wav", "/m/hask/d/100000", "/n", "/n/t.wav", 1},
      {"/m/hask/d/1000001/t.wav", "/m/hask/d/100000", "/n", "/m/hask/d/1000001/t.wav", 0},
      {"/m/x", "", "/n", "/m/x", 0},
      {"", "/m", "/n", "", 0},
  };
  for (const Case& c : cases) {
    char buffer[1024];
    snprintf(buffer, sizeof buffer, "%s", c.buffer);
    EXPECT_EQ(c.changed, path_follow(buffer, c.old_path, c.new_path)) << c.buffer;
    EXPECT_STREQ(c.after, buffer);
  }
  char full[1024];
  std::string base = "/" + std::string(1000, 'a');
  snprintf(full, sizeof full, "%s/take.wav", base.c_str());
  EXPECT_EQ(0, path_follow(full, base.c_str(), ("/" + std::string(1015, 'b')).c_str()));  // would not fit
  EXPECT_EQ(base + "/take.wav", std::string(full));
}

TEST_F(Drawer, NamingTheSelectedLiveSessionMovesEverythingThatHeldItsPaths) {
  const std::string old_dir = session("2026-01-01/100000", {"hask-000001.wav", "hask-000002.wav"});
  session("2026-01-02/100000", {"hask-000003.wav"});
  make_dirs(old_dir + "/mp3");
  ASSERT_TRUE(hask_test::write_file(old_dir + "/mp3/hask-000001.mp3", "cut"));
  stamp("2026-01-01/100000");
  hask_library_scan(&app->library);
  ASSERT_EQ(1, row("2026-01-01/100000"));
  ASSERT_TRUE(call("library.open", "{\"session\":2}").first);
  ASSERT_TRUE(call("library.open", "{\"session\":0}").first);
  // It is being recorded into: the live folder and its take list must follow the move.
  HaskOpenSession& os = app->open_session;
  snprintf(os.dir, sizeof os.dir, "%s", old_dir.c_str());
  snprintf(os.files[0], sizeof os.files[0], "hask-000001.wav");
  snprintf(os.files[1], sizeof os.files[1], "hask-000002.wav");
  os.count = 2;
  lib_set_live(app.get(), 1);
  snprintf(app->last_session, sizeof app->last_session, "%s/hask-000002.wav", old_dir.c_str());

  EXPECT_EQ(std::make_pair(false, std::string("the name is empty, or another session that day has it")),
            call("session.name", "{\"name\":\" ..\"}"));
  EXPECT_STREQ("NAME TAKEN OR EMPTY", app->toast);

  ASSERT_TRUE(call("session.name", "{\"name\":\"Night Song\"}").first);  // the selected session by default
  const std::string new_dir = write + "/2026-01-01/Night Song";
  EXPECT_FALSE(exists(old_dir));
  EXPECT_EQ("2026-01-01/Night Song", rel_of(d().selected));
  EXPECT_EQ(-1, d().opened);
  EXPECT_EQ(-1, d().listed);
  EXPECT_EQ(new_dir, std::string(os.dir));
  EXPECT_EQ("2026-01-01/Night Song", std::string(app->library.live));
  char prefix[kTakePrefixBytes];
  hask_session_take_prefix(new_dir.c_str(), prefix, sizeof prefix);
  EXPECT_EQ("NAMED " + std::string(prefix) + " - 2 FILES", std::string(app->toast));

  // The takes carry the folder's naming now, in their old order; the live take list, the last
  // session's path and the cut copy all name the new files.
  browser_sync_takes(app.get());
  ASSERT_EQ(2, d().take_count);
  const std::string take1 = d().takes[0].name, take2 = d().takes[1].name;
  for (const std::string& t : {take1, take2}) EXPECT_EQ(0u, t.find(std::string(prefix) + "-")) << t;
  EXPECT_EQ(take1, std::string(os.files[0]));
  EXPECT_EQ(take2, std::string(os.files[1]));
  EXPECT_EQ(new_dir + "/" + take2, std::string(app->last_session));
  EXPECT_TRUE(exists(new_dir + "/mp3/" + take1.substr(0, take1.size() - 4) + ".mp3"));
  EXPECT_EQ(std::vector<std::string>{take1.substr(0, take1.size() - 4) + ".mp3"}, names_in(new_dir + "/mp3"));
  char name[128];
  EXPECT_EQ((int)strlen("Night Song"), hask_session_name(app.get(), d().selected, name, sizeof name));
  EXPECT_STREQ("Night Song", name);

  EXPECT_EQ(std::make_pair(false, std::string("no such session (state.library numbers them)")),
            call("session.name", "{\"session\":3,\"name\":\"x\"}"));
}

}  // namespace
