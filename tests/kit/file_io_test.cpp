// The kit's rename that never replaces: on this file system and as on one without the exclusive
// rename (a hard link and an unlink for files, a look and a plain rename for folders), a taken
// name is refused with EEXIST and both sides stay as they were; a free name takes the file,
// folder or link itself (a link is moved, not followed). The folder walks that delete never follow
// a link: what they meet as a link goes as a link, and a linked folder is not opened.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "corva_file_io.h"
#include "test_support.h"

namespace {

class RenameNoReplace : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { corva__rename_pretend_no_flag(GetParam()); }
  void TearDown() override { corva__rename_pretend_no_flag(false); }
  hask_test::TempDir dir;
};

TEST_P(RenameNoReplace, AFreeNameTakesItATakenNameIsRefusedAndBothStay) {
  const std::string a = dir / "a.wav", b = dir / "b.wav", c = dir / "c.wav";
  ASSERT_TRUE(hask_test::write_file(a, "first"));
  ASSERT_TRUE(hask_test::write_file(b, "second"));
  errno = 0;
  EXPECT_FALSE(corva_rename_no_replace(a.c_str(), b.c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ("first", hask_test::read(a));
  EXPECT_EQ("second", hask_test::read(b));

  EXPECT_TRUE(corva_rename_no_replace(a.c_str(), c.c_str()));
  EXPECT_FALSE(hask_test::exists(a));
  EXPECT_EQ("first", hask_test::read(c));

  // A folder, and a link that points at a file: each moves itself.
  ASSERT_EQ(0, mkdir((dir / "folder").c_str(), 0755));
  ASSERT_TRUE(hask_test::write_file(dir / "folder/inside.wav", "x"));
  EXPECT_FALSE(corva_rename_no_replace((dir / "folder").c_str(), b.c_str()));
  EXPECT_TRUE(corva_rename_no_replace((dir / "folder").c_str(), (dir / "moved").c_str()));
  EXPECT_EQ("x", hask_test::read(dir / "moved/inside.wav"));
  ASSERT_EQ(0, symlink(c.c_str(), (dir / "link").c_str()));
  EXPECT_TRUE(corva_rename_no_replace((dir / "link").c_str(), (dir / "link2").c_str()));
  struct stat st {};
  ASSERT_EQ(0, lstat((dir / "link2").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("first", hask_test::read(c));

  // Nothing to move, or no names at all.
  EXPECT_FALSE(corva_rename_no_replace((dir / "gone").c_str(), (dir / "d").c_str()));
  EXPECT_FALSE(corva_rename_no_replace("", c.c_str()));
  EXPECT_FALSE(corva_rename_no_replace(c.c_str(), nullptr));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RenameNoReplace, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithoutTheExclusiveRename" : "Here"; });

// A folder holding a file, a hidden file, a sub-folder, and links to a file and to a folder that
// lie outside it.
class FolderWalk : public ::testing::Test {
 protected:
  void SetUp() override { arrange(); }
  void arrange() {
    ASSERT_EQ(0, mkdir(inside.c_str(), 0755));
    mkdir(outside.c_str(), 0755);
    ASSERT_EQ(0, mkdir((inside + "/sub").c_str(), 0755));
    for (const std::string& f : {inside + "/take.wav", inside + "/.hidden", inside + "/sub/deep.wav",
                                 outside + "/theirs.wav"})
      ASSERT_TRUE(hask_test::write_file(f, "x"));
    ASSERT_EQ(0, symlink((outside + "/theirs.wav").c_str(), (inside + "/file-link").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (inside + "/folder-link").c_str()));
  }
  hask_test::TempDir dir;
  std::string inside = dir / "inside", outside = dir / "outside";
};

TEST_F(FolderWalk, EmptyingRemovesWhatItIsAskedAndNeverFollowsALink) {
  struct Case {
    uint32_t what;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {0, {"sub"}},
      {CORVA_EMPTY_KEEP_HIDDEN, {".hidden", "sub"}},
      {CORVA_EMPTY_FOLDERS, {}},
      {CORVA_EMPTY_FOLDERS | CORVA_EMPTY_KEEP_HIDDEN, {".hidden"}},
  };
  hask_test::remove_tree(inside);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    arrange();  // each case starts from the same folder
    const int fd = corva_folder_open_at(AT_FDCWD, inside.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(corva_folder_empty(fd, c.what));
    EXPECT_EQ(c.left, hask_test::entries(inside));
    EXPECT_EQ(std::vector<std::string>{"theirs.wav"}, hask_test::entries(outside));
    hask_test::remove_tree(inside);
  }
}

TEST_F(FolderWalk, ALinkedFolderIsNotOpenedAndRemovingATreeRemovesTheLinkOnly) {
  errno = 0;
  EXPECT_EQ(-1, corva_folder_open_at(AT_FDCWD, (inside + "/folder-link").c_str()));
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
  const int base = corva_folder_open_at(AT_FDCWD, inside.c_str());
  ASSERT_GE(base, 0);
  EXPECT_EQ(-1, corva_folder_open_at(base, "folder-link"));
  EXPECT_EQ(-1, corva_folder_open_at(base, "take.wav"));
  EXPECT_EQ(-1, corva_folder_open_at(base, ""));
  const int sub = corva_folder_open_at(base, "sub");
  EXPECT_GE(sub, 0);
  close(sub);
  close(base);

  EXPECT_TRUE(corva_remove_tree((inside + "/folder-link").c_str()));
  EXPECT_TRUE(hask_test::exists(outside + "/theirs.wav"));
  EXPECT_TRUE(corva_remove_tree(inside.c_str()));
  EXPECT_FALSE(hask_test::exists(inside));
  EXPECT_EQ(std::vector<std::string>{"theirs.wav"}, hask_test::entries(outside));
  EXPECT_TRUE(corva_remove_tree(inside.c_str()));  // already gone
  EXPECT_FALSE(corva_remove_tree(""));
}

}  // namespace
