// The library drawer's desktop calls: the Trash, the clipboard text and starting the sibling
// browser with whole arguments. Reveal and open hand over to the desktop and are not run here.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "corva_clipboard.h"
#include "corva_library.h"
#include "data_home_fixture.h"
#include "test_support.h"

using hask_test::TempDir;

namespace {

// Every test here depends on the Trash being in a private data home, so the check sits in SetUp,
// where a skip also keeps the test body from running.
class LibraryGlueTrash : public DataHomeSuite {
 protected:
  void SetUp() override {
    if (!glib_home_private())
      GTEST_SKIP() << "GLib's data home was fixed before this suite (" << g_get_user_data_dir() << ")";
  }
  TempDir t;
};

TEST_F(LibraryGlueTrash, MovesAFileToTheTrash) {
  const std::string path = t / "take one.wav";
  ASSERT_TRUE(hask_test::write_file(path, "bytes"));
  // On failure the test asks GIO directly, to tell a machine without a Trash for this folder,
  // which is skipped, from a call that should have worked, which fails.
  if (!corva_library_mac_trash(path.c_str())) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* err = nullptr;
    const bool ok = g_file_trash(file, nullptr, &err);
    g_object_unref(file);
    // The domain is compared before the code, since error codes are only distinct within their
    // domain. err stays null when GIO succeeds.
    const bool unsupported = err && err->domain == G_IO_ERROR && err->code == G_IO_ERROR_NOT_SUPPORTED;
    // Freed before the next line because GTEST_SKIP returns from the test.
    if (err) g_error_free(err);
    if (unsupported) GTEST_SKIP() << "GIO has no Trash for " << t.path() << " on this machine";
    FAIL() << "the Trash refused a plain file (GIO then answered " << ok << ")";
  }
  EXPECT_FALSE(hask_test::exists(path));
  EXPECT_EQ("bytes", hask_test::read(std::string(g_get_user_data_dir()) + "/Trash/files/take one.wav"));
}

TEST_F(LibraryGlueTrash, RefusesWhatIsNotThere) {
  // A missing file, an empty path and a null pointer all give a plain false.
  EXPECT_FALSE(corva_library_mac_trash((t / "missing.wav").c_str()));
  EXPECT_FALSE(corva_library_mac_trash(""));
  EXPECT_FALSE(corva_library_mac_trash(nullptr));
}

// The clipboard is the private board of this process, so the user's stays untouched.
class LibraryGluePaste : public ::testing::Test {
 protected:
  void SetUp() override { corva_clipboard_private_test(true); }
  // The order matters: the board is emptied while it is still the private one.
  void TearDown() override {
    corva_clipboard_set("");
    corva_clipboard_private_test(false);
  }
};

TEST_F(LibraryGluePaste, CutsToTheBufferAtACharacterBoundary) {
  // size is the whole buffer, terminator included, so at most size - 1 bytes of text can come
  // back.
  struct Case {
    const char* name;
    std::string board;
    int size;
    std::string want;
  };
  const std::string long_text(300, 'x');
  // 254 ASCII bytes, then a two-byte character that would end at byte 256.
  const std::string straddle = std::string(254, 'a') + "\xC3\xA9" + "zz";
  // In the third row 254 + 2 bytes would leave no room for the terminator, and 255 would split the
  // character, so 254 remain. A size of 1 has room for the terminator only.
  const Case cases[] = {
      {"short text whole", "new take", 256, "new take"},
      {"300 bytes into 256", long_text, 256, std::string(255, 'x')},
      {"character not split", straddle, 256, std::string(254, 'a')},
      {"room for one byte", "abc", 2, "a"},
      {"room for nothing", "abc", 1, ""},
      {"empty board", "", 256, ""},
  };
  for (const Case& c : cases) {
    corva_clipboard_set(c.board.c_str());
    char buf[512];
    // The filler is not zero, so a terminator found later was written by the call. The buffer is
    // also larger than any size in the table.
    memset(buf, '#', sizeof buf);
    corva_library_mac_paste(buf, c.size);
    EXPECT_EQ(c.want, std::string(buf)) << c.name;
  }
}

// An empty clipboard must overwrite what the buffer held, or the caller would take the old text
// for a paste.
TEST_F(LibraryGluePaste, LeavesAnOldTextNowhere) {
  corva_clipboard_set("");
  char buf[16] = "stale";
  corva_library_mac_paste(buf, sizeof buf);
  EXPECT_STREQ("", buf);
  corva_library_mac_paste(nullptr, 16);  // nothing happens
  buf[0] = 'q';
  // With a size of 0 not even a terminator may be written, so the byte set just before must
  // survive.
  corva_library_mac_paste(buf, 0);
  EXPECT_EQ('q', buf[0]);
}

// A stand-in "gorse" on a PATH of the test's own records every run's arguments.
class LibraryGlueGorse : public ::testing::Test {
 protected:
  // Three folders: bin holds the program, music the paths to show, and empty serves as a PATH
  // without any program.
  void SetUp() override {
    ASSERT_EQ(0, mkdir((t / "bin").c_str(), 0755));
    ASSERT_EQ(0, mkdir((t / "music").c_str(), 0755));
    ASSERT_EQ(0, mkdir((t / "empty").c_str(), 0755));
    ASSERT_TRUE(hask_test::write_file(t / "music/-x take.wav", "w"));
    // Each argument ends in a zero byte and each run in a newline, so blanks inside an argument
    // cannot be mistaken for a boundary. Appending keeps earlier runs. The shell is named by its
    // full path and printf is normally built into it, so the script works with a PATH that holds
    // only bin.
    const std::string script = "#!/bin/sh\nprintf '%s\\0' \"$@\" >>\"" + (t / "args") + "\"\nprintf '\\n' >>\"" +
                               (t / "args") + "\"\n";
    ASSERT_TRUE(hask_test::write_file(t / "bin/gorse", script));
    ASSERT_EQ(0, chmod((t / "bin/gorse").c_str(), 0755));
  }
  // The program runs on its own after the call returns, so its record has to be waited for. If the
  // wait runs out, what is there is returned and the caller's size check fails.
  std::vector<std::vector<std::string>> runs(size_t want) {
    hask_test::wait_until([&] { return hask_test::recorded_runs(t / "args").size() >= want; }, 5000);
    return hask_test::recorded_runs(t / "args");
  }
  TempDir t;
};

TEST_F(LibraryGlueGorse, FolderIsTheRootAndAFileIsSelected) {
  hask_test::ScopedEnv path("PATH", (t / "bin").c_str());
  const std::string folder = t / "music";
  const std::string file = t / "music/-x take.wav";
  ASSERT_TRUE(corva_library_mac_gorse(folder.c_str()));
  auto got = runs(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ((std::vector<std::string>{"--root", folder}), got[0]);

  ASSERT_TRUE(corva_library_mac_gorse(file.c_str()));
  // The file still holds the first run, so the second one is awaited as a total of two and read at
  // index 1.
  got = runs(2);
  ASSERT_EQ(2u, got.size());
  // The name that begins with "-" and holds a blank stays one whole argument.
  EXPECT_EQ((std::vector<std::string>{"--root", folder, "--select", file}), got[1]);
}

TEST_F(LibraryGlueGorse, FalseWithoutTheProgramOrThePath) {
  {
    hask_test::ScopedEnv path("PATH", (t / "empty").c_str());
    EXPECT_FALSE(corva_library_mac_gorse((t / "music").c_str()));
  }
  {
    // A file of that name that may not run is no program.
    hask_test::ScopedEnv path("PATH", (t / "bin").c_str());
    ASSERT_EQ(0, chmod((t / "bin/gorse").c_str(), 0644));
    EXPECT_FALSE(corva_library_mac_gorse((t / "music").c_str()));
    // Made runnable again so that the two refusals below come from the path and not from the
    // program.
    ASSERT_EQ(0, chmod((t / "bin/gorse").c_str(), 0755));
    EXPECT_FALSE(corva_library_mac_gorse((t / "music/missing.wav").c_str()));
    EXPECT_FALSE(corva_library_mac_gorse(""));
  }
  // None of the four false answers may have started the program on the way.
  EXPECT_TRUE(hask_test::recorded_runs(t / "args").empty());
}

}  // namespace
