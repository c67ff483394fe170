// Tests of the flat walker: what a walk lists (files at any depth, links, dot names, the depth
// limit, loops), starts that end within the wait and those a later tick takes, refreshes of the
// walk under way, and letting go of walks that still run.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "corva_file_kinds.h"
#include "corva_flat.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

std::map<std::string, CorvaFlatItem> items_of(const CorvaFlat* flat, const std::string& root) {
  std::map<std::string, CorvaFlatItem> out;
  for (int i = 0; i < corva_flat_count(flat); i++) {
    const CorvaFlatItem* it = corva_flat_item(flat, i);
    out[std::string(it->path).substr(root.size())] = *it;
  }
  return out;
}

struct Flat {
  CorvaFlat* flat = corva_flat_create();
  ~Flat() { corva_flat_destroy(flat); }
};

TEST(FlatWalk, ListsFilesAtAnyDepthAndNeverFollowsLinksToFolders) {
  TempDir tmp;
  const std::string root = tmp / "r";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/a").c_str(), 0755);
  mkdir((root + "/a/b").c_str(), 0755);
  mkdir((root + "/.dot").c_str(), 0755);
  hask_test::write_file(root + "/top.wav", "12345");
  hask_test::write_file(root + "/a/b/deep.png", "1");
  hask_test::write_file(root + "/.dot/in-dot.txt", "1");
  hask_test::write_file(root + "/.hidden.mp4", "1");
  symlink("a", (root + "/to-a").c_str());            // a link to a folder: skipped
  symlink("..", (root + "/a/b/up").c_str());        // a loop: skipped, the walk ends
  symlink("top.wav", (root + "/to-top").c_str());   // a link to a file: listed with its target's size
  symlink("missing", (root + "/broken").c_str());   // listed with its own status

  Flat f;
  ASSERT_TRUE(corva_flat_start(f.flat, root.c_str(), false)) << "a small tree ends within the wait";
  auto got = items_of(f.flat, root);
  EXPECT_EQ(got.size(), 4u);
  ASSERT_TRUE(got.count("/top.wav"));
  EXPECT_EQ(got["/top.wav"].size, 5u);
  EXPECT_EQ(got["/top.wav"].kind, CORVA_KIND_AUDIO);
  ASSERT_TRUE(got.count("/a/b/deep.png"));
  EXPECT_EQ(got["/a/b/deep.png"].kind, CORVA_KIND_IMAGE);
  ASSERT_TRUE(got.count("/to-top"));
  EXPECT_EQ(got["/to-top"].size, 5u);
  EXPECT_TRUE(got.count("/broken"));
  EXPECT_GT(got["/top.wav"].date, 1.6e12);
  EXPECT_EQ(std::string(corva_flat_root(f.flat)), root);
  EXPECT_FALSE(corva_flat_hidden(f.flat));

  ASSERT_TRUE(corva_flat_start(f.flat, root.c_str(), true));
  got = items_of(f.flat, root);
  EXPECT_EQ(got.size(), 6u) << "dot names are listed with hidden on";
  EXPECT_TRUE(got.count("/.dot/in-dot.txt"));
  EXPECT_TRUE(got.count("/.hidden.mp4"));
  EXPECT_TRUE(corva_flat_hidden(f.flat));

  // A root that can't be opened is an empty walk.
  ASSERT_TRUE(corva_flat_start(f.flat, (root + "/nope").c_str(), false));
  EXPECT_EQ(corva_flat_count(f.flat), 0);
  EXPECT_EQ(corva_flat_item(f.flat, 0), nullptr);
}

TEST(FlatWalk, StopsThirtyTwoLevelsBelowTheRoot) {
  TempDir tmp;
  std::string path = tmp / "r";
  const std::string root = path;
  mkdir(path.c_str(), 0755);
  for (int level = 1; level <= 33; level++) {
    path += "/d";
    mkdir(path.c_str(), 0755);
    hask_test::write_file(path + "/f" + std::to_string(level), "");
  }
  Flat f;
  ASSERT_TRUE(corva_flat_start(f.flat, root.c_str(), false));
  EXPECT_EQ(corva_flat_count(f.flat), 32) << "the folder 33 levels down is not walked";
}

// A file system mounted inside the root is not walked. The mount is made in a child process with
// a mount namespace of its own, so nothing outside the test ever sees it.
TEST(FlatWalk, StaysOnTheRootsFileSystem) {
  TempDir tmp;
  const std::string root = tmp / "r";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/sub").c_str(), 0755);
  mkdir((root + "/mnt").c_str(), 0755);
  hask_test::write_file(root + "/sub/here.wav", "1");
  constexpr int kNoMount = 77;
  const int code = hask_test::wait_child(hask_test::start_child([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", (root + "/mnt").c_str(), "tmpfs", 0, nullptr) != 0)
      return kNoMount;
    if (!hask_test::write_file(root + "/mnt/elsewhere.wav", "1")) return 2;
    CorvaFlat* flat = corva_flat_create();
    const bool ended = corva_flat_start(flat, root.c_str(), false);
    const int count = corva_flat_count(flat);
    const std::string only = count == 1 ? corva_flat_item(flat, 0)->path : "";
    corva_flat_destroy(flat);
    if (!ended) return 3;
    return only == root + "/sub/here.wav" ? 0 : 4;
  }));
  if (code == kNoMount) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(code, 0) << "3: the walk did not end, 4: it listed what the mounted file system holds";
}

class FlatWalkThreaded : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string root = tmp / "big";
  void SetUp() override {
    mkdir(root.c_str(), 0755);
    for (int d = 0; d < 20; d++) {
      const std::string sub = root + "/s" + std::to_string(d);
      mkdir(sub.c_str(), 0755);
      for (int i = 0; i < 100; i++) hask_test::write_file(sub + "/f" + std::to_string(i) + ".wav", "");
    }
  }
  bool tick_until_taken(CorvaFlat* flat) {
    return hask_test::wait_until([&] { return corva_flat_tick(flat); }, 10000);
  }
};

TEST_F(FlatWalkThreaded, AWalkThatOutlastsTheWaitIsTakenByATickAndThePreviousStaysListed) {
  Flat f;
  corva_flat_set_wait(f.flat, 10000);  // the first walk is waited for even on a loaded machine
  ASSERT_TRUE(corva_flat_start(f.flat, root.c_str(), false));
  ASSERT_EQ(corva_flat_count(f.flat), 2000);
  hask_test::write_file(root + "/s0/new.wav", "");
  corva_flat_set_wait(f.flat, 0);
  EXPECT_FALSE(corva_flat_start(f.flat, root.c_str(), false)) << "no wait: the walk runs on";
  int count = 0;
  bool running = false, full = true;
  corva_flat_status(f.flat, &count, &running, &full);
  EXPECT_TRUE(running);
  EXPECT_FALSE(full);
  EXPECT_EQ(corva_flat_count(f.flat), 2000) << "the previous walk stays listed meanwhile";
  ASSERT_TRUE(tick_until_taken(f.flat));
  EXPECT_EQ(corva_flat_count(f.flat), 2001);
  corva_flat_status(f.flat, &count, &running, &full);
  EXPECT_FALSE(running);
  EXPECT_EQ(count, 2001);
  EXPECT_FALSE(corva_flat_tick(f.flat)) << "nothing more to take";
}

TEST_F(FlatWalkThreaded, ARefreshOfTheWalkUnderWayRunsItOnceMoreAfterIt) {
  Flat f;
  corva_flat_set_wait(f.flat, 0);
  EXPECT_TRUE(corva_flat_refresh(f.flat, root.c_str(), false)) << "nothing ran: a walk starts";
  EXPECT_FALSE(corva_flat_refresh(f.flat, root.c_str(), false)) << "the same walk runs: once more after it";
  ASSERT_TRUE(tick_until_taken(f.flat));
  bool running = false;
  corva_flat_status(f.flat, nullptr, &running, nullptr);
  EXPECT_TRUE(running) << "the asked-for walk started when the first was taken";
  ASSERT_TRUE(tick_until_taken(f.flat));
  corva_flat_status(f.flat, nullptr, &running, nullptr);
  EXPECT_FALSE(running);
  EXPECT_EQ(corva_flat_count(f.flat), 2000);
  EXPECT_FALSE(corva_flat_again(f.flat)) << "no walk runs";
  // Another hidden setting is another walk: it starts at once.
  EXPECT_TRUE(corva_flat_refresh(f.flat, root.c_str(), true));
}

TEST_F(FlatWalkThreaded, WalksLetGoWhileRunningAreFreedByTheirThreads) {
  for (int i = 0; i < 10; i++) {
    CorvaFlat* flat = corva_flat_create();
    corva_flat_set_wait(flat, 0);
    corva_flat_start(flat, root.c_str(), false);
    corva_flat_start(flat, root.c_str(), true);  // cancels the first
    corva_flat_destroy(flat);                     // cancels the second
  }
  // The leak checker sees any walk not freed once its thread ended; give them time to end.
  usleep(300000);
}

}  // namespace
