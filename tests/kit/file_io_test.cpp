// The kit's rename that never replaces: on this file system and as on one without the exclusive
// rename (a hard link and an unlink for files, a look and a plain rename for folders), a taken
// name is refused with EEXIST and both sides stay as they were; a free name takes the file,
// folder or link itself (a link is moved, not followed).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

}  // namespace
