// The library drawer in a kit window on a private X server, used as a person would with xdotool:
// a folder of takes is listed, a click on a row's play button previews and plays it, the keys i
// and o set the loop marks at the play head (marks.ini changes on disk), and LOOP loops the
// marked span. The test stands in for the audio device by rendering the player once a frame.
#include <glib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corva_audio.h"
#include "corva_event.h"
#include "corva_files.h"
#include "corva_library.h"
#include "corva_library_internal.h"
#include "corva_menu.h"
#include "corva_player.h"
#include "corva_shared.h"
#include "library_fixture.h"
#include "window_fixture.h"
#include "xdnd_target.h"

namespace {

using window_test::WindowFixture;

class LibraryWindow : public LibraryFixtureOf<WindowFixture> {
 protected:
  std::string takes = tmp / "takes";
  std::vector<float> left = std::vector<float>(800), right = std::vector<float>(800);

  void SetUp() override {
    WindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LibraryFixtureOf<WindowFixture>::SetUp();
    ASSERT_EQ(mkdir(takes.c_str(), 0755), 0);
    for (const char* name : {"first take.wav", "second take.wav"}) {
      const int rate = 8000, frames = rate * 2;
      std::vector<float> s(frames);
      for (int i = 0; i < frames; i++) s[i] = 0.5f * std::sin(2 * 3.14159265f * 220.0f * (float)i / (float)rate);
      ASSERT_TRUE(corva_audio_write_wav((takes + "/" + name).c_str(), s.data(), 1, frames, rate));
    }
    corva_library_set_player_size(lib, 1);
    corva_library_set_reduce_motion(lib, true);
    corva_library_add_folder(lib, takes.c_str(), false);
    corva_library_rescan_local(lib);
    ASSERT_TRUE(open());
    ASSERT_TRUE(pump_until([&] { return win_.key; })) << "the shown window has the focus";
    drain();
    step();
  }
  void TearDown() override {
    if (lib) LibraryFixtureOf<WindowFixture>::TearDown();
    WindowFixture::TearDown();
  }

  // One frame: a sixtieth of a second of the player rendered (the device's share), the tick, the
  // drawer drawn over the whole window.
  void step() {
    corva_player_render(&player, left.data(), right.data(), (int)left.size(), 48000);
    corva_library_tick(lib, now, 1.0f / 60);
    static const float clear[4] = {0, 0, 0, 1};
    corva_window_measure(&win_);
    if (corva_window_frame_begin(&win_, draw_, clear)) {
      corva_draw_begin(draw_, 0, 0, win_.scale);
      corva_library_draw(draw_, nullptr, lib, nullptr, nullptr, 0, 0, (float)win_.pt_w, (float)win_.pt_h, now);
      corva_draw_end(draw_);
      corva_window_present(&win_);
    }
    now += 1.0 / 60;
  }
  // What the window received goes to the drawer, in points, then a frame.
  void feed() {
    const float s = win_.scale > 0 ? win_.scale : 1;
    for (const CorvaEvent& e : drain()) corva_library_event(lib, &e, nullptr, e.x / s, e.y / s, now);
    step();
  }
  bool run_until(const std::function<bool()>& done, int ms = 5000) {
    return hask_test::wait_until(
        [&] {
          corva_window_pump(&win_, 0.005);
          feed();
          return done();
        },
        ms, 0);
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) {
      corva_window_pump(&win_, 0.0);
      feed();
    }
  }
  void click(float x, float y) {
    const float s = win_.scale > 0 ? win_.scale : 1;
    xdo({"mousemove", "--window", wid(), std::to_string((int)(x * s)), std::to_string((int)(y * s))});
    feed();
    xdo({"click", "1"});
    feed();
  }
  void right_click(float x, float y) {
    const float s = win_.scale > 0 ? win_.scale : 1;
    xdo({"mousemove", "--window", wid(), std::to_string((int)(x * s)), std::to_string((int)(y * s))});
    feed();
    xdo({"click", "3"});
    feed();
  }
  // Clicks the open menu's row with that label; false when the menu has none.
  bool choose(const char* label) {
    const CorvaMenu& m = lib->menu;
    for (int i = 0; i < m.count; i++) {
      if (strcmp(m.rows[i].label, label) != 0) continue;
      click(m.panel_x + m.panel_w / 2, m.panel_y + kCorvaMenuPad + ((float)i + 0.5f) * kCorvaMenuRowH);
      return true;
    }
    return false;
  }
  void key(const char* k) {
    xdo({"key", k});
    feed();
  }
};

TEST_F(LibraryWindow, PickPlaySetMarksAndLoopAsAPersonWould) {
  ASSERT_TRUE(run_until([&] { return lib->count == 2 && lib->items[0].decoded && lib->items[1].decoded; }))
      << "both takes get their cards";
  ASSERT_EQ(lib->shown, 2);

  // The play button of the first row shown.
  CorvaLibraryGeom g;
  geom(&g, lib, 0);
  const std::string picked = lib->items[lib->order[0]].path;
  click(g.play.x + g.play.w / 2, g.play.y + g.play.h / 2);
  ASSERT_TRUE(run_until([&] { return corva_player_loaded(&player) && corva_player_playing(&player); }))
      << "the click previews and plays the take";
  EXPECT_EQ(std::string(lib->preview_path), picked);
  ASSERT_TRUE(run_until([&] { return lib->panel_open >= 1.0f; })) << "the player strip opens";

  // i at about a quarter of the take, o at about three quarters.
  ASSERT_TRUE(run_until([&] { return corva_player_frac(&player) > 0.2f; }, 20000));
  key("i");
  ASSERT_TRUE(run_until([&] { return corva_player_frac(&player) > 0.7f; }, 20000));
  key("o");
  const CorvaLibraryItem* item = row(picked);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->marked);
  EXPECT_GT(item->mark_a, 0.15f);
  EXPECT_LT(item->mark_a, 0.5f);
  EXPECT_GT(item->mark_b, 0.6f);
  EXPECT_LE(item->mark_b, 1.0f);
  const std::string marks = hask_test::read(marks_file());
  EXPECT_NE(marks.find("\t" + picked + "\n"), std::string::npos) << marks;

  // LOOP: the player loops the marked span.
  ASSERT_GT(lib->loop_rect.w, 0) << "the strip shows its LOOP button";
  click(lib->loop_rect.x + lib->loop_rect.w / 2, lib->loop_rect.y + lib->loop_rect.h / 2);
  EXPECT_TRUE(corva_library_marker_loop(lib));
  EXPECT_TRUE(corva_player_region_armed(&player));
  // The out mark set at the play head ended the play there; the strip's play button starts it
  // again, from the marked start.
  if (!corva_player_playing(&player)) {
    ASSERT_GT(lib->play_rect.w, 0);
    click(lib->play_rect.x + lib->play_rect.w / 2, lib->play_rect.y + lib->play_rect.h / 2);
  }
  ASSERT_TRUE(corva_player_playing(&player));
  frames(150);  // 2.5 s: past the take's end were it not looping
  EXPECT_TRUE(corva_player_playing(&player)) << "a looping player never runs off its span";
  const float at = corva_player_frac(&player);
  EXPECT_GE(at, item->mark_a - 0.01f);
  EXPECT_LE(at, item->mark_b + 0.01f);
  if (const char* dir = getenv("HASK_VIEW_PNG_DIR"); dir && dir[0]) {
    corva_window_snapshot(&win_, (std::string(dir) + "/library_window.png").c_str());
    step();
  }
}

TEST_F(LibraryWindow, ARowRenamedThroughItsMenuIsRenamedOnDisk) {
  ASSERT_TRUE(run_until([&] { return lib->count == 2 && lib->items[0].decoded && lib->items[1].decoded; }));
  const std::string old_path = takes + "/first take.wav";
  int pos = -1;
  for (int i = 0; i < lib->shown; i++)
    if (old_path == lib->items[lib->order[i]].path) pos = i;
  ASSERT_GE(pos, 0);
  CorvaLibraryGeom g;
  geom(&g, lib, pos);
  right_click(g.card.x + g.card.w / 2, g.card.y + g.card.h / 2);
  ASSERT_TRUE(corva_library_menu_open(lib)) << "a right click opens the row's menu";
  frames(20);  // the menu is drawn where the pointer can reach it
  ASSERT_TRUE(choose("RENAME"));
  ASSERT_TRUE(run_until([&] { return corva_library_renaming(lib); })) << "RENAME opens the name field";
  EXPECT_STREQ(lib->rename_text, "first take");
  xdo({"type", "--delay", "20", "morning"});
  feed();
  EXPECT_STREQ(lib->rename_text, "morning") << "typing replaces the whole name";
  key("Return");
  EXPECT_FALSE(corva_library_renaming(lib));
  EXPECT_FALSE(hask_test::exists(old_path));
  EXPECT_TRUE(hask_test::exists(takes + "/morning.wav"));
  const int i = find_ref(lib, (takes + "/morning.wav").c_str());
  ASSERT_GE(i, 0) << "the row follows the file";
  EXPECT_STREQ(lib->items[i].title, "morning");
}

TEST_F(LibraryWindow, ATakeSplitFromTheStripsMenuBecomesTwoFiles) {
  ASSERT_TRUE(run_until([&] { return lib->count == 2 && lib->items[0].decoded && lib->items[1].decoded; }));
  CorvaLibraryGeom g;
  geom(&g, lib, 0);
  const std::string picked = lib->items[lib->order[0]].path;
  click(g.play.x + g.play.w / 2, g.play.y + g.play.h / 2);
  ASSERT_TRUE(run_until([&] { return corva_player_loaded(&player) && lib->panel_open >= 1.0f; }));
  ASSERT_GT(lib->wave_rect.w, 0);
  right_click(lib->wave_rect.x + lib->wave_rect.w / 2, lib->wave_rect.y + lib->wave_rect.h / 2);
  ASSERT_TRUE(corva_library_menu_open(lib)) << "a right click on the waveform opens the strip's menu";
  // The waveform shows the zoom window: its middle is that far into the take.
  const double at = (double)lib->strip_menu_at * 2.0;
  EXPECT_NEAR(lib->strip_menu_at, lib->zoom_from + lib->zoom_frac / 2, 0.02);
  frames(20);
  ASSERT_TRUE(choose("SPLIT HERE"));
  ASSERT_TRUE(run_until([&] { return !corva_library_splitting(lib) && strncmp(lib->msg, "SPLIT  ", 7) == 0; }))
      << lib->msg;
  int wavs = 0;
  for (const std::string& name : hask_test::entries(takes)) wavs += name.size() > 4 && name.ends_with(".wav");
  EXPECT_EQ(wavs, 3) << "the take and its second part beside the other take";
  CorvaAudio a{}, b{};
  char err[96];
  ASSERT_EQ(corva_audio_decode(picked.c_str(), &a, nullptr, err, sizeof err), 0) << err;
  const std::string second = takes + "/" + std::string(lib->msg + 7);
  ASSERT_EQ(corva_audio_decode(second.c_str(), &b, nullptr, err, sizeof err), 0) << second << ": " << err;
  EXPECT_NEAR(corva_audio_duration(&a) + corva_audio_duration(&b), 2.0, 0.01);
  EXPECT_NEAR(corva_audio_duration(&a), at, 0.01) << "cut where the menu was opened";
  corva_audio_free(&a);
  corva_audio_free(&b);
}

TEST_F(LibraryWindow, ABarBlockDraggedOffIsSavedAsALoop) {
  hask_test::ScopedEnv home("HOME", tmp.path().c_str());
  hask_test::ScopedEnv dirs("XDG_CONFIG_HOME", (tmp / "config").c_str());
  ASSERT_TRUE(run_until([&] { return lib->count == 2 && lib->items[0].decoded && lib->items[1].decoded; }));
  CorvaLibraryGeom g;
  geom(&g, lib, 0);
  const std::string picked = lib->items[lib->order[0]].path;
  CorvaLibrarySection parts[2] = {};
  parts[0].start = 0;
  parts[0].length = 0.5;
  snprintf(parts[0].name, sizeof parts[0].name, "INTRO");
  parts[1].start = 0.5;
  parts[1].length = 1.5;
  snprintf(parts[1].name, sizeof parts[1].name, "REST");
  corva_library_set_bars(lib, true);
  corva_library_set_window(lib, &win_);
  click(g.play.x + g.play.w / 2, g.play.y + g.play.h / 2);
  ASSERT_TRUE(run_until([&] { return corva_player_loaded(&player) && lib->panel_open >= 1.0f; }));
  corva_library_set_sections(lib, picked.c_str(), parts, 2);
  CorvaLibraryBarGeo geo{};
  ASSERT_TRUE(run_until([&] { return lib->blocks_rect[2] > 0 && bars_geo(lib, &geo); })) << "the blocks are drawn";
  ASSERT_EQ(geo.block_count, 2);
  // The second block, pressed and dragged past the drag distance.
  const float x = lib->blocks_rect[0] + (float)((blk_s(&geo, 1) + blk_e(&geo, 1)) / 2 * geo.scale) - lib->blocks_scroll;
  const float y = lib->blocks_rect[1] + lib->blocks_rect[3] / 2;
  const float s = win_.scale > 0 ? win_.scale : 1;
  xdo({"mousemove", "--window", wid(), std::to_string((int)(x * s)), std::to_string((int)(y * s))});
  feed();
  xdo({"mousedown", "1"});
  feed();
  xdo({"mousemove", "--window", wid(), std::to_string((int)((x + 60) * s)), std::to_string((int)((y - 20) * s))});
  feed();
  xdo({"mouseup", "1"});
  feed();
  ASSERT_TRUE(run_until([&] { return lib->loop_job == nullptr && lib->msg[0]; })) << lib->msg;
  // Saved, and handed to the window system's drag when one could start.
  EXPECT_TRUE(strcmp(lib->msg, "SAVED TO MUSIC / PENNFOLD / LOOPS") == 0 ||
              strcmp(lib->msg, "SAVED LOOP \u2014 DRAG FROM GORSE") == 0)
      << lib->msg;
  const std::string loops = tmp / "Music/PennFold/Loops";
  const std::vector<std::string> saved = hask_test::entries(loops);
  ASSERT_EQ(saved.size(), 1u) << loops;
  CorvaAudio a{};
  char err[96];
  ASSERT_EQ(corva_audio_decode((loops + "/" + saved[0]).c_str(), &a, nullptr, err, sizeof err), 0) << err;
  EXPECT_NEAR(corva_audio_duration(&a), 1.5, 0.01) << "the block's span";
  corva_audio_free(&a);
}

TEST_F(LibraryWindow, AFileClickedInTheBrowserPlays) {
  hask_test::ScopedEnv home("HOME", tmp.path().c_str());
  const std::string music = tmp / "Music";
  ASSERT_EQ(mkdir(music.c_str(), 0755), 0);
  const std::string song = music + "/song.wav";
  std::vector<float> samples(8000, 0.25f);
  ASSERT_TRUE(corva_audio_write_wav(song.c_str(), samples.data(), 1, 8000, 8000));
  corva_library_set_browse(lib, true);
  ASSERT_NE(corva_library_files(lib), nullptr);
  frames(2);
  ASSERT_GT(lib->tab_rects[3].w, 0) << "the BROWSE tab is shown";
  click(lib->tab_rects[3].x + lib->tab_rects[3].w / 2, lib->tab_rects[3].y + lib->tab_rects[3].h / 2);
  ASSERT_EQ(corva_library_view(lib).source, 3) << "the tab shows the file browser";
  CorvaFiles* files = corva_library_files(lib);
  int row = -1;
  ASSERT_TRUE(run_until([&] {
    for (int i = 0; i < corva_files_count(files); i++)
      if (strcmp(corva_files_entry(files, i)->name, "song.wav") == 0) row = i;
    return row >= 0;
  })) << "the browser lists the music folder";
  float r[4];
  corva_files_row_rect(files, row, r);
  ASSERT_GT(r[2], 0);
  click(r[0] + r[2] / 2, r[1] + r[3] / 2);
  ASSERT_TRUE(run_until([&] { return corva_player_loaded(&player) && corva_player_playing(&player); }))
      << "the picked file plays";
  EXPECT_EQ(std::string(lib->preview_path), song);
  EXPECT_NEAR(corva_player_duration(&player), 1.0, 0.01);
}

// A row pressed and dragged out of the window goes on as the window system's drag: another
// application's window, to the right of the drawer, is offered the take as a file URI and gets it.
TEST_F(LibraryWindow, ARowDraggedOutReachesAnotherApplication) {
  kit_test::XdndTarget target(900, 200, 300, 300);
  ASSERT_TRUE(target.ok());
  corva_library_set_window(lib, &win_);
  ASSERT_TRUE(run_until([&] { return lib->count == 2 && lib->items[0].decoded && lib->items[1].decoded; }));
  const std::string taken = lib->items[lib->order[0]].path;
  CorvaLibraryGeom g;
  geom(&g, lib, 0);
  const float s = win_.scale > 0 ? win_.scale : 1;
  const float x = g.wave.x + g.wave.w / 2, y = g.wave.y + g.wave.h / 2;
  xdo({"mousemove", "--window", wid(), std::to_string((int)(x * s)), std::to_string((int)(y * s))});
  feed();
  xdo({"mousedown", "1"});
  feed();
  xdo({"mousemove", "--window", wid(), std::to_string((int)((x + 30) * s)), std::to_string((int)(y * s))});
  feed();
  EXPECT_EQ(lib->drag_state, 2) << "a drag inside the drawer";
  // Out of the window onto the other application's: the drag goes to the window system.
  xdo({"mousemove", "1000", "300"});
  feed();
  ASSERT_EQ(lib->drag_state, 3) << lib->toast;
  EXPECT_TRUE(corva_drag_busy());
  using T = kit_test::XdndTarget;
  const auto pump = [&] {
    corva_window_pump(&win_, 0.0);
    feed();
  };
  xdo({"mousemove", "1010", "310"});
  ASSERT_TRUE(target.serve_until(T::kPosition, pump));
  EXPECT_EQ((Atom)target.enter.data.l[2], target.atom(T::kUriList));
  for (int i = 0; i < 10; i++) pump(), target.serve();  // the status is taken in before the release
  xdo({"mouseup", "1"});
  ASSERT_TRUE(target.serve_until(T::kDrop, pump));
  char* uri = g_filename_to_uri(taken.c_str(), nullptr, nullptr);
  ASSERT_NE(uri, nullptr);
  EXPECT_EQ(target.take_list(pump), std::string(uri) + "\r\n");
  g_free(uri);
  target.finish(true);
  ASSERT_TRUE(run_until([&] {
    target.serve();
    return !corva_drag_busy() && lib->drag_state == 0;
  }));
  EXPECT_EQ(corva_drag_result(), 1);
  EXPECT_STREQ(lib->toast, "") << "no complaint after a finished drag";
  EXPECT_TRUE(hask_test::exists(taken)) << "a copy: the take stays";
}

}  // namespace
