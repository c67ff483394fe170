// The kit's rename that never replaces: on this file system and as on one without the exclusive
// rename (a hard link and an unlink for files, a claim of the new name and a rename over it where
// links are refused too, and for folders), a taken name is refused with EEXIST and both sides stay
// as they were; a free name takes the file, folder or link itself (a link is moved, not followed).
// The folder walks that delete never follow a link: what they meet as a link goes as a link, and a
// linked folder is not opened. The bounded readers, the complete writer, and making and telling
// folders, with their refusals and the errno each gives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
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

// Each way the rename can go: the exclusive rename, a hard link and an unlink, a claim of the new
// name and a rename over it.
enum class RenameWay { kFlag, kLink, kClaim };

class RenameEveryWay : public ::testing::TestWithParam<RenameWay> {
 protected:
  void SetUp() override {
    corva__rename_pretend_no_flag(GetParam() != RenameWay::kFlag);
    corva__rename_pretend_no_links(GetParam() == RenameWay::kClaim);
  }
  void TearDown() override {
    corva__rename_pretend_no_flag(false);
    corva__rename_pretend_no_links(false);
  }
  static bool is_link(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  hask_test::TempDir dir;
};

TEST_P(RenameEveryWay, NothingThatHasTheNameIsReplacedAndAFreeNameTakesTheEntry) {
  const std::string take = dir / "take.wav", other = dir / "other.wav", folder = dir / "folder";
  ASSERT_TRUE(hask_test::write_file(take, "take"));
  ASSERT_TRUE(hask_test::write_file(other, "other"));
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  ASSERT_EQ(0, symlink("nowhere", (dir / "dangling").c_str()));
  ASSERT_EQ(0, symlink(other.c_str(), (dir / "to-other").c_str()));
  struct Case {
    const char* what;
    std::string from, to;
  };
  const Case taken[] = {
      {"a file onto a file", take, other},
      {"a file onto a folder", take, folder},
      {"a file onto a link that leads nowhere", take, dir / "dangling"},
      {"a file onto a link to another file", take, dir / "to-other"},
      {"a folder onto a file", folder, other},
      {"a folder onto a link", folder, dir / "dangling"},
  };
  for (const Case& c : taken) {
    SCOPED_TRACE(c.what);
    errno = 0;
    EXPECT_FALSE(corva_rename_no_replace(c.from.c_str(), c.to.c_str()));
    EXPECT_EQ(EEXIST, errno);
  }
  EXPECT_EQ("take", hask_test::read(take));
  EXPECT_EQ("other", hask_test::read(other));
  EXPECT_TRUE(is_link(dir / "dangling"));
  EXPECT_TRUE(is_link(dir / "to-other"));
  EXPECT_EQ(std::vector<std::string>({"dangling", "folder", "other.wav", "take.wav", "to-other"}),
            hask_test::entries(dir.path()));

  ASSERT_TRUE(hask_test::write_file(folder + "/inside.wav", "in"));
  EXPECT_TRUE(corva_rename_no_replace(take.c_str(), (dir / "new.wav").c_str()));
  EXPECT_TRUE(corva_rename_no_replace(folder.c_str(), (dir / "moved").c_str()));
  EXPECT_TRUE(corva_rename_no_replace((dir / "dangling").c_str(), (dir / "still-dangling").c_str()));
  EXPECT_EQ("take", hask_test::read(dir / "new.wav"));
  EXPECT_EQ("in", hask_test::read(dir / "moved/inside.wav"));
  EXPECT_TRUE(is_link(dir / "still-dangling"));
  EXPECT_EQ(std::vector<std::string>({"moved", "new.wav", "other.wav", "still-dangling", "to-other"}),
            hask_test::entries(dir.path()));

  // Into a folder that isn't there: nothing moves and no claim is left behind.
  errno = 0;
  EXPECT_FALSE(corva_rename_no_replace((dir / "new.wav").c_str(), (dir / "none/x.wav").c_str()));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ("take", hask_test::read(dir / "new.wav"));
}

// Only the letter case differs, but the new name is a link to the file (a file system that tells
// case): the link is another entry, so nothing is replaced, whichever of the two moves.
TEST_P(RenameEveryWay, ALinkNamedLikeItsFileButForCaseIsNotTheFileItself) {
  const std::string file = dir / "take.wav", link = dir / "Take.wav";
  ASSERT_TRUE(hask_test::write_file(file, "take"));
  ASSERT_EQ(0, symlink(file.c_str(), link.c_str()));
  errno = 0;
  EXPECT_FALSE(corva_rename_no_replace(link.c_str(), file.c_str()));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_FALSE(corva_rename_no_replace(file.c_str(), link.c_str()));
  EXPECT_EQ("take", hask_test::read(file));
  EXPECT_TRUE(is_link(link));
}

INSTANTIATE_TEST_SUITE_P(Ways, RenameEveryWay, ::testing::Values(RenameWay::kFlag, RenameWay::kLink, RenameWay::kClaim),
                         [](const auto& info) {
                           return info.param == RenameWay::kFlag ? "ExclusiveRename"
                                  : info.param == RenameWay::kLink ? "HardLink"
                                                                   : "ClaimedName";
                         });

// ---- bounded reads ---------------------------------------------------------------------------

class BoundedRead : public ::testing::Test {
 protected:
  hask_test::TempDir dir;
};

TEST_F(BoundedRead, WholeFilesUpToTheBoundAndWhyAnythingElseIsRefused) {
  const std::string ten = dir / "ten", empty = dir / "empty", fifo = dir / "fifo";
  ASSERT_TRUE(hask_test::write_file(ten, "0123456789"));
  ASSERT_TRUE(hask_test::write_file(empty, ""));
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));  // no writer: a blocking open would never return
  ASSERT_EQ(0, symlink(ten.c_str(), (dir / "link").c_str()));
  struct Case {
    std::string path;
    uint64_t bound;
    bool ok;
    int err;
    std::string text;
  };
  const Case cases[] = {
      {ten, 10, true, 0, "0123456789"},
      {ten, 100, true, 0, "0123456789"},
      {ten, 9, false, EFBIG, ""},
      {ten, 0, false, EFBIG, ""},
      {empty, 0, true, 0, ""},
      {dir / "link", 10, true, 0, "0123456789"},
      {dir / "missing", 10, false, ENOENT, ""},
      {dir / "missing/below", 10, false, ENOENT, ""},
      {ten + "/below", 10, false, ENOTDIR, ""},
      {dir.path(), 10, false, EINVAL, ""},
      {fifo, 10, false, EINVAL, ""},
      {"/dev/zero", 10, false, EINVAL, ""},
      {"", 10, false, ENOENT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " within " + std::to_string(c.bound));
    std::string out = "stale";
    errno = 0;
    const bool ok = corva_read_file(c.path.c_str(), c.bound, &out);
    const int err = errno;
    EXPECT_EQ(c.ok, ok);
    if (!c.ok) {
      EXPECT_EQ(c.err, err);
    }
    EXPECT_EQ(c.text, out);
  }
}

TEST_F(BoundedRead, TheHeadStopsAtTheBoundAndSaysWhatStoodThere) {
  const std::string ten = dir / "ten";
  ASSERT_TRUE(hask_test::write_file(ten, "0123456789"));
  std::string out;
  struct stat st {};
  EXPECT_TRUE(corva_read_head(ten.c_str(), 4, &out, &st));
  EXPECT_EQ("0123", out);
  EXPECT_EQ(10, st.st_size);
  EXPECT_TRUE(corva_read_head(ten.c_str(), 11, &out));
  EXPECT_EQ("0123456789", out);
  EXPECT_TRUE(corva_read_head(ten.c_str(), 0, &out));
  EXPECT_EQ("", out);
  // A folder: refused, and what stands there is told.
  errno = 0;
  EXPECT_FALSE(corva_read_head(dir.path().c_str(), 4, &out, &st));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A regular file that says it holds nothing but goes on (the kernel's own files do): read to its
// end, not cut at the size it gave.
TEST_F(BoundedRead, AFileLongerThanItsStatedSizeIsReadToItsEnd) {
  struct stat st {};
  ASSERT_EQ(0, stat("/proc/self/status", &st));
  ASSERT_EQ(0, st.st_size);
  std::string whole, head;
  ASSERT_TRUE(corva_read_file("/proc/self/status", 1 << 20, &whole));
  EXPECT_NE(std::string::npos, whole.find("Name:"));
  EXPECT_TRUE(corva_read_head("/proc/self/status", 5, &head));
  EXPECT_EQ("Name:", head);
  errno = 0;
  EXPECT_FALSE(corva_read_file("/proc/self/status", 5, &whole));
  EXPECT_EQ(EFBIG, errno);
}

TEST_F(BoundedRead, PositionedReadsAreWholeOrFailAndLeaveTheOffsetAlone) {
  const std::string ten = dir / "ten";
  ASSERT_TRUE(hask_test::write_file(ten, "0123456789"));
  const int fd = open(ten.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buf[11] = {};
  EXPECT_TRUE(corva_pread_all(fd, buf, 4, 6));
  EXPECT_EQ("6789", std::string(buf, 4));
  EXPECT_TRUE(corva_pread_all(fd, buf, 0, 10));
  EXPECT_FALSE(corva_pread_all(fd, buf, 5, 6));  // only four are there
  EXPECT_FALSE(corva_pread_all(fd, buf, 1, 10));
  EXPECT_EQ(0, lseek(fd, 0, SEEK_CUR));
  EXPECT_EQ(10u, corva_read_all(fd, buf, sizeof buf));
  EXPECT_EQ("0123456789", std::string(buf, 10));
  close(fd);
  EXPECT_FALSE(corva_pread_all(-1, buf, 1, 0));
}

// ---- complete writes -------------------------------------------------------------------------

// A pipe nobody reads takes what its buffer holds and then refuses: the bytes that went are the
// first ones, and the refusal is the error, never counted as written.
TEST(CompleteWrite, StopsAtTheFirstRefusalAndSaysWhy) {
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 7 + i / 251);
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC | O_NONBLOCK));
  ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  errno = 0;
  EXPECT_FALSE(corva_write_all(fds[1], bytes.data(), bytes.size()));
  EXPECT_EQ(EAGAIN, errno);
  char buf[8192];
  const ssize_t queued = read(fds[0], buf, sizeof buf);
  EXPECT_GT(queued, 0);
  EXPECT_EQ(0, memcmp(buf, bytes.data(), (size_t)queued));
  close(fds[0]);
  close(fds[1]);

  // A full disk, and a descriptor that isn't open.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    errno = 0;
    EXPECT_FALSE(corva_write_all(full, "x", 1));
    EXPECT_EQ(ENOSPC, errno);
    close(full);
  }
  EXPECT_FALSE(corva_write_all(-1, "x", 1));
  EXPECT_TRUE(corva_write_all(-1, "x", 0));  // nothing to write is done at once
}

// ---- folders ---------------------------------------------------------------------------------

TEST(Folders, WhatCountsAsAFolder) {
  hask_test::TempDir dir;
  ASSERT_TRUE(hask_test::write_file(dir / "file", "x"));
  ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0755));
  ASSERT_EQ(0, symlink((dir / "sub").c_str(), (dir / "to-sub").c_str()));
  ASSERT_EQ(0, symlink((dir / "file").c_str(), (dir / "to-file").c_str()));
  ASSERT_EQ(0, symlink("nowhere", (dir / "dangling").c_str()));
  EXPECT_TRUE(corva_is_folder(dir.path().c_str()));
  EXPECT_TRUE(corva_is_folder((dir / "sub").c_str()));
  EXPECT_TRUE(corva_is_folder((dir / "to-sub").c_str()));
  EXPECT_TRUE(corva_is_folder((dir / "sub/").c_str()));
  for (const char* name : {"file", "to-file", "dangling", "missing", "file/below"})
    EXPECT_FALSE(corva_is_folder((dir / name).c_str())) << name;
  EXPECT_FALSE(corva_is_folder(""));
  EXPECT_FALSE(corva_is_folder(nullptr));
}

TEST(Folders, MakingAFolderMakesItsMissingParentsAndTellsWhatStoodInTheWay) {
  hask_test::TempDir dir;
  const mode_t mask = umask(022);
  const std::string deep = dir / "a/b/c";
  EXPECT_TRUE(corva_make_folders(deep.c_str(), 0700));
  for (const std::string& made : {dir / "a", dir / "a/b", deep}) {
    struct stat st {};
    ASSERT_EQ(0, stat(made.c_str(), &st)) << made;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
    EXPECT_EQ(0700u, st.st_mode & 0777) << made;  // each new one gets the mode
  }
  EXPECT_TRUE(corva_make_folders(deep.c_str(), 0755)) << "an existing folder counts";
  EXPECT_TRUE(corva_make_folders((dir / "a/b/d/").c_str(), 0755)) << "a closing slash";
  EXPECT_TRUE(corva_is_folder((dir / "a/b/d").c_str()));
  ASSERT_EQ(0, symlink((dir / "a").c_str(), (dir / "to-a").c_str()));
  EXPECT_TRUE(corva_make_folders((dir / "to-a/e").c_str(), 0755)) << "a linked folder on the way";
  EXPECT_TRUE(corva_is_folder((dir / "a/e").c_str()));

  ASSERT_TRUE(hask_test::write_file(dir / "file", "x"));
  struct Case {
    std::string path;
    int err;
  };
  const Case refused[] = {
      {dir / "file", ENOTDIR},        // a file has the name
      {dir / "file/below", ENOTDIR},  // a file stands where a parent should
      {"", ENOENT},
      {std::string(PATH_MAX + 10, 'x'), ENAMETOOLONG},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path.substr(0, 80));
    errno = 0;
    EXPECT_FALSE(corva_make_folders(c.path.c_str(), 0755));
    EXPECT_EQ(c.err, errno);
  }
  EXPECT_FALSE(corva_make_folders(nullptr, 0755));
  EXPECT_EQ("x", hask_test::read(dir / "file"));
  if (geteuid() != 0) {
    // A parent nobody may write into: the folder below it can't be made, and mkdir says why.
    ASSERT_EQ(0, mkdir((dir / "shut").c_str(), 0500));
    errno = 0;
    EXPECT_FALSE(corva_make_folders((dir / "shut/x/y").c_str(), 0755));
    EXPECT_EQ(EACCES, errno);
    chmod((dir / "shut").c_str(), 0700);
  }
  umask(mask);
}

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
