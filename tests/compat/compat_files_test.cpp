// Tests of the file and system half of the Win32-style layer: attributes, times, folders,
// renames and copies, directory scans, file handles, the environment and its start-up set-up,
// the user's folders and the program's own paths, and pipes or devices where a file is expected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "hask_compat.h"
#include "test_support.h"

using hask_test::exists;
using hask_test::read_file;
using hask_test::ScopedEnv;
using hask_test::TempDir;
using hask_test::write_file;

namespace {

// The result of read_file is dropped, so a test that has to tell a missing file from an empty one
// must also call exists.
std::string slurp(const std::string& path) {
  std::string s;
  read_file(path, &s);
  return s;
}

// The high half is widened to 64 bits before the shift, because shifting a 32-bit DWORD by 32 is
// undefined. High 1 and low 2 give 0x100000002.
ULONGLONG value(const FILETIME& t) { return ((ULONGLONG)t.dwHighDateTime << 32) | t.dwLowDateTime; }

// Inverse of value. The cast to DWORD keeps the low 32 bits, and the initialiser relies on
// FILETIME declaring its low half before its high half.
FILETIME filetime(ULONGLONG v) { return FILETIME{(DWORD)v, (DWORD)(v >> 32)}; }

// ---- attributes and folders --------------------------------------------------------------------

TEST(CompatFiles, AttributeBits) {
  // The expected values are sums of Win32 bits: 0x01 read-only, 0x02 hidden, 0x10 directory, 0x80
  // normal. A leading dot makes an entry hidden and a mode without write bits makes it read-only,
  // so ".cache" is 0x10 + 0x02 = 0x12 and "shut" is 0x10 + 0x01 = 0x11. For files the layer keeps
  // 0x80 beside the other bits, so "locked.wav" is 0x81. The ".cache/" row requires that a
  // trailing slash does not hide the dot name.
  TempDir dir;
  write_file(dir / "plain.wav", "x");
  write_file(dir / "locked.wav", "x");
  chmod((dir / "locked.wav").c_str(), 0444);
  write_file(dir / ".hidden", "x");
  mkdir((dir / "folder").c_str(), 0755);
  mkdir((dir / ".cache").c_str(), 0755);
  mkdir((dir / "shut").c_str(), 0555);
  struct Case {
    std::string path;
    DWORD expected;
  } cases[] = {
      {dir / "plain.wav", 0x80},  {dir / "locked.wav", 0x81}, {dir / ".hidden", 0x82}, {dir / "folder", 0x10},
      {dir / ".cache", 0x12},     {dir / ".cache/", 0x12},    {dir / "shut", 0x11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFileAttributesA(c.path.c_str()), c.expected) << c.path;
    WIN32_FILE_ATTRIBUTE_DATA d;
    ASSERT_TRUE(GetFileAttributesExA(c.path.c_str(), GetFileExInfoStandard, &d)) << c.path;
    EXPECT_EQ(d.dwFileAttributes, c.expected) << c.path;
  }
  for (const char* missing : {"/no/such/path", ""}) {
    // Clearing the error first means the code checked below must come from this call and not be
    // left over from an earlier one. The other tests here do the same for the same reason.
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesA(missing), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  // A null path must come back as a failure, not crash; only the return value is checked here, not
  // the error code.
  EXPECT_EQ(GetFileAttributesA(nullptr), INVALID_FILE_ATTRIBUTES);
  WIN32_FILE_ATTRIBUTE_DATA d;
  SetLastError(0);
  EXPECT_FALSE(GetFileAttributesExA((dir / "missing").c_str(), GetFileExInfoStandard, &d));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(CompatFiles, AttributeDataSizesAndTimes) {
  TempDir dir;
  std::string path = dir / "take.wav";
  write_file(path, std::string(70000, 'a'));
  // utimensat takes the access time first and the modification time second, so the two entries
  // check that the layer does not swap them.
  struct timespec times[2] = {{1600000000, 250000000}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  WIN32_FILE_ATTRIBUTE_DATA d;
  ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &d));
  EXPECT_EQ(d.nFileSizeHigh, 0u);
  EXPECT_EQ(d.nFileSizeLow, 70000u);
  EXPECT_EQ(value(d.ftLastAccessTime), hask_filetime_from_unix(1600000000, 250000000));
  // FILETIME counts units of 100 ns, so the last two digits of the nanoseconds are lost: 123456789
  // is read back as 123456700. The access time above is already a multiple of 100 and survives
  // whole.
  EXPECT_EQ(value(d.ftLastWriteTime), hask_filetime_from_unix(1700000000, 123456700));
  // Creation is the birth time where the file system keeps one, else 0; never in the future.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // The slack is one second, 10,000,000 units of 100 ns, so a small difference between the file
  // system's clock and the system time does not fail the test.
  EXPECT_LE(value(d.ftCreationTime), value(now) + 10000000ULL);
}

TEST(CompatFiles, CreateAndRemoveDirectory) {
  TempDir dir;
  std::string folder = dir / "Sessions";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // The umask can only be read by setting it, so the lambda sets 0 and at once puts the old mask
  // back. The folder must be made with 0755 less the masked bits: a mask of 022 leaves 0755, a
  // mask of 077 leaves 0700. The mask belongs to the whole process, so this must not run beside a
  // thread that creates files.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~[] { mode_t m = umask(0); umask(m); return m; }());
  // An existing folder and a missing parent must be told apart by the error, and the layer reports
  // the missing parent as file-not-found.
  struct Case {
    std::string path;
    DWORD error;
  } cases[] = {{folder, ERROR_ALREADY_EXISTS}, {dir / "no/such/parent", ERROR_FILE_NOT_FOUND}};
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryA(c.path.c_str(), nullptr)) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }

  // A folder holding only a folder-view file goes; one holding anything else stays, with that file.
  write_file(folder + "/.DS_Store", "view");
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
  EXPECT_FALSE(exists(folder));
  std::string busy = dir / "busy";
  mkdir(busy.c_str(), 0755);
  write_file(busy + "/.DS_Store", "view");
  write_file(busy + "/take.wav", "data");
  // A refused removal is not without effect: the folder-view file is deleted anyway, while
  // take.wav and the folder stay.
  EXPECT_FALSE(RemoveDirectoryA(busy.c_str()));
  EXPECT_TRUE(exists(busy + "/take.wav"));
  EXPECT_FALSE(exists(busy + "/.DS_Store"));

  EXPECT_TRUE(DeleteFileA((busy + "/take.wav").c_str()));
  SetLastError(0);
  EXPECT_FALSE(DeleteFileA((busy + "/take.wav").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The folder is empty by now, so the refusal can only come from its being a folder, not from
  // what it holds.
  EXPECT_FALSE(DeleteFileA(busy.c_str())) << "a folder is not a file";
}

// ---- renames and copies ----------------------------------------------------------------------

class CompatMove : public ::testing::Test {
 protected:
  // The paths are built by the member initialisers, which run before SetUp. Each test therefore
  // starts with two files whose one-letter contents show which of them ended up where, and two
  // empty folders.
  void SetUp() override {
    write_file(a_, "A");
    write_file(b_, "B");
    mkdir(d1_.c_str(), 0755);
    mkdir(d2_.c_str(), 0755);
  }
  // dir_ must stay declared before the paths: members are initialised in declaration order and
  // each path is built from dir_.
  TempDir dir_;
  std::string a_ = dir_ / "a.wav", b_ = dir_ / "b.wav", d1_ = dir_ / "d1", d2_ = dir_ / "d2";
};

// The cases share one fixture without resetting it, which works because none of them may change
// anything. The checks after the loop prove that both files kept their bytes and both folders are
// still there.
TEST_F(CompatMove, RenamesThatMustNotReplace) {
  struct Case {
    const char* name;
    std::string from, to;
    DWORD flags;  // ~0u: MoveFileA
    DWORD error;
  } cases[] = {
      {"MoveFileA onto a file", a_, b_, ~0u, ERROR_ALREADY_EXISTS},
      {"MoveFileExA without replace", a_, b_, 0, ERROR_ALREADY_EXISTS},
      {"MoveFileExA copy-allowed still doesn't replace", a_, b_, MOVEFILE_COPY_ALLOWED, ERROR_ALREADY_EXISTS},
      {"folder onto an empty folder", d1_, d2_, ~0u, ERROR_ALREADY_EXISTS},
      {"file onto a folder", a_, d1_, ~0u, ERROR_ALREADY_EXISTS},
      {"missing source", dir_ / "none", dir_ / "x", ~0u, ERROR_FILE_NOT_FOUND},
      {"into a missing folder", a_, dir_ / "none/x", ~0u, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    // The value ~0u is not passed on as flags; it selects the two-argument call, so both entry
    // points run through the same table.
    BOOL ok = c.flags == ~0u ? MoveFileA(c.from.c_str(), c.to.c_str())
                             : MoveFileExA(c.from.c_str(), c.to.c_str(), c.flags);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_EQ(slurp(a_), "A");
  EXPECT_EQ(slurp(b_), "B");
  EXPECT_TRUE(exists(d1_));
  EXPECT_TRUE(exists(d2_));
}

TEST_F(CompatMove, RenamesThatSucceed) {
  // The steps build on each other: a.wav replaces b.wav here, then b.wav, now holding "A", moves
  // to the fresh name. Reordering them breaks the expected contents.
  EXPECT_TRUE(MoveFileExA(a_.c_str(), b_.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(exists(a_));
  EXPECT_EQ(slurp(b_), "A");

  std::string fresh = dir_ / "Fresh Name.wav";
  EXPECT_TRUE(MoveFileA(b_.c_str(), fresh.c_str()));
  EXPECT_EQ(slurp(fresh), "A");

  // The folder is given a file first, so that the move is shown to carry its contents along and
  // not just an empty folder.
  write_file(d1_ + "/take.wav", "T");
  std::string renamed = dir_ / "Session 2";
  EXPECT_TRUE(MoveFileA(d1_.c_str(), renamed.c_str()));
  EXPECT_EQ(slurp(renamed + "/take.wav"), "T");
  // Only the letter case changes: no other file of that name exists, so it moves.
  std::string recased = dir_ / "session 2";
  EXPECT_TRUE(MoveFileA(renamed.c_str(), recased.c_str()));
  EXPECT_EQ(slurp(recased + "/take.wav"), "T");
}

// A link named like a file but for letter case, on a file system that tells case: it is another
// entry, not the file under a new spelling, so moving it onto the file is refused and the file keeps
// its bytes (it was once renamed over the file, leaving a link that names itself).
TEST_F(CompatMove, ALinkNamedLikeAFileButForCaseIsNeverMovedOverIt) {
  const std::string link = dir_ / "A.wav";
  // This needs a file system that tells letter case. On one that does not, "A.wav" already names
  // a.wav, symlink fails and the assertion ends the test here.
  ASSERT_EQ(0, symlink(a_.c_str(), link.c_str()));
  SetLastError(0);
  EXPECT_FALSE(MoveFileA(link.c_str(), a_.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  struct stat st {};
  // lstat is used because stat would follow a link: had the link replaced the file, only lstat
  // would show a link in its place. The later check of the link itself needs it for the same
  // reason.
  ASSERT_EQ(0, lstat(a_.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(slurp(a_), "A");
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(CompatMove, CopyFile) {
  // 0640 differs from the mode a new file gets under the common umask of 022, so finding it on the
  // target shows that the bits were copied. The times set next lie well in the past for the same
  // reason.
  ASSERT_EQ(chmod(a_.c_str(), 0640), 0);
  struct timespec times[2] = {{1500000000, 0}, {1600000000, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, a_.c_str(), times, 0), 0);
  // Not every file system stores user attributes, so the attribute is checked on the copies only
  // when it could be set on the source.
  bool has_xattr = setxattr(a_.c_str(), "user.hask.test", "tag", 3, 0) == 0;

  SetLastError(0);
  EXPECT_FALSE(CopyFileA(a_.c_str(), b_.c_str(), TRUE));
  // With its fail-if-exists argument TRUE, a copy reports ERROR_FILE_EXISTS, while the refused
  // moves in this fixture report ERROR_ALREADY_EXISTS. Callers that test the code must keep the
  // two apart.
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(slurp(b_), "B");

  std::string c = dir_ / "c.wav";
  for (const std::string& target : {c, b_}) {  // a new file, then over an existing one
    // The last argument is fail-if-exists: TRUE for the new c.wav, where it must not get in the
    // way, and FALSE for b.wav, which already exists and has to be overwritten.
    ASSERT_TRUE(CopyFileA(a_.c_str(), target.c_str(), target == c)) << target;
    EXPECT_EQ(slurp(target), "A");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << target;
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000) << target;
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000) << target;
    if (has_xattr) {
      // The attribute is stored as three bytes without a terminator. The zeroed buffer supplies
      // one, so the string comparison below is valid.
      char v[8] = {};
      EXPECT_EQ(getxattr(target.c_str(), "user.hask.test", v, sizeof v), 3) << target;
      EXPECT_STREQ(v, "tag");
    }
  }

  // Copying a file onto itself must not empty it.
  EXPECT_FALSE(CopyFileA(a_.c_str(), a_.c_str(), FALSE));
  EXPECT_EQ(slurp(a_), "A");

  // The three failures are a missing source, a missing target folder and a folder given as the
  // source. All of them report the same error code.
  struct Case {
    std::string from, to;
  } failures[] = {{dir_ / "none", dir_ / "x"}, {a_, dir_ / "none/x"}, {d1_, dir_ / "x"}};
  for (const Case& f : failures) {
    SetLastError(0);
    EXPECT_FALSE(CopyFileA(f.from.c_str(), f.to.c_str(), TRUE)) << f.from;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << f.from;
    EXPECT_FALSE(exists(dir_ / "x")) << "a failed copy leaves nothing behind";
  }
}

// A folder on another file system than the temporary folder, when the machine has one.
std::string other_volume_dir() {
  struct stat tmp, shm;
  const char* t = getenv("TMPDIR");
  // An empty TMPDIR counts as unset, as it does for GetTempPathA in the TempPath test.
  std::string tmpdir = t && *t ? t : "/tmp";
  if (stat(tmpdir.c_str(), &tmp) != 0 || stat("/dev/shm", &shm) != 0) return "";
  // Equal device numbers mean that a plain rename would work and the copying path would not run.
  // The empty string makes MoveAcrossVolumes skip itself.
  if (tmp.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0) return "";
  return "/dev/shm";
}

TEST_F(CompatMove, MoveAcrossVolumes) {
  std::string other = other_volume_dir();
  if (other.empty()) GTEST_SKIP() << "no second file system to move to";
  // The process id keeps test programs running at the same time from sharing a target, and the
  // unlink that follows clears a file left by an earlier run with the same id.
  std::string target = other + "/hask-move-" + std::to_string(getpid()) + ".wav";
  unlink(target.c_str());
  ASSERT_EQ(chmod(a_.c_str(), 0600), 0);
  SetLastError(0);
  // A rename cannot cross file systems, and without MOVEFILE_COPY_ALLOWED the layer must not fall
  // back to copying. It fails with file-not-found although the source exists, and the source
  // stays.
  EXPECT_FALSE(MoveFileExA(a_.c_str(), target.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(exists(a_));

  // With copying allowed, the move becomes a copy followed by removal of the source. The 0600 set
  // above must arrive too, so a private file does not become readable by others on the way.
  ASSERT_TRUE(MoveFileExA(a_.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_FALSE(exists(a_));
  EXPECT_EQ(slurp(target), "A");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without replace, an existing target on the other volume is kept.
  SetLastError(0);
  // The copying path needs its own check for an existing target, because the copy could otherwise
  // overwrite it. Only the call below, with both flags, may replace it.
  EXPECT_FALSE(MoveFileExA(b_.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(slurp(target), "A");
  EXPECT_TRUE(MoveFileExA(b_.c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(slurp(target), "B");
  EXPECT_FALSE(exists(b_));
  // The target lies outside dir_, so the fixture does not remove it.
  unlink(target.c_str());
}

// ---- directory scans ---------------------------------------------------------------------------

std::set<std::string> scan(const std::string& pattern, DWORD* error = nullptr) {
  // Directory order is unspecified, so the names go into a set and the tests compare contents
  // only. An empty set means that the scan could not start; error is written only in that case.
  std::set<std::string> names;
  WIN32_FIND_DATAA fd;
  SetLastError(0);
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return names;
  }
  // FindFirstFileA has already filled in the first entry, so the body has to run once before
  // FindNextFileA is asked for another.
  do names.insert(fd.cFileName);
  while (FindNextFileA(h, &fd));
  EXPECT_TRUE(FindClose(h));
  return names;
}

TEST(CompatFind, Patterns) {
  TempDir dir;
  for (const char* f : {"A.WAV", "b.wav", "c.txt", ".hidden", "noext"}) write_file(dir / f, "x");
  mkdir((dir / "sub").c_str(), 0755);
  using S = std::set<std::string>;
  // The table fixes the Win32 matching rules: "*.*" also matches names without a dot, letter case
  // is ignored in both directions, and the dot entries and hidden files are listed. A pattern
  // without wildcards finds just that name.
  struct Case {
    const char* pattern;
    S expected;
  } cases[] = {
      {"*.*", S{".", "..", "A.WAV", "b.wav", "c.txt", ".hidden", "noext", "sub"}},
      {"*", S{".", "..", "A.WAV", "b.wav", "c.txt", ".hidden", "noext", "sub"}},
      {"*.wav", S{"A.WAV", "b.wav"}},
      {"*.WAV", S{"A.WAV", "b.wav"}},
      {"C.*", S{"c.txt"}},
      {"?.txt", S{"c.txt"}},
      {"b.wav", S{"b.wav"}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(dir / c.pattern), c.expected) << c.pattern;

  // A pattern that matches nothing and a folder that does not exist look the same to the caller:
  // no handle, and file-not-found.
  for (const std::string& p : {dir / "*.flac", dir / "missing/*.*", std::string("/no/such/folder/*")}) {
    DWORD error = 0;
    EXPECT_TRUE(scan(p, &error).empty()) << p;
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND) << p;
  }
  WIN32_FIND_DATAA fd;
  // An event is a valid handle of the wrong kind, so the scan functions must check what a handle
  // is before using it. FindClose refuses it without closing it, which is why CloseHandle still
  // follows.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(FindNextFileA(event, &fd)) << "not a scan";
  EXPECT_FALSE(FindClose(event));
  CloseHandle(event);
  EXPECT_FALSE(FindClose(nullptr));
}

TEST(CompatFind, EntryData) {
  TempDir dir;
  write_file(dir / "take.wav", std::string(1234, 'x'));
  mkdir((dir / ".trash").c_str(), 0755);
  struct timespec times[2] = {{1600000000, 0}, {1650000000, 0}};
  utimensat(AT_FDCWD, (dir / "take.wav").c_str(), times, 0);
  // The name matches the pattern but its target is missing, so asking for its status fails.
  symlink("/no/such/target", (dir / "dangling.wav").c_str());
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir / "*").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int seen = 0;
  do {
    std::string name = fd.cFileName;
    EXPECT_NE(name, "dangling.wav") << "entries whose status fails are passed over";
    if (name == "take.wav") {
      ++seen;
      EXPECT_EQ(fd.dwFileAttributes, 0x80u);
      EXPECT_EQ(fd.nFileSizeLow, 1234u);
      EXPECT_EQ(value(fd.ftLastWriteTime), hask_filetime_from_unix(1650000000, 0));
    } else if (name == ".trash" || name == "." || name == "..") {
      ++seen;
      EXPECT_EQ(fd.dwFileAttributes, 0x12u) << name;
    }
  } while (FindNextFileA(h, &fd));
  // Four entries are expected: take.wav, .trash, "." and "..". The count catches an entry that was
  // skipped, which the checks inside the loop would not notice.
  EXPECT_EQ(seen, 4);
  FindClose(h);
}

// ---- file handles ------------------------------------------------------------------------------

TEST(CompatFileHandle, Dispositions) {
  TempDir dir;
  std::string existing = dir / "existing.txt", missing = dir / "missing.txt";
  struct Case {
    const char* name;
    DWORD disposition;
    bool exists_before;
    bool opens;
    DWORD error;
    const char* content_after;  // null: the file doesn't exist afterwards
  } cases[] = {
      {"create new, missing", CREATE_NEW, false, true, 0, ""},
      {"create new, existing", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {"create always truncates", CREATE_ALWAYS, true, true, 0, ""},
      {"create always, missing", CREATE_ALWAYS, false, true, 0, ""},
      {"open always keeps data", OPEN_ALWAYS, true, true, 0, "old"},
      {"open always creates", OPEN_ALWAYS, false, true, 0, ""},
      {"open existing", OPEN_EXISTING, true, true, 0, "old"},
      {"open existing, missing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"truncate existing", TRUNCATE_EXISTING, true, true, 0, ""},
      {"truncate existing, missing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    // Both files are removed on every round and only "existing" is written again, so no case sees
    // what the previous one created or truncated.
    std::string path = c.exists_before ? existing : missing;
    unlink(existing.c_str());
    unlink(missing.c_str());
    if (c.exists_before) write_file(existing, "old");
    SetLastError(0);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.name;
    if (h != INVALID_HANDLE_VALUE) {
      // The descriptor is read from the layer's own handle structure, because the Win32 calls
      // offer no way to see its flags. It must be close-on-exec, or programs started later would
      // inherit the open file.
      int fd = static_cast<HaskHandle*>(h)->fd;
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << c.name;
      CloseHandle(h);
    } else {
      // The error column matters only to the cases that must not open; the zeros in the other rows
      // are never compared.
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    if (c.content_after)
      EXPECT_EQ(slurp(path), c.content_after) << c.name;
    else
      EXPECT_FALSE(exists(path)) << c.name;
  }
}

// An access of 0 asks on Win32 for a handle that only queries the file; here it opens the file
// read-only. Size queries must work in all four modes, write-only included.
TEST(CompatFileHandle, AccessModes) {
  TempDir dir;
  std::string path = dir / "f.txt";
  write_file(path, "abc");
  struct Case {
    DWORD access;
    int mode;
  } cases[] = {{GENERIC_READ, O_RDONLY}, {GENERIC_WRITE, O_WRONLY}, {GENERIC_READ | GENERIC_WRITE, O_RDWR}, {0, O_RDONLY}};
  for (const Case& c : cases) {
    HANDLE h = CreateFileA(path.c_str(), c.access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // F_GETFL returns the access mode together with other flags and O_RDONLY is 0, so the mode has
    // to be masked out and compared, not tested as a bit.
    EXPECT_EQ(fcntl(static_cast<HaskHandle*>(h)->fd, F_GETFL) & O_ACCMODE, c.mode) << c.access;
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 3);
    CloseHandle(h);
  }
  HANDLE h = CreateFileA((dir / "new.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(slurp(dir / "new.txt"), "hello");
}

// Runs body in a forked child under an alarm: true when it returned true in time, false when it
// failed or blocked (the alarm ends a child stuck in open() or in an endless read).
bool in_time(const std::function<bool()>& body) {
  // The body runs in a copy of the process, so what it changes in memory, the last error included,
  // is lost to the parent. It has to judge its own result and return it as a bool.
  const pid_t pid = fork();
  if (pid == 0) {
    // The default action of SIGALRM ends the child. The parent then sees a process that did not
    // exit normally, so WIFEXITED is false and the result is false.
    alarm(5);
    // _exit skips destructors and exit handlers. With a plain exit the child could run the test
    // program's own end-of-run work a second time.
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  // The check for pid > 0 must come first: after a failed fork, waitpid(-1) would wait for any
  // child of this process.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A pipe or a device where a file is expected is refused at once, whatever the access asked:
// opening a FIFO with no writer would block, and a device would feed a reader forever.
TEST(CompatFileHandle, PipesAndDevicesAreRefusedWithoutBlocking) {
  TempDir dir;
  const std::string fifo = dir / "take.wav";
  const std::string zero = dir / "zero.wav";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // The device is reached through a link with an ordinary name, so the refusal has to depend on
  // what the path leads to and not on the name or the entry itself.
  ASSERT_EQ(0, symlink("/dev/zero", zero.c_str()));
  for (const std::string& path : {fifo, zero, std::string("/dev/null")}) {
    for (DWORD access : {(DWORD)GENERIC_READ, (DWORD)GENERIC_WRITE, (DWORD)(GENERIC_READ | GENERIC_WRITE)}) {
      // These two dispositions accept an existing entry without truncating it, so a refusal must
      // come from the entry's type and not from the disposition.
      for (DWORD disposition : {(DWORD)OPEN_EXISTING, (DWORD)OPEN_ALWAYS}) {
        SCOPED_TRACE(path + " access " + std::to_string(access) + " disposition " + std::to_string(disposition));
        EXPECT_TRUE(in_time([&] {
          HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
          // The last error has to be read here, inside the child. A refusal with another code
          // counts as a failure, and so does a handle that opens, which is closed below.
          if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
          CloseHandle(h);
          return false;
        }));
      }
    }
  }
  // A regular file opened for reading blocks as before once it is open: the flag is gone.
  write_file(dir / "f.txt", "abc");
  HANDLE h = CreateFileA((dir / "f.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(0, fcntl(static_cast<HaskHandle*>(h)->fd, F_GETFL) & O_NONBLOCK);
  CloseHandle(h);
}

// The bounded reader: a pipe, a device or a folder gives false at once; a file at most the bound.
TEST(CompatReadHead, OnlyRegularFilesUpToTheBound) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path(), dir / "missing"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(in_time([&] {
      // The string starts non-empty so that the test also proves that a failed read clears it, and
      // a caller never goes on with old text.
      std::string out = "stale";
      return !hask_read_head(path.c_str(), 1024, &out) && out.empty();
    }));
  }
  write_file(dir / "f.txt", "0123456789");
  std::string out;
  // The file holds ten bytes. A bound of 4 returns the first four and still counts as success, so
  // the caller is not told of the cut; a bound of 100 returns all ten. The same string is used
  // twice, which shows that each read replaces its content and does not append.
  ASSERT_TRUE(hask_read_head((dir / "f.txt").c_str(), 4, &out));
  EXPECT_EQ("0123", out);
  ASSERT_TRUE(hask_read_head((dir / "f.txt").c_str(), 100, &out));
  EXPECT_EQ("0123456789", out);
}

TEST(CompatFileHandle, FolderHandleTimesCanBeReadAndSet) {
  TempDir dir;
  std::string folder = dir / "Session";
  mkdir(folder.c_str(), 0755);
  // FILE_ATTRIBUTE_FLAG_BACKUP_SEMANTICS is how Win32 callers ask for a handle to a folder.
  HANDLE h = CreateFileA(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A folder handle carries no descriptor, so layer code that takes a HANDLE must not assume that
  // fd is usable. The time calls below have to work all the same.
  EXPECT_EQ(static_cast<HaskHandle*>(h)->fd, -1);
  FILETIME created, accessed, written;
  ASSERT_TRUE(GetFileTime(h, &created, &accessed, &written));

  // 987654300 is a multiple of 100, so the value fits the FILETIME unit exactly and the comparison
  // after the round trip can be exact.
  FILETIME wanted = filetime(hask_filetime_from_unix(1234567890, 987654300));
  // The two null arguments leave the creation and access times alone; only the write time is set.
  // The access time read before and after shows it.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &wanted));
  FILETIME accessed2, written2;
  ASSERT_TRUE(GetFileTime(h, nullptr, &accessed2, &written2));
  EXPECT_EQ(value(written2), value(wanted));
  EXPECT_EQ(value(accessed2), value(accessed)) << "a missing value keeps the current time";
  WIN32_FILE_ATTRIBUTE_DATA d;
  ASSERT_TRUE(GetFileAttributesExA(folder.c_str(), GetFileExInfoStandard, &d));
  EXPECT_EQ(value(d.ftLastWriteTime), value(wanted));
  CloseHandle(h);

  // Both forms of "no handle" are tried, since Win32 calls differ in which of the two they return
  // on failure.
  for (HANDLE bad : {(HANDLE) nullptr, INVALID_HANDLE_VALUE}) {
    EXPECT_FALSE(GetFileTime(bad, &created, nullptr, nullptr));
    EXPECT_FALSE(SetFileTime(bad, nullptr, nullptr, &wanted));
  }
}

TEST(CompatFileHandle, FileTimesFollowTheOpenFile) {
  TempDir dir;
  std::string path = dir / "take.wav";
  write_file(path, "x");
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME a = filetime(hask_filetime_from_unix(1000000000, 0));
  // 100 ns is a single FILETIME unit, the smallest step the format can hold, so a conversion that
  // rounds more coarsely would show up in tv_nsec below.
  FILETIME w = filetime(hask_filetime_from_unix(1100000000, 100));
  ASSERT_TRUE(SetFileTime(h, nullptr, &a, &w));
  FILETIME a2, w2;
  ASSERT_TRUE(GetFileTime(h, nullptr, &a2, &w2));
  EXPECT_EQ(value(a2), value(a));
  EXPECT_EQ(value(w2), value(w));
  struct stat st;
  // Reading the times back by path shows that they reached the file itself and not only the
  // handle.
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 100);
  CloseHandle(h);
}

TEST(CompatFileHandle, WideVariants) {
  TempDir dir;
  std::string narrow = dir / "caf\xC3\xA9.txt";
  // The bytes C3 A9 are the UTF-8 form of the letter U+00E9, so the file name takes nine bytes:
  // three letters, two bytes for the accented one and four for ".txt". The next line drops those
  // nine and widens the folder path byte by byte, which is right only while that path is ASCII.
  // The name is then added in wide form.
  std::wstring wide(narrow.begin(), narrow.end() - 9);
  wide += L"caf\x00e9.txt";
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(exists(narrow));
  EXPECT_EQ(GetFileAttributesW(wide.c_str()), 0x80u);
  WIN32_FILE_ATTRIBUTE_DATA d;
  EXPECT_TRUE(GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &d));
  // The same file is opened again by its wide name; mode "w" empties it, and the text read back by
  // the narrow name proves that both names lead to one file.
  FILE* f = hask_wfopen(wide.c_str(), L"w");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
  fputs("ok", f);
  fclose(f);
  EXPECT_EQ(slurp(narrow), "ok");
  EXPECT_TRUE(DeleteFileW(wide.c_str()));
  EXPECT_FALSE(exists(narrow));
  // A wide path too long for the conversion fails instead of naming a shorter path.
  std::wstring long_path = std::wstring(L"/tmp/") + std::wstring(1100, L'x');
  EXPECT_EQ(GetFileAttributesW(long_path.c_str()), INVALID_FILE_ATTRIBUTES);
}

// ---- environment -------------------------------------------------------------------------------

TEST(CompatEnv, GetEnvironmentVariableBufferSizes) {
  // The value has three characters. When the buffer is too small the call returns 4, the size
  // needed with the terminator; when it fits, it returns 3, the length without it. A caller can
  // tell success by a result below the size it passed.
  ScopedEnv v("HASK_TEST_VALUE", "abc");
  ScopedEnv gone("HASK_TEST_UNSET", nullptr);
  struct Case {
    const char* name;
    DWORD size;
    DWORD result;
    const char* buffer_after;
  } cases[] = {
      {"HASK_TEST_VALUE", 0, 4, "zzzzzz"},  // size needed, nothing copied
      {"HASK_TEST_VALUE", 3, 4, "zzzzzz"},  // exactly the length: no room for the terminator
      {"HASK_TEST_VALUE", 4, 3, "abc"},
      {"HASK_TEST_VALUE", 7, 3, "abc"},
      {"HASK_TEST_UNSET", 7, 0, ""},
  };
  for (const Case& c : cases) {
    // The buffer starts with six letters, so "zzzzzz" afterwards means nothing was written. For an
    // unset variable the buffer is emptied, so a caller that ignores the result does not read old
    // text.
    char buf[7] = "zzzzzz";
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableA(c.name, buf, c.size), c.result) << c.size;
    EXPECT_STREQ(buf, c.buffer_after) << c.size;
    // A buffer that is too small is reported by the return value alone; only an unset variable
    // sets the last error.
    EXPECT_EQ(GetLastError(), c.result == 0 ? ERROR_ENVVAR_NOT_FOUND : 0u);
  }
  EXPECT_EQ(GetEnvironmentVariableA("HASK_TEST_VALUE", nullptr, 0), 4u);

  wchar_t wbuf[8];
  EXPECT_EQ(GetEnvironmentVariableW(L"HASK_TEST_VALUE", wbuf, 8), 3u);
  EXPECT_STREQ(wbuf, L"abc");
  EXPECT_EQ(GetEnvironmentVariableW(L"HASK_TEST_VALUE", wbuf, 3), 4u);
  EXPECT_EQ(GetEnvironmentVariableW(L"HASK_TEST_UNSET", wbuf, 8), 0u);

  EXPECT_TRUE(SetEnvironmentVariableA("HASK_TEST_UNSET", "x y"));
  EXPECT_STREQ(getenv("HASK_TEST_UNSET"), "x y");
  // A null value removes the variable instead of setting it to an empty string, as the null from
  // getenv below confirms.
  EXPECT_TRUE(SetEnvironmentVariableA("HASK_TEST_UNSET", nullptr));
  EXPECT_EQ(getenv("HASK_TEST_UNSET"), nullptr);
  // The first equals sign ends the name in an environment entry, so a name that contains one has
  // to be refused.
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
}

// Each init test starts from a known environment and puts everything back.
class CompatInit : public ::testing::Test {
 protected:
  // home_ comes before the guards because HOME is set from its path, and members are destroyed in
  // reverse order, so the environment is dealt with before the folder goes.
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv appdata_{"APPDATA", nullptr};
  ScopedEnv local_{"LOCALAPPDATA", nullptr};
  ScopedEnv profile_{"USERPROFILE", nullptr};
  ScopedEnv path_{"PATH", "/usr/bin:/bin"};
};

TEST_F(CompatInit, PathGetsThePackageFoldersInFrontOnce) {
  // What counts is whether the PATH already starts with both package folders: the fourth row does
  // and stays as it is, while the last has one of them further back, gets both in front and keeps
  // the later copy. An unset or empty PATH first gets a default list that includes the sbin
  // folders.
  struct Case {
    const char* before;  // null: unset
    const char* after;
  } cases[] = {
      {"/usr/bin:/bin", "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"},
      {nullptr, "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      {"", "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
      {"/opt/homebrew/bin:/usr/local/bin:/x", "/opt/homebrew/bin:/usr/local/bin:/x"},
      {"/x:/opt/homebrew/bin", "/opt/homebrew/bin:/usr/local/bin:/x:/opt/homebrew/bin"},
  };
  for (const Case& c : cases) {
    if (c.before)
      setenv("PATH", c.before, 1);
    else
      unsetenv("PATH");
    hask_compat_init();
    // The second call checks that set-up can be repeated: it must find the folders in front and
    // not add them again.
    hask_compat_init();
    EXPECT_STREQ(getenv("PATH"), c.after) << (c.before ? c.before : "(unset)");
  }
}

TEST_F(CompatInit, FoldersAndBrokenPipe) {
  // The default action is restored first, because SIGPIPE could already be ignored in this
  // process, and the check below would then prove nothing about the set-up.
  signal(SIGPIPE, SIG_DFL);
  hask_compat_init();
  std::string config = home_ / ".config";
  EXPECT_STREQ(getenv("APPDATA"), config.c_str());
  EXPECT_STREQ(getenv("LOCALAPPDATA"), config.c_str());
  EXPECT_STREQ(getenv("USERPROFILE"), home_.path().c_str());
  struct stat st;
  ASSERT_EQ(stat(config.c_str(), &st), 0) << "the configuration folder is made on a fresh account";
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  struct sigaction sa;
  sigaction(SIGPIPE, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);

  // Values already set are kept; XDG_CONFIG_HOME is honoured when absolute.
  setenv("APPDATA", "/elsewhere", 1);
  // Only unset variables are filled in, so LOCALAPPDATA has to be cleared before each further call
  // for it to follow the new XDG_CONFIG_HOME. APPDATA is left set to show the opposite.
  unsetenv("LOCALAPPDATA");
  std::string xdg = home_ / "xdg";
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  hask_compat_init();
  EXPECT_STREQ(getenv("APPDATA"), "/elsewhere");
  EXPECT_STREQ(getenv("LOCALAPPDATA"), xdg.c_str());
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  unsetenv("LOCALAPPDATA");
  hask_compat_init();
  EXPECT_STREQ(getenv("LOCALAPPDATA"), config.c_str()) << "a relative XDG_CONFIG_HOME is ignored";
}

// ---- the user's folders ------------------------------------------------------------------------

class CompatFolders : public ::testing::Test {
 protected:
  std::string folder(int id) {
    // The buffer is filled beforehand, so a call that reports success without writing a path is
    // noticed as "unchanged".
    char buf[MAX_PATH] = "unchanged";
    EXPECT_EQ(SHGetFolderPathA(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, buf), 0);
    return buf;
  }
  void user_dirs(const std::string& text) {
    // Making the folder fails harmlessly from the second call on, so one test can call this
    // repeatedly to replace the file.
    mkdir(config_.c_str(), 0700);
    write_file(config_ + "/user-dirs.dirs", text);
  }
  TempDir home_;
  // The folder is named here but not created, so DefaultsWithoutUserDirs runs with no
  // configuration folder at all. The declaration order matters: config_ is built from home_, and
  // both guards read the paths.
  std::string config_ = home_ / "cfg";
  ScopedEnv home_env_{"HOME", home_.path().c_str()};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.c_str()};
};

TEST_F(CompatFolders, DefaultsWithoutUserDirs) {
  // The create flag is combined with the folder id in one integer, so it has to be masked off
  // before the id is compared. An id the layer does not know, such as 0x7F, falls back to the
  // configuration folder.
  struct Case {
    int id;
    std::string expected;
  } cases[] = {
      {CSIDL_MYMUSIC, home_ / "Music"},
      {CSIDL_MYMUSIC | CSIDL_FLAG_CREATE, home_ / "Music"},
      {CSIDL_PERSONAL, home_ / "Documents"},
      {CSIDL_APPDATA, config_},
      {CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, config_},
      {0x7F, config_},
  };
  for (const Case& c : cases) EXPECT_EQ(folder(c.id), c.expected) << c.id;
  // With nowhere to write the path, the call must return an error and not crash.
  EXPECT_NE(SHGetFolderPathA(nullptr, CSIDL_MYMUSIC, nullptr, 0, nullptr), 0);
}

TEST_F(CompatFolders, UserDirsParsing) {
  // A value counts only if it is absolute or starts with $HOME as a whole word; otherwise the
  // default stays. The rows with a NUL pass an explicit length, because a std::string made from
  // the bare literal would stop at the NUL. For "$HOME/Tunes" with a NUL that is 15 + 11 + 1 + 2 +
  // 2 = 31 bytes; change the count along with the text. The last row shows that a bad line does
  // not undo an earlier good one.
  struct Case {
    const char* name;
    std::string file;
    std::string music;
  } cases[] = {
      {"home relative", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n", home_ / "Tunes"},
      {"absolute", "XDG_MUSIC_DIR=\"/srv/music\"\n", "/srv/music"},
      {"comments and other keys",
       "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_MUSIC_DIR=\"$HOME/My Music\"\n",
       home_ / "My Music"},
      {"escaped characters", "XDG_MUSIC_DIR=\"$HOME/Say \\\"Hi\\\"\"\n", home_ / "Say \"Hi\""},
      {"unquoted", "XDG_MUSIC_DIR=$HOME/Plain\n", home_ / "Plain"},
      {"last one wins", "XDG_MUSIC_DIR=\"$HOME/One\"\nXDG_MUSIC_DIR=\"$HOME/Two\"\n", home_ / "Two"},
      {"trailing slash", "XDG_MUSIC_DIR=\"$HOME/Audio/\"\n", home_ / "Audio"},
      {"relative value is ignored", "XDG_MUSIC_DIR=\"Music Here\"\n", home_ / "Music"},
      {"other variables are not expanded", "XDG_MUSIC_DIR=\"$HOMEX/a\"\n", home_ / "Music"},
      {"commented out", "#XDG_MUSIC_DIR=\"$HOME/No\"\n", home_ / "Music"},
      {"prefix of another key", "XDG_MUSIC_DIR_OLD=\"$HOME/No\"\n", home_ / "Music"},
      {"windows line ends", "XDG_MUSIC_DIR=\"$HOME/Crlf\"\r\n", home_ / "Crlf"},
      // A NUL would cut the path short and name another folder: the value does not count.
      {"a NUL inside the value", std::string("XDG_MUSIC_DIR=\"$HOME/Tunes\0/x\"\n", 31), home_ / "Music"},
      {"a NUL in an unquoted value", std::string("XDG_MUSIC_DIR=$HOME/Tunes\0x\n", 28), home_ / "Music"},
      {"a NUL after a usable line",
       std::string("XDG_MUSIC_DIR=\"$HOME/Good\"\nXDG_MUSIC_DIR=\"$HOME/Bad\0x\"\n", 55), home_ / "Good"},
  };
  for (const Case& c : cases) {
    // The file changes between lookups within one process, so the layer has to read it each time;
    // a remembered result would fail from the second different row on.
    user_dirs(c.file);
    EXPECT_EQ(folder(CSIDL_MYMUSIC | CSIDL_FLAG_CREATE), c.music) << c.name;
  }
  user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  // Each key sets its own folder: a file that names only the documents folder leaves the music
  // folder at its default.
  EXPECT_EQ(folder(CSIDL_PERSONAL), home_ / "Papers");
  EXPECT_EQ(folder(CSIDL_MYMUSIC), home_ / "Music");
}

// user-dirs.dirs as a pipe: the folders are the defaults at once, not a hang.
TEST_F(CompatFolders, UserDirsAsAPipeGivesTheDefaults) {
  mkdir(config_.c_str(), 0700);
  ASSERT_EQ(0, mkfifo((config_ + "/user-dirs.dirs").c_str(), 0600));
  const std::string music = home_ / "Music";
  // The result is compared inside the child and returned as a bool. The helper folder() is not
  // used here, because a failed EXPECT in the child would not reach the parent's test result.
  EXPECT_TRUE(in_time([&] {
    char buf[MAX_PATH] = "";
    return SHGetFolderPathA(nullptr, CSIDL_MYMUSIC, nullptr, SHGFP_TYPE_CURRENT, buf) == 0 && music == buf;
  }));
}

// ---- program, temporary and full paths ---------------------------------------------------------

TEST(CompatPaths, ResourceDirAndModuleFileName) {
  char dir[MAX_PATH];
  ASSERT_GT(hask_resource_dir(dir, sizeof dir), 0u);
  // This test also runs inside the copied program that InstalledLayoutIsPreferred starts. The
  // variable tells the two runs apart: without it the source tree's resources are expected, with
  // it the folder that it names.
  if (!getenv("HASK_EXPECT_RESOURCES")) {
    // Run from the build tree: the source tree's resources.
    EXPECT_STREQ(dir, HASK_SOURCE_RESOURCES);
  }
  char module[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  EXPECT_EQ(std::string(module, n), std::string(dir) + "/hask");
  SetLastError(0);
  // n is the length without the terminator, so a buffer of n bytes is exactly one too small. The
  // call must return 0, where the Win32 original would cut the path.
  EXPECT_EQ(GetModuleFileNameA(nullptr, module, n), 0u) << "a path that doesn't fit is never cut";
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  if (const char* want = getenv("HASK_EXPECT_RESOURCES")) {
    EXPECT_STREQ(dir, want);
  }
}

TEST(CompatPaths, InstalledLayoutIsPreferred) {
  if (getenv("HASK_EXPECT_RESOURCES")) GTEST_SKIP() << "already the copy";
  // A copy of this program in <prefix>/bin with <prefix>/share/hask beside it.
  TempDir prefix;
  mkdir((prefix / "bin").c_str(), 0755);
  mkdir((prefix / "share").c_str(), 0755);
  mkdir((prefix / "share/hask").c_str(), 0755);
  char self[4096];
  // readlink adds no terminator, so one byte is held back for the one written below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string copy = prefix / "bin/test_compat";
  // CopyFileA carries the permission bits over, as the CopyFile test checks, so the copy can be
  // executed without a chmod.
  ASSERT_TRUE(CopyFileA(self, copy.c_str(), TRUE));
  char real[4096];
  // The expected folder is resolved first, because the temporary path may run through links while
  // the resource folder is compared as a plain string.
  ASSERT_NE(realpath((prefix / "share/hask").c_str(), real), nullptr);
  auto r = hask_test::run({copy, "--gtest_filter=CompatPaths.ResourceDirAndModuleFileName"},
                          {std::string("HASK_EXPECT_RESOURCES=") + real});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // A filter that matches no test also exits with 0, so the output must show that one test really
  // ran and passed.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST(CompatPaths, TempPath) {
  // The result ends in exactly one slash whether or not TMPDIR has one, so callers can append a
  // file name directly. An empty value is treated like an unset one.
  struct Case {
    const char* tmpdir;
    std::string expected;
  } cases[] = {{"/var/tmp/me", "/var/tmp/me/"}, {"/var/tmp/me/", "/var/tmp/me/"}, {"", "/tmp/"}, {nullptr, "/tmp/"}};
  for (const Case& c : cases) {
    ScopedEnv t("TMPDIR", c.tmpdir);
    char buf[64];
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), c.expected.size());
    EXPECT_EQ(std::string(buf), c.expected);
    // With too little room the result counts the terminator: "/tmp/" has 5 characters, so 6 is
    // returned, against 5 on success.
    EXPECT_EQ(GetTempPathA(3, buf), c.expected.size() + 1) << "too small: the size needed";
    wchar_t wbuf[64];
    EXPECT_EQ(GetTempPathW(64, wbuf), c.expected.size());
    EXPECT_EQ(std::wstring(wbuf), std::wstring(c.expected.begin(), c.expected.end()));
  }
}

// A relative path is only joined to the working folder: "../z" keeps its dots and is not resolved.
// The file part points at the text after the last slash of the result.
TEST(CompatPaths, FullPathName) {
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    const char* path;
    std::string expected;
    const char* file_part;
  } cases[] = {
      {"/a/b/c.wav", "/a/b/c.wav", "c.wav"},
      {"x/y.wav", std::string(cwd) + "/x/y.wav", "y.wav"},
      {"../z", std::string(cwd) + "/../z", "z"},
  };
  for (const Case& c : cases) {
    char buf[1024];
    char* part = nullptr;
    EXPECT_EQ(GetFullPathNameA(c.path, sizeof buf, buf, &part), c.expected.size());
    EXPECT_EQ(std::string(buf), c.expected);
    EXPECT_STREQ(part, c.file_part);
    EXPECT_EQ(GetFullPathNameA(c.path, 4, buf, &part), c.expected.size() + 1);
  }
}

// ---- system queries ----------------------------------------------------------------------------

TEST(CompatSystem, ComputerNameMemoryAndDisk) {
  // One byte is held back because gethostname need not terminate a name that it cuts; the zeroed
  // array then does.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  char buf[256];
  DWORD size = sizeof buf;
  ASSERT_TRUE(GetComputerNameA(buf, &size));
  EXPECT_STREQ(buf, host);
  EXPECT_EQ(size, strlen(host));
  // size goes in as the buffer's capacity and comes out as the number of characters. With 3 there
  // is room for two and the terminator, and a longer name is cut and still reported as success,
  // unlike the module path above.
  size = 3;
  ASSERT_TRUE(GetComputerNameA(buf, &size));
  EXPECT_EQ(size, std::min<size_t>(2, strlen(host)));
  EXPECT_EQ(std::string(buf), std::string(host).substr(0, 2));

  MEMORYSTATUSEX m = {};
  m.dwLength = sizeof m;
  ASSERT_TRUE(GlobalMemoryStatusEx(&m));
  EXPECT_GT(m.ullTotalPhys, 0u);
  EXPECT_LE(m.ullAvailPhys, m.ullTotalPhys);
  EXPECT_LE(m.dwMemoryLoad, 100u);
  // The layer derives these figures from physical memory instead of measuring them. With 8 GB in
  // total and 3 GB available, the page file total is 16 GB and the available virtual memory 11 GB.
  EXPECT_EQ(m.ullTotalPageFile, 2 * m.ullTotalPhys);
  EXPECT_EQ(m.ullAvailVirtual, m.ullTotalPhys + m.ullAvailPhys);

  ULONGLONG avail = 0, total = 0, free_bytes = 0;
  ASSERT_TRUE(GetDiskFreeSpaceExA("/", &avail, &total, &free_bytes));
  EXPECT_GT(total, 0u);
  // Blocks reserved for the superuser count as free but not as available to the caller, so avail
  // may be the smaller of the two.
  EXPECT_LE(avail, free_bytes);
  EXPECT_LE(free_bytes, total);
  // Either of the two free-space outputs may be null when the caller wants only the total.
  EXPECT_TRUE(GetDiskFreeSpaceExA("/", nullptr, &total, nullptr));
  EXPECT_FALSE(GetDiskFreeSpaceExA("/no/such/volume", &avail, &total, &free_bytes));
}

}  // namespace

// Whole-file replacement: what readers of settings, manifests and outbox records rely on.
TEST_F(CompatMove, ReplaceFileWhole) {
  const std::string file = dir_ / "status.json";
  ASSERT_TRUE(hask_replace_file(file.c_str(), "first", 5, false));
  // The mode is narrowed between the two writes, so a replacement that came with a new file's
  // default mode would be seen below.
  ASSERT_EQ(0, chmod(file.c_str(), 0600));
  ASSERT_TRUE(hask_replace_file(file.c_str(), "second", 6, true));
  std::string text;
  ASSERT_TRUE(read_file(file, &text));
  EXPECT_EQ("second", text);
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777) << "the file's permission bits are kept";
  ASSERT_TRUE(hask_replace_file(file.c_str(), "", 0, false)) << "an empty text is a valid file";
  ASSERT_TRUE(read_file(file, &text));
  EXPECT_EQ("", text);
  EXPECT_TRUE(hask_test::leftover_temps(dir_.path()).empty());

  // A missing folder or a folder in the way fails and leaves the old file and no temporary behind.
  EXPECT_FALSE(hask_replace_file((dir_ / "missing/x.json").c_str(), "x", 1, false));
  ASSERT_EQ(0, mkdir((dir_ / "taken").c_str(), 0755));
  // A file is put inside so that the test can show the folder's contents survive the refused
  // replacement.
  ASSERT_TRUE(write_file(dir_ / "taken/inside", "keep"));
  EXPECT_FALSE(hask_replace_file((dir_ / "taken").c_str(), "x", 1, false));
  EXPECT_TRUE(exists(dir_ / "taken/inside"));
  EXPECT_TRUE(hask_test::leftover_temps(dir_.path()).empty());
  EXPECT_FALSE(hask_replace_file(nullptr, "x", 1, false));
  EXPECT_FALSE(hask_replace_file("", "x", 1, false));
}
