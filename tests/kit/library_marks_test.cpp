// Tests of loop marks and bar offsets: the clamps, what is written and read back (CR LF, lines
// that do not parse, an over-long line), clearing marks that were never set, where the bar
// offsets file lives, offsets of 0 left out of it, and LOOP's seek into the marked span.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kit/library_fixture.h"

namespace {

// Each test changes the library the fixture made and compares its in-memory records with the full
// text of the marks and bar offsets files, since a change has to show in both. Reading is tested
// the other way round: a prepared file goes into a folder of its own, and pointing the library at
// it replaces the records held so far. The loop tests add a demo row and a loaded player, then
// read LOOP's effect from the player's fields.
class LibraryMarks : public LibraryFixture {
 protected:
  CorvaLibraryItem item_for(const char* path) {
    CorvaLibraryItem it{};
    strcpy(it.path, path);
    return it;
  }
  // Points the library at a marks file of the test's own with this content.
  void reload(const std::string& content) {
    std::string file = tmp / "other/marks.ini";
    mkdir((tmp / "other").c_str(), 0755);
    // A fatal assertion returns from this helper only, so after a failed write the calling test
    // goes on with the records it had before.
    ASSERT_TRUE(hask_test::write_file(file, content));
    corva_library_set_marks_path(lib, file.c_str());
  }
};

// The start is held within 0..0.998 and the end within start + 0.002..1, so the span is never
// empty. A start of 0.9999 becomes 0.998, which leaves just enough room for the end at 1. A
// reversed pair is not swapped: 0.7 and 0.3 keep the start and give 0.7 to 0.702.
TEST_F(LibraryMarks, SetMarksClampsAndWritesSixDecimals) {
  const struct {
    float a, b, want_a, want_b;
    const char* line;
  } cases[] = {
      {0.9999f, 1.0f, 0.998f, 1.0f, "0.998000 1.000000\t/t.wav\n"},
      {0.5f, 0.5005f, 0.5f, 0.502f, "0.500000 0.502000\t/t.wav\n"},
      {-0.3f, 1.4f, 0.0f, 1.0f, "0.000000 1.000000\t/t.wav\n"},
      {0.2f, 0.6f, 0.2f, 0.6f, "0.200000 0.600000\t/t.wav\n"},
      {0.7f, 0.3f, 0.7f, 0.702f, "0.700000 0.702000\t/t.wav\n"},
  };
  CorvaLibraryItem it = item_for("/t.wav");
  // All cases mark the same path, so each must replace the record before it; comparing the whole
  // file would show a stale line left over.
  for (const auto& c : cases) {
    corva_library_set_marks(lib, &it, c.a, c.b);
    ASSERT_EQ(lib->mark_count, 1) << "one record per path";
    EXPECT_NEAR(lib->marks[0].a, c.want_a, 1e-6) << c.a;
    EXPECT_NEAR(lib->marks[0].b, c.want_b, 1e-6) << c.b;
    EXPECT_EQ(hask_test::read(marks_file()), c.line);
  }
  EXPECT_TRUE(hask_test::leftover_temps(shared).empty());
}

// Three of the eight lines become records: the first, the unclamped one and the repeated path. The
// over-long line has to be dropped whole, because a tail read as a line of its own could disturb
// the records after it.
TEST_F(LibraryMarks, ReadingSkipsWhatDoesNotParseAndCutsTheLineEnd) {
  std::string longline = "0.1 0.2\t/" + std::string(900, 'q') + "\n";
  reload("0.25 0.75\t/a b.wav\r\n"
         "no tab here\n"
         "0.3\t/one-number.wav\n"
         "0.1 0.2\t\n"
         "x y\t/words.wav\n" +
         longline +
         "1.5 -2\t/unclamped.wav\n"
         "0.4 0.6\t/a b.wav\n");
  ASSERT_EQ(lib->mark_count, 3);
  EXPECT_STREQ(lib->marks[0].path, "/a b.wav");
  EXPECT_FLOAT_EQ(lib->marks[0].a, 0.25f);
  EXPECT_FLOAT_EQ(lib->marks[0].b, 0.75f);
  EXPECT_STREQ(lib->marks[1].path, "/unclamped.wav");
  EXPECT_FLOAT_EQ(lib->marks[1].a, 1.5f) << "taken as it stands";
  EXPECT_STREQ(lib->marks[2].path, "/a b.wav") << "a second line of a path is kept as well";
  // Both records of the path stay in the list, but a lookup stops at the first, so 0.25 to 0.75
  // applies and 0.4 to 0.6 does not.
  EXPECT_EQ(marks_find(lib, "/a b.wav"), 0);
}

// The row exists before its marks are read, so changing the path must also refresh rows already
// listed. Demo rows are keyed by "demo:" and their name, which is what the file line uses.
TEST_F(LibraryMarks, ANewMarksPathAppliesToTheListedRows) {
  CorvaLibraryItem* demo = corva_library_add_demo(lib, "d", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(demo, nullptr);
  EXPECT_FALSE(demo->marked);
  reload("0.1 0.9\tdemo:d\n");
  EXPECT_TRUE(lib->items[0].marked);
  EXPECT_FLOAT_EQ(lib->items[0].mark_a, 0.1f);
  EXPECT_FLOAT_EQ(lib->items[0].mark_b, 0.9f);
}

TEST_F(LibraryMarks, ClearingMarksNeverSetStillWritesAndTellsTheHook) {
  ASSERT_NE(corva_library_add_demo(lib, "d", nullptr, nullptr, nullptr, 0, 0), nullptr);
  struct Seen {
    // Starting values of -1 differ from everything the hook should report here, so a field that
    // was never filled in fails its check.
    int calls = 0, marked = -1;
    float a = -1, b = -1;
  } seen;
  corva_library_set_on_marks(
      lib,
      [](const CorvaLibraryItem*, int marked, void* user, float a, float b) {
        auto* s = static_cast<Seen*>(user);
        ++s->calls;
        s->marked = marked;
        s->a = a;
        s->b = b;
      },
      &seen);
  // With no marks file beforehand, the one found after the clear can only come from that call.
  ASSERT_FALSE(hask_test::exists(marks_file()));
  corva_library_clear_marks(lib, &lib->items[0]);
  EXPECT_TRUE(hask_test::exists(marks_file()));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.marked, 0);
  // Cleared marks are reported as the whole file, 0 to 1, not as the span that was removed.
  EXPECT_EQ(seen.a, 0.0f);
  EXPECT_EQ(seen.b, 1.0f);

  corva_library_set_marks(lib, &lib->items[0], 0.2f, 0.4f);
  EXPECT_EQ(seen.marked, 1);
  EXPECT_TRUE(lib->items[0].marked);
  corva_library_clear_marks(lib, &lib->items[0]);
  EXPECT_FALSE(lib->items[0].marked);
  EXPECT_EQ(lib->mark_count, 0);
  EXPECT_EQ(hask_test::read(marks_file()), "");
}

// The ending marks.ini is matched without regard to case and swapped for bars.ini, while whatever
// stands before it is kept: old-marks.ini gives old-bars.ini. "arks.ini" is one character shorter
// than the ending, so the comparison must not reach back before the start of the name.
TEST_F(LibraryMarks, BarOffsetsFileSitsBesideAMarksFileOnly) {
  const struct {
    const char* marks;
    const char* bars;  // null: no bar offsets file
  } cases[] = {
      {"/x/marks.ini", "/x/bars.ini"},
      {"/x/MARKS.INI", "/x/bars.ini"},
      {"/x/old-marks.ini", "/x/old-bars.ini"},
      {"marks.ini", "bars.ini"},
      {"/x/notes.ini", nullptr},
      {"arks.ini", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // Writing the field directly tests the name rule alone; no file at these paths is opened.
    strcpy(lib->marks_path, c.marks);
    char out[1024];
    bool have = bumps_path(lib, out);
    EXPECT_EQ(have, c.bars != nullptr) << c.marks;
    if (c.bars) {
      EXPECT_STREQ(out, c.bars) << c.marks;
    }
  }
}

TEST_F(LibraryMarks, OffsetZeroStaysInMemoryButLeavesTheFile) {
  bump_set(lib, "/a.wav", 3);
  bump_set(lib, "/b.wav", -2);
  EXPECT_EQ(hask_test::read(bars_file()), "3\t/a.wav\n-2\t/b.wav\n");
  // Setting 0 updates the existing record instead of removing it, so the count stays 2 and /a.wav
  // keeps index 0; only the writing leaves it out.
  bump_set(lib, "/a.wav", 0);
  EXPECT_EQ(lib->bump_count, 2);
  EXPECT_EQ(bump_find(lib, "/a.wav"), 0);
  EXPECT_EQ(hask_test::read(bars_file()), "-2\t/b.wav\n");
}

TEST_F(LibraryMarks, BarOffsetsReadBackFirstLineWins) {
  std::string dir = tmp / "other";
  mkdir(dir.c_str(), 0755);
  ASSERT_TRUE(hask_test::write_file(dir + "/bars.ini", "4\t/a.wav\r\n7\t/a.wav\nx\t/b.wav\n-1\t/c.wav\n"));
  ASSERT_TRUE(hask_test::write_file(dir + "/marks.ini", ""));
  corva_library_set_marks_path(lib, (dir + "/marks.ini").c_str());
  // Of four lines two count: 4 for /a.wav, with its CR cut off, and -1 for /c.wav. The 7 comes
  // second for its path and x is no number.
  ASSERT_EQ(lib->bump_count, 2);
  EXPECT_EQ(lib->bumps[bump_find(lib, "/a.wav")].beats, 4);
  EXPECT_EQ(lib->bumps[bump_find(lib, "/c.wav")].beats, -1);

  // Another name than marks.ini: no bar offsets at all.
  ASSERT_TRUE(hask_test::write_file(dir + "/loops.txt", ""));
  corva_library_set_marks_path(lib, (dir + "/loops.txt").c_str());
  EXPECT_EQ(lib->bump_count, 0);
  // With no bar offsets file to go with loops.txt, this change must not reach the old bars.ini;
  // the checks below compare the folder's names and that file's exact bytes, CR LF included.
  bump_set(lib, "/d.wav", 2);
  EXPECT_EQ(hask_test::entries(dir), (std::vector<std::string>{"bars.ini", "loops.txt", "marks.ini"}));
  EXPECT_EQ(hask_test::read(dir + "/bars.ini"), "4\t/a.wav\r\n7\t/a.wav\nx\t/b.wav\n-1\t/c.wav\n");
}

// LOOP against a player holding a buffer the test gives it (no audio thread runs here).
class LibraryMarksLoop : public LibraryMarks {
 protected:
  // The base setup comes first because it provides the library and player used here. Naming the
  // demo row as the preview by hand stands in for a decode, and 1000 frames at a rate of 1000 make
  // one second, so a fraction times 1000 is the frame: 0.25 is frame 250.
  void SetUp() override {
    LibraryMarks::SetUp();
    ASSERT_NE(corva_library_add_demo(lib, "d", nullptr, nullptr, nullptr, 0, 0), nullptr);
    strcpy(lib->preview_path, "demo:d");
    auto* a = new CorvaAudio{};
    a->channels = 1;
    a->rate = 1000;
    a->frames = 1000;
    a->samples = static_cast<float*>(calloc(1000, sizeof(float)));
    corva_player_load(&player, a, false);
  }
};

// The marks span frames 250 to 500 and the head stands at 800, where playing on would never meet
// the end of the loop, so switching LOOP on also asks for a seek to 250.
TEST_F(LibraryMarksLoop, LoopOnPastTheMarkedEndSeeksToTheStart) {
  corva_library_set_marks(lib, &lib->items[0], 0.25f, 0.5f);
  player.shown_pos.store(800);  // the head at 0.8
  corva_library_set_marker_loop(lib, true);
  EXPECT_TRUE(corva_library_marker_loop(lib));
  EXPECT_EQ(player.loop.load(), 1);
  EXPECT_TRUE(corva_player_region_armed(&player));
  EXPECT_EQ(player.region_a.load(), 250);
  EXPECT_EQ(player.region_b.load(), 500);
  EXPECT_EQ(player.seek_req.load(), 1);
  EXPECT_NEAR(player.seek_to.load(), 250.0, 1.0);
}

TEST_F(LibraryMarksLoop, LoopOffOnAnUnmarkedFileLeavesTheRegionOff) {
  // Set by hand to stand for a bar loop already running, which LOOP has to replace.
  lib->bar_loop = 1;
  corva_library_set_marker_loop(lib, true);
  EXPECT_EQ(lib->bar_loop, 0) << "LOOP ends a bar loop";
  EXPECT_TRUE(corva_player_region_armed(&player)) << "the whole file is the span";
  corva_library_set_marker_loop(lib, false);
  EXPECT_FALSE(corva_player_region_armed(&player));
  EXPECT_EQ(player.loop.load(), 0);
}

}  // namespace
