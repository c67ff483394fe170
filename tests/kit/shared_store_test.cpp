// Tests of the family-wide favourites and tags store: its folder, how it reads and writes its
// files, changes made under the lock, paths that differ only in letter case, moves, and two
// processes sharing the files. Test thread, plus children it forks and ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "corva_shared.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

std::vector<std::string> favs() {
  std::vector<std::string> out;
  for (int i = 0; i < corva_shared_favs_count(); ++i) out.push_back(corva_shared_fav(i));
  return out;
}

// The tags as "n|path", sorted: the store keeps them in no particular order.
std::vector<std::string> tags() {
  std::vector<std::string> out;
  for (int i = 0; i < corva_shared_tags_count(); ++i) {
    int tag = -1;
    const char* path = corva_shared_tag_at(i, &tag);
    out.push_back(std::to_string(tag) + "|" + path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Replaces a file the way every family application does: a new file renamed into place.
bool replace(const std::string& path, const std::string& text) {
  const std::string temp = path + ".outside";
  return hask_test::write_file(temp, text) && rename(temp.c_str(), path.c_str()) == 0;
}


int in_child(const std::function<int()>& fn) { return hask_test::wait_child(hask_test::start_child(fn)); }

// Every test gets its own home and configuration folder, so the shared folder is its own.
class SharedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { corva_shared_set_dir(nullptr); }
  void TearDown() override { corva_shared_set_dir(nullptr); }

  std::string folder() const { return account_ / "cfg/PennFold"; }
  std::string favs_file() const { return folder() + "/favs.ini"; }
  std::string tags_file() const { return folder() + "/tags.ini"; }
  // Puts files in the shared folder and makes the store read them afresh.
  void put(const std::string& favs_text, const std::string& tags_text) {
    std::filesystem::create_directories(folder());
    ASSERT_TRUE(hask_test::write_file(favs_file(), favs_text));
    ASSERT_TRUE(hask_test::write_file(tags_file(), tags_text));
    corva_shared_set_dir(nullptr);
  }

  TempDir account_;
  hask_test::ScopedEnv home_{"HOME", account_.path().c_str()};
  hask_test::ScopedEnv config_{"XDG_CONFIG_HOME", (account_ / "cfg").c_str()};
};

// ---------------------------------------------------------------------------------------------
// Folder
// ---------------------------------------------------------------------------------------------

using SharedStoreFolder = SharedStoreTest;

TEST_F(SharedStoreFolder, FollowsTheEnvironmentUntilSetAndReadsEachFoldersFiles) {
  EXPECT_EQ(folder(), corva_shared_dir());
  put("/first\n", "");
  EXPECT_EQ(std::vector<std::string>{"/first"}, favs());

  // Another configuration folder is another family folder, with its own files.
  TempDir other;
  ASSERT_EQ(0, mkdir((other / "PennFold").c_str(), 0755));
  ASSERT_TRUE(hask_test::write_file(other / "PennFold/favs.ini", "/second\n"));
  const uint32_t gen = corva_shared_dir_gen();
  {
    hask_test::ScopedEnv moved("XDG_CONFIG_HOME", other.path().c_str());
    EXPECT_EQ(other / "PennFold", corva_shared_dir());
    EXPECT_EQ(gen + 1, corva_shared_dir_gen());
    EXPECT_EQ(std::vector<std::string>{"/second"}, favs());
  }

  // A folder that was set wins over the environment until it is let go.
  const std::string chosen = account_ / "chosen/deep";
  const uint32_t rev = corva_shared_rev();
  corva_shared_set_dir(chosen.c_str());
  EXPECT_EQ(chosen, corva_shared_dir());
  EXPECT_TRUE(hask_test::exists(chosen));
  EXPECT_GT(corva_shared_rev(), rev);
  EXPECT_TRUE(corva_shared_fav_toggle("/third"));
  // A fresh folder shows the defaults, and the first change keeps them.
  EXPECT_EQ(account_.path() + "\n/\n/third\n", hask_test::read(chosen + "/favs.ini"));
  corva_shared_set_dir(nullptr);
  EXPECT_EQ(folder(), corva_shared_dir());
  EXPECT_EQ(std::vector<std::string>{"/first"}, favs());
}

TEST_F(SharedStoreFolder, WithoutAFolderEverythingStaysInMemory) {
  corva_shared_set_dir("");
  EXPECT_STREQ("", corva_shared_dir());
  const uint32_t rev = corva_shared_rev();
  EXPECT_TRUE(corva_shared_fav_toggle("/m/one"));
  EXPECT_EQ(0, corva_shared_tag_set("/m/one.wav", 6));
  EXPECT_GT(corva_shared_rev(), rev);
  EXPECT_GE(corva_shared_fav_find("/m/one"), 0);
  EXPECT_EQ(6, corva_shared_tag_of("/m/one.wav"));
  EXPECT_FALSE(corva_shared_poll());
  // No data file and no lock file anywhere in the account.
  EXPECT_FALSE(hask_test::exists(account_ / "cfg"));
  EXPECT_EQ(std::vector<std::string>{}, hask_test::entries(account_.path()));
}

// ---------------------------------------------------------------------------------------------
// Reading and writing the files
// ---------------------------------------------------------------------------------------------

using SharedStoreFiles = SharedStoreTest;

TEST_F(SharedStoreFiles, AMissingFavouritesFileShowsTheDefaultsWithoutWritingOne) {
  for (const char* sub : {"Desktop", "Music"}) ASSERT_EQ(0, mkdir((account_ / sub).c_str(), 0755));
  ASSERT_TRUE(hask_test::write_file(account_ / "Documents", "not a folder"));
  const std::vector<std::string> defaults = {account_.path(), account_ / "Desktop", account_ / "Music", "/"};
  EXPECT_EQ(defaults, favs());
  EXPECT_FALSE(corva_shared_favs_from_disk());
  EXPECT_FALSE(hask_test::exists(favs_file()));

  // Saved on request, they come from the file from then on.
  EXPECT_EQ(0, corva_shared_favs_defaults());
  EXPECT_TRUE(corva_shared_favs_from_disk());
  EXPECT_EQ(account_.path() + "\n" + account_ / "Desktop\n" + account_ / "Music\n/\n", hask_test::read(favs_file()));
}

TEST_F(SharedStoreFiles, ReadsFavouriteLinesAsWritten) {
  const std::string long_line(kCorvaSharedPathBytes, 'x');
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "/f" + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"empty file: an empty list, not the defaults", "", {}},
      {"blank lines and trailing blanks", "/a\n\n/b \t\r\n   \n/c", {"/a", "/b", "/c"}},
      {"a line too long to store is left out, not cut", "/a\n/" + long_line + "\n/b\n", {"/a", "/b"}},
      {"a line holding a NUL is left out, not cut there", std::string("/a\n/home\0/x\n/b\n", 15), {"/a", "/b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.text, "");
    EXPECT_EQ(c.want, favs());
    EXPECT_TRUE(corva_shared_favs_from_disk());
  }
  put(seventy, "");
  ASSERT_EQ(kCorvaSharedMaxFavs, corva_shared_favs_count());
  EXPECT_STREQ("/f63", corva_shared_fav(63));
}

TEST_F(SharedStoreFiles, ReadsOnlyWellFormedTagLines) {
  put("", std::string("1|/a\n0|/zero\n5x/nobar\n7|\n9|/d \t\r\n3|/e|f\n|/g\n4|/h\0/i\n", 52));
  EXPECT_EQ((std::vector<std::string>{"1|/a", "3|/e|f", "9|/d"}), tags());
  EXPECT_EQ(0, corva_shared_tag_of("/h"));
  EXPECT_EQ(0, corva_shared_tag_of("/zero"));
  EXPECT_EQ(9, corva_shared_tag_of("/d"));
}

TEST_F(SharedStoreFiles, WritesOneLinePerEntryAndLeavesNoTemporaryFiles) {
  put("", "");
  EXPECT_TRUE(corva_shared_fav_toggle("/m/a"));
  EXPECT_TRUE(corva_shared_fav_toggle("/m/b"));
  EXPECT_EQ(0, corva_shared_tag_set("/m/a.wav", 3));
  EXPECT_EQ("/m/a\n/m/b\n", hask_test::read(favs_file()));
  EXPECT_EQ("3|/m/a.wav\n", hask_test::read(tags_file()));
  struct stat st;
  ASSERT_EQ(0, stat((folder() + "/shared.lock").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(0, st.st_size);
  EXPECT_EQ((std::vector<std::string>{"favs.ini", "shared.lock", "tags.ini"}), hask_test::entries(folder()));
}

// A writer killed between its temporary file and the rename leaves "favs.ini.tmp.<pid>.XXXXXX"
// behind; the first read of the folder removes those of writers that are gone, and those naming no
// writer once they are old, but never one a live writer may still rename.
TEST_F(SharedStoreFiles, TemporariesOfWritersThatDiedAreSweptAtTheFirstRead) {
  std::filesystem::create_directories(folder());
  const std::string dead = std::to_string(hask_test::dead_pid()), live = std::to_string(getppid());
  const std::vector<std::string> gone = {"favs.ini.tmp." + dead + ".Ab12Cd", "tags.ini.tmp." + dead + ".zZ9yY8",
                                         "favs.ini.tmp.Old123"};
  const std::vector<std::string> kept = {"favs.ini.tmp." + live + ".Xy12Ab", "tags.ini.tmp.Fresh1",
                                         "favs.ini.tmpish." + dead + ".Ab12Cd", "other.tmp." + dead + ".Ab12Cd"};
  for (const std::string& n : gone) ASSERT_TRUE(hask_test::write_file(folder() + "/" + n, "/half"));
  for (const std::string& n : kept) ASSERT_TRUE(hask_test::write_file(folder() + "/" + n, "/half"));
  const timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(0, utimes((folder() + "/favs.ini.tmp.Old123").c_str(), old));
  corva_shared_set_dir(nullptr);
  favs();
  for (const std::string& n : gone) EXPECT_FALSE(hask_test::exists(folder() + "/" + n)) << n;
  for (const std::string& n : kept) EXPECT_TRUE(hask_test::exists(folder() + "/" + n)) << n;
}

// While another process holds the family's lock a writer may be mid-write: nothing is swept then,
// and the next first read does it.
TEST_F(SharedStoreFiles, NoSweepWhileTheLockIsHeld) {
  std::filesystem::create_directories(folder());
  const std::string leftover = folder() + "/favs.ini.tmp." + std::to_string(hask_test::dead_pid()) + ".Ab12Cd";
  ASSERT_TRUE(hask_test::write_file(leftover, "/half"));
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  // Held by a child, as another application of the family would hold it.
  const int holder = hask_test::start_child([&] {
    const int fd = open((folder() + "/shared.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
    char c = 1;
    if (write(ready[1], &c, 1) != 1) return 1;
    sleep(30);
    return 0;
  });
  close(ready[1]);
  char c = 0;
  const bool held = read(ready[0], &c, 1) == 1;  // 0 at once when the child failed
  close(ready[0]);
  corva_shared_set_dir(nullptr);
  favs();
  EXPECT_TRUE(held);
  EXPECT_TRUE(hask_test::exists(leftover)) << "swept while a writer held the lock";
  kill(holder, SIGKILL);
  hask_test::wait_child(holder, 10000);
  corva_shared_set_dir(nullptr);
  favs();
  EXPECT_FALSE(hask_test::exists(leftover));
}

// A file that exists but can't be read is not an empty one: a change would otherwise write the
// defaults (or no tags) over what the family keeps there.
TEST_F(SharedStoreFiles, AFileThatCannotBeReadRefusesEveryChange) {
  struct Case {
    const char* name;
    const char* broken;  // favs.ini or tags.ini
    bool as_folder;      // else larger than 4 MiB
  };
  const Case cases[] = {
      {"favourites file is a folder", "favs.ini", true},
      {"favourites file over 4 MiB", "favs.ini", false},
      {"tags file is a folder", "tags.ini", true},
      {"tags file over 4 MiB", "tags.ini", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hask_test::remove_tree(folder());
    put("/keep\n", "2|/kept.wav\n");
    const std::string broken = folder() + "/" + c.broken;
    ASSERT_EQ(0, unlink(broken.c_str()));
    if (c.as_folder) {
      ASSERT_EQ(0, mkdir(broken.c_str(), 0755));
    } else {
      ASSERT_TRUE(hask_test::write_file(broken, std::string(4 * 1024 * 1024 + 1, '\n')));
    }
    corva_shared_set_dir(nullptr);
    const std::string favs_before = hask_test::read(favs_file());
    const std::string tags_before = hask_test::read(tags_file());

    EXPECT_FALSE(corva_shared_fav_toggle("/new"));
    EXPECT_EQ(-2, corva_shared_tag_set("/new.wav", 3));
    EXPECT_EQ(-2, corva_shared_favs_defaults());
    EXPECT_EQ(-2, corva_shared_fav_remove(0));
    EXPECT_EQ(0, corva_shared_relocate("/keep", "/moved"));
    EXPECT_EQ(favs_before, hask_test::read(favs_file()));
    EXPECT_EQ(tags_before, hask_test::read(tags_file()));
    EXPECT_EQ(-1, corva_shared_fav_find("/new"));
    EXPECT_EQ(0, corva_shared_tag_of("/new.wav"));
    // The readable file is still shown as it is.
    if (strcmp(c.broken, "tags.ini") == 0) {
      EXPECT_EQ(std::vector<std::string>{"/keep"}, favs());
    } else {
      EXPECT_EQ(2, corva_shared_tag_of("/kept.wav"));
    }
  }
}

TEST_F(SharedStoreFiles, AFailedWriteKeepsTheFileAndShowsWhatItHolds) {
  put("/keep\n", "2|/kept.wav\n");
  EXPECT_EQ(std::vector<std::string>{"/keep"}, favs());
  const int code = in_child([] {
    // A file-size limit stands in for a full disk: the write fails part way.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit lim{4, 4};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    if (corva_shared_fav_toggle("/a/folder/with/a/long/name")) return 3;
    if (corva_shared_fav_find("/a/folder/with/a/long/name") >= 0) return 4;
    if (corva_shared_tag_set("/kept.wav", 5) != -2) return 5;
    if (corva_shared_tag_of("/kept.wav") != 2) return 6;
    return 0;
  });
  EXPECT_EQ(0, code);
  EXPECT_EQ("/keep\n", hask_test::read(favs_file()));
  EXPECT_EQ("2|/kept.wav\n", hask_test::read(tags_file()));
  EXPECT_EQ((std::vector<std::string>{"favs.ini", "shared.lock", "tags.ini"}), hask_test::entries(folder()));
}

// ---------------------------------------------------------------------------------------------
// Polling
// ---------------------------------------------------------------------------------------------

using SharedStorePoll = SharedStoreTest;

TEST_F(SharedStorePoll, TakesOverOutsideChangesButNotItsOwnWrites) {
  put("", "");
  EXPECT_TRUE(corva_shared_fav_toggle("/own"));
  EXPECT_EQ(0, corva_shared_tag_set("/own.wav", 1));
  EXPECT_FALSE(corva_shared_poll());  // examines the files: both are this process's own

  ASSERT_TRUE(replace(favs_file(), "/own\n/outside\n"));
  EXPECT_FALSE(corva_shared_poll());  // too soon after the last one
  EXPECT_EQ(std::vector<std::string>{"/own"}, favs());
  const uint32_t rev = corva_shared_rev();
  EXPECT_TRUE(hask_test::wait_until([] { return corva_shared_poll(); }, 3000));
  EXPECT_EQ((std::vector<std::string>{"/own", "/outside"}), favs());
  EXPECT_GT(corva_shared_rev(), rev);

  // A removed file is a change too: no tags.
  ASSERT_EQ(0, unlink(tags_file().c_str()));
  EXPECT_TRUE(hask_test::wait_until([] { return corva_shared_poll(); }, 3000));
  EXPECT_EQ(0, corva_shared_tags_count());
}

// File times tick coarsely, so another application's write can carry the very time this one noted.
TEST_F(SharedStorePoll, SeesAReplacedFileWhoseTimeAndSizeDidNotChange) {
  EXPECT_TRUE(corva_shared_fav_toggle("/a"));
  struct stat before;
  ASSERT_EQ(0, stat(favs_file().c_str(), &before));
  ASSERT_TRUE(replace(favs_file(), "/b\n"));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(0, utimensat(AT_FDCWD, favs_file().c_str(), times, 0));
  EXPECT_TRUE(hask_test::wait_until([] { return corva_shared_poll(); }, 3000));
  EXPECT_EQ(std::vector<std::string>{"/b"}, favs());
}

// ---------------------------------------------------------------------------------------------
// Changes
// ---------------------------------------------------------------------------------------------

using SharedStoreChanges = SharedStoreTest;

TEST_F(SharedStoreChanges, TogglesFavouritesUpToTheLimit) {
  put("", "");
  EXPECT_TRUE(corva_shared_fav_toggle("/a"));
  EXPECT_TRUE(corva_shared_fav_toggle("/b"));
  EXPECT_FALSE(corva_shared_fav_toggle("/a"));
  EXPECT_EQ(std::vector<std::string>{"/b"}, favs());
  EXPECT_EQ("/b\n", hask_test::read(favs_file()));

  std::vector<std::string> many;
  for (int i = 0; i < 70; ++i) many.push_back("/f" + std::to_string(i));
  std::vector<const char*> list;
  for (const std::string& s : many) list.push_back(s.c_str());
  list.insert(list.begin() + 3, "");  // empty entries are left out
  EXPECT_EQ(0, corva_shared_favs_set(list.data(), (int)list.size()));
  EXPECT_EQ(std::vector<std::string>(many.begin(), many.begin() + kCorvaSharedMaxFavs), favs());
  EXPECT_FALSE(corva_shared_fav_toggle("/one/more"));
  EXPECT_EQ(kCorvaSharedMaxFavs, corva_shared_favs_count());
  EXPECT_FALSE(corva_shared_fav_toggle("/f0"));  // a present one still goes
  EXPECT_EQ(-1, corva_shared_fav_find("/f0"));

  EXPECT_EQ(0, corva_shared_favs_set(nullptr, 0));  // saved even when empty
  EXPECT_EQ("", hask_test::read(favs_file()));
  EXPECT_TRUE(corva_shared_favs_from_disk());
}

TEST_F(SharedStoreChanges, SetsRewritesAndClearsTags) {
  EXPECT_EQ(0, corva_shared_tag_set("/one", 1));
  EXPECT_EQ(0, corva_shared_tag_set("/two", 2));
  EXPECT_EQ(0, corva_shared_tag_set("/three", 3));
  EXPECT_EQ(0, corva_shared_tag_set("/two", 8));
  EXPECT_EQ(8, corva_shared_tag_of("/two"));
  // Clearing the first entry moves the last one into its slot.
  EXPECT_EQ(0, corva_shared_tag_set("/one", 0));
  int tag = 0;
  EXPECT_STREQ("/three", corva_shared_tag_at(0, &tag));
  EXPECT_EQ(3, tag);
  EXPECT_EQ(2, corva_shared_tags_count());
  EXPECT_EQ(nullptr, corva_shared_tag_at(2, &tag));
  EXPECT_EQ(0, corva_shared_tag_set("/never", 0));  // nothing to clear
  EXPECT_EQ("3|/three\n8|/two\n", hask_test::read(tags_file()));
}

TEST_F(SharedStoreChanges, TagsStopAtTheLimit) {
  std::string text;
  for (int i = 0; i < kCorvaSharedMaxTags + 2; ++i) text += "1|/t" + std::to_string(i) + "\n";
  put("", text);
  ASSERT_EQ(kCorvaSharedMaxTags, corva_shared_tags_count());
  EXPECT_EQ(0, corva_shared_tag_of(("/t" + std::to_string(kCorvaSharedMaxTags)).c_str()));
  EXPECT_EQ(-1, corva_shared_tag_set("/one/more.wav", 2));
  EXPECT_EQ(0, corva_shared_tag_set("/t5", 9));  // an existing one still changes
  EXPECT_EQ(9, corva_shared_tag_of("/t5"));
  EXPECT_EQ(kCorvaSharedMaxTags, corva_shared_tags_count());
}

// A path a line can't hold whole would come back as another path, or as two.
TEST_F(SharedStoreChanges, RefusesTagsAndPathsTheFilesCannotHold) {
  const std::string too_long = "/" + std::string(kCorvaSharedPathBytes, 'x');
  struct Case {
    const char* name;
    std::string path;
    int tag;
  };
  const Case cases[] = {
      {"tag above 9", "/a", 10},     {"negative tag", "/a", -1},
      {"empty path", "", 4},         {"line break inside", "/a\n/etc", 4},
      {"carriage return", "/a\r", 4}, {"trailing blank", "/a ", 4},
      {"too long", too_long, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, corva_shared_tag_set(c.path.c_str(), c.tag));
    if (!c.path.empty() && c.tag == 4) {
      EXPECT_FALSE(corva_shared_fav_toggle(c.path.c_str()));
    }
  }
  EXPECT_EQ(0, corva_shared_tags_count());
  EXPECT_FALSE(hask_test::exists(tags_file()));
  EXPECT_FALSE(hask_test::exists(favs_file()));
}

// The index is of the list on screen; by the time the lock is held another application may have
// put a favourite in front. The entry is the one the user pointed at, found again by its path.
TEST_F(SharedStoreChanges, MoveAndRemoveActOnTheEntryShownNotOnAStaleIndex) {
  put("/a\n/b\n/c\n", "");
  ASSERT_EQ((std::vector<std::string>{"/a", "/b", "/c"}), favs());
  ASSERT_TRUE(replace(favs_file(), "/x\n/a\n/b\n/c\n"));
  EXPECT_EQ(0, corva_shared_fav_remove(1));  // "/b" on screen
  EXPECT_EQ("/x\n/a\n/c\n", hask_test::read(favs_file()));

  ASSERT_TRUE(replace(favs_file(), "/y\n/x\n/a\n/c\n"));
  EXPECT_EQ(0, corva_shared_fav_move(1, 0));  // "/a" to the front
  EXPECT_EQ("/a\n/y\n/x\n/c\n", hask_test::read(favs_file()));
  EXPECT_EQ(0, corva_shared_fav_move(0, 3));  // "/a" to the end
  EXPECT_EQ("/y\n/x\n/c\n/a\n", hask_test::read(favs_file()));

  // Gone from the file meanwhile: nothing is removed in its place.
  ASSERT_TRUE(replace(favs_file(), "/y\n/c\n/a\n"));
  EXPECT_EQ(0, corva_shared_fav_remove(1));  // "/x" on screen
  EXPECT_EQ("/y\n/c\n/a\n", hask_test::read(favs_file()));
  EXPECT_EQ((std::vector<std::string>{"/y", "/c", "/a"}), favs());
}

TEST_F(SharedStoreChanges, ALockHeldElsewhereRefusesTheChange) {
  put("/keep\n", "");
  int annotations = 0;
  static int* calls = nullptr;
  calls = &annotations;
  corva_shared_set_annot_relocate([](const char*, const char*) {
    ++*calls;
    return true;
  });
  const int fd = open((folder() + "/shared.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  EXPECT_FALSE(corva_shared_fav_toggle("/new"));
  EXPECT_EQ(1, corva_shared_relocate("/keep", "/moved"));  // only the note moved
  close(fd);
  corva_shared_set_annot_relocate(nullptr);
  EXPECT_EQ(1, annotations);
  EXPECT_EQ(std::vector<std::string>{"/keep"}, favs());
  EXPECT_EQ("/keep\n", hask_test::read(favs_file()));
}

// ---------------------------------------------------------------------------------------------
// Paths that differ only in letter case, and moves
// ---------------------------------------------------------------------------------------------

class SharedStorePaths : public SharedStoreTest {
 protected:
  std::string at(const std::string& name) const { return account_ / name; }
  void make_file(const std::string& name) { ASSERT_TRUE(hask_test::write_file(at(name), "x")); }
  void make_folder(const std::string& name) { ASSERT_EQ(0, mkdir(at(name).c_str(), 0755)); }
  // The folder tells "a" from "A" (true on the usual Linux volumes).
  bool case_sensitive() {
    hask_test::write_file(at("probe"), "1");
    struct stat st;
    const bool sensitive = stat(at("PROBE").c_str(), &st) != 0;
    unlink(at("probe").c_str());
    return sensitive;
  }
};

TEST_F(SharedStorePaths, MapsPathsUnderAMovedFolder) {
  struct Case {
    const char* path;
    const char* from;
    const char* to;
    bool ok;
    const char* want;
  };
  const Case cases[] = {
      {"/a/bc", "/a/b", "/z", false, ""},          {"/a/b/c", "/a/b", "/z", true, "/z/c"},
      {"/A/B/c", "/a/b", "/z", true, "/z/c"},      {"/x", "/", "/v", true, "/v/x"},
      {"/a/b", "/a/b//", "/z", true, "/z"},         {"/a/b/c", "/a/b", "/z/", true, "/z/c"},
      {"/q/r", "/a", "/z", false, ""},              {"/a/b/c", "/a/b", "", false, ""},
      {"", "/a", "/z", false, ""},                  {"/a", "/a/b", "/z", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " from " + c.from + " to " + c.to);
    char out[64] = "junk";
    EXPECT_EQ(c.ok, corva_shared_moved_path(c.path, c.from, c.to, out, sizeof out));
    EXPECT_STREQ(c.want, out);
  }
  char small[5];
  EXPECT_FALSE(corva_shared_moved_path("/a/b/cd", "/a/b", "/z", small, sizeof small));
  EXPECT_STREQ("", small);
  char same[64] = "/a/b/c/d";
  EXPECT_TRUE(corva_shared_moved_path(same, "/a/b", "/longer/name", same, sizeof same));
  EXPECT_STREQ("/longer/name/c/d", same);
}

TEST_F(SharedStorePaths, CaseOnlySiblingsKeepTheirOwnTagsAndFavourites) {
  if (!case_sensitive()) GTEST_SKIP() << "the temporary folder ignores letter case";
  make_file("a.wav");
  make_file("A.wav");
  make_folder("music");
  make_folder("Music");
  EXPECT_EQ(0, corva_shared_tag_set(at("a.wav").c_str(), 3));
  EXPECT_EQ(0, corva_shared_tag_of(at("A.wav").c_str()));
  EXPECT_EQ(0, corva_shared_tag_set(at("A.wav").c_str(), 5));
  EXPECT_EQ(3, corva_shared_tag_of(at("a.wav").c_str()));
  EXPECT_EQ(0, corva_shared_tag_set(at("A.wav").c_str(), 0));
  EXPECT_EQ(std::vector<std::string>{"3|" + at("a.wav")}, tags());

  put("", "");
  EXPECT_TRUE(corva_shared_fav_toggle(at("music").c_str()));
  EXPECT_TRUE(corva_shared_fav_toggle(at("Music").c_str()));
  EXPECT_FALSE(corva_shared_fav_toggle(at("Music").c_str()));
  EXPECT_EQ(std::vector<std::string>{at("music")}, favs());

  // A name that names nothing any more does not hand its tag to a file spelled like it.
  EXPECT_EQ(0, corva_shared_tag_set(at("gone.wav").c_str(), 7));
  make_file("GONE.wav");
  EXPECT_EQ(0, corva_shared_tag_of(at("GONE.wav").c_str()));
  // Where nothing on disk tells them apart, the family's case-blind rule holds.
  EXPECT_EQ(0, corva_shared_tag_set("/nowhere/Take.WAV", 4));
  EXPECT_EQ(4, corva_shared_tag_of("/nowhere/take.wav"));
}

TEST_F(SharedStorePaths, RelocatingAFolderLeavesItsCaseOnlySiblingAlone) {
  if (!case_sensitive()) GTEST_SKIP() << "the temporary folder ignores letter case";
  make_folder("a");
  make_folder("A");
  make_file("a/x.wav");
  make_file("A/x.wav");
  put(at("a") + "\n" + at("A") + "\n", "1|" + at("a/x.wav") + "\n2|" + at("A/x.wav") + "\n");
  ASSERT_EQ(0, rename(at("a").c_str(), at("z").c_str()));
  EXPECT_EQ(2, corva_shared_relocate(at("a").c_str(), at("z").c_str()));
  EXPECT_EQ((std::vector<std::string>{at("z"), at("A")}), favs());
  EXPECT_EQ((std::vector<std::string>{"1|" + at("z/x.wav"), "2|" + at("A/x.wav")}), tags());

  // A change of case alone is a rename here, and the tag goes with it.
  ASSERT_EQ(0, rename(at("z/x.wav").c_str(), at("z/X.wav").c_str()));
  EXPECT_EQ(1, corva_shared_relocate(at("z/x.wav").c_str(), at("z/X.wav").c_str()));
  EXPECT_EQ(1, corva_shared_tag_of(at("z/X.wav").c_str()));
  EXPECT_EQ(0, corva_shared_tag_of(at("z/x.wav").c_str()));
}

TEST_F(SharedStorePaths, RelocatingOntoExistingEntries) {
  put("/m/old\n/m/new\n/m/old/sub\n", "3|/m/old.wav\n5|/m/new.wav\n");
  // A favourite that would double another stays as it was; one under it still moves.
  EXPECT_EQ(1, corva_shared_relocate("/m/old", "/m/new"));
  EXPECT_EQ((std::vector<std::string>{"/m/old", "/m/new", "/m/new/sub"}), favs());
  // A tag that comes along replaces the one the destination had: never two for one path.
  EXPECT_EQ(1, corva_shared_relocate("/m/old.wav", "/m/new.wav"));
  EXPECT_EQ(std::vector<std::string>{"3|/m/new.wav"}, tags());
  EXPECT_EQ("3|/m/new.wav\n", hask_test::read(tags_file()));

  EXPECT_EQ(0, corva_shared_relocate("/m/same", "/m/same"));
  EXPECT_EQ(0, corva_shared_relocate("", "/m/x"));
}

TEST_F(SharedStorePaths, RelocateMovesTheNoteFirstAndCountsIt) {
  static std::vector<std::string> seen;
  seen.clear();
  corva_shared_set_annot_relocate([](const char* from, const char* to) {
    seen.push_back(std::string(from) + ">" + to + ">" + std::to_string(corva_shared_tag_of(to)));
    return true;
  });
  EXPECT_EQ(0, corva_shared_tag_set("/m/take.wav", 2));
  EXPECT_EQ(2, corva_shared_relocate("/m/take.wav", "/m/renamed.wav"));
  corva_shared_set_annot_relocate(nullptr);
  EXPECT_EQ(std::vector<std::string>{"/m/take.wav>/m/renamed.wav>0"}, seen);
  EXPECT_EQ(1, corva_shared_relocate("/m/renamed.wav", "/m/again.wav"));  // no hook: the tag only
}

// ---------------------------------------------------------------------------------------------
// Two processes
// ---------------------------------------------------------------------------------------------

using SharedStoreProcesses = SharedStoreTest;

// Waits for one byte on fd; false when it does not come.
bool await(int fd) {
  char byte;
  return read(fd, &byte, 1) == 1;
}

TEST_F(SharedStoreProcesses, AChangeInOneIsSeenByTheOtherAtItsNextPoll) {
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(0, pipe(to_child));
  ASSERT_EQ(0, pipe(to_parent));
  (void)corva_shared_favs_count();
  const pid_t child = hask_test::start_child([&] {
    close(to_child[1]);
    close(to_parent[0]);
    corva_shared_set_dir(nullptr);
    corva_shared_poll();
    if (write(to_parent[1], "r", 1) != 1 || !await(to_child[0])) return 2;
    // The parent's favourite arrives within one poll period (500 ms), with slack for slow runs.
    if (!hask_test::wait_until([] { return corva_shared_poll() && corva_shared_fav_find("/from/parent") >= 0; },
                               1500))
      return 3;
    if (corva_shared_tag_set("/from/child.wav", 7) != 0) return 4;
    return write(to_parent[1], "t", 1) == 1 ? 0 : 5;
  });
  close(to_child[0]);
  close(to_parent[1]);
  EXPECT_TRUE(await(to_parent[0]));
  corva_shared_poll();
  EXPECT_TRUE(corva_shared_fav_toggle("/from/parent"));
  ASSERT_EQ(1, write(to_child[1], "c", 1));
  EXPECT_TRUE(await(to_parent[0]));
  EXPECT_TRUE(hask_test::wait_until([] { return corva_shared_poll() && corva_shared_tag_of("/from/child.wav") == 7; },
                                    1500));
  close(to_child[1]);
  close(to_parent[0]);
  EXPECT_EQ(0, hask_test::wait_child(child));
}

TEST_F(SharedStoreProcesses, ChangesMadeAtTheSameTimeAllSurvive) {
  constexpr int kEach = 30;
  put("", "");
  int go[2];
  ASSERT_EQ(0, pipe(go));
  auto worker = [&](char id) {
    return [&, id] {
      close(go[1]);
      await(go[0]);  // ends when the parent closes its end
      int failed = 0;
      for (int k = 0; k < kEach; ++k) {
        const std::string fav = std::string("/p") + id + "/fav" + std::to_string(k);
        const std::string take = std::string("/p") + id + "/t" + std::to_string(k) + ".wav";
        if (!corva_shared_fav_toggle(fav.c_str())) ++failed;
        if (corva_shared_tag_set(take.c_str(), k % 9 + 1) != 0) ++failed;
      }
      return failed > 100 ? 100 : failed;
    };
  };
  const pid_t a = hask_test::start_child(worker('a'));
  const pid_t b = hask_test::start_child(worker('b'));
  close(go[0]);
  close(go[1]);  // both start on the end of the pipe
  EXPECT_EQ(0, hask_test::wait_child(a, 60000));
  EXPECT_EQ(0, hask_test::wait_child(b, 60000));

  corva_shared_set_dir(nullptr);
  ASSERT_EQ(2 * kEach, corva_shared_favs_count());
  ASSERT_EQ(2 * kEach, corva_shared_tags_count());
  for (const char id : {'a', 'b'}) {
    int last = -1;
    for (int k = 0; k < kEach; ++k) {
      const std::string fav = std::string("/p") + id + "/fav" + std::to_string(k);
      const std::string take = std::string("/p") + id + "/t" + std::to_string(k) + ".wav";
      const int at = corva_shared_fav_find(fav.c_str());
      EXPECT_GT(at, last) << fav;  // each process's favourites in the order it added them
      last = at;
      EXPECT_EQ(k % 9 + 1, corva_shared_tag_of(take.c_str())) << take;
    }
  }
}

}  // namespace
