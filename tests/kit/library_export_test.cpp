// Loop export of a bar block: the block's audio at the preview gain lands as a float WAV in the
// loops folder under the user's music folder (from user-dirs.dirs), the tick reports it, and the
// cases that must leave no file behind do not.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corva_audio.h"
#include "corva_window.h"
#include "kit/library_fixture.h"

namespace {

class LibraryExport : public LibraryFixture {
 protected:
  std::string home = tmp / "home";
  std::string config = tmp / "config";
  std::string music = tmp / "home/Tunes";
  hask_test::ScopedEnv home_env{"HOME", home.c_str()};
  hask_test::ScopedEnv config_env{"XDG_CONFIG_HOME", config.c_str()};
  CorvaWindow win{};
  std::string take;

  void SetUp() override {
    LibraryFixture::SetUp();
    mkdir(home.c_str(), 0700);
    mkdir(config.c_str(), 0700);
    ASSERT_TRUE(hask_test::write_file(config + "/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"));
    take = wav("take.wav", 2.0);
    ASSERT_TRUE(corva_library_load_file(lib, take.c_str(), false));
    corva_library_set_bars(lib, true);
    CorvaLibrarySection parts[2] = {};
    parts[0] = {0.0, 0.5, "Intro", "A", nullptr};
    parts[1] = {0.5, 1.5, "Verse: one", "B/2", nullptr};
    corva_library_set_sections(lib, take.c_str(), parts, 2);
    ASSERT_TRUE(tick_until([&] { return lib->tempo_audio != nullptr && lib->overview_ready; }));
    corva_library_set_window(lib, &win);
  }

  std::vector<std::string> loops() const {
    std::vector<std::string> names;
    DIR* d = opendir((music + "/PennFold/Loops").c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    return names;
  }
};

// The block's frames, every channel, times the gain; the name carries title, block name and tag
// with the characters a path can't hold replaced.
TEST_F(LibraryExport, ABlockIsSavedAsAFloatWavAtThePreviewGain) {
  corva_library_set_gain(lib, 0.5f);
  bars_os_drag(lib, 1, now);
  EXPECT_STREQ(lib->msg, "SAVING LOOP...");
  ASSERT_TRUE(tick_until([&] { return lib->loop_job == nullptr; }));
  // A zeroed window has no native drag: the file stays where it was saved.
  EXPECT_STREQ(lib->msg, "SAVED LOOP \xE2\x80\x94 DRAG FROM GORSE");
  std::vector<std::string> names = loops();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("take-Verse_ one-B_2-", 0), 0u) << names[0];
  EXPECT_EQ(names[0].size(), std::string("take-Verse_ one-B_2-XXXXXX.wav").size());

  CorvaAudio loop{}, source{};
  char err[128];
  ASSERT_EQ(corva_audio_decode((music + "/PennFold/Loops/" + names[0]).c_str(), &loop, nullptr, err, sizeof err), 0);
  ASSERT_EQ(corva_audio_decode(take.c_str(), &source, nullptr, err, sizeof err), 0);
  EXPECT_EQ(loop.frames, 12000);  // 1.5 s at 8 kHz
  EXPECT_EQ(loop.rate, 8000);
  for (int64_t i = 0; i < loop.frames; i += 997) EXPECT_FLOAT_EQ(loop.samples[i], source.samples[4000 + i] * 0.5f);
  corva_audio_free(&loop);
  corva_audio_free(&source);
}

// Cases that save nothing: each leaves the loops folder empty.
TEST_F(LibraryExport, NothingIsSavedWithoutAWindowABlockOrAudio) {
  struct Case {
    const char* name;
    int block;
    bool window;
    const char* msg;
  } cases[] = {
      {"no window", 0, false, ""},
      {"no such block", 7, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lib->msg[0] = 0;
    corva_library_set_window(lib, c.window ? &win : nullptr);
    bars_os_drag(lib, c.block, now);
    EXPECT_EQ(lib->loop_job, nullptr);
    EXPECT_STREQ(lib->msg, c.msg);
    EXPECT_TRUE(loops().empty());
  }
}

// A block that starts past the end of the sound writes nothing and leaves no file.
TEST_F(LibraryExport, ABlockPastTheEndLeavesNoFile) {
  CorvaLibrarySection late[1] = {};
  late[0] = {5.0, 1.0, "Late", "", nullptr};
  corva_library_set_sections(lib, take.c_str(), late, 1);
  bars_os_drag(lib, 0, now);
  EXPECT_EQ(lib->loop_job, nullptr);
  EXPECT_TRUE(loops().empty());
}

// A second export while one still writes is refused with its own file removed.
TEST_F(LibraryExport, ASecondExportWhileOneWritesIsRefused) {
  auto* running = new CorvaLibLoopJob();
  running->result.store(0);
  lib->loop_job = running;
  bars_os_drag(lib, 0, now);
  EXPECT_STREQ(lib->msg, "SAVING LOOP...");
  EXPECT_EQ(lib->loop_job, running);
  EXPECT_TRUE(loops().empty());
  lib->loop_job = nullptr;
  delete running;
}

// The music folder comes from user-dirs.dirs and falls back to ~/Music; it is made when missing.
TEST(LoopsFolder, FollowsTheUserMusicFolder) {
  hask_test::TempDir tmp;
  hask_test::ScopedEnv home("HOME", (tmp / "h").c_str());
  hask_test::ScopedEnv config("XDG_CONFIG_HOME", (tmp / "c").c_str());
  char out[512];
  ASSERT_TRUE(corva_drag_loops_dir(out, sizeof out));
  EXPECT_EQ(std::string(out), tmp / "h/Music/PennFold/Loops");
  mkdir((tmp / "c").c_str(), 0700);
  ASSERT_TRUE(hask_test::write_file(tmp / "c/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Klang\"\n"));
  ASSERT_TRUE(corva_drag_loops_dir(out, sizeof out));
  EXPECT_EQ(std::string(out), tmp / "h/Klang/PennFold/Loops");
  EXPECT_TRUE(hask_test::exists(tmp / "h/Klang/PennFold/Loops"));
}


// The picture a dragged row carries: a 160 x 44 card outlined in the item's colour, its shape
// drawn about the middle row as tall as the peaks reach, quiet parts as a hairline, the rest the
// theme's ground a little see-through.
TEST(RowPicture, OutlineAndShapeFollowTheItem) {
  CorvaLibraryItem item{};
  EXPECT_FALSE(rows_picture(&item, nullptr)) << "no buffer";
  std::vector<uint8_t> px(160 * 44 * 4);
  EXPECT_FALSE(rows_picture(&item, px.data())) << "no shape yet";
  item.decoded = 1;
  item.colour[0] = 1.0f;
  item.colour[3] = 1.0f;
  for (int b = 40; b < 80; b++) item.bins[b] = 1.0f;  // silent first half, full-scale second half
  ASSERT_TRUE(rows_picture(&item, px.data()));
  const auto lit = [&](int x, int y) {
    const uint8_t* p = &px[((size_t)y * 160 + (size_t)x) * 4];
    return p[0] == 0 && p[1] == 0 && p[2] == 255 && p[3] == 255;
  };
  const auto ground_alpha = [&](int x, int y) { return px[((size_t)y * 160 + (size_t)x) * 4 + 3]; };
  struct Case {
    int x, y;
    bool lit;
  } cases[] = {
      {0, 0, true},    {159, 43, true},  {0, 20, true},   {80, 0, true},     // the outline
      {40, 22, true},  {40, 21, false},  {40, 23, false},                     // quiet: the middle row only
      {120, 22, true}, {120, 3, true},   {120, 41, true}, {120, 2, false},   // full scale reaches 19 rows
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lit(c.x, c.y), c.lit) << c.x << "," << c.y;
    if (!c.lit) {
      EXPECT_EQ(ground_alpha(c.x, c.y), 215) << c.x << "," << c.y;
    }
  }
}

}  // namespace
