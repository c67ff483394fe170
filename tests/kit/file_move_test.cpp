// Moving, copying and trashing: the pre-check's words, jobs with their status lines, copies that
// keep links as links and leave nothing when cancelled, never replacing what exists, and the Trash
// of a data home of the test's own.
#include "corva_annot.h"
#include "corva_file_io.h"
#include "corva_file_move.h"

#include "data_home_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using hask_test::TempDir;

// A failed ASSERT in a helper returns from the helper only, so the calling test goes on and fails
// again where it needs the folder.
void make_dir(const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0755)) << p; }
void make_file(const std::string& p, const std::string& bytes = "x") { ASSERT_TRUE(hask_test::write_file(p, bytes)) << p; }

// Waits for a job to finish (bounded), so its results can be read.
bool finish(CorvaMoveJob* job) {
  // corva_move_step is true while the job still runs. False from here means the wait ran out, so
  // callers assert on it before they read any results.
  return hask_test::wait_until([&] { return !corva_move_step(job); }, 20000, 2);
}

// Looks at the names directly in the folder, hidden ones included, and not inside its sub-folders.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& e : hask_test::entries(dir))
    if (e.find(".part") != std::string::npos) out.push_back(e);
  return out;
}

}  // namespace

TEST(FileMoveCheck, PreCheckWords) {
  TempDir t;
  make_dir(t / "dest");
  make_dir(t / "box");
  make_dir(t / "box/inner");
  make_file(t / "a.wav");
  make_file(t / "dest/taken.wav");
  make_file(t / "taken.wav");
  make_file(t / "plain");
  struct Case {
    std::string source, dest;
    int32_t code;
  };
  // The rows fix which word wins when several fit. "dest/taken.wav" into "dest" is HERE although
  // its landing name exists, and "box" into "box" is INTO ITSELF. Closing slashes change nothing
  // on either side, and a destination that is a plain file is GONE just like a missing one.
  const Case cases[] = {
      {t / "a.wav", t / "dest", CORVA_MOVE_OK},
      {t / "a.wav", t / "dest///", CORVA_MOVE_OK},
      {t / "a.wav", t.path(), CORVA_MOVE_HERE},
      {t / "dest/taken.wav", t / "dest/", CORVA_MOVE_HERE},
      {t / "box", t / "box", CORVA_MOVE_INTO_ITSELF},
      {t / "box/", t / "box/inner", CORVA_MOVE_INTO_ITSELF},
      {t / "box", t / "dest", CORVA_MOVE_OK},
      {t / "taken.wav", t / "dest", CORVA_MOVE_THERE},
      {t / "missing.wav", t / "dest", CORVA_MOVE_GONE},
      {t / "a.wav", t / "nowhere", CORVA_MOVE_GONE},
      {t / "a.wav", t / "plain", CORVA_MOVE_GONE},
      {"", t / "dest", CORVA_MOVE_GONE},
  };
  for (const Case& c : cases) {
    // The buffer has to be passed for the THERE row: the landing name is only looked at when there
    // is room to write it.
    char landing[1024] = "";
    EXPECT_EQ(c.code, corva_move_check(c.source.c_str(), c.dest.c_str(), landing, sizeof landing))
        << c.source << " -> " << c.dest;
  }
  char landing[1024];
  // The slashes are trimmed before the names are joined, so "a.wav/" and "dest/" give "dest/a.wav"
  // and neither a doubled nor a closing slash.
  EXPECT_EQ(CORVA_MOVE_OK, corva_move_check((t / "a.wav/").c_str(), (t / "dest/").c_str(), landing, sizeof landing));
  EXPECT_EQ(t / "dest/a.wav", landing);
  // Without a landing buffer an existing name is not looked at.
  EXPECT_EQ(CORVA_MOVE_OK, corva_move_check((t / "taken.wav").c_str(), (t / "dest").c_str(), nullptr, 0));
  EXPECT_EQ(CORVA_MOVE_GONE, corva_move_check(nullptr, "/", nullptr, 0));

  EXPECT_STREQ("HERE", corva_move_word(1));
  EXPECT_STREQ("INTO ITSELF", corva_move_word(2));
  EXPECT_STREQ("THERE ALREADY", corva_move_word(3));
  EXPECT_STREQ("GONE", corva_move_word(4));
  // The numbers on both sides of the worded range 1 to 4 give an empty string, not null.
  EXPECT_STREQ("", corva_move_word(0));
  EXPECT_STREQ("", corva_move_word(5));

  EXPECT_TRUE(corva_move_same_volume((t / "a.wav").c_str(), (t / "dest").c_str()));
  EXPECT_FALSE(corva_move_same_volume((t / "missing").c_str(), (t / "dest").c_str()));
}

TEST(FileMoveCheck, NoJobWhenEverySourceIsRefused) {
  TempDir t;
  make_dir(t / "dest");
  make_file(t / "dest/a.wav");
  make_file(t / "a.wav");
  std::string a = t / "a.wav", b = t / "dest/a.wav";
  // Each entry drops out for its own reason: "a.wav" has its name taken in the destination, the
  // null is passed over, and "dest/a.wav" already lives there. With nothing left to do, begin
  // gives null and there is no job to end.
  const char* paths[] = {a.c_str(), nullptr, b.c_str()};
  EXPECT_EQ(nullptr, corva_move_begin(paths, 3, (t / "dest").c_str()));
  EXPECT_EQ(nullptr, corva_move_begin_copy(paths, 3, (t / "dest").c_str()));
  EXPECT_EQ(nullptr, corva_move_begin(nullptr, 1, (t / "dest").c_str()));
  EXPECT_EQ(nullptr, corva_move_begin(paths, 1, nullptr));
  // Starts at 0 so that the -1 can only come from the call, which writes the fraction even when
  // there is no job.
  float f = 0;
  EXPECT_STREQ("", corva_move_what(nullptr, &f));
  EXPECT_EQ(-1.0f, f);
}

TEST(FileMoveThreaded, MoveOnOneVolumeRenamesAndRefusesWhatExists) {
  TempDir t;
  make_dir(t / "dest");
  make_dir(t / "box");
  make_file(t / "box/in.wav", "inside");
  make_file(t / "a.wav", "aaa");
  make_file(t / "b.wav", "bbb");
  make_file(t / "dest/b.wav", "keep");
  ASSERT_TRUE(corva_annot_set((t / "a.wav").c_str(), "note", nullptr, nullptr, 0));
  const std::string a = t / "a.wav", b = t / "b.wav", box = t / "box";
  const char* paths[] = {a.c_str(), nullptr, b.c_str(), box.c_str()};
  // One source that can go is enough for a job: "b.wav" is refused because of its taken name, and
  // the other two still move.
  CorvaMoveJob* job = corva_move_begin(paths, 4, (t / "dest/").c_str());
  ASSERT_NE(nullptr, job);
  // The null entry isn't counted and leaves no gap: "b.wav" is index 1 and "box" index 2 in the
  // job, though they stood at 2 and 3 in the list.
  EXPECT_EQ(3, corva_move_count(job));
  EXPECT_FALSE(corva_move_is_copy(job));
  EXPECT_EQ(t / "dest", corva_move_dest(job));
  ASSERT_TRUE(finish(job));
  float f = 0;
  // A refused source doesn't change the closing word as long as something moved; the refusal shows
  // in the counts and the message below.
  EXPECT_STREQ("MOVED", corva_move_what(job, &f));
  EXPECT_STREQ("", corva_move_current(job));
  int32_t refused = -1;
  char msg[200];
  // The return value counts only what landed, 2 of the 3 sources. The refused one is told apart
  // through the second argument, and the message joins its word and its bare name.
  EXPECT_EQ(2, corva_move_done(job, &refused, msg, sizeof msg));
  EXPECT_EQ(1, refused);
  EXPECT_STREQ("THERE ALREADY b.wav", msg);
  struct Want {
    uint8_t result;
    std::string source, landing;
  };
  // A refused source still reports the landing it would have had, so a caller can say which name
  // was in the way.
  const Want want[] = {{CORVA_MOVE_DONE, a, t / "dest/a.wav"},
                       {CORVA_MOVE_REFUSED, b, t / "dest/b.wav"},
                       {CORVA_MOVE_DONE, box, t / "dest/box"}};
  for (int i = 0; i < 3; ++i) {
    const char *src = nullptr, *land = nullptr;
    EXPECT_EQ(want[i].result, corva_move_landed(job, i, &src, &land)) << i;
    EXPECT_EQ(want[i].source, src);
    EXPECT_EQ(want[i].landing, land);
  }
  // One past the last index gives 0, and both out pointers may be null.
  EXPECT_EQ(0, corva_move_landed(job, 3, nullptr, nullptr));
  corva_move_end(job);
  EXPECT_EQ("aaa", hask_test::read(t / "dest/a.wav"));
  EXPECT_EQ("keep", hask_test::read(t / "dest/b.wav"));
  EXPECT_EQ("bbb", hask_test::read(t / "b.wav"));
  EXPECT_EQ("inside", hask_test::read(t / "dest/box/in.wav"));
  EXPECT_FALSE(hask_test::exists(t / "a.wav"));
  EXPECT_FALSE(hask_test::exists(t / "box"));
  // Moves leave notes where they were.
  EXPECT_EQ(4, corva_annot_get((t / "a.wav").c_str(), nullptr, 0));
  // The result is the length of the note, 4 for "note" and 0 for none, and a null buffer just asks
  // for it. The new path has no note after a move, while a copy carries its note along.
  EXPECT_EQ(0, corva_annot_get((t / "dest/a.wav").c_str(), nullptr, 0));
}

// On a file system without the exclusive rename a move and a copy still land, and a name taken
// while the copy runs (after the job's own look, when the copy is not in place yet) is never
// replaced; no partial file is left either way.
TEST(FileMoveThreaded, WithoutTheExclusiveRenameMovesAndCopiesLandAndReplaceNothing) {
  corva__rename_pretend_no_flag(true);
  TempDir t;
  make_dir(t / "dest");
  make_dir(t / "box");
  make_file(t / "box/in.wav", "inside");
  make_file(t / "a.wav", "aaa");
  make_file(t / "c.wav", "ccc");
  const std::string a = t / "a.wav", box = t / "box", c = t / "c.wav";
  const char* moved[] = {a.c_str(), box.c_str()};
  CorvaMoveJob* job = corva_move_begin(moved, 2, (t / "dest").c_str());
  ASSERT_NE(nullptr, job);
  ASSERT_TRUE(finish(job));
  EXPECT_EQ(2, corva_move_done(job, nullptr, nullptr, 0));
  corva_move_end(job);
  EXPECT_EQ("aaa", hask_test::read(t / "dest/a.wav"));
  EXPECT_EQ("inside", hask_test::read(t / "dest/box/in.wav"));
  EXPECT_FALSE(hask_test::exists(a));
  EXPECT_FALSE(hask_test::exists(box));

  const char* copied[] = {c.c_str()};
  job = corva_move_begin_copy(copied, 1, (t / "dest").c_str());
  ASSERT_NE(nullptr, job);
  // Written after begin accepted "c.wav" with the name still free, so that first look can't be
  // what protects this file. The step that puts the finished copy in place has to refuse it.
  make_file(t / "dest/c.wav", "keep");
  ASSERT_TRUE(finish(job));
  corva_move_end(job);
  EXPECT_EQ("keep", hask_test::read(t / "dest/c.wav"));
  EXPECT_EQ("ccc", hask_test::read(c));
  // Partial copies have hidden names, so the whole listing is searched and not just the names a
  // user would see.
  for (const std::string& name : hask_test::entries(t / "dest")) EXPECT_EQ(std::string::npos, name.find(".part")) << name;
  corva__rename_pretend_no_flag(false);
}

TEST(FileMoveThreaded, CopyKeepsLinksModesAndTimesAndCarriesNotes) {
  TempDir t;
  make_dir(t / "dest");
  make_dir(t / "src");
  make_dir(t / "src/sub");
  make_file(t / "src/sub/deep.wav", std::string(100000, 'd'));
  make_file(t / "src/run.sh", "#!/bin/sh\n");
  // Set with chmod because the umask doesn't apply to it. 0751 is unlike the usual modes for new
  // files, so a copy that only took a default would show.
  ASSERT_EQ(0, chmod((t / "src/run.sh").c_str(), 0751));
  // The target is relative and is compared as text below: a copy that resolved it or made it
  // absolute would fail there. The dangling link beside it can't be opened at all, so a copy that
  // followed links would fail on it.
  ASSERT_EQ(0, symlink("sub/deep.wav", (t / "src/link").c_str()));
  ASSERT_EQ(0, symlink("/nonexistent/target", (t / "src/dangling").c_str()));
  make_file(t / "solo.wav", "solo");
  // utimensat takes the access time first and the modification time second. Only the second is
  // checked, and its 5000 nanoseconds catch a copy that keeps whole seconds and drops the rest.
  const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 5000}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, (t / "solo.wav").c_str(), old_times, 0));
  ASSERT_TRUE(corva_annot_set((t / "solo.wav").c_str(), "solo note", nullptr, nullptr, 0));
  const std::string src = t / "src", solo = t / "solo.wav";
  const char* paths[] = {src.c_str(), solo.c_str()};
  CorvaMoveJob* job = corva_move_begin_copy(paths, 2, (t / "dest").c_str());
  ASSERT_NE(nullptr, job);
  EXPECT_TRUE(corva_move_is_copy(job));
  ASSERT_TRUE(finish(job));
  EXPECT_STREQ("COPIED", corva_move_what(job, nullptr));
  EXPECT_EQ(2, corva_move_done(job, nullptr, nullptr, 0));
  corva_move_end(job);

  EXPECT_EQ(std::string(100000, 'd'), hask_test::read(t / "dest/src/sub/deep.wav"));
  char target[256] = {};
  // readlink doesn't end the text with a zero. The array starts zeroed and the last byte is held
  // back, so up to 255 bytes of target still read as a string.
  ASSERT_GT(readlink((t / "dest/src/link").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ("sub/deep.wav", target);
  struct stat st;
  // lstat looks at the link itself; stat would follow it to a target that isn't there and fail.
  ASSERT_EQ(0, lstat((t / "dest/src/dangling").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(0, stat((t / "dest/src/run.sh").c_str(), &st));
  // The mask takes in the set-id and sticky bits too, so the copy may not gain any of them.
  EXPECT_EQ(0751u, st.st_mode & 07777);
  ASSERT_EQ(0, stat((t / "dest/src").c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 07777);
  ASSERT_EQ(0, stat((t / "dest/solo.wav").c_str(), &st));
  EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
  EXPECT_EQ(5000, st.st_mtim.tv_nsec);
  EXPECT_EQ("solo", hask_test::read(solo));
  char note[32];
  corva_annot_get((t / "dest/solo.wav").c_str(), note, sizeof note);
  EXPECT_STREQ("solo note", note);
  EXPECT_TRUE(leftovers(t / "dest").empty());
}

TEST(FileMoveThreaded, FailedCopyLeavesNothingAndSaysWhy) {
  TempDir t;
  make_dir(t / "dest");
  make_dir(t / "src");
  make_file(t / "src/ok.wav", "fine");
  // A tree deeper than any copy goes fails part-way, after files were already written.
  std::string deep = t / "src";
  // Each level adds only two bytes, 600 in all, far below the 4096 that Linux allows for a path.
  // What stops the copy is the depth of the tree and not the length of the name.
  for (int i = 0; i < 300; ++i) {
    deep += "/d";
    make_dir(deep);
  }
  make_file(deep + "/bottom.wav");
  const std::string src = t / "src", solo = t / "solo.wav";
  make_file(solo, "solo");
  // The failing tree comes first, so "solo.wav" landing shows that the job goes on to the next
  // source after a failure.
  const char* paths[] = {src.c_str(), solo.c_str()};
  CorvaMoveJob* job = corva_move_begin_copy(paths, 2, (t / "dest").c_str());
  ASSERT_NE(nullptr, job);
  ASSERT_TRUE(finish(job));
  EXPECT_STREQ("COPIED", corva_move_what(job, nullptr));  // one of two succeeded
  char msg[200];
  EXPECT_EQ(1, corva_move_done(job, nullptr, msg, sizeof msg));
  EXPECT_STREQ("COULDN'T COPY src", msg);
  // Null out pointers are fine when only the result is wanted. The failed source keeps its index,
  // so the second one is still 1.
  EXPECT_EQ(CORVA_MOVE_FAILED, corva_move_landed(job, 0, nullptr, nullptr));
  EXPECT_EQ(CORVA_MOVE_DONE, corva_move_landed(job, 1, nullptr, nullptr));
  corva_move_end(job);
  // Neither "src" nor a hidden partial tree may remain, even though files were already copied into
  // it when the copy failed.
  EXPECT_EQ(std::vector<std::string>{"solo.wav"}, hask_test::entries(t / "dest"));
  EXPECT_TRUE(hask_test::exists(deep + "/bottom.wav"));

  // Alone, the failing source words the whole job as failed.
  const char* one[] = {src.c_str()};
  job = corva_move_begin_copy(one, 1, (t / "dest").c_str());
  // The same destination serves again: the first job left nothing named "src" there, so this
  // source passes the check and the job starts.
  ASSERT_NE(nullptr, job);
  ASSERT_TRUE(finish(job));
  EXPECT_STREQ("COPY FAILED", corva_move_what(job, nullptr));
  corva_move_end(job);
  EXPECT_EQ(std::vector<std::string>{"solo.wav"}, hask_test::entries(t / "dest"));
}

// A copy killed before its rename leaves its hidden ".<name>.<pid>.<n>.part" (a file, or a
// folder of them) in the destination: the next job into that folder removes those whose writer is
// gone, and leaves a live writer's alone.
TEST(FileMoveThreaded, TheNextJobSweepsThePartsOfCopiesThatDied) {
  TempDir t;
  make_dir(t / "dest");
  // The parent process is alive for as long as the test runs and isn't the process doing the
  // sweep, so its number stands for another writer still at work.
  const std::string dead = std::to_string(hask_test::dead_pid()), live = std::to_string(getppid());
  make_file(t / ("dest/.song.wav." + dead + ".0.part"), std::string(4096, 'p'));
  // A folder with a file in it, so the sweep has to remove a whole tree and not just unlink a
  // name.
  make_dir(t / ("dest/.album." + dead + ".3.part"));
  make_file(t / ("dest/.album." + dead + ".3.part/a.wav"));
  make_file(t / ("dest/.other.wav." + live + ".1.part"));
  // Ends in ".part" but carries no process number or counter, so it isn't known to be a partial
  // copy and has to stay.
  make_file(t / "dest/.notes.part");
  make_file(t / "src.wav", "new");
  const std::string src = t / "src.wav";
  const char* paths[] = {src.c_str()};
  CorvaMoveJob* job = corva_move_begin_copy(paths, 1, (t / "dest").c_str());
  ASSERT_NE(nullptr, job);
  ASSERT_TRUE(finish(job));
  corva_move_end(job);
  EXPECT_EQ((std::vector<std::string>{".notes.part", ".other.wav." + live + ".1.part"}), leftovers(t / "dest"));
  EXPECT_TRUE(hask_test::exists(t / "dest/src.wav"));
}

TEST(FileMoveThreaded, LongCopyReportsRisingProgressAndCancelLeavesNothing) {
  TempDir t;
  make_dir(t / "dest");
  // A large sparse file: reading it costs little, writing the copy takes long enough to watch.
  const std::string big = t / "big.raw";
  const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // The cast comes before the shift because 8 << 30 doesn't fit in an int. It gives 8589934592
  // bytes, none of which are written to the disk.
  ASSERT_EQ(0, ftruncate(fd, (off_t)8 << 30));
  close(fd);
  const char* paths[] = {big.c_str()};
  CorvaMoveJob* job = corva_move_begin_copy(paths, 1, (t / "dest").c_str());
  ASSERT_NE(nullptr, job);
  std::vector<int> seen;
  hask_test::wait_until(
      [&] {
        float f = -1;
        // The line is read before the job is asked whether it still runs. The other way round, the
        // job could end in between, and its closing word would be parsed as a percentage and fail.
        const std::string line = corva_move_what(job, &f);
        if (!corva_move_step(job)) return true;
        // A negative fraction means that the share done isn't known yet, and the line then has no
        // percentage to parse.
        if (f < 0) {
          EXPECT_EQ("COPYING", line);
          return false;
        }
        int pct = -1;
        EXPECT_EQ(1, sscanf(line.c_str(), "COPYING %d%%", &pct)) << line;
        // Repeats are dropped, so readings of 0, 0, 1, 1, 2 are kept as 0, 1, 2, and the wait ends
        // at the third different one.
        if (seen.empty() || pct != seen.back()) seen.push_back(pct);
        EXPECT_EQ(big, corva_move_current(job));
        return seen.size() >= 3 && seen.back() > 0;
      },
      20000, 1);
  // The job ended before enough readings came in, so there is no running copy left to cancel. It
  // still has to be ended before the test is skipped.
  if (!corva_move_step(job)) {
    corva_move_end(job);
    GTEST_SKIP() << "the file system copied the file at once";
  }
  // Strictly greater is right here: equal neighbours were never stored, so anything else means
  // that the percentage went back.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  EXPECT_LT(seen.back(), 100);
  corva_move_end(job);  // cancels and waits
  // The listing shows hidden names as well, so an empty one also rules out a partial file.
  EXPECT_TRUE(hask_test::entries(t / "dest").empty());
  struct stat st;
  ASSERT_EQ(0, stat(big.c_str(), &st));
  EXPECT_EQ((off_t)8 << 30, st.st_size);
}

TEST(FileMoveThreaded, SeveralSourcesShowTheirIndex) {
  TempDir t;
  make_dir(t / "dest");
  const std::string big = t / "big.raw", small = t / "small.wav";
  const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, (off_t)8 << 30));
  close(fd);
  make_file(small, "small");
  // The large file goes first, so the copy is still in source 1 of 2 when the line is read.
  const char* paths[] = {big.c_str(), small.c_str()};
  CorvaMoveJob* job = corva_move_begin_copy(paths, 2, (t / "dest").c_str());
  ASSERT_NE(nullptr, job);
  std::string line;
  hask_test::wait_until(
      [&] {
        float f = -1;
        line = corva_move_what(job, &f);
        // The line and the fraction come from one call, so a fraction above 0 means that this very
        // line has its percentage.
        return !corva_move_step(job) || f > 0;
      },
      20000, 1);
  if (!corva_move_step(job)) {
    corva_move_end(job);
    GTEST_SKIP() << "the file system copied the file at once";
  }
  int idx = 0, count = 0, pct = -1;
  // A blank in the format matches any run of blanks, so this checks the words, the order and the
  // three numbers but not the exact spacing. The index shown counts from 1.
  EXPECT_EQ(3, sscanf(line.c_str(), "COPYING %d / %d  %d%%", &idx, &count, &pct)) << line;
  EXPECT_EQ(1, idx);
  EXPECT_EQ(2, count);
  corva_move_end(job);
  // Cancelled in the first source: neither it nor the second one landed.
  EXPECT_TRUE(hask_test::entries(t / "dest").empty());
}

// Across file systems a move is a copy and then the removal of the source tree. That removal must
// never follow a link out of the tree. The source lives on the shared-memory file system.
TEST(FileMoveThreaded, AMoveAcrossFileSystemsCopiesThenRemovesWithoutFollowingLinks) {
  TempDir t;
  make_dir(t / "dest");
  make_dir(t / "keep");
  make_file(t / "keep/precious.wav", "mine");
  // An array and not a pointer to a literal, because mkdtemp writes the name it picked over the
  // X's.
  char other[] = "/dev/shm/hask-move-XXXXXX";
  if (!mkdtemp(other)) GTEST_SKIP() << "no /dev/shm";
  // Clears the shared-memory folder on every way out, including a failed ASSERT and the skip
  // below, which return early. TempDir only looks after its own folder.
  struct Gone {
    std::string path;
    ~Gone() { hask_test::remove_tree(path); }
  } gone{other};
  struct stat a, b;
  ASSERT_EQ(0, stat(other, &a));
  ASSERT_EQ(0, stat((t / "dest").c_str(), &b));
  // On one device the move would be a plain rename, and neither the copy nor the removal would be
  // tried.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "the temporary folder is on the shared-memory file system";
  const std::string box = std::string(other) + "/box";
  make_dir(box);
  make_dir(box + "/inner");
  make_file(box + "/inner/take.wav", "take");
  // Both links lead to the other file system, one at the top of the tree and one a level down. A
  // removal that went through either would take "precious.wav" with it.
  ASSERT_EQ(0, symlink((t / "keep").c_str(), (box + "/out").c_str()));
  ASSERT_EQ(0, symlink((t / "keep/precious.wav").c_str(), (box + "/inner/file-out").c_str()));
  const std::string solo = std::string(other) + "/solo.wav";
  make_file(solo, "solo");

  const char* paths[] = {box.c_str(), solo.c_str()};
  CorvaMoveJob* job = corva_move_begin(paths, 2, (t / "dest").c_str());
  ASSERT_NE(nullptr, job);
  ASSERT_TRUE(finish(job));
  char msg[200];
  EXPECT_EQ(2, corva_move_done(job, nullptr, msg, sizeof msg)) << msg;
  // The closing word is the same as for a rename; the caller isn't told that the bytes were
  // copied.
  EXPECT_STREQ("MOVED", corva_move_what(job, nullptr));
  corva_move_end(job);

  EXPECT_FALSE(hask_test::exists(box));
  EXPECT_FALSE(hask_test::exists(solo));
  EXPECT_EQ("take", hask_test::read(t / "dest/box/inner/take.wav"));
  EXPECT_EQ("solo", hask_test::read(t / "dest/solo.wav"));
  struct stat l;
  ASSERT_EQ(0, lstat((t / "dest/box/out").c_str(), &l));
  EXPECT_TRUE(S_ISLNK(l.st_mode)) << "a link stays a link";
  // What the links pointed at is untouched by the removal of the source tree.
  EXPECT_EQ("mine", hask_test::read(t / "keep/precious.wav"));
  EXPECT_TRUE(leftovers(t / "dest").empty());
}

class FileTrash : public DataHomeSuite {
 protected:
  TempDir t;
};

TEST_F(FileTrash, RecycleMovesToTheTrashAndClearsTheNote) {
  make_file(t / "gone.wav", "bytes");
  make_file(t / "other.wav", "o");
  ASSERT_TRUE(corva_annot_set((t / "gone.wav").c_str(), "bye", nullptr, nullptr, 0));
  ASSERT_TRUE(corva_annot_set((t / "other.wav").c_str(), "stay", nullptr, nullptr, 0));
  // Starts as "x" so that the empty text checked below must have been written by the call that
  // succeeded.
  char msg[64] = "x";
  ASSERT_TRUE(corva_move_recycle((t / "gone.wav").c_str(), msg, sizeof msg)) << msg;
  EXPECT_STREQ("", msg);
  EXPECT_FALSE(hask_test::exists(t / "gone.wav"));
  EXPECT_EQ(0, corva_annot_get((t / "gone.wav").c_str(), nullptr, 0));
  // 4 is the length of "stay": only the note of the trashed file is cleared, not the one of its
  // neighbour.
  EXPECT_EQ(4, corva_annot_get((t / "other.wav").c_str(), nullptr, 0));
  char where[1024];
  corva_move__trashed(where, sizeof where);
  // A find result of 0 means that the path begins this way. The end is left open because the trash
  // may alter a name it already holds.
  EXPECT_EQ(0u, std::string(where).find(home_->path() + "/Trash/files/gone")) << where;
  EXPECT_EQ("bytes", hask_test::read(where));

  // A folder, named with a trailing slash, goes whole.
  make_dir(t / "box");
  make_file(t / "box/in.wav");
  ASSERT_TRUE(corva_move_recycle((t / "box/").c_str(), msg, sizeof msg)) << msg;
  EXPECT_FALSE(hask_test::exists(t / "box"));
  // Asked again after the second recycle, since the answer is where the latest one went.
  corva_move__trashed(where, sizeof where);
  EXPECT_TRUE(hask_test::exists(std::string(where) + "/in.wav")) << where;
}

TEST_F(FileTrash, RefusalsAreWorded) {
  char msg[64];
  EXPECT_FALSE(corva_move_recycle((t / "missing.wav").c_str(), msg, sizeof msg));
  EXPECT_STREQ("GONE", msg);
  EXPECT_FALSE(corva_move_recycle("", msg, sizeof msg));
  EXPECT_STREQ("GONE", msg);
  // The shared-memory file system is a system mount the desktop's trash never serves.
  struct stat st;
  // access tells whether a probe file can be made there at all. The two GONE refusals above have
  // been checked by now even if the rest is skipped.
  if (stat("/dev/shm", &st) != 0 || access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
  char probe[] = "/dev/shm/hask-trash-XXXXXX";
  // mkstemp makes the file and opens it; only the file is needed, so the descriptor is closed at
  // once.
  const int fd = mkstemp(probe);
  ASSERT_GE(fd, 0);
  close(fd);
  const bool trashed = corva_move_recycle(probe, msg, sizeof msg);
  // Looked up before the unlink, which would make the answer false in any case. The expectations
  // come after it, so the probe is gone whatever they find.
  const bool still_there = hask_test::exists(probe);
  unlink(probe);
  EXPECT_FALSE(trashed);
  EXPECT_STREQ("NO TRASH ON THAT VOLUME", msg);
  EXPECT_TRUE(still_there);
}
