// Tests of the library's rows: the folder scan (dot files, classes, the depth limit, titles and
// kinds), the newest-first order, the palette, dropping local rows around demo rows, loading a
// file twice, what load refuses, and toggling a preview while its decode is awaited.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "kit/library_fixture.h"

namespace {

// These tests build small folders under the temporary directory, scan or load them, and check the
// resulting rows, their order and the counters. Modification times are set by hand because the
// order depends on them. The files hold a single byte and are no real audio, so loading and
// previewing are judged by the state left when a decode is asked for, not by its result. Demo and
// cloud rows are added beside the scanned ones to show what a rescan, a drop or a preview must
// leave alone.
class LibraryRows : public LibraryFixture {
 protected:
  // Sets the file's modification time to that many seconds since 1970.
  static void touch(const std::string& path, time_t seconds) {
    // The first entry is the access time and the second the modification time; both get the same
    // value.
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  // The time is set after the write, which would otherwise leave the current time on the file.
  // Checks here are EXPECT because a fatal assertion cannot return from a function that gives back
  // a string.
  std::string file(const std::string& rel, time_t when = 1000) {
    std::string path = tmp / rel;
    EXPECT_TRUE(hask_test::write_file(path, "x"));
    touch(path, when);
    return path;
  }
};

TEST_F(LibraryRows, ScanListsWantedFilesWithTitlesAndKinds) {
  std::string dir = tmp / "music";
  mkdir(dir.c_str(), 0755);
  file("music/take.two.WAV");
  file("music/.hidden.wav");
  file("music/notes.JSON");
  file("music/readme.txt");
  file("music/noext");
  ASSERT_EQ(corva_library_add_folder(lib, (dir + "///").c_str(), false), 1);
  corva_library_rescan_local(lib);

  ASSERT_EQ(lib->count, 2);
  EXPECT_EQ(lib->local_count, 2);
  const CorvaLibraryItem* take = row(dir + "/take.two.WAV");
  ASSERT_NE(take, nullptr) << "the scanned path has no doubled slash";
  // Only the last ending is cut, so the inner dot of take.two.WAV stays in the title.
  EXPECT_STREQ(take->title, "take.two");
  EXPECT_STREQ(take->kind, "WAV");
  EXPECT_STREQ(take->folder, "music");
  EXPECT_EQ(take->size, 1);
  // The helper's default time of 1000 seconds, held by the row in milliseconds.
  EXPECT_DOUBLE_EQ(take->time_ms, 1000.0 * 1000);
  EXPECT_FALSE(take->no_decode);
  const CorvaLibraryItem* notes = row(dir + "/notes.JSON");
  ASSERT_NE(notes, nullptr);
  EXPECT_STREQ(notes->kind, "JSON");
  EXPECT_TRUE(notes->no_decode) << "listed, never decoded";
  EXPECT_EQ(lib->scan_total, 1) << "only the audio row is queued";
}

// The folder itself is level 0 and d1 to d4 are levels 1 to 4, one file in each, which makes five
// rows. The file in d5 lies one level too deep.
TEST_F(LibraryRows, DeepScanStopsFourLevelsDown) {
  std::string path = tmp / "top";
  mkdir(path.c_str(), 0755);
  file("top/level0.wav");
  std::string rel = "top";
  for (int level = 1; level <= 5; ++level) {
    rel += "/d" + std::to_string(level);
    mkdir((tmp / rel).c_str(), 0755);
    file(rel + "/level" + std::to_string(level) + ".wav");
  }
  corva_library_add_folder(lib, path.c_str(), true);
  corva_library_rescan_local(lib);
  EXPECT_EQ(lib->count, 5);
  for (int i = 0; i < lib->count; ++i) EXPECT_STRNE(lib->items[i].title, "level5");
  const CorvaLibraryItem* deep = nullptr;
  for (int i = 0; i < lib->count; ++i)
    if (strcmp(lib->items[i].title, "level4") == 0) deep = &lib->items[i];
  ASSERT_NE(deep, nullptr);
  EXPECT_STREQ(deep->folder, "d4") << "a subfolder's rows carry its own name";

  // Without the deep flag only the folder itself.
  lib->folder_deep[0] = 0;
  // The rescan drops the rows found before, so clearing the flag also removes those from the
  // subfolders, and five rows become one.
  corva_library_rescan_local(lib);
  EXPECT_EQ(lib->count, 1);
}

TEST_F(LibraryRows, NewestFirstThenTitleWithoutCase) {
  std::string dir = tmp / "m";
  mkdir(dir.c_str(), 0755);
  file("m/old.wav", 100);
  // Beta and Alpha share one time, so the title decides between them; they are created in the
  // opposite order to the one expected.
  file("m/beta.wav", 500);
  file("m/Alpha.wav", 500);
  file("m/new.wav", 900);
  corva_library_add_folder(lib, dir.c_str(), false);
  corva_library_rescan_local(lib);
  ASSERT_EQ(lib->count, 4);
  const char* want[] = {"new", "Alpha", "beta", "old"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(lib->items[i].title, want[i]) << i;
}

// The selection has to be kept by path and not by index, because a rescan drops the local files
// and lists them again, possibly at other places.
TEST_F(LibraryRows, SelectionFollowsItsRowThroughARescan) {
  std::string dir = tmp / "m";
  mkdir(dir.c_str(), 0755);
  std::string a = file("m/a.wav", 100);
  corva_library_add_folder(lib, dir.c_str(), false);
  corva_library_rescan_local(lib);
  ASSERT_NE(corva_library_add_demo(lib, "demo", nullptr, nullptr, nullptr, 0, 50), nullptr);
  select_item(lib, 1);  // the demo row, listed after the file
  // Newer than a.wav, this file goes in ahead of it, so a selection remembered as index 1 would
  // land on a file instead of the demo row.
  file("m/b.wav", 900);
  corva_library_rescan_local(lib);
  ASSERT_NE(corva_library_selected(lib), nullptr);
  EXPECT_STREQ(corva_library_selected(lib)->path, "demo:demo");

  // A selected file comes back selected after the rescan that dropped and listed it again.
  select_item(lib, find_ref(lib, a.c_str()));
  corva_library_rescan_local(lib);
  ASSERT_NE(corva_library_selected(lib), nullptr);
  EXPECT_EQ(std::string(corva_library_selected(lib)->path), a);
}

TEST_F(LibraryRows, DroppingLocalRowsKeepsDemoRows) {
  std::string dir = tmp / "m";
  mkdir(dir.c_str(), 0755);
  file("m/a.wav");
  file("m/b.wav");
  corva_library_add_folder(lib, dir.c_str(), false);
  corva_library_rescan_local(lib);
  ASSERT_NE(corva_library_add_demo(lib, "one", nullptr, nullptr, nullptr, 0, 0), nullptr);
  CorvaCloudItem cloud{};
  strcpy(cloud.record_name, "rec-1");
  strcpy(cloud.display_name, "Cloud take");
  corva_library_set_cloud(lib, &cloud, 1);
  // Demo rows count as local: two files and one demo make 3, while the cloud row has its own
  // counter.
  EXPECT_EQ(lib->local_count, 3);
  EXPECT_EQ(lib->cloud_count, 1);
  // Only the two scanned files go. The demo row stays although it is counted as local, so the
  // local count falls to 1 and not to 0.
  drop_source(lib, 1);
  EXPECT_EQ(lib->count, 2);
  EXPECT_EQ(lib->local_count, 1);
  EXPECT_EQ(lib->cloud_count, 1);
  EXPECT_NE(row("demo:one"), nullptr);
  EXPECT_NE(row("rec-1"), nullptr);
  corva_library_clear_cloud(lib);
  EXPECT_EQ(lib->count, 1);
  EXPECT_EQ(lib->cloud_count, 0);
}

TEST_F(LibraryRows, PaletteColours) {
  float c[4];
  corva_library_colour_for("", c);
  EXPECT_FLOAT_EQ(c[0], 0x8C / 255.0f);
  EXPECT_FLOAT_EQ(c[1], 0x2E / 255.0f);
  EXPECT_FLOAT_EQ(c[2], 0xBF / 255.0f);
  EXPECT_FLOAT_EQ(c[3], 1.0f);
  float n[4];
  // A null name is accepted and must give the same four floats, bit for bit, as the call above.
  corva_library_colour_for(nullptr, n);
  EXPECT_EQ(memcmp(c, n, sizeof c), 0);
  // FNV-1a of "a" is 0xE40C292C, which is 4 modulo 6: (0x80, 0xBF, 0x4D).
  corva_library_colour_for("a", c);
  EXPECT_FLOAT_EQ(c[0], 0x80 / 255.0f);
  EXPECT_FLOAT_EQ(c[1], 0xBF / 255.0f);
  EXPECT_FLOAT_EQ(c[2], 0x4D / 255.0f);
}

// Each path fails for a different reason: it is empty, its type is listed but never decoded,
// nothing exists there, or it is a folder whose name ends like an audio file. A refusal must leave
// no row behind.
TEST_F(LibraryRows, LoadRefusesWhatIsNoAudioFile) {
  std::string folder = tmp / "folder.wav";
  mkdir(folder.c_str(), 0755);
  const std::string cases[] = {"", file("a.json"), tmp / "missing.wav", folder};
  for (const auto& path : cases) EXPECT_FALSE(corva_library_load_file(lib, path.c_str(), true)) << path;
  EXPECT_EQ(lib->count, 0);
}

TEST_F(LibraryRows, LoadingTwiceKeepsOneRowAndWithoutPlayGoesBackToTheStart) {
  mkdir((tmp / "dir").c_str(), 0755);
  std::string a = file("dir/a.b.wav");
  // One call adds the row, selects it, makes it the preview and asks for the decode. Since the
  // audio is not there yet, autoplay keeps the wish to play until it is.
  ASSERT_TRUE(corva_library_load_file(lib, a.c_str(), true));
  ASSERT_EQ(lib->count, 1);
  EXPECT_STREQ(lib->items[0].folder, "dir");
  EXPECT_STREQ(lib->items[0].title, "a.b");
  EXPECT_EQ(lib->selected, 0);
  EXPECT_EQ(std::string(lib->view.selected_path), a);
  EXPECT_EQ(std::string(lib->preview_path), a);
  EXPECT_EQ(lib->loading, 1);
  EXPECT_EQ(lib->autoplay, 1);

  // Set by hand, as no decode has finished that could have started the player.
  player.playing.store(1);
  ASSERT_TRUE(corva_library_load_file(lib, a.c_str(), true));
  EXPECT_EQ(lib->count, 1);
  EXPECT_EQ(player.playing.load(), 1) << "loading the previewed file with play changes nothing";
  // The same file without play is not ignored: it stops the player, seeks to 0 and drops the
  // pending autoplay, still on the one row.
  ASSERT_TRUE(corva_library_load_file(lib, a.c_str(), false));
  EXPECT_EQ(lib->count, 1);
  EXPECT_EQ(player.playing.load(), 0);
  EXPECT_EQ(player.seek_to.load(), 0.0);
  EXPECT_EQ(lib->autoplay, 0);
}

// The only dot is the first character, so cutting the ending there would leave an empty title.
// Loading by path also takes a dot file that a folder scan would skip.
TEST_F(LibraryRows, ADotFirstNameKeepsItsWholeTitle) {
  std::string a = file(".wav");
  ASSERT_TRUE(corva_library_load_file(lib, a.c_str(), false));
  EXPECT_STREQ(lib->items[0].title, ".wav");
}

TEST_F(LibraryRows, PreviewWhileLoadingTogglesAutoplay) {
  std::string a = file("a.wav");
  ASSERT_TRUE(corva_library_load_file(lib, a.c_str(), true));
  ASSERT_EQ(lib->loading, 1);
  // While the decode is awaited there is nothing to pause, so a preview click flips autoplay
  // instead: 1 to 0 here, and back to 1 with the next.
  corva_library_preview(lib, &lib->items[0]);
  EXPECT_EQ(lib->autoplay, 0);
  corva_library_preview(lib, &lib->items[0]);
  EXPECT_EQ(lib->autoplay, 1);
  EXPECT_EQ(lib->loading, 1) << "no second decode is asked for";

  char text[64];
  float progress = 0;
  EXPECT_TRUE(corva_library_working(lib, text, sizeof text, &progress));
  EXPECT_STREQ(text, "READING THE TAKE...");
  // A single take has no measured share of work done, and -1 lies outside the 0 to 1 that a batch
  // reports.
  EXPECT_EQ(progress, -1.0f);

  corva_library_stop_preview(lib);
  EXPECT_STREQ(lib->preview_path, "");
  EXPECT_EQ(lib->loading, 0);
}

// Three kinds of row are refused: a cloud recording, a demo without audio, and a file the caller's
// card callback claims.
TEST_F(LibraryRows, RowsThatCannotBePreviewed) {
  CorvaCloudItem cloud{};
  strcpy(cloud.record_name, "rec-1");
  corva_library_set_cloud(lib, &cloud, 1);
  CorvaLibraryItem* demo = corva_library_add_demo(lib, "no audio", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(demo, nullptr);
  EXPECT_TRUE(demo->no_decode);
  for (int i = 0; i < lib->count; ++i) corva_library_preview(lib, &lib->items[i]);
  EXPECT_STREQ(lib->preview_path, "");

  std::string a = file("claimed.wav");
  // The callback is in place before the load, so the new row is already claimed when the load
  // decides whether to preview it.
  corva_library_set_card(
      lib, [](const CorvaLibraryItem* it, void*) { return strstr(it->path, "claimed") != nullptr; }, nullptr, nullptr);
  // The load still succeeds and lists the row; only the preview is left out.
  ASSERT_TRUE(corva_library_load_file(lib, a.c_str(), true));
  EXPECT_TRUE(row(a)->no_decode);
  EXPECT_STREQ(lib->preview_path, "") << "a row the caller draws is never previewed";
}

TEST_F(LibraryRows, WorkingTextCountsTheBatch) {
  // Setting the counters directly tests the text without queueing files. The text names the file
  // being read, done + 1, so 1 of 4 shows as 2 / 4, while progress counts finished files only and
  // is 0.25.
  lib->scan_total = 4;
  lib->scan_done = 1;
  char text[64];
  float progress = 0;
  EXPECT_TRUE(corva_library_working(lib, text, sizeof text, &progress));
  EXPECT_STREQ(text, "READING 2 / 4");
  EXPECT_FLOAT_EQ(progress, 0.25f);
  // Once done reaches the total the call returns false and empties the text, so the caller's
  // buffer does not keep the earlier message.
  lib->scan_done = 4;
  EXPECT_FALSE(corva_library_working(lib, text, sizeof text, &progress));
  EXPECT_STREQ(text, "");
}

}  // namespace
