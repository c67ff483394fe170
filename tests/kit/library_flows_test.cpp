// The library drawer's disk flows: path tests, following a move through rows, remembered paths,
// marks and bar offsets, deleting to the Trash, the inline rename field (never replacing a file)
// and splitting the previewed WAV on a worker.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corva_audio.h"
#include "corva_clipboard.h"
#include "corva_event.h"
#include "corva_library.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_shared.h"
#include "data_home_fixture.h"
#include "library_fixture.h"
#include "test_support.h"

using hask_test::TempDir;

namespace {

// Returns the writer's verdict instead of checking it, so each caller decides with ASSERT_TRUE
// whether to go on. The tone is a steady 220 Hz at half scale.
bool make_wav(const std::string& path, double seconds, double rate = 48000.0) {
  // The cast drops a part frame: 0.5 s at 48000 gives 24000 frames.
  const int64_t frames = (int64_t)(seconds * rate);
  std::vector<float> s((size_t)frames);
  for (int64_t i = 0; i < frames; i++) s[(size_t)i] = 0.5f * (float)std::sin(2.0 * M_PI * 220.0 * (double)i / rate);
  return corva_audio_write_wav(path.c_str(), s.data(), 1, frames, rate);
}

bool make_dir(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

// Gives -1 when stat fails, which keeps a missing file apart from an empty one of 0 bytes.
off_t size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// ---------------------------------------------------------------------------------------------
// Path tests
// ---------------------------------------------------------------------------------------------

TEST(LibraryFlowsPaths, UnderAFolderOrAtAFile) {
  // folder picks between two rules: true asks whether path lies strictly below target, false asks
  // whether path is target itself.
  struct Case {
    const char* path;
    const char* target;
    bool folder;
    bool want;
  };
  // The last row matters because any absolute path has a slash right after an empty prefix; an
  // empty target must still match nothing.
  const Case cases[] = {
      {"/m/foo/a.wav", "/m/foo", true, true},
      {"/m/foo/sub/b.wav", "/m/foo", true, true},
      {"/m/fooBar/c.wav", "/m/foo", true, false},  // a sibling that only begins with the name
      {"/m/foo", "/m/foo", true, false},           // the folder itself is not under it
      {"/M/FOO/a.wav", "/m/foo", true, true},      // letter case ignored
      {"/m/foo/a.wav", "/m/foo/", true, true},     // a trailing slash on the folder
      {"/m/a.WAV", "/m/A.wav", false, true},
      {"/m/a.wav.bak", "/m/a.wav", false, false},
      {"/m/a.wav/x", "/m/a.wav", false, false},
      {"/m/a.wav", "", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, path_under(c.path, c.target, c.folder)) << c.path << " under " << c.target;
}

// follow_path rewrites the buffer in place, so each case checks both the answer and the text left
// behind. A refusal must leave the buffer exactly as it was.
TEST(LibraryFlowsPaths, FollowingAMove) {
  struct Case {
    const char* name;
    std::string buffer;
    std::string old_path;
    std::string new_path;
    bool want;
    std::string after;
  };
  // Swapping the 6 bytes of "/m/foo" for 18 makes 587 + 12 = 599 bytes, which still leaves room
  // for the terminator in 600. Swapping them for 19 makes 600 and must be refused.
  const std::string deep = "/m/foo/" + std::string(580, 'x');  // 587 bytes
  const Case cases[] = {
      {"under", "/m/foo/a.wav", "/m/foo", "/n/bar", true, "/n/bar/a.wav"},
      {"itself, case ignored", "/M/Foo", "/m/foo", "/n/bar", true, "/n/bar"},
      {"sibling with the same start", "/m/fooBar/a.wav", "/m/foo", "/n/bar", false, "/m/fooBar/a.wav"},
      {"elsewhere", "/x/a.wav", "/m/foo", "/n/bar", false, "/x/a.wav"},
      {"fits 599 bytes", deep, "/m/foo", "/m/foo" + std::string(12, 'y'), true,
       "/m/foo" + std::string(12, 'y') + "/" + std::string(580, 'x')},
      {"would be 600 bytes", deep, "/m/foo", "/m/foo" + std::string(13, 'y'), false, deep},
      {"empty old", "/m/foo", "", "/n", false, "/m/foo"},
  };
  for (const Case& c : cases) {
    char buf[kCorvaLibPath];
    // Guards the memcpy below, which also copies the terminator and so needs one byte more than
    // the text.
    ASSERT_LT(c.buffer.size(), sizeof buf);
    memcpy(buf, c.buffer.c_str(), c.buffer.size() + 1);
    EXPECT_EQ(c.want, follow_path(buf, c.old_path.c_str(), c.new_path.c_str())) << c.name;
    EXPECT_EQ(c.after, std::string(buf)) << c.name;
    if (c.want) {
      EXPECT_LT(strlen(buf), 600u) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A library of the test's own: shared folder (marks and bar offsets), data home (the Trash) and
// player all private.
// ---------------------------------------------------------------------------------------------

struct Calls {
  // deleted and untouched are filled together by on_delete, so the same index in both belongs to
  // the same call.
  std::vector<std::string> deleted;
  std::vector<int> untouched;
  std::vector<std::string> renamed;  // "old|new|ok"
  std::vector<std::string> split;    // "path|new"
  // -1 means on_split has not run; a real split position is not negative.
  double split_at = -1.0;
  int delete_file_calls = 0;
  // These two flags steer on_delete_file, and refuse is looked at first, so it wins when both are
  // set.
  bool refuse = false;
  bool do_it = false;
};

// The name is copied into a string, so the record does not depend on how long the library keeps
// its own text.
void on_delete(const char* name, int untouched, void* user) {
  auto* c = static_cast<Calls*>(user);
  c->deleted.push_back(name);
  c->untouched.push_back(untouched);
}
// The outcome is the last character of the record, and the rename tests read it from there:
// "...|1" for a rename that was done, "...|0" for one that was refused.
void on_rename(const char* old_path, const char* new_path, bool ok, void* user) {
  static_cast<Calls*>(user)->renamed.push_back(std::string(old_path) + "|" + new_path + "|" + (ok ? "1" : "0"));
}
void on_split(const char* path, const char* new_path, void* user, double at) {
  auto* c = static_cast<Calls*>(user);
  c->split.push_back(std::string(path) + "|" + new_path);
  c->split_at = at;
}
// Plays an application that handles deletion itself. With refuse it fills message and returns
// false; with do_it it removes the file and returns true; with neither it returns false and leaves
// message alone.
bool on_delete_file(const char* path, int, char* message, int size, void* user) {
  auto* c = static_cast<Calls*>(user);
  c->delete_file_calls++;
  if (c->refuse) {
    snprintf(message, (size_t)size, "%s", "NOT YOURS");
    return false;
  }
  // The comma operator returns true whatever remove_tree answers, so the test looks at the disk to
  // see that the file is gone.
  if (c->do_it) return hask_test::remove_tree(path), true;
  return false;
}

// Each test gets a fresh object, and with it an empty record and a library of its own. TearDown
// destroys the library before calls goes away, so the pointer handed to the callbacks stays valid
// for as long as the library can use it.
class LibraryFlows : public LibraryFixtureOf<DataHomeSuite> {
 protected:
  // The base runs first because it creates lib, which every line after it needs.
  void SetUp() override {
    LibraryFixtureOf::SetUp();
    ASSERT_TRUE(make_dir(t / "m"));
    corva_library_set_on_delete(lib, on_delete, &calls);
    corva_library_set_on_rename(lib, on_rename, &calls);
    corva_library_set_on_split(lib, on_split, &calls);
  }
  // The row of a path, loaded when it is not listed yet.
  CorvaLibraryItem* row(const std::string& path) {
    // Hides the base's row, which only looks up. Loading also makes the file the previewed one, so
    // the order in which a test calls row decides which path ends up in preview_path.
    if (find_ref(lib, path.c_str()) < 0) corva_library_load_file(lib, path.c_str(), false);
    return LibraryFixtureOf::row(path);
  }
  // Looks without loading, unlike row, so asking whether a path has gone cannot bring it back.
  bool listed(const std::string& path) { return find_ref(lib, path.c_str()) >= 0; }
  // GLib settles its user data folder once per process. If something asked for it before the
  // private folder was in place, the Trash would be the user's real one.
  bool trash_usable() { return glib_home_private(); }

  // A second name for the base's folder, not another folder; the base is built first, so the
  // reference is bound to a finished object.
  hask_test::TempDir& t = tmp;
  Calls calls;
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on. The do/while makes it a single statement.
#define REQUIRE_PRIVATE_TRASH()                                                        \
  do {                                                                                 \
    if (!trash_usable()) GTEST_SKIP() << "GLib's data home was fixed before this test"; \
  } while (0)

// ---------------------------------------------------------------------------------------------
// Following a move
// ---------------------------------------------------------------------------------------------

TEST_F(LibraryFlows, AMoveCarriesRowsPreviewMarksAndBarOffsets) {
  // foo and fooBar share their first letters, so a move that compared only the start of the text
  // would drag c.wav along with a.wav.
  ASSERT_TRUE(make_dir(t / "m/foo"));
  ASSERT_TRUE(make_dir(t / "m/fooBar"));
  const std::string a = t / "m/foo/a.wav", c = t / "m/fooBar/c.wav";
  ASSERT_TRUE(make_wav(c, 0.2));
  ASSERT_TRUE(make_wav(a, 0.2));
  ASSERT_NE(nullptr, row(c));
  CorvaLibraryItem* item = row(a);  // loaded last: previewed and selected
  ASSERT_NE(nullptr, item);
  corva_library_set_marks(lib, item, 0.25f, 0.5f);
  // The offset is set and then saved, because the second library further down knows only what is
  // in the files.
  bump_set(lib, a.c_str(), 3);
  bumps_save(lib);
  ASSERT_EQ(a, std::string(lib->preview_path));

  // The test does the rename on disk itself; corva_library_moved is told about it afterwards and
  // brings the library's own records into line.
  ASSERT_EQ(0, rename((t / "m/foo").c_str(), (t / "m/bar").c_str()));
  // Loading and marking may already have set the flag, so it is cleared here to let the later
  // check show that the move sets it.
  lib->dirty = 0;
  corva_library_moved(lib, (t / "m/foo").c_str(), (t / "m/bar").c_str());
  const std::string moved_a = t / "m/bar/a.wav";
  EXPECT_TRUE(listed(moved_a));
  EXPECT_FALSE(listed(a));
  EXPECT_TRUE(listed(c));  // the sibling stays where it was
  EXPECT_EQ(moved_a, std::string(lib->preview_path));
  EXPECT_EQ(moved_a, std::string(lib->view.selected_path));
  EXPECT_TRUE(lib->dirty);
  // Marks and bar offsets are found by path, so they would be lost to the moved file if their keys
  // did not follow it.
  EXPECT_GE(marks_find(lib, moved_a.c_str()), 0);
  EXPECT_GE(bump_find(lib, moved_a.c_str()), 0);

  // The files on disk say the same: a fresh library reads the new path.
  CorvaLibrary* fresh = corva_library_create();
  // Created while the shared folder is still the test's own, so it reads the same marks and bars
  // files. TearDown knows only lib, so this one is destroyed by hand.
  ASSERT_NE(nullptr, fresh);
  EXPECT_GE(marks_find(fresh, moved_a.c_str()), 0);
  EXPECT_LT(marks_find(fresh, a.c_str()), 0);
  EXPECT_GE(bump_find(fresh, moved_a.c_str()), 0);
  EXPECT_LT(bump_find(fresh, a.c_str()), 0);
  corva_library_destroy(fresh);

  // The item itself moved: its title is the new name without the extension.
  corva_library_moved(lib, moved_a.c_str(), (t / "m/bar/b c.final.wav").c_str());
  // No file is renamed on disk for this second move, so the row follows from the call alone. The
  // title loses only what comes after the last dot: "b c.final.wav" becomes "b c.final".
  const int i = find_ref(lib, (t / "m/bar/b c.final.wav").c_str());
  ASSERT_GE(i, 0);
  EXPECT_STREQ("b c.final", lib->items[i].title);
}

// ---------------------------------------------------------------------------------------------
// Delete
// ---------------------------------------------------------------------------------------------

TEST_F(LibraryFlows, DeletingAFolderDropsItsRowsButNotASiblingsWithTheSameStart) {
  REQUIRE_PRIVATE_TRASH();
  ASSERT_TRUE(make_dir(t / "m/foo"));
  ASSERT_TRUE(make_dir(t / "m/foo/sub"));
  ASSERT_TRUE(make_dir(t / "m/fooBar"));
  const std::string a = t / "m/foo/a.wav", b = t / "m/foo/sub/b.wav", c = t / "m/fooBar/c.wav";
  // a comes last so that it is the previewed file, and deleting the folder has to clear the
  // preview as well as the rows.
  for (const std::string& p : {c, b, a}) {
    ASSERT_TRUE(make_wav(p, 0.2));
    ASSERT_NE(nullptr, row(p)) << p;
  }
  ASSERT_EQ(a, std::string(lib->preview_path));

  ASSERT_TRUE(corva_library_delete_begin(lib, (t / "m/foo").c_str(), 40, 50));
  ASSERT_TRUE(corva_ask_shown(&lib->ask));
  EXPECT_STREQ("DELETE foo AND EVERYTHING IN IT?", lib->ask.message);
  EXPECT_TRUE(hask_test::exists(t / "m/foo"));  // nothing happens before the answer
  // The answer runs the deletion before it returns, so the checks below need no tick.
  corva_ask_yes(&lib->ask);

  EXPECT_FALSE(hask_test::exists(t / "m/foo"));
  EXPECT_FALSE(listed(a));
  EXPECT_FALSE(listed(b));
  EXPECT_TRUE(listed(c));
  EXPECT_TRUE(hask_test::exists(c));
  EXPECT_STREQ("", lib->preview_path);
  // One report for the whole folder, under the folder's name, and none for the rows inside it. The
  // 0 beside it says that the disk was touched.
  EXPECT_EQ((std::vector<std::string>{"foo"}), calls.deleted);
  EXPECT_EQ((std::vector<int>{0}), calls.untouched);
}

TEST_F(LibraryFlows, DeleteQuestionNamesAFileAndCutsLongNames) {
  const std::string plain = t / "m/one.wav";
  // The two bytes of the accented letter are the 63rd and 64th, so a cut after 63 would leave half
  // a character. The question keeps the 62 letters before it.
  const std::string name = std::string(62, 'n') + "\xC3\xA9" + "xyz.wav";  // é straddles byte 63
  ASSERT_TRUE(hask_test::write_file(plain, "x"));
  ASSERT_TRUE(hask_test::write_file(t / ("m/" + name), "x"));
  ASSERT_TRUE(corva_library_delete_begin(lib, plain.c_str(), 0, 0));
  EXPECT_STREQ("DELETE one.wav?", lib->ask.message);
  // The first question was never answered; a second call puts its own message in its place.
  ASSERT_TRUE(corva_library_delete_begin(lib, (t / ("m/" + name)).c_str(), 0, 0));
  EXPECT_EQ("DELETE " + std::string(62, 'n') + "?", std::string(lib->ask.message));
  // A path that is missing or empty raises no question at all, and the call says so by returning
  // false.
  EXPECT_FALSE(corva_library_delete_begin(lib, (t / "m/missing.wav").c_str(), 0, 0));
  EXPECT_FALSE(corva_library_delete_begin(lib, "", 0, 0));
}

TEST_F(LibraryFlows, TheDeleteCallbackRefusesOrDeletesItself) {
  REQUIRE_PRIVATE_TRASH();
  const std::string a = t / "m/a.wav";
  ASSERT_TRUE(make_wav(a, 0.2));
  ASSERT_NE(nullptr, row(a));
  corva_library_set_on_delete_file(lib, on_delete_file, &calls);
  // No tick runs in this test, so a toast_at of 42 shows that the toast takes its time from
  // last_tick and not from a clock read at that moment.
  lib->last_tick = 42.0;

  calls.refuse = true;
  EXPECT_FALSE(corva_library_delete_path(lib, a.c_str()));
  EXPECT_STREQ("NOT YOURS", lib->toast);
  EXPECT_EQ(42.0, lib->toast_at);
  EXPECT_TRUE(hask_test::exists(a));
  EXPECT_TRUE(listed(a));
  EXPECT_TRUE(calls.deleted.empty());

  calls.refuse = false;
  calls.do_it = true;
  // The same call now succeeds, and it also has to clear the toast left by the refusal.
  EXPECT_TRUE(corva_library_delete_path(lib, a.c_str()));
  EXPECT_FALSE(hask_test::exists(a));
  EXPECT_FALSE(listed(a));
  EXPECT_STREQ("", lib->toast);
  // One call for the refused attempt and one for the attempt that deleted.
  EXPECT_EQ(2, calls.delete_file_calls);
  // The callback deleted it: nothing of it went to the Trash.
  EXPECT_FALSE(hask_test::exists(std::string(g_get_user_data_dir()) + "/Trash/files/a.wav"));
}

TEST_F(LibraryFlows, DeletingARowTrashesItsFileUnlessItIsADemo) {
  REQUIRE_PRIVATE_TRASH();
  const std::string a = t / "m/a.wav", b = t / "m/b.wav";
  ASSERT_TRUE(make_wav(a, 0.2));
  ASSERT_TRUE(make_wav(b, 0.2));
  ASSERT_NE(nullptr, row(b));
  ASSERT_NE(nullptr, row(a));
  ASSERT_EQ(a, std::string(lib->preview_path));
  // delete_item takes an index, and indexes shift as rows go, so each call looks its row up afresh
  // by path.
  delete_item(lib, find_ref(lib, a.c_str()));
  EXPECT_FALSE(hask_test::exists(a));
  EXPECT_FALSE(listed(a));
  EXPECT_STREQ("", lib->preview_path);

  CorvaLibraryItem* demo = corva_library_add_demo(lib, "demo take", nullptr, nullptr, nullptr, 1, 1.0);
  ASSERT_NE(nullptr, demo);
  // A demo row has no file; its key in the list is "demo:" followed by its title.
  delete_item(lib, find_ref(lib, "demo:demo take"));
  EXPECT_FALSE(listed("demo:demo take"));

  corva_library_set_demo(lib, true);
  delete_item(lib, find_ref(lib, b.c_str()));
  EXPECT_FALSE(listed(b));
  EXPECT_TRUE(hask_test::exists(b));  // demo mode touches no file

  // Rows report their title, so the extension is missing here, whereas the folder test gets the
  // folder's name. untouched is 0 for the file that went to the Trash and 1 for the two rows that
  // were only dropped from the list.
  EXPECT_EQ((std::vector<std::string>{"a", "demo take", "b"}), calls.deleted);
  EXPECT_EQ((std::vector<int>{0, 1, 1}), calls.untouched);
}

// Each entry point must return false and also start nothing: no question, no open field, no split
// under way.
TEST_F(LibraryFlows, DemoModeTouchesNothing) {
  const std::string a = t / "m/a.wav";
  ASSERT_TRUE(make_wav(a, 0.5));
  ASSERT_NE(nullptr, row(a));
  corva_library_set_demo(lib, true);
  EXPECT_FALSE(corva_library_delete_begin(lib, a.c_str(), 0, 0));
  EXPECT_FALSE(corva_ask_shown(&lib->ask));
  EXPECT_FALSE(corva_library_delete_path(lib, a.c_str()));
  EXPECT_FALSE(corva_library_rename_begin(lib, a.c_str()));
  EXPECT_FALSE(corva_library_renaming(lib));
  EXPECT_FALSE(corva_library_split(lib, 0.25));
  EXPECT_FALSE(corva_library_splitting(lib));
  EXPECT_TRUE(hask_test::exists(a));
  EXPECT_TRUE(listed(a));
  EXPECT_TRUE(calls.deleted.empty());
}

// ---------------------------------------------------------------------------------------------
// Rename
// ---------------------------------------------------------------------------------------------

TEST_F(LibraryFlows, RenameCommits) {
  // ok has three states because a rename can succeed, be refused with a report, or end without any
  // report when there is nothing to do.
  struct Case {
    const char* name;
    std::vector<std::string> files;    // made first ("/" at the end: a folder)
    std::string source;
    bool as_row;                       // the source is a library row
    std::string text;
    const char* ok;                    // what on_rename got: "1", "0", or nullptr for no call
    bool open;                         // the field is still open
    std::vector<std::string> present;  // names in m/ afterwards
  };
  // In the first case "new. " loses its trailing blank and dot and then gets the source's ".wav"
  // back. The lists in present are in byte order, so "A.wav" comes before "a.wav".
  const Case cases[] = {
      {"dot and blank cut, extension kept", {"take.wav"}, "take.wav", true, "new. ", "1", false, {"new.wav"}},
      {"a folder keeps no extension", {"a.b/"}, "a.b", false, "c", "1", false, {"c"}},
      {"a dot name has no extension", {".hidden"}, ".hidden", false, "shown", "1", false, {"shown"}},
      {"existing target refused", {"take.wav", "new.wav"}, "take.wav", true, "new", "0", true,
       {"new.wav", "take.wav"}},
      {"case-only collision refused", {"a.wav", "A.wav"}, "a.wav", true, "A", "0", true, {"A.wav", "a.wav"}},
      {"case-only change", {"a.wav"}, "a.wav", true, "A", "1", false, {"A.wav"}},
      {"only dots and blanks", {"take.wav"}, "take.wav", true, " .. ", nullptr, false, {"take.wav"}},
      {"same as the title", {"take.wav"}, "take.wav", true, "take", nullptr, false, {"take.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The library lives through all the cases, so a folder per case keeps rows left by earlier
    // cases from sharing a path with later ones.
    TempDir d;
    const std::string m = d / "m";
    ASSERT_TRUE(make_dir(m));
    for (const std::string& f : c.files) {
      if (f.back() == '/')
        ASSERT_TRUE(make_dir(m + "/" + f.substr(0, f.size() - 1)));
      else
        ASSERT_TRUE(make_wav(m + "/" + f, 0.1));
    }
    const std::string source = m + "/" + c.source;
    // Folders and dot names are renamed without ever being rows, so the field must work from the
    // path alone.
    if (c.as_row) {
      ASSERT_NE(nullptr, row(source));
    }
    // The record is shared by all cases; without this the count of one call below would include
    // earlier renames.
    calls.renamed.clear();
    ASSERT_TRUE(corva_library_rename_begin(lib, source.c_str()));
    // The field opens with the whole title selected, so this text replaces the title and is not
    // added to it.
    rename_put(lib, c.text.c_str());
    rename_commit(lib);
    // A refused name leaves the field open and marked bad so that it can be corrected. Success and
    // nothing to do both close it, so the two flags agree in every case.
    EXPECT_EQ(c.open, (bool)lib->rename_open);
    EXPECT_EQ(c.open, (bool)lib->rename_bad);
    if (c.ok) {
      ASSERT_EQ(1u, calls.renamed.size());
      EXPECT_EQ(c.ok, calls.renamed[0].substr(calls.renamed[0].size() - 1));
    } else {
      EXPECT_TRUE(calls.renamed.empty());
    }
    EXPECT_EQ(c.present, hask_test::entries(m));
    if (c.as_row && c.ok && std::string(c.ok) == "1") {
      // The row follows with the text as its title.
      const std::string now_at = m + "/" + c.present[0];
      // present[0] is the new name because each successful row case leaves exactly one file in the
      // folder.
      const int i = find_ref(lib, now_at.c_str());
      ASSERT_GE(i, 0);
      EXPECT_FALSE(listed(source));
      // The expected title is the text up to its first dot or blank: "new. " gives "new". In "A"
      // neither is found, and substr then keeps the whole text.
      EXPECT_STREQ(std::string(c.text).substr(0, c.text.find_first_of(". ")).c_str(), lib->items[i].title);
    }
    // Closes the field a refusal left open, so the next case starts from a closed one.
    if (lib->rename_open) lib->rename_open = 0;
  }
}

TEST_F(LibraryFlows, RenameRefusesAPathOf600Bytes) {
  // Two nested folders bring the folder to 530 bytes; the field's 80 bytes then reach 600.
  const std::string outer = t / "m" + "/" + std::string(250, 'f');
  // A single name may hold at most 255 bytes on the usual file systems, so the length is spread
  // over two folders. This one takes whatever the temporary folder's own path leaves of the 530.
  const std::string folder = outer + "/" + std::string(530 - outer.size() - 1, 'g');
  ASSERT_TRUE(make_dir(outer));
  ASSERT_TRUE(make_dir(folder));
  const std::string source = folder + "/a.wav";
  ASSERT_TRUE(make_wav(source, 0.1));
  ASSERT_TRUE(corva_library_rename_begin(lib, source.c_str()));
  // 600 - 531 - 4 = 65 letters. One letter fewer would give 599 bytes, the longest path
  // follow_path accepts above.
  const size_t room = 600 - (folder.size() + 1) - 4;  // exactly 600 bytes with ".wav"
  // The field holds 80 bytes; a longer text would be cut there and the path would never reach the
  // limit under test.
  ASSERT_LE(room, 80u);
  rename_put(lib, std::string(room, 'z').c_str());
  rename_commit(lib);
  EXPECT_TRUE(lib->rename_open);
  EXPECT_TRUE(lib->rename_bad);
  EXPECT_TRUE(hask_test::exists(source));
  EXPECT_TRUE(calls.renamed.empty());
}

CorvaEvent key(int32_t code, uint32_t mods = 0) {
  CorvaEvent ev{};
  ev.type = CORVA_EV_KEY_DOWN;
  ev.key = code;
  ev.mods = mods;
  return ev;
}
// Text longer than the event's own buffer is cut by snprintf, so long input has to be sent as
// several events.
CorvaEvent text(const char* s) {
  CorvaEvent ev{};
  ev.type = CORVA_EV_TEXT;
  snprintf(ev.text, sizeof ev.text, "%s", s);
  return ev;
}

// Starts every test with the field already open on take.wav and its title selected, so the first
// text sent replaces the name.
class LibraryFlowsField : public LibraryFlows {
 protected:
  void SetUp() override {
    LibraryFlows::SetUp();
    source = t / "m/take.wav";
    ASSERT_TRUE(make_wav(source, 0.1));
    ASSERT_NE(nullptr, row(source));
    // The anchor is set before the field opens, because the opening takes its position from it.
    lib->anchor_x = 100;
    lib->anchor_y = 200;
    ASSERT_TRUE(corva_library_rename_begin(lib, source.c_str()));
    corva_clipboard_private_test(true);
  }
  void TearDown() override {
    // Emptied while the private board is still in use; after the switch back this would clear the
    // user's clipboard.
    corva_clipboard_set("");
    corva_clipboard_private_test(false);
    LibraryFlows::TearDown();
  }
  // The result tells whether the field took the event, not whether the event changed anything.
  bool send(const CorvaEvent& ev) { return rename_event(lib, &ev); }
  // The field reads the position from the library's pointer, not from the event, so both
  // coordinates must be set before the event is sent.
  bool press(float x, float y) {
    CorvaEvent ev{};
    ev.type = CORVA_EV_DOWN;
    ev.button = 1;
    lib->pointer_x = x;
    lib->pointer_y = y;
    return send(ev);
  }
  std::string field() const { return lib->rename_text; }
  std::string source;
};

TEST_F(LibraryFlowsField, OpensAtTheAnchorWithTheTitleSelected) {
  EXPECT_TRUE(corva_library_renaming(lib));
  EXPECT_EQ("take", field());
  EXPECT_TRUE(lib->rename_all);
  // 8 left of the anchor's 100 and 11 above its 200. With the size below, the field covers x from
  // 92 to 372 and y from 189 to 213, which is what makes (150, 200) an inside press in the tests
  // further down.
  EXPECT_FLOAT_EQ(92, lib->rename_pos[0]);
  EXPECT_FLOAT_EQ(189, lib->rename_pos[1]);
  EXPECT_FLOAT_EQ(280, lib->rename_size[0]);
  EXPECT_FLOAT_EQ(24, lib->rename_size[1]);
}

TEST_F(LibraryFlowsField, TypingReplacesTheSelectionAndFilters) {
  EXPECT_TRUE(send(text("n")));  // replaces the selected name
  EXPECT_EQ("n", field());
  // The slash, the colon and the control character are dropped one by one, and the rest of the
  // same text is still added.
  EXPECT_TRUE(send(text("a/b:c\x01")));
  EXPECT_EQ("nabc", field());
  EXPECT_TRUE(send(text("\xC3\xA9")));
  EXPECT_EQ("nabc\xC3\xA9", field());
  EXPECT_TRUE(send(key(CORVA_KEY_BACKSPACE)));  // the whole character goes
  EXPECT_EQ("nabc", field());
  // Set by hand, as if a commit had just been refused, to show that the next edit takes the mark
  // away.
  lib->rename_bad = 1;
  // There is no caret to delete after, so Delete removes the last character just as Backspace
  // does.
  EXPECT_TRUE(send(key(CORVA_KEY_DELETE)));
  EXPECT_EQ("nab", field());
  EXPECT_FALSE(lib->rename_bad);
  EXPECT_TRUE(send(key(CORVA_KEY_A, CORVA_MOD_COMMAND)));
  EXPECT_TRUE(lib->rename_all);
  EXPECT_TRUE(send(key(CORVA_KEY_BACKSPACE)));
  EXPECT_EQ("", field());
  EXPECT_TRUE(send(key(CORVA_KEY_F1)));  // other keys are taken and ignored
  CorvaEvent up{};
  up.type = CORVA_EV_KEY_UP;
  EXPECT_TRUE(send(up));
  CorvaEvent move{};
  move.type = CORVA_EV_MOVE;
  // Pointer moves are passed on, while unrelated keys and key releases are kept from the rest of
  // the drawer.
  EXPECT_FALSE(send(move));
}

TEST_F(LibraryFlowsField, KeepsAtMost80BytesAndWholeCharacters) {
  // Replaces the selected title, so the count starts at 15. Four more pieces of 15 make 75, and
  // the four letters after them make 79.
  send(text(std::string(15, 'a').c_str()));
  for (int i = 0; i < 4; i++) send(text(std::string(15, 'b').c_str()));
  send(text("cccc"));  // 79 bytes
  ASSERT_EQ(79u, field().size());
  // Only one byte is free, so the two-byte character is dropped whole; the single-byte "d" after
  // it still fits.
  send(text("\xC3\xA9"));  // would end at byte 81
  EXPECT_EQ(79u, field().size());
  send(text("d"));
  EXPECT_EQ(80u, field().size());
  send(text("e"));
  EXPECT_EQ(80u, field().size());
}

TEST_F(LibraryFlowsField, PastesTheClipboardThroughTheTextRule) {
  corva_clipboard_set("mix/2:final\n");
  // Letter key codes follow one another, so V is 21 after A. The paste replaces the selected title
  // and loses the slash, the colon and the newline.
  EXPECT_TRUE(send(key(CORVA_KEY_A + ('v' - 'a'), CORVA_MOD_COMMAND)));
  EXPECT_EQ("mix2final", field());
  // Plain letters reach the field as text events, so their key event is taken but must add
  // nothing, or each letter would arrive twice.
  EXPECT_TRUE(send(key(CORVA_KEY_A + ('v' - 'a'))));  // without the command key: nothing
  EXPECT_EQ("mix2final", field());
  EXPECT_TRUE(send(key(CORVA_KEY_RETURN)));
  EXPECT_FALSE(corva_library_renaming(lib));
  EXPECT_TRUE(hask_test::exists(t / "m/mix2final.wav"));
}

TEST_F(LibraryFlowsField, EscapeClosesWithoutRenaming) {
  send(text("other"));
  // The typed text is thrown away, and on_rename is not called either, since nothing was tried.
  EXPECT_TRUE(send(key(CORVA_KEY_ESCAPE)));
  EXPECT_FALSE(corva_library_renaming(lib));
  EXPECT_TRUE(hask_test::exists(source));
  EXPECT_TRUE(calls.renamed.empty());
}

TEST_F(LibraryFlowsField, PressesInsideKeepAndOutsideCommit) {
  EXPECT_TRUE(press(150, 200));  // inside: the selection ends, typing appends
  EXPECT_FALSE(lib->rename_all);
  send(text("2"));
  EXPECT_EQ("take2", field());
  // The press outside is itself taken, so it commits the name without also acting on whatever lies
  // under it.
  EXPECT_TRUE(press(10, 10));
  EXPECT_FALSE(corva_library_renaming(lib));
  EXPECT_TRUE(hask_test::exists(t / "m/take2.wav"));

  // A failed commit from a press outside still closes the field.
  ASSERT_TRUE(make_wav(t / "m/busy.wav", 0.1));
  ASSERT_TRUE(corva_library_rename_begin(lib, (t / "m/take2.wav").c_str()));
  send(text("busy"));
  // busy.wav already exists, so the rename is refused. rename_commit alone would leave the field
  // open for a correction, but a press elsewhere closes it all the same.
  EXPECT_TRUE(press(10, 10));
  EXPECT_FALSE(corva_library_renaming(lib));
  EXPECT_TRUE(hask_test::exists(t / "m/take2.wav"));
  ASSERT_FALSE(calls.renamed.empty());
  EXPECT_EQ('0', calls.renamed.back().back());
}

// ---------------------------------------------------------------------------------------------
// Split (a worker thread)
// ---------------------------------------------------------------------------------------------

class LibraryFlowsSplitThreaded : public LibraryFlows {
 protected:
  // Loads the take and ticks until the player holds it.
  void load(const std::string& path) {
    ASSERT_NE(nullptr, row(path));
    // Both conditions are needed: a split is refused while the library is still loading, and it
    // also needs the player to hold the audio.
    ASSERT_TRUE(tick_until([&] { return !lib->loading && corva_player_duration(&player) > 0.0; }));
  }
};

TEST_F(LibraryFlowsSplitThreaded, SplitsThePreviewedWavAndReportsThroughTheTick) {
  const std::string take = t / "m/take.wav";
  ASSERT_TRUE(make_wav(take, 1.0));
  const off_t before = size_of(take);
  load(take);
  // True means only that the split has started; how it went is known once ticks have brought the
  // result in.
  ASSERT_TRUE(corva_library_split(lib, 0.5));
  EXPECT_TRUE(corva_library_splitting(lib));
  EXPECT_STREQ("SPLITTING...", lib->msg);
  EXPECT_FALSE(corva_library_split(lib, 0.25));  // one split at a time
  ASSERT_TRUE(tick_until([&] { return !corva_library_splitting(lib); }));
  ASSERT_EQ(1u, calls.split.size());
  EXPECT_EQ(0, lib->split_result);
  // The library picks the second file's name, so the test reads it from there instead of assuming
  // one.
  const std::string second = lib->split_new;
  EXPECT_EQ(take + "|" + second, calls.split[0]);
  // The cut need not fall exactly where it was asked for: any place from 0.494 to 0.506 s passes.
  EXPECT_NEAR(0.5, calls.split_at, 0.006);
  EXPECT_TRUE(hask_test::exists(second));
  // The first part stays under the old path, so that file has to shrink.
  EXPECT_LT(size_of(take), before);
  EXPECT_TRUE(listed(second));
}

TEST_F(LibraryFlowsSplitThreaded, FourMillisecondsInIsTooNearTheEnd) {
  const std::string take = t / "m/take.wav";
  ASSERT_TRUE(make_wav(take, 1.0));
  const std::string bytes = hask_test::read(take);
  load(take);
  // The call accepts the position, which is 192 frames in at 48000. The refusal comes later, as
  // split_result and a message, once the worker is done.
  ASSERT_TRUE(corva_library_split(lib, 0.004));
  ASSERT_TRUE(tick_until([&] { return !corva_library_splitting(lib); }));
  EXPECT_EQ(-3, lib->split_result);
  EXPECT_STREQ("TOO NEAR THE END", lib->msg);
  EXPECT_TRUE(calls.split.empty());
  EXPECT_EQ(bytes, hask_test::read(take));
  // Neither a second part nor a temporary file may be left beside the untouched take.
  EXPECT_EQ((std::vector<std::string>{"take.wav"}), hask_test::entries(t / "m"));
}

TEST_F(LibraryFlowsSplitThreaded, OnlyALoadedLocalWavSplits) {
  EXPECT_FALSE(corva_library_split(lib, 0.5));  // nothing previewed
  const std::string take = t / "m/take.wav";
  ASSERT_TRUE(make_wav(take, 1.0));
  ASSERT_NE(nullptr, row(take));
  // No tick has run since the file was loaded, so the library has not yet taken in the result.
  EXPECT_FALSE(corva_library_split(lib, 0.5));  // still loading
  load(take);
  // Only the library lets go of the player. TearDown unloads the fixture's own player directly, so
  // its buffers are still freed.
  corva_library_set_player(lib, nullptr);
  EXPECT_FALSE(corva_library_split(lib, 0.5));  // no player
  EXPECT_FALSE(corva_library_splitting(lib));
}

}  // namespace
