// Library queries and edits: take listings of recorded and reference sessions, paths, deleting
// takes and sessions (with the list order kept), outlines of a take and of a session, joining a
// session into one float WAV file and loading it whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hask_derive.h"
#include "hask_library.h"
#include "hask_log.h"
#include "hask_wav.h"
#include "log_check.h"
#include "test_support.h"

using hask_test::TempDir;

namespace {

// A stereo 16-bit WAV file whose every sample is `value` (left) and -value (right).
void write_wav(const std::string& path, int64_t frames, double rate, float value) {
  // The header takes the frame count, so it can be built before the samples. Everything after it
  // is 4 bytes per frame: two channels of 16 bits.
  unsigned char header[kHaskWavHeaderBytes];
  hask_wav_make_header(header, frames, 16, rate);
  std::string bytes((const char*)header, sizeof header);
  // The cast cuts the fraction off: 0.5 * 32767 = 16383.5 becomes 16383. Values read back are
  // therefore slightly low, and the tests compare them with a tolerance of 1e-3.
  const int16_t l = (int16_t)(value * 32767.0f), r = (int16_t)(-value * 32767.0f);
  // WAV samples are little-endian and interleaved, so the left sample comes before the right and
  // the low byte before the high one, whatever the host's byte order.
  for (int64_t f = 0; f < frames; ++f) {
    bytes.push_back((char)(l & 0xFF));
    bytes.push_back((char)((l >> 8) & 0xFF));
    bytes.push_back((char)(r & 0xFF));
    bytes.push_back((char)((r >> 8) & 0xFF));
  }
  // A fatal assertion in a void helper returns from the helper alone; the calling test is marked
  // as failed but runs on.
  ASSERT_TRUE(hask_test::write_file(path, bytes));
}

// Sets access and modification time together, in whole seconds. Tests use it to fix the order of
// takes and sessions instead of depending on when the files were written.
void set_mtime(const std::string& path, time_t t) {
  struct utimbuf times = {t, t};
  ASSERT_EQ(0, utime(path.c_str(), &times));
}

// A path that can't be read gives 0, which can't be mistaken for the times near 1800000000 that
// the tests set.
time_t mtime(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

using hask_test::entries;
using hask_test::logged;

// One WAV file for session() to write. The tests fill it by position, so a change in the order of
// the fields changes what every brace list means.
struct Take {
  std::string name;
  int64_t frames;
  double rate;
  float value;
  time_t time;
};

// Gives each test an empty library in its own temporary folder. Files made by session() are not in
// lib until the test calls hask_library_scan; from then on takes() and row() read the scanned
// list.
class LibraryEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    lib = std::make_unique<HaskLibrary>();
    // The struct is cleared before hask_library_set_dir, so the count and the session rows start
    // from zero rather than from whatever the allocation held.
    memset(lib.get(), 0, sizeof *lib);
    ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
    write = lib->write_dir;
  }
  // Builds the session `rel`, written as "day/time", under the write folder and returns its full
  // path. An empty take list gives a folder without files.
  std::string session(const std::string& rel, const std::vector<Take>& takes, time_t folder_time) {
    const std::string folder = write + "/" + rel;
    // The results of mkdir are ignored because the day folder may already exist from an earlier
    // session of the same day. If a folder is really missing, writing the takes into it fails.
    mkdir((write + "/" + rel.substr(0, rel.find('/'))).c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    for (const Take& t : takes) {
      write_wav(folder + "/" + t.name, t.frames, t.rate, t.value);
      set_mtime(folder + "/" + t.name, t.time);
    }
    // This has to come last: creating files in a folder changes the folder's own modification
    // time, which would overwrite a time set earlier.
    set_mtime(folder, folder_time);
    return folder;
  }
  // Finds a session by its path relative to the write folder, such as "2026-03-14/101500". Rows
  // move when sessions are deleted or rescanned, so look a row up again after either.
  int row(const char* path) {
    for (int i = 0; i < lib->count; ++i)
      if (strcmp(lib->sessions[i].path, path) == 0) return i;
    return -1;
  }
  // Offers a buffer of `capacity` entries and then shrinks it to the count returned. The count
  // must not be negative, since the cast to size_t would turn it into a huge size.
  std::vector<HaskTakeEntry> takes(int r, int capacity = kListTakes) {
    std::vector<HaskTakeEntry> out((size_t)capacity);
    out.resize((size_t)hask_library_takes(lib.get(), r, out.data(), capacity));
    return out;
  }

  TempDir root;
  std::unique_ptr<HaskLibrary> lib;
  std::string write;
};

// ---------------------------------------------------------------------------------------------
// Listings and paths
// ---------------------------------------------------------------------------------------------

TEST_F(LibraryEdit, ATakeListingIsInRecordingOrder) {
  // The files are created in the reverse of the expected order, so a listing that followed
  // creation order would fail. a.wav and b.wav share a time to bring the name into play.
  session("2026-03-14/101500",
          {{"c.wav", 48000, 48000, 0.1f, 1800000020}, {"b.wav", 22050, 44100, 0.1f, 1800000010},
           {"a.wav", 4800, 48000, 0.1f, 1800000010}},
          1800000100);
  // A text file next to the takes must not be listed as a take, hence 3 entries from 4 files.
  ASSERT_TRUE(hask_test::write_file(write + "/2026-03-14/101500/c.txt", "words"));
  hask_library_scan(lib.get());
  const std::vector<HaskTakeEntry> t = takes(0);
  ASSERT_EQ(3u, t.size());
  EXPECT_STREQ("a.wav", t[0].name);  // same time as b.wav: by name
  EXPECT_STREQ("b.wav", t[1].name);
  EXPECT_STREQ("c.wav", t[2].name);
  // 22050 frames at 44100 per second last 0.5 s. The length comes from the file's own rate; at the
  // 48000 of its neighbours it would be about 0.46 s.
  EXPECT_DOUBLE_EQ(0.5, t[1].seconds);
  EXPECT_EQ(44100, t[1].rate);
  EXPECT_EQ(44 + 22050 * 4, t[1].size);
  EXPECT_EQ(0, t[1].start);

  HaskTakeEntry one;
  // There is one session, so row 1 is just past the end. A bad row, no room and no buffer all give
  // an empty listing, not an error code.
  EXPECT_EQ(0, hask_library_takes(lib.get(), 1, &one, 1));
  EXPECT_EQ(0, hask_library_takes(lib.get(), -1, &one, 1));
  EXPECT_EQ(0, hask_library_takes(lib.get(), 0, &one, 0));
  EXPECT_EQ(0, hask_library_takes(lib.get(), 0, nullptr, 4));
}

TEST_F(LibraryEdit, AListingHoldsNoMoreThanItsCapacity) {
  std::vector<Take> many;
  // The times rise by one second per take, so the order doesn't rest on the names, where "t10.wav"
  // would sort before "t2.wav".
  for (int i = 0; i < 700; ++i) many.push_back({"t" + std::to_string(i) + ".wav", 1, 48000, 0.0f, 1800000000 + i});
  session("2026-03-14/101500", many, 1800001000);
  hask_library_scan(lib.get());
  ASSERT_EQ(1, lib->count);
  // The scan counts all 700 takes even though a listing may stop at 512, so the session's count
  // can be larger than the number of entries a caller receives.
  EXPECT_EQ(700, lib->sessions[0].takes);
  EXPECT_EQ(512u, takes(0, 512).size());
}

TEST_F(LibraryEdit, AReferenceSessionListsItsRanges) {
  // Three ranges of one 96000 Hz source file, given as frame positions. The gaps between them,
  // such as 24000 to 48000, belong to no take.
  const int64_t s[] = {0, 48000, 96000}, e[] = {24000, 72000, 192000};
  char rel[128];
  ASSERT_EQ(0, hask_library_ref_create(lib.get(), "/src/set.wav", 96000, 200000, s, e, 3, rel, sizeof rel));
  const std::vector<HaskTakeEntry> t = takes(0);
  ASSERT_EQ(3u, t.size());
  EXPECT_STREQ("take-001", t[0].name);
  EXPECT_STREQ("take-003", t[2].name);
  // Range three runs from frame 96000 to 192000, and 96000 frames at 96000 per second make 1.0 s.
  EXPECT_DOUBLE_EQ(1.0, t[2].seconds);
  EXPECT_EQ(96000, t[2].start);
  EXPECT_EQ(192000, t[2].end);
  // For a range, `modified` holds its index from 0 and not a time, while the name counts from 1:
  // "take-003" has 2 here. Sorting by this field keeps the ranges in order.
  EXPECT_EQ(2, t[2].modified);
  EXPECT_EQ(96000, t[2].rate);
  EXPECT_EQ(0, t[2].size);
  EXPECT_EQ(2u, takes(0, 2).size());

  char path[MAX_PATH];
  // A range has no file of its own, so its path is that of the source recording. The session still
  // has a folder in the library, which is what the session path gives.
  hask_library_take_path(lib.get(), 0, "take-002", path, sizeof path);
  EXPECT_STREQ("/src/set.wav", path);
  hask_library_session_path(lib.get(), 0, path, sizeof path);
  EXPECT_EQ(write + "/" + rel, std::string(path));
}

TEST_F(LibraryEdit, PathsOfSessionsAndTakes) {
  session("2026-03-14/101500", {{"a.wav", 10, 48000, 0, 1800000000}}, 1800000000);
  hask_library_scan(lib.get());
  char path[MAX_PATH];
  hask_library_take_path(lib.get(), 0, "a.wav", path, sizeof path);
  EXPECT_EQ(write + "/2026-03-14/101500/a.wav", std::string(path));
  // The buffer still holds the path from the call before, so finding it empty proves that a
  // refused request clears it and doesn't leave an old path for the caller to use.
  hask_library_take_path(lib.get(), 0, "", path, sizeof path);
  EXPECT_STREQ("", path);
  hask_library_take_path(lib.get(), 1, "a.wav", path, sizeof path);
  EXPECT_STREQ("", path);
  hask_library_session_path(lib.get(), 5, path, sizeof path);
  EXPECT_STREQ("", path);
}

// ---------------------------------------------------------------------------------------------
// Deleting
// ---------------------------------------------------------------------------------------------

TEST_F(LibraryEdit, DeletingAMiddleTakeKeepsTheSessionInItsPlace) {
  // The older session is the one edited. With newer folders listed first it is in row 1, behind
  // the one with time 1800000020.
  const std::string older = session("2026-03-14/091500",
                                    {{"a.wav", 480, 48000, 0, 1800000001}, {"b.wav", 480, 48000, 0, 1800000002},
                                     {"c.wav", 480, 48000, 0, 1800000003}},
                                    1800000010);
  session("2026-03-14/101500", {{"x.wav", 480, 48000, 0, 1800000000}}, 1800000020);
  hask_library_scan(lib.get());
  ASSERT_EQ(1, row("2026-03-14/091500"));

  // The log total is taken before the delete, so the check below looks for a line written after
  // this point.
  const int32_t mark = hask_log_total();
  // A result of 0 or more is the session's row after the delete, here still 1. A result of -1
  // means the session went with its last take, and -2 that nothing was deleted.
  EXPECT_EQ(1, hask_library_delete_take(lib.get(), 1, "b.wav"));
  EXPECT_EQ((std::vector<std::string>{"a.wav", "c.wav"}), entries(older));
  // Removing a file sets the folder's time to now, which would move this session to the top at the
  // next scan. The old time has to be put back for the list order to hold.
  EXPECT_EQ(1800000010, mtime(older));
  EXPECT_EQ(2, lib->sessions[1].takes);
  EXPECT_TRUE(logged("deleted take b.wav", mark));
}

TEST_F(LibraryEdit, DeletingTheLastTakeRemovesTheSessionAndItsDay) {
  const std::string folder = session("2026-03-14/101500", {{"only.wav", 480, 48000, 0, 1800000000}}, 1800000000);
  // The manifest alone must not keep the folder alive: once the last take goes, session.json goes
  // with it, and then the day folder, which is empty.
  ASSERT_TRUE(hask_test::write_file(folder + "/session.json", "{}"));
  session("2026-03-15/101500", {{"keep.wav", 480, 48000, 0, 1800000000}}, 1800000000);
  hask_library_scan(lib.get());
  // Both folders have the same time, so the row is looked up and not assumed.
  const int r = row("2026-03-14/101500");
  ASSERT_GE(r, 0);
  EXPECT_EQ(-1, hask_library_delete_take(lib.get(), r, "only.wav"));
  EXPECT_FALSE(hask_test::exists(folder));
  EXPECT_FALSE(hask_test::exists(write + "/2026-03-14"));
  EXPECT_EQ(1, lib->count);
}

TEST_F(LibraryEdit, DeleteTakeRefusals) {
  const std::string folder = session("2026-03-14/101500", {{"a.wav", 480, 48000, 0, 1800000000}}, 1800000000);
  // A file beyond the sessions, to show that a take name can't be used as a path to reach it.
  ASSERT_TRUE(hask_test::write_file(root / "outside.wav", "precious"));
  hask_library_scan(lib.get());
  const int32_t mark = hask_log_total();
  EXPECT_EQ(-2, hask_library_delete_take(lib.get(), 0, "missing.wav"));
  EXPECT_TRUE(logged("delete FAILED: ", mark));
  // From a "day/time" folder three steps up lead to the folder that holds the write folder, so a
  // name joined to the session path unchecked would leave the library.
  EXPECT_EQ(-2, hask_library_delete_take(lib.get(), 0, "../../../outside.wav"));
  EXPECT_TRUE(hask_test::exists(root / "outside.wav"));
  EXPECT_EQ(-2, hask_library_delete_take(lib.get(), 0, ""));
  EXPECT_EQ(-2, hask_library_delete_take(lib.get(), 3, "a.wav"));
  EXPECT_EQ((std::vector<std::string>{"a.wav"}), entries(folder));
}

TEST_F(LibraryEdit, DeletingARangeOfAReferenceSession) {
  const int64_t s[] = {0, 100, 200}, e[] = {50, 150, 250};
  char rel[128];
  ASSERT_EQ(0, hask_library_ref_create(lib.get(), "/src/set.wav", 48000, 300, s, e, 3, rel, sizeof rel));
  // Both names are refused before anything changes: 4 is past the three ranges, and "x" is not a
  // number.
  EXPECT_EQ(-2, hask_library_delete_take(lib.get(), 0, "take-004"));
  EXPECT_EQ(-2, hask_library_delete_take(lib.get(), 0, "take-x"));
  // Names of ranges are positions, not lasting IDs. After this delete the range 200 to 250 moves
  // up from "take-003" to "take-002", so names from an older listing may point to another range.
  EXPECT_EQ(0, hask_library_delete_take(lib.get(), 0, "take-002"));
  std::vector<HaskTakeEntry> t = takes(0);
  ASSERT_EQ(2u, t.size());
  EXPECT_STREQ("take-001", t[0].name);
  EXPECT_EQ(0, t[0].start);
  EXPECT_STREQ("take-002", t[1].name);
  EXPECT_EQ(200, t[1].start);  // the old third range
  // Deleting "take-001" twice removes two different ranges: first 0 to 50, then 200 to 250, which
  // has moved up to the first place. The second call empties the session and so returns -1.
  EXPECT_EQ(0, hask_library_delete_take(lib.get(), 0, "take-001"));
  EXPECT_EQ(-1, hask_library_delete_take(lib.get(), 0, "take-001"));
  EXPECT_EQ(0, lib->count);
  EXPECT_FALSE(hask_test::exists(write + "/" + rel));
}

std::string g_cleared;
// A hook for the session's cuts. It notes the folder it was given and removes the one file the
// test made, because rmdir works on an empty folder only.
void record_clear(const char* dir) {
  g_cleared = dir;
  const std::string cuts = std::string(dir) + "/mp3";
  remove((cuts + "/a.mp3").c_str());
  rmdir(cuts.c_str());
}

TEST_F(LibraryEdit, DeletingASessionTakesItsFilesAndCuts) {
  const std::string folder = session("2026-03-14/101500", {{"a.wav", 480, 48000, 0, 1800000000}}, 1800000000);
  ASSERT_TRUE(hask_test::write_file(folder + "/session.json", "{}"));
  ASSERT_TRUE(hask_test::write_file(folder + "/a.txt", "words"));
  ASSERT_EQ(0, mkdir((folder + "/mp3").c_str(), 0755));
  ASSERT_TRUE(hask_test::write_file(folder + "/mp3/a.mp3", "cut"));
  session("2026-03-14/111500", {{"b.wav", 480, 48000, 0, 1800000000}}, 1800000000);
  hask_library_scan(lib.get());
  // The setter takes no library, so the hook isn't tied to this fixture. It is set back to null
  // after the delete, or later tests would still call record_clear.
  hask_library_set_clear_cuts(record_clear);
  hask_library_delete(lib.get(), row("2026-03-14/101500"));
  hask_library_set_clear_cuts(nullptr);
  EXPECT_EQ(folder, g_cleared);
  EXPECT_FALSE(hask_test::exists(folder));
  EXPECT_TRUE(hask_test::exists(write + "/2026-03-14"));  // another session is there
  // The list is already one shorter without another scan, so the remaining session can be
  // addressed as row 0 below.
  ASSERT_EQ(1, lib->count);

  // Entries whose names begin with "." are not deleted, so the folder stays.
  const std::string kept = write + "/2026-03-14/111500";
  ASSERT_TRUE(hask_test::write_file(kept + "/.hidden", "x"));
  hask_library_delete(lib.get(), 0);
  // The take b.wav is gone and the hidden file remains. The row leaves the list all the same,
  // although its folder is still on disk.
  EXPECT_EQ((std::vector<std::string>{".hidden"}), entries(kept));
  EXPECT_EQ(0, lib->count);
}

// A link inside the library is deleted as a link: neither a session folder that is a link nor a
// cut folder that is one leads a delete to the files they name.
TEST_F(LibraryEdit, DeletesNeverFollowALinkOutOfTheLibrary) {
  const std::string outside = root / "outside";
  ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
  write_wav(outside + "/theirs.wav", 480, 48000, 0);
  ASSERT_TRUE(hask_test::write_file(outside + "/notes.txt", "theirs"));
  const std::vector<std::string> theirs = {"notes.txt", "theirs.wav"};
  // lstat looks at the link itself; stat would follow it and report the folder it points to.
  auto is_link = [](const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  // The real hook is used here, as the mp3 folder is what it clears and in this test that folder
  // is a link.
  hask_library_set_clear_cuts(hask_derive_clear_session);

  // A session whose mp3 folder is a link: the session goes, the folder it named keeps its files.
  const std::string cuts = session("2026-03-14/091500", {{"a.wav", 480, 48000, 0, 1800000000}}, 1800000000);
  ASSERT_EQ(0, symlink(outside.c_str(), (cuts + "/mp3").c_str()));
  // A session folder that is itself a link to a folder holding a WAV file.
  mkdir((write + "/2026-03-15").c_str(), 0755);
  const std::string linked = write + "/2026-03-15/101500";
  ASSERT_EQ(0, symlink(outside.c_str(), linked.c_str()));
  session("2026-03-16/101500", {{"keep.wav", 480, 48000, 0, 1800000000}}, 1800000000);
  hask_library_scan(lib.get());
  ASSERT_GE(row("2026-03-15/101500"), 0);

  // Its take can't be deleted through the link.
  EXPECT_EQ(-2, hask_library_delete_take(lib.get(), row("2026-03-15/101500"), "theirs.wav"));
  EXPECT_EQ(theirs, entries(outside));

  // Rows are looked up again for each delete because the one before may have shifted them.
  hask_library_delete(lib.get(), row("2026-03-14/091500"));
  EXPECT_FALSE(hask_test::exists(cuts));
  EXPECT_EQ(theirs, entries(outside));

  hask_library_delete(lib.get(), row("2026-03-15/101500"));
  EXPECT_FALSE(is_link(linked));  // the link went, as a link
  // With the link removed the day folder is empty, so it goes too.
  EXPECT_FALSE(hask_test::exists(write + "/2026-03-15"));
  EXPECT_EQ(theirs, entries(outside));
  hask_library_set_clear_cuts(nullptr);
  ASSERT_EQ(1, lib->count);
  EXPECT_STREQ("2026-03-16/101500", lib->sessions[0].path);
}

// ---------------------------------------------------------------------------------------------
// Outlines
// ---------------------------------------------------------------------------------------------

TEST_F(LibraryEdit, TakePeaksKeepTheLoudestFramePerBucket) {
  TempDir dir;
  // 8 frames: 0.1 x4 then 0.5 x4, read through the 16-bit file.
  unsigned char header[kHaskWavHeaderBytes];
  hask_wav_make_header(header, 8, 16, 48000);
  std::string bytes((const char*)header, sizeof header);
  // Each value is written to both channels. One loud frame among quiet ones (frame 4) must set its
  // bucket, so the result is a maximum and not a mean; frame 7 is negative, so the size counts and
  // not the sign. The bucket of a frame matches f * 3 / 8 in whole numbers: frame 5 gives 1, frame
  // 6 gives 2.
  const int16_t values[8] = {3277, -3277, 3277, 3277, 16384, 3277, 3277, -16384};
  for (int16_t v : values) {
    for (int ch = 0; ch < 2; ++ch) {
      bytes.push_back((char)(v & 0xFF));
      bytes.push_back((char)((v >> 8) & 0xFF));
    }
  }
  ASSERT_TRUE(hask_test::write_file(dir / "t.wav", bytes));
  float out[3];
  ASSERT_EQ(0, hask_library_take_peaks((dir / "t.wav").c_str(), out, 3));
  EXPECT_NEAR(0.1f, out[0], 1e-3);  // frames 0-2
  EXPECT_NEAR(0.5f, out[1], 1e-3);  // frames 3-5
  EXPECT_NEAR(0.5f, out[2], 1e-3);  // frames 6-7
  EXPECT_EQ(-1, hask_library_take_peaks((dir / "t.wav").c_str(), out, 0));
  EXPECT_EQ(-1, hask_library_take_peaks((dir / "missing.wav").c_str(), out, 3));
}

TEST_F(LibraryEdit, SessionPeaksSpreadTakesByTheirLengths) {
  const std::string folder = session(
      "2026-03-14/101500",
      {{"a.wav", 48000, 48000, 0.5f, 1800000000}, {"b.wav", 144000, 48000, 0.25f, 1800000001}}, 1800000002);
  float out[8];
  ASSERT_EQ(0, hask_library_session_peaks(folder.c_str(), out, 8));
  // The takes last 1 s and 3 s, so 8 buckets cover half a second each: 2 for a.wav and 6 for
  // b.wav. Values are scaled to the loudest take: 0.5 / 0.5 = 1 and 0.25 / 0.5 = 0.5. A single
  // take's peaks are not scaled this way.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(i < 2 ? 1.0f : 0.5f, out[i], 1e-3) << "bucket " << i;

  const std::string empty = session("2026-03-14/111500", {}, 1800000000);
  EXPECT_EQ(-1, hask_library_session_peaks(empty.c_str(), out, 8));
  EXPECT_EQ(-1, hask_library_session_peaks(folder.c_str(), out, 0));
}

// ---------------------------------------------------------------------------------------------
// Join and load
// ---------------------------------------------------------------------------------------------

TEST_F(LibraryEdit, JoiningWritesOneFloatFileAtTheFirstRate) {
  // b.wav is given first but is one second younger, so the join has to sort by time. The two rates
  // differ, to show which one the joined file gets.
  const std::string folder = session(
      "2026-03-14/101500",
      {{"b.wav", 22050, 44100, -0.25f, 1800000001}, {"a.wav", 48000, 48000, 0.5f, 1800000000}}, 1800000002);
  const std::string dest = root / "joined.wav";
  // A file already at the destination must be replaced whole, not appended to or treated as an
  // error.
  ASSERT_TRUE(hask_test::write_file(dest, "an older join"));
  std::atomic<int32_t> cancel{0}, progress{0};
  ASSERT_EQ(0, hask_library_join(folder.c_str(), dest.c_str(), &cancel, &progress));
  // Progress counts takes and ends at their number. The work goes through a ".part" file, which
  // must be gone once the join has succeeded.
  EXPECT_EQ(2, progress.load());
  EXPECT_FALSE(hask_test::exists(dest + ".part"));

  std::string bytes;
  ASSERT_TRUE(hask_test::read_file(dest, &bytes));
  // 48000 + 22050 = 70050 frames of two 4-byte floats are 560400 bytes, plus the 44 of the header.
  // b.wav keeps its 22050 frames: it is not resampled.
  ASSERT_EQ(44u + 70050u * 8, bytes.size());
  const unsigned char* h = (const unsigned char*)bytes.data();
  // Each byte is widened to unsigned before the shift, since a high byte shifted by 24 could
  // overflow a signed int. Reading byte by byte also works at any alignment and byte order.
  auto u32 = [h](int at) { return (uint32_t)h[at] | (uint32_t)h[at + 1] << 8 | (uint32_t)h[at + 2] << 16 | (uint32_t)h[at + 3] << 24; };
  auto u16 = [h](int at) { return (uint32_t)h[at] | (uint32_t)h[at + 1] << 8; };
  EXPECT_EQ(0, memcmp(h, "RIFF", 4));
  // The RIFF size leaves out its own 8 leading bytes: 560444 - 8 = 560400 + 36.
  EXPECT_EQ(70050u * 8 + 36, u32(4));
  EXPECT_EQ(0, memcmp(h + 8, "WAVEfmt ", 8));
  EXPECT_EQ(16u, u32(16));
  // Format 3 is IEEE float. The fields after it must agree with each other: 2 channels of 32 bits
  // make 8 bytes per frame, and 48000 of those make 384000 bytes per second.
  EXPECT_EQ(3u, u16(20));
  EXPECT_EQ(2u, u16(22));
  EXPECT_EQ(48000u, u32(24));
  EXPECT_EQ(384000u, u32(28));
  EXPECT_EQ(8u, u16(32));
  EXPECT_EQ(32u, u16(34));
  EXPECT_EQ(0, memcmp(h + 36, "data", 4));
  EXPECT_EQ(70050u * 8, u32(40));

  float* frames = nullptr;
  int64_t count = 0;
  double rate = 0;
  ASSERT_EQ(0, hask_wav_read(dest.c_str(), &frames, &count, &rate));
  EXPECT_EQ(70050, count);
  EXPECT_EQ(48000, rate);
  EXPECT_NEAR(0.5f, frames[0], 1e-3);             // a.wav first: it is older
  EXPECT_NEAR(-0.5f, frames[1], 1e-3);
  EXPECT_NEAR(-0.25f, frames[2 * 48000], 1e-3);   // then b.wav as it is
  free(frames);
}

TEST_F(LibraryEdit, ACancelledOrEmptyJoinLeavesNothing) {
  const std::string folder = session("2026-03-14/101500", {{"a.wav", 4800, 48000, 0.5f, 1800000000}}, 1800000000);
  const std::string dest = root / "joined.wav";
  // The flag is set before the call, so the join has to stop without leaving either the
  // destination or its ".part" file.
  std::atomic<int32_t> cancel{1};
  EXPECT_EQ(-1, hask_library_join(folder.c_str(), dest.c_str(), &cancel, nullptr));
  EXPECT_FALSE(hask_test::exists(dest));
  EXPECT_FALSE(hask_test::exists(dest + ".part"));

  const std::string empty = session("2026-03-14/111500", {}, 1800000000);
  EXPECT_EQ(-1, hask_library_join(empty.c_str(), dest.c_str(), nullptr, nullptr));
  // Four bytes are too few for a WAV header. The file has a take's name but adds no frames, so the
  // join fails just as it does for an empty folder.
  ASSERT_TRUE(hask_test::write_file(empty + "/bad.wav", "RIFF"));
  EXPECT_EQ(-1, hask_library_join(empty.c_str(), dest.c_str(), nullptr, nullptr));  // no frames at all
  EXPECT_FALSE(hask_test::exists(dest));
  EXPECT_FALSE(hask_test::exists(dest + ".part"));
}

TEST_F(LibraryEdit, LoadReadsTheSessionInTimeOrder) {
  session("2026-03-14/101500",
          {{"b.wav", 100, 44100, -0.25f, 1800000001}, {"a.wav", 50, 48000, 0.5f, 1800000000}}, 1800000002);
  hask_library_scan(lib.get());
  float* samples = nullptr;
  int64_t frames = 0;
  int rate = 0;
  ASSERT_EQ(0, hask_library_load(lib.get(), 0, &samples, &frames, &rate));
  EXPECT_EQ(150, frames);
  EXPECT_EQ(48000, rate);
  EXPECT_NEAR(0.5f, samples[0], 1e-3);
  // Samples are interleaved, so index 100 is the left sample of frame 50, the first frame after
  // the 50 of a.wav.
  EXPECT_NEAR(-0.25f, samples[100], 1e-3);
  free(samples);
  // The pointer still holds the address freed above. A failed load must set it to null, so a
  // caller may free it without first looking at the result.
  EXPECT_EQ(-1, hask_library_load(lib.get(), 1, &samples, &frames, &rate));
  EXPECT_EQ(nullptr, samples);
}

}  // namespace
