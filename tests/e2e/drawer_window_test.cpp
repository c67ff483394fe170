// The library drawer in the real window, driven with xdotool as a person would: B opens it docked
// at the window's left, its session rows show in a screenshot, a right press on a session opens
// its menu, each of the menu's rows does what it says outside the recorder (the player plays, the
// file manager gets the folder, the clipboard holds the path or the captions, the cut copies and
// the continued take land on disk, a delete asks first), a layer session nests under its base, the
// FILES tab's strip, rename field and keys work, and a remote close takes an open menu along.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "burst_wav.h"
#include "corva_png.h"
#include "hask_takeid.h"
#include "window_run.h"

namespace {

using hask_e2e::json_member;
using hask_e2e::kEndMs;
using hask_e2e::remote_call;
using hask_e2e::WindowRun;

class DrawerWindow : public WindowRun {
 protected:
  std::string session(const std::string& rel, int takes, time_t when, double seconds = 0.5) {
    const std::string dir = home_.write_dir() + "/" + rel;
    hask_test::run({"mkdir", "-p", dir}, {}, 5000);
    for (int i = 0; i < takes; i++) {
      const std::string path = dir + "/t-000" + std::to_string(i + 1) + ".wav";
      EXPECT_TRUE(hask_e2e::write_bursts(path, seconds, {{0.1, 0.2}}));
    }
    const timeval tv[2] = {{when, 0}, {when, 0}};
    utimes(dir.c_str(), tv);
    return dir;
  }
  // A session (which makes the library's folder in the music folder) and an 8-second sound file
  // beside that folder, song.wav.
  void song_in_music() {
    session("2026-03-15/090000", 1, 1773565200);
    const std::string music = home_.write_dir().substr(0, home_.write_dir().rfind('/'));
    ASSERT_TRUE(hask_e2e::write_bursts(music + "/song.wav", 8.0, {{0.5, 1.0}}));
  }
  // Moves the pointer to (x, y) of the window and presses a button there.
  void press(const std::string& id, int x, int y, int button) {
    xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
    xdotool({"click", std::to_string(button)});
  }
  // A screenshot of the next frame, read back; false when none came.
  bool shot(CorvaPngImage* img) {
    const std::string request = home_.runtime() + "/hask_screenshot_request";
    const std::string path = state() + "/hask-screenshot.png";
    unlink(path.c_str());
    if (!hask_test::write_file(request, "")) return false;
    if (!hask_e2e::wait_until([&] { return hask_test::exists(path) && hask_test::read(path).size() > 26; }, 20000))
      return false;
    // A copy to look at when a folder for pictures is named.
    const char* keep = getenv("HASK_VIEW_PNG_DIR");
    if (keep && *keep) hask_test::write_file(std::string(keep) + "/drawer_window.png", hask_test::read(path));
    char err[256];
    return corva_png_read(path.c_str(), img, err, sizeof err);
  }

  // A stand-in file manager, first on the recorder's PATH and the desktop's handler of folders:
  // it writes the paths it is handed, one a line, to `opened_`.
  void stand_in_file_manager() {
    const std::string bin = tools_ / "bin", apps = tools_ / "data/applications";
    hask_test::run({"mkdir", "-p", bin, apps, home_.config()}, {}, 5000);
    ASSERT_TRUE(hask_test::write_file(bin + "/standin-files", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                                                                  opened_ + ".tmp\"\nmv \"" + opened_ + ".tmp\" \"" + opened_ + "\"\n"));
    ASSERT_EQ(chmod((bin + "/standin-files").c_str(), 0755), 0);
    ASSERT_TRUE(hask_test::write_file(apps + "/standin-files.desktop",
                                      "[Desktop Entry]\nType=Application\nName=Files\nExec=standin-files %F\n"
                                      "MimeType=inode/directory;\n"));
    ASSERT_TRUE(hask_test::write_file(home_.config() + "/mimeapps.list",
                                      "[Default Applications]\ninode/directory=standin-files.desktop\n"));
    extra_ = {"PATH=" + bin + ":/usr/bin:/bin", "XDG_DATA_HOME=" + (tools_ / "data"), "XDG_DATA_DIRS=" + (tools_ / "data")};
  }

  // Starts the recorder with the fixture's extra environment and waits for its window.
  // The input is `input` when given, else the carried 20-second recording.
  std::string start_with(hask_e2e::Process* p, const std::string& input = hask_e2e::kRecording) {
    if (!p->start({}, home_.env([&] {
          std::vector<std::string> e = {"DISPLAY=" + x_.display(), "PENNFOLD_AUDIO_FILE=" + input};
          e.insert(e.end(), extra_.begin(), extra_.end());
          return e;
        }())))
      return "";
    std::string id;
    hask_e2e::wait_until(
        [&] {
          id = find_window();
          return !id.empty() || !p->running();
        },
        hask_e2e::kStartMs);
    return id;
  }

  // Focuses the window and opens the drawer with B; false when the dock did not grow the window.
  bool open_drawer(const std::string& id) {
    xdotool({"windowfocus", "--sync", id});
    const std::string before = xdotool({"getwindowgeometry", "--shell", id}).out;
    xdotool({"key", "b"});
    const bool grew = hask_e2e::wait_until(
        [&] { return xdotool({"getwindowgeometry", "--shell", id}).out != before; }, 5000);
    usleep(800 * 1000);  // the dock's slide
    return grew;
  }

  // Right press on list row `row`, then the keys that walk the menu and choose.
  void menu(const std::string& id, int row, const std::vector<std::string>& keys) {
    press(id, 120, 60 + 44 * row + 20, 3);
    usleep(400 * 1000);
    for (const std::string& k : keys) xdotool({"key", k});
  }

  // What the X clipboard holds, read as another program would.
  std::string clipboard() const {
    return hask_test::run({"xclip", "-o", "-selection", "clipboard"}, {"DISPLAY=" + x_.display()}, 5000).out;
  }

  // How many WAV files lie directly in a folder.
  static int wavs_in(const std::string& dir) {
    const std::string out = hask_test::run({"find", dir, "-maxdepth", "1", "-name", "*.wav"}, {}, 5000).out;
    return (int)std::count(out.begin(), out.end(), '\n');
  }

  hask_test::TempDir tools_;
  const std::string opened_ = tools_ / "opened";
  std::vector<std::string> extra_;
};

// The player member of the remote control's state.
std::string player_state() { return json_member(json_member(remote_call("state", "{}"), "result"), "player"); }
bool plays() { return player_state().find("\"playing\":true") != std::string::npos; }
// Waits up to 10 s for the player to play.
bool starts_playing() { return hask_e2e::wait_until(plays, 10000); }

TEST_F(DrawerWindow, OpensShowsSessionsAndDeletesThroughItsMenu) {
  const std::string older = session("2026-03-14/101500", 2, 1773483300);
  const std::string newer = session("2026-03-15/090000", 3, 1773565200);
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  xdotool({"windowfocus", "--sync", id});
  const std::string before = xdotool({"getwindowgeometry", "--shell", id}).out;
  xdotool({"key", "b"});
  // The dock grows the window by the drawer's width.
  ASSERT_TRUE(hask_e2e::wait_until(
      [&] { return xdotool({"getwindowgeometry", "--shell", id}).out != before; }, 5000))
      << before;
  usleep(800 * 1000);  // the dock's slide

  CorvaPngImage img = {};
  ASSERT_TRUE(shot(&img)) << p.err();
  // The first two rows (list top 60 docked, 44 apart) carry drawn rows; the drawer's ground is
  // what lies under the list of two.
  ASSERT_GT(img.w, 400);
  auto px = [&](int x, int y) {
    const float s = (float)img.w / 1840.0f;  // the picture may be at the window's scale
    const int ix = (int)((float)x * (s > 0.9f ? s : 1.0f)), iy = (int)((float)y * (s > 0.9f ? s : 1.0f));
    const uint8_t* q = img.rgba.data() + ((size_t)iy * img.w + ix) * 4;
    return (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16;
  };
  const uint32_t ground = px(300, 60 + 44 * 3 + 20);
  EXPECT_NE(ground, px(10, 60 + 20));
  EXPECT_NE(ground, px(10, 60 + 44 + 20));
  // Each session's card shows its takes' bursts: along the card's middle line a good part of its
  // width differs from its silent right end (the card workers had the frame's time to read them).
  const int card_x = 220, card_w = (1040 - 12) - 286;
  for (int row = 0; row < 2; row++) {
    const int y = 60 + 44 * row + 20;
    const uint32_t quiet = px(card_x + card_w - 3, y);
    int inked = 0;
    for (int x = card_x; x < card_x + card_w; x++) inked += px(x, y) != quiet;
    EXPECT_GT(inked, card_w / 8) << "row " << row;
  }

  // Right press on the second row (the older session): its menu; the last row is DELETE SESSION.
  press(id, 120, 60 + 44 + 20, 3);
  usleep(400 * 1000);
  // The menu opens at the pointer with 28-point rows after a 4-point margin; its rows without
  // cuts or the sibling: PLAY, OPEN LOCATION, COPY PATH, COPY CAPTIONS, [EXPORT SQUARE], [CUT x4],
  // RENAME, CONTINUE, DELETE SESSION. Escape leaves it, the arrow keys and Return choose instead.
  xdotool({"key", "Up"});
  xdotool({"key", "Return"});
  usleep(400 * 1000);
  EXPECT_TRUE(hask_test::exists(older)) << "asked first";
  xdotool({"key", "y"});
  EXPECT_TRUE(hask_e2e::wait_until([&] { return !hask_test::exists(older + "/t-0001.wav"); }, 5000)) << p.err();
  EXPECT_TRUE(hask_test::exists(newer + "/t-0001.wav"));

  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}


// The session menu's rows, chosen with the keys as a person would (Down from the top, Up from the
// bottom: the cut rows sit between COPY CAPTIONS and RENAME), each checked by what it leaves
// outside the recorder.
TEST_F(DrawerWindow, EachMenuRowDoesWhatItSays) {
  if (!hask_test::have_program("xclip")) GTEST_SKIP() << "xclip is not installed";
  if (!hask_test::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (the cut rows)";
  stand_in_file_manager();
  // Takes long enough that the session plays for a while.
  const std::string kept = session("2026-03-15/090000", 2, 1773565200, 8.0);
  const std::string gone = session("2026-03-14/101500", 2, 1773483300);
  const char* words[] = {"\xEF\xBB\xBF  the first take's words \n", "and the second's\n\n"};
  for (int i = 0; i < 2; i++) {
    char transcript[1024];
    hask_take_transcript((kept + "/t-000" + std::to_string(i + 1) + ".wav").c_str(), transcript, sizeof transcript);
    ASSERT_TRUE(hask_test::write_file(transcript, words[i]));
  }
  // The input bursts every 3 s for four minutes: however late a loaded machine runs the steps, the
  // continued session has a burst ahead of it (the carried recording ends after 20 s).
  std::vector<std::pair<double, double>> bursts;
  for (double t = 1.0; t < 240.0; t += 3.0) bursts.push_back({t, 0.6});
  const std::string input = tools_ / "long-bursts.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(input, 240.0, bursts));
  hask_e2e::Process p;
  const std::string id = start_with(&p, input);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(open_drawer(id));

  struct Case {
    const char* row;
    int list_row;
    std::vector<std::string> keys;
    std::function<bool()> done;
  };
  const Case cases[] = {
      // The older session (second row) first, so the newer one's rows never move it.
      {"DELETE SESSION, then no", 1, {"Up", "Return", "n"},
       [&] {
         usleep(600 * 1000);
         return hask_test::exists(gone + "/t-0001.wav");
       }},
      {"DELETE SESSION, then yes", 1, {"Up", "Return", "y"}, [&] { return !hask_test::exists(gone); }},
      {"PLAY", 0, {"Down", "Return"},
       [&] { return plays(); }},
      {"OPEN LOCATION", 0, {"Down", "Down", "Return"},
       [&] {
         std::string text;
         return hask_test::read_file(opened_, &text) && text == kept + "\n";
       }},
      {"COPY PATH", 0, {"Down", "Down", "Down", "Return"}, [&] { return clipboard() == kept; }},
      {"COPY CAPTIONS", 0, {"Down", "Down", "Down", "Down", "Return"},
       [&] { return clipboard() == "the first take's words\n\nand the second's"; }},
      {"CUT WAV", 0, {"Up", "Up", "Up", "Up", "Return"},
       [&] { return hask_test::exists(kept + "/wav/t-0001.wav") && hask_test::exists(kept + "/wav/t-0002.wav"); }},
      // Continuing arms on the session: the input's next burst is its third take.
      {"CONTINUE", 0, {"Up", "Up", "Return"}, [&] { return wavs_in(kept) > 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    menu(id, c.list_row, c.keys);
    const bool done = hask_e2e::wait_until(c.done, 45000);  // a loaded machine paces the input late
    if (!done) {
      CorvaPngImage look = {};
      shot(&look);  // kept where HASK_VIEW_PNG_DIR names
    }
    ASSERT_TRUE(done) << "exit " << (p.running() ? -2 : p.wait_exit(1000)) << " player " << player_state() << "\n" << p.err() << home_.log();
  }
  EXPECT_TRUE(hask_test::exists(kept + "/t-0001.wav"));
  // Nothing else landed anywhere: the continued take is in the session, not a new one.
  const hask_test::RunResult days = hask_test::run({"ls", home_.write_dir()}, {}, 5000);
  EXPECT_EQ("2026-03-15\n", days.out);

  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

// A session recorded as a layer over an older one stands directly above its base, indented: its
// title starts a step to the right of the others', where the tree's line runs instead.
TEST_F(DrawerWindow, ALayerSessionNestsAboveItsBase) {
  const std::string base = session("2026-03-10/080000", 1, 1773129600);
  session("2026-03-12/080000", 1, 1773302400);
  const std::string layer = session("2026-03-13/080000", 1, 1773388800);
  ASSERT_TRUE(hask_test::write_file(home_.write_dir() + "/layers.ref",
                                    "hask-layers 1\nlayer=./2026-03-13/080000/t-0001.wav|" + base +
                                        "/t-0001.wav|0|48000.000\n"));
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(open_drawer(id));
  CorvaPngImage img = {};
  ASSERT_TRUE(shot(&img)) << p.err();
  const float s = (float)img.w / 1840.0f > 0.9f ? (float)img.w / 1840.0f : 1.0f;
  auto px = [&](int x, int y) {
    const uint8_t* q = img.rgba.data() + ((size_t)(int)((float)y * s) * img.w + (int)((float)x * s)) * 4;
    return (uint32_t)q[0] | (uint32_t)q[1] << 8 | (uint32_t)q[2] << 16;
  };
  // Ink in the first columns of a row's title line, against the row's own ground beside it.
  auto title_ink = [&](int row) {
    const int y = 60 + 44 * row;
    const uint32_t ground = px(46, y + 1);
    int inked = 0;
    for (int x = 44; x < 48; x++)
      for (int yy = y + 4; yy < y + 17; yy++) inked += px(x, yy) != ground;
    return inked;
  };
  // Rows: the other session (newest root), the layer, its base.
  EXPECT_GT(title_ink(0), 0);
  EXPECT_EQ(title_ink(1), 0) << "the layer's title is indented";
  EXPECT_GT(title_ink(2), 0);
  (void)layer;

  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

}  // namespace

// The player strip under the drawer's rows is the kit's own: a click on its play button plays the
// selected session, loaded quietly until then (the screenshot, kept where pictures are asked for,
// shows the stage behind the scope and the tempo badge while it plays).
TEST_F(DrawerWindow, ThePlayerStripsPlayButtonPlaysTheSelection) {
  session("2026-03-15/090000", 2, 1773565200, 8.0);
  hask_e2e::Process p;
  const std::string id = start_with(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(open_drawer(id));
  press(id, 120, 60 + 20, 1);  // select the session: its joined file loads quietly
  usleep(1500 * 1000);
  EXPECT_FALSE(plays()) << player_state();
  press(id, 26, 448, 1);  // the strip's play button
  const bool playing = starts_playing();
  usleep(1500 * 1000);
  CorvaPngImage look = {};
  ASSERT_TRUE(shot(&look));
  EXPECT_TRUE(playing) << player_state() << "\n" << home_.log();
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

// The FILES tab shows the kit's file browser in the drawer, rooted at the music folder: a file
// clicked there plays, and the player strip slides up under the browser, its play button where the
// sessions tab has it: a click there pauses the file.
TEST_F(DrawerWindow, AFileClickedOnTheFilesTabPlays) {
  song_in_music();
  hask_e2e::Process p;
  const std::string id = start_with(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(open_drawer(id));
  press(id, 106, 44, 1);  // the FILES tab
  usleep(1000 * 1000);
  EXPECT_FALSE(plays()) << player_state();
  press(id, 260, 155, 1);  // the row after the library's folder: song.wav
  const bool playing = starts_playing();
  usleep(1000 * 1000);  // the player strip slides up
  CorvaPngImage look = {};
  ASSERT_TRUE(shot(&look));
  EXPECT_TRUE(playing) << player_state() << "\n" << home_.log();
  press(id, 26, 448, 1);  // the strip's play button
  EXPECT_TRUE(hask_e2e::wait_until([] { return !plays(); }, 5000)) << "no strip to pause it: " << player_state();
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

// RENAME from a file's menu on the FILES tab takes the name typed on the keyboard: the file is
// renamed on disk.
TEST_F(DrawerWindow, AFileRenamedOnTheFilesTabTakesTheTypedName) {
  song_in_music();
  const std::string music = home_.write_dir().substr(0, home_.write_dir().rfind('/'));
  hask_e2e::Process p;
  const std::string id = start_with(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(open_drawer(id));
  press(id, 106, 44, 1);  // the FILES tab
  usleep(1000 * 1000);
  press(id, 260, 155, 3);  // song.wav's menu: OPEN, RENAME, ...
  usleep(400 * 1000);
  for (const char* k : {"Down", "Down", "Return"}) {
    xdotool({"key", k});
    usleep(150 * 1000);
  }
  usleep(300 * 1000);
  xdotool({"type", "--delay", "30", "fresh"});
  xdotool({"key", "Return"});
  const bool renamed = hask_e2e::wait_until([&] { return hask_test::exists(music + "/fresh.wav"); }, 5000);
  if (!renamed) {
    CorvaPngImage look = {};
    shot(&look);
  }
  EXPECT_TRUE(renamed) << home_.log();
  EXPECT_FALSE(hask_test::exists(music + "/song.wav"));
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

// The drawer closed by the remote control while its context menu is open takes the menu along:
// the next key is the window's again (B opens the drawer once more).
TEST_F(DrawerWindow, ARemoteCloseTakesTheDrawersMenuAlong) {
  session("2026-03-15/090000", 1, 1773565200);
  hask_e2e::Process p;
  const std::string id = start(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(open_drawer(id));
  const std::string opened = xdotool({"getwindowgeometry", "--shell", id}).out;
  press(id, 120, 60 + 20, 3);  // the session's menu
  usleep(400 * 1000);
  ASSERT_NE(remote_call("panel", "{\"name\":\"library\",\"open\":false}").find("\"ok\":true"), std::string::npos);
  ASSERT_TRUE(hask_e2e::wait_until([&] { return xdotool({"getwindowgeometry", "--shell", id}).out != opened; }, 5000))
      << "the drawer did not close";
  usleep(800 * 1000);
  CorvaPngImage look = {};
  ASSERT_TRUE(shot(&look));  // kept where pictures are asked for: no menu left over the view
  xdotool({"windowfocus", "--sync", id});
  xdotool({"key", "b"});
  EXPECT_TRUE(hask_e2e::wait_until([&] { return xdotool({"getwindowgeometry", "--shell", id}).out == opened; }, 5000))
      << "the key went to a menu nobody sees";
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}

// The drawer from the keyboard once a press has focused it: Tab goes to the FILES tab, whose "n"
// plays the next sound file of the music folder.
TEST_F(DrawerWindow, TheKeyboardWalksToTheFilesTabAndPlaysTheNextFile) {
  song_in_music();
  hask_e2e::Process p;
  const std::string id = start_with(&p);
  ASSERT_FALSE(id.empty()) << p.err();
  ASSERT_TRUE(open_drawer(id));
  press(id, 120, 60 + 20, 1);  // the session row: the drawer has the keyboard now
  usleep(500 * 1000);
  xdotool({"key", "Tab"});
  usleep(800 * 1000);
  EXPECT_FALSE(plays()) << player_state();
  xdotool({"key", "n"});
  const bool playing = starts_playing();
  CorvaPngImage look = {};
  ASSERT_TRUE(shot(&look));
  EXPECT_TRUE(playing) << player_state() << "\n" << home_.log();
  p.signal(SIGKILL);
  p.wait_exit(kEndMs);
}
