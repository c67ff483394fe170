// Tests of folder sums (counts, depth, the entry budget, dot names and links), the video and cover
// name rules, the process's date cache (stamps, the fresh window, forgetting) and a browser's date
// job on its thread (answers, serving fresh dates without a walk, letting go mid-walk).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corva_files_dates.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

constexpr int64_t kT0 = 1700000000;  // seconds since 1970 of the fixture's oldest file

// The write comes before the time change because writing would move the modification time to now.
// Access and modification time both get whole seconds, so expected values can be compared exactly.
void touch(const std::string& path, int64_t seconds) {
  hask_test::write_file(path, "x");
  const timespec times[2] = {{(time_t)seconds, 0}, {(time_t)seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A failed mkdir is ignored, so calling this on a folder that already exists only sets its time
// again. The fixture relies on that after adding or removing entries, which moves a folder's own
// modification time.
void folder(const std::string& path, int64_t seconds) {
  mkdir(path.c_str(), 0755);
  const timespec times[2] = {{(time_t)seconds, 0}, {(time_t)seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Whole seconds near 1.7e9 become about 1.7e12 ms, far below 2^53, so the double is exact and the
// tests can use EXPECT_EQ on it.
double ms_of(int64_t seconds) { return (double)seconds * 1000.0; }
// Ticks are 100 ns long and count from 1601, so the seconds are scaled by ten million and the span
// from 1601 to 1970 is added. kT0 gives 17000000000000000 + 116444736000000000 =
// 133444736000000000.
uint64_t ticks_of(int64_t seconds) { return (uint64_t)(seconds * 10000000LL) + 116444736000000000ull; }

// root/ a.png b.MP4 c.txt .hidden.png link-to-sub -> sub
//       sub/ d.jpg deep/ e.mov deeper/ f.txt
struct Tree {
  // Must stay above root, whose initializer uses it: members are initialized in the order they are
  // declared.
  TempDir tmp;
  std::string root = tmp / "root";
  Tree() {
    folder(root, kT0);
    touch(root + "/a.png", kT0 + 10);
    touch(root + "/b.MP4", kT0 + 20);
    touch(root + "/c.txt", kT0 + 30);
    touch(root + "/.hidden.png", kT0 + 9000);  // never counted, however new
    folder(root + "/sub", kT0);
    touch(root + "/sub/d.jpg", kT0 + 40);
    folder(root + "/sub/deep", kT0);
    touch(root + "/sub/deep/e.mov", kT0 + 50);
    folder(root + "/sub/deep/deeper", kT0);
    touch(root + "/sub/deep/deeper/f.txt", kT0 + 60);
    // The target is relative, so it resolves beside the link, to root/sub. The link's own time is
    // the moment the test runs, far later than the fixture's stamps.
    symlink("sub", (root + "/link-to-sub").c_str());
    // The folders' own times last: adding entries moved them.
    for (const char* f : {"/sub/deep/deeper", "/sub/deep", "/sub", ""}) folder(root + f, kT0);
  }
};

// Each extra level adds one file and one folder here: depth 2 adds d.jpg and deep, depth 3 adds
// e.mov and deeper. Pictures and videos are also included in files, so depth 1 has 3 files of
// which one is a picture and one a video. The link counts as a folder but is not entered;
// otherwise d.jpg would be counted twice at depth 2.
TEST(FolderSum, CountsByDepthSkippingDotNamesAndNotFollowingLinks) {
  Tree t;
  struct Case {
    int depth;
    int images, videos, files, folders;
    int64_t newest;  // seconds of the newest entry seen
  } cases[] = {
      // Depth 1: a.png b.MP4 c.txt, sub and the link (the link's own time is now: see below).
      {1, 1, 1, 3, 2, 0},
      {2, 2, 1, 4, 3, 0},
      {3, 2, 2, 5, 4, 0},
      {0, 1, 1, 3, 2, 0},  // below 2 counts as 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    CorvaFolderSum sum;
    corva_thumbs_folder_sum(t.root.c_str(), c.depth, 0, &sum);
    EXPECT_EQ(sum.images, c.images);
    EXPECT_EQ(sum.videos, c.videos);
    EXPECT_EQ(sum.files, c.files);
    EXPECT_EQ(sum.folders, c.folders);
    EXPECT_TRUE(sum.complete);
    EXPECT_GE(sum.newest, ticks_of(kT0 + 30)) << "the link was made now and is the newest";
  }
  // Without the link the newest time is the deepest file's, reached at depth 4 only.
  unlink((t.root + "/link-to-sub").c_str());
  // Removing the link has just moved root's own modification time to now, yet the sum expects kT0
  // + 50, so the time of the folder asked about is not part of its newest. The hidden file at kT0
  // + 9000 would also show here if dot names were read.
  CorvaFolderSum sum;
  corva_thumbs_folder_sum(t.root.c_str(), 3, 0, &sum);
  EXPECT_EQ(sum.newest, ticks_of(kT0 + 50));
  corva_thumbs_folder_sum(t.root.c_str(), 4, 0, &sum);
  EXPECT_EQ(sum.newest, ticks_of(kT0 + 60));
}

TEST(FolderSum, TheBudgetStopsEveryLevelAndMarksTheSumIncomplete) {
  TempDir tmp;
  const std::string root = tmp / "many";
  folder(root, kT0);
  for (int i = 0; i < 40; i++) touch(root + "/f" + std::to_string(i), kT0 + i);
  CorvaFolderSum sum;
  corva_thumbs_folder_sum(root.c_str(), 3, 10, &sum);
  EXPECT_FALSE(sum.complete);
  EXPECT_EQ(sum.files, 10);
  // With 40 entries and a budget of 40 nothing is left over, so the sum is complete. Only an entry
  // beyond the budget makes it incomplete, as with the budget of 10 above.
  corva_thumbs_folder_sum(root.c_str(), 3, 40, &sum);
  EXPECT_TRUE(sum.complete) << "exactly the budget is still complete";
  EXPECT_EQ(sum.newest, ticks_of(kT0 + 39));
  // Empty, missing and null paths give the zero result.
  for (const char* p : {"", "/no/such/folder"}) {
    // sum still holds the 40 files of the call before, so the zeros expected here also show that a
    // failed or empty walk overwrites the old result.
    corva_thumbs_folder_sum(p, 3, 0, &sum);
    EXPECT_EQ(sum.files + sum.folders, 0);
    EXPECT_EQ(sum.newest, 0u);
    EXPECT_TRUE(sum.complete);
  }
  corva_thumbs_folder_sum(nullptr, 3, 0, &sum);
  EXPECT_TRUE(sum.complete);
}

// Case is ignored in the extension, and a name that is nothing but an extension, such as .ogv,
// still counts. In dir.mov/file the dot belongs to the folder, so the file has no extension. The
// can column is true for pictures as well as videos.
TEST(ThumbNames, VideosByExtensionAfterTheLastSlash) {
  const struct {
    const char* name;
    bool video, can;
  } cases[] = {
      {"clip.MP4", true, true},   {"a/b.webm", true, true}, {"x.m2ts", true, true}, {"dir.mov/file", false, false},
      {"noext", false, false},    {"", false, false},       {"photo.JPG", false, true}, {"sound.wav", false, false},
      {".ogv", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corva_thumbs_is_video(c.name), c.video) << c.name;
    EXPECT_EQ(corva_thumbs_can(c.name), c.can) << c.name;
  }
  EXPECT_FALSE(corva_thumbs_is_video(nullptr));
}

// Each step adds a file that outranks the cover found before it, so the steps build on one folder
// and their order matters.
TEST(ThumbCover, NamedInsideThenBesideThenFirstPictureThenFirstVideo) {
  TempDir tmp;
  const std::string f = tmp / "Trip";
  folder(f, kT0);
  char out[600];
  EXPECT_FALSE(corva_thumbs_cover_find(f.c_str(), out, sizeof out)) << "an empty folder has no cover";
  // zeta is created first so that an answer following creation order would differ from one
  // following names.
  touch(f + "/zeta.mkv", kT0);
  touch(f + "/alpha.mp4", kT0);
  ASSERT_TRUE(corva_thumbs_cover_find(f.c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), f + "/alpha.mp4") << "no picture: the first video by name";
  touch(f + "/b.gif", kT0);
  touch(f + "/A.png", kT0);
  // A dot sorts before the letters, so this picture would come first if dot names were not
  // skipped.
  touch(f + "/.c.png", kT0);
  ASSERT_TRUE(corva_thumbs_cover_find(f.c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), f + "/A.png") << "the first picture, ignoring case";
  touch(tmp / "Trip.jpg", kT0);
  // The trailing slashes have to be dropped before the folder's name is taken; the text after the
  // last slash would otherwise be empty and Trip.jpg would not match.
  ASSERT_TRUE(corva_thumbs_cover_find((f + "//").c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), tmp / "Trip.jpg") << "a picture named after the folder, beside it";
  touch(f + "/Trip.webp", kT0);
  ASSERT_TRUE(corva_thumbs_cover_find(f.c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), f + "/Trip.webp") << "inside wins over beside";
  mkdir((f + "/Trip.png").c_str(), 0755);  // a folder with a picture's name is no cover
  ASSERT_TRUE(corva_thumbs_cover_find(f.c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), f + "/Trip.webp");
  EXPECT_FALSE(corva_thumbs_cover_find(f.c_str(), out, 8)) << "a path that does not fit is not cut";
  EXPECT_FALSE(corva_thumbs_cover_find(f.c_str(), out, 1));
  EXPECT_FALSE(corva_thumbs_cover_find("", out, sizeof out));
}

// --- the cache and the job ------------------------------------------------------------------------

class DateJobThreaded : public ::testing::Test {
 protected:
  // The date cache and its fresh window belong to the process, not to a job. Both are reset around
  // each test so that neither cached entries nor the window of 0 set by one test reaches the next.
  void SetUp() override {
    corva_files_date_forget();
    corva_files_date_set_fresh(-1);
  }
  void TearDown() override {
    corva_files_date_set_fresh(-1);
    corva_files_date_forget();
  }
  // The ask only borrows the path's characters, so the string passed in must outlive the ask; a
  // temporary would leave a dangling pointer.
  static CorvaFilesDateAsk ask(const std::string& path, int64_t own) {
    return CorvaFilesDateAsk{path.c_str(), own, 0, ms_of(own)};
  }
  // Waits for n answers from the job.
  static std::vector<CorvaFilesDateAnswer> answers(CorvaFilesDateJob* job, int n) {
    // Answers may arrive over several takes, so they are gathered until n are there. If the wait
    // runs out the list is shorter, which is why callers check its size before indexing.
    std::vector<CorvaFilesDateAnswer> got;
    hask_test::wait_until(
        [&] {
          CorvaFilesDateAnswer* a = nullptr;
          int dropped = 0;
          const int k = corva_files_date_job_take(job, &a, &dropped);
          for (int i = 0; i < k; i++) {
            got.push_back(a[i]);
            // The array goes back through answers_free below, so each kept answer gets its own
            // copy of the path, which free_all later releases.
            got.back().path = strdup(a[i].path);
          }
          corva_files_date_answers_free(a, k);
          return (int)got.size() >= n;
        },
        5000);
    return got;
  }
  static void free_all(std::vector<CorvaFilesDateAnswer>& v) {
    for (auto& a : v) free(a.path);
    v.clear();
  }
};

TEST_F(DateJobThreaded, AnswersTheLastAskFirstAndServesFreshDatesWithoutAWalk) {
  Tree t;
  unlink((t.root + "/link-to-sub").c_str());
  // Removing the link moved root's modification time; this puts back the stamp that the ask
  // carries.
  folder(t.root, kT0);
  TempDir empty_tmp;
  const std::string empty = empty_tmp / "empty";
  folder(empty, kT0 + 5);

  CorvaFilesDateJob* job = corva_files_date_job_new();
  ASSERT_NE(job, nullptr);
  CorvaFilesDateStats before{}, after{};
  // The walk count runs for the whole process, so the test compares differences rather than
  // totals.
  corva_files_date_stats(&before);
  const std::string sub = t.root + "/sub";
  const CorvaFilesDateAsk asks[] = {ask(t.root, kT0), ask(sub, kT0), ask(empty, kT0 + 5)};
  ASSERT_EQ(corva_files_date_job_queue(job, asks, 3), 3);
  auto got = answers(job, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::string(got[0].path), empty) << "the last queued is answered first";
  EXPECT_EQ(got[0].newest, 0) << "an empty folder has no newest time inside";
  EXPECT_EQ(std::string(got[1].path), sub);
  EXPECT_EQ(got[1].newest, ms_of(kT0 + 60)) << "three levels down";
  EXPECT_EQ(std::string(got[2].path), t.root);
  // The three levels from root are root, sub and deep, which ends at e.mov with kT0 + 50. Starting
  // from sub they are sub, deep and deeper, which reaches f.txt with kT0 + 60.
  EXPECT_EQ(got[2].newest, ms_of(kT0 + 50)) << "three levels: the deepest file is past the walk";
  EXPECT_LT(got[0].sequence, got[1].sequence);
  corva_files_date_stats(&after);
  EXPECT_EQ(after.walks - before.walks, 3);
  EXPECT_EQ(after.entries, 3);

  double newest = 0;
  bool fresh = false;
  ASSERT_TRUE(corva_files_date_lookup(sub.c_str(), kT0, 0, &newest, &fresh));
  EXPECT_EQ(newest, ms_of(kT0 + 60));
  EXPECT_TRUE(fresh);
  EXPECT_FALSE(corva_files_date_lookup(sub.c_str(), kT0 + 1, 0, &newest, &fresh)) << "another stamp misses";

  // Asked again within the window: answered from the cache, no walk.
  free_all(got);
  ASSERT_EQ(corva_files_date_job_queue(job, asks + 1, 1), 1);
  got = answers(job, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].newest, ms_of(kT0 + 60));
  corva_files_date_stats(&before);
  // Here before holds the later reading. Equal counts mean no walk took place, and the same
  // reading is the baseline for the stale walk below.
  EXPECT_EQ(before.walks, after.walks);

  // A stale entry is walked again; a changed folder (new stamp) is walked and its entry replaced.
  corva_files_date_set_fresh(0);
  free_all(got);
  ASSERT_EQ(corva_files_date_job_queue(job, asks + 1, 1), 1);
  got = answers(job, 1);
  corva_files_date_stats(&after);
  EXPECT_EQ(after.walks - before.walks, 1);
  touch(sub + "/new.txt", kT0 + 100);
  // Has to follow the touch, since creating new.txt sets the folder's time to now.
  folder(sub, kT0 + 100);
  free_all(got);
  // The ask still carries the old stamp kT0, while the answer is expected to carry kT0 + 100, so
  // the stamp must come from the folder itself.
  ASSERT_EQ(corva_files_date_job_queue(job, asks + 1, 1), 1);
  got = answers(job, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].stamp_s, kT0 + 100) << "the folder's stamp is read again";
  EXPECT_EQ(got[0].newest, ms_of(kT0 + 100));
  corva_files_date_stats(&after);
  EXPECT_EQ(after.entries, 3) << "the path's entry was replaced, not added";
  free_all(got);

  corva_files_date_job_release(job);
  EXPECT_TRUE(hask_test::wait_until(
      [] {
        CorvaFilesDateStats s{};
        corva_files_date_stats(&s);
        return s.threads == 0;
      },
      5000));
  // Forgotten only after the thread has ended, so no late walk can add an entry before the count
  // is read.
  corva_files_date_forget();
  corva_files_date_stats(&after);
  EXPECT_EQ(after.entries, 0);
}

TEST_F(DateJobThreaded, LettingGoWhileWalksRunFinishesThemWithoutTheOwner) {
  TempDir tmp;
  std::vector<std::string> folders;
  for (int i = 0; i < 30; i++) {
    folders.push_back(tmp / ("f" + std::to_string(i)));
    folder(folders.back(), kT0);
    for (int k = 0; k < 50; k++) touch(folders.back() + "/x" + std::to_string(k), kT0 + k);
  }
  for (int round = 0; round < 5; round++) {
    CorvaFilesDateJob* job = corva_files_date_job_new();
    // This array dies at the end of the round while the job's thread may still be running, so the
    // job must not read it after queue returns. The folder strings live until the test ends.
    std::vector<CorvaFilesDateAsk> asks;
    for (const std::string& f : folders) asks.push_back(ask(f, kT0));
    ASSERT_EQ(corva_files_date_job_queue(job, asks.data(), (int)asks.size()), 30);
    corva_files_date_job_release(job);  // the thread keeps the job until it lets go
  }
  // Waits for the threads of all five released jobs before the temporary folder and the path
  // strings go out of scope.
  EXPECT_TRUE(hask_test::wait_until(
      [] {
        CorvaFilesDateStats s{};
        corva_files_date_stats(&s);
        return s.threads == 0;
      },
      5000));
}

TEST_F(DateJobThreaded, ClearingEmptiesTheQueueAndTheAnswers) {
  TempDir tmp;
  const std::string f = tmp / "f";
  folder(f, kT0);
  CorvaFilesDateJob* job = corva_files_date_job_new();
  const CorvaFilesDateAsk a = ask(f, kT0);
  ASSERT_EQ(corva_files_date_job_queue(job, &a, 1), 1);
  auto got = answers(job, 1);
  ASSERT_EQ(got.size(), 1u);
  free_all(got);
  ASSERT_EQ(corva_files_date_job_queue(job, &a, 1), 1);
  // Waits on the thread count instead of calling answers(), which would take the answer that clear
  // is meant to drop.
  hask_test::wait_until(
      [&] {
        CorvaFilesDateStats s{};
        corva_files_date_stats(&s);
        return s.threads == 0;
      },
      5000);
  EXPECT_EQ(corva_files_date_job_clear(job), 1) << "the one answer not taken";
  CorvaFilesDateAnswer* out = nullptr;
  // Starts at -1 so that the 0 expected below must have been written by the take.
  int dropped = -1;
  EXPECT_EQ(corva_files_date_job_take(job, &out, &dropped), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(corva_files_date_job_queue(job, nullptr, 1), 0);
  corva_files_date_job_release(job);
}

}  // namespace
