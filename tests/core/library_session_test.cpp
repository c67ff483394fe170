// Open session: the dated folder made unique, the take file prefix from the folder's name, takes
// written from a real tape, the manifest's exact text, culling the last take, removing a session
// in which nothing was written, and recovering takes whose write was cut short.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "hask_engine.h"
#include "hask_library.h"
#include "hask_log.h"
#include "hask_takeid.h"
#include "hask_wav.h"
#include "log_check.h"
#include "test_support.h"

using hask_test::TempDir;

namespace {

using hask_test::entries;
using hask_test::logged;
using hask_test::read;

// Formats a time in the machine's own time zone, so the expected folder names hold wherever the
// tests run. The result must fit 31 characters and a terminator; the formats used here give 10 and
// 6.
std::string local_name(time_t t, const char* format) {
  struct tm local;
  localtime_r(&t, &local);
  char out[32];
  strftime(out, sizeof out, format, &local);
  return out;
}

// A library whose write folder is a fresh temporary folder, an engine whose tape holds a known
// ramp, and the open session record.
class OpenSession : public ::testing::Test {
 protected:
  // Builds the state in order: the library's paths, a zeroed session, then the engine, its tape
  // and finally the write position. The zeroed session has an empty folder name and no takes,
  // which is how a closed session looks.
  void SetUp() override {
    lib = std::make_unique<HaskLibrary>();
    memset(lib.get(), 0, sizeof *lib);
    // The "hask" folder is named here but not made, so opening a session has to make it along with
    // the day folder. One test puts a plain file in its place to make that fail.
    snprintf(lib->write_dir, sizeof lib->write_dir, "%s/hask", root.path().c_str());
    session = std::make_unique<HaskOpenSession>();
    memset(session.get(), 0, sizeof *session);
    ASSERT_EQ(0, hask_engine_init(&engine, 256, nullptr, 0, 0, 1.0, 48000));
    hask_tape_grow_ahead(&engine.tape, 0, 3);
    // The first channel climbs from 0 to 0.495 and starts again every 100 frames, while the second
    // stays at -0.25. A sample's value therefore tells its place on the tape (frame 1050 gives 50
    // / 200 = 0.25), and swapped channels would show.
    for (int64_t f = 0; f < 48000; ++f) hask_tape_put(&engine.tape, f, (float)(f % 100) / 200.0f, -0.25f);
    // The tape now counts as holding 48,000 frames, exactly one second at this rate. Spills are
    // clamped to this position, so it decides which ranges are refused.
    engine.write_position.store(48000);
  }
  void TearDown() override { hask_engine_destroy(&engine); }

  // Declared ahead of the library and the session, so it is destroyed after them.
  TempDir root;
  std::unique_ptr<HaskLibrary> lib;
  std::unique_ptr<HaskOpenSession> session;
  HaskEngine engine;
  // One day past the take ID epoch. A fixed time lets tests open several sessions or write several
  // takes in the same second, which is what forces the unique names.
  const int64_t start_time = kTakeIdEpoch + 86400;
};

// ---------------------------------------------------------------------------------------------
// Folder
// ---------------------------------------------------------------------------------------------

TEST_F(OpenSession, SessionsStartedInTheSameSecondGetUniqueFolders) {
  // The expected path has two levels: the local date, then the local time of day with a suffix
  // where needed.
  const std::string day = root.path() + "/hask/" + local_name((time_t)start_time, "%Y-%m-%d");
  const std::string hms = local_name((time_t)start_time, "%H%M%S");
  // The first session gets the bare time and the second gets "-2"; there is no "-1".
  const char* suffixes[] = {"", "-2", "-3"};
  // The same record is opened again without being closed or removed. The earlier folders stay on
  // disk, and they are what pushes the next session to a new suffix.
  for (const char* suffix : suffixes) {
    const int32_t mark = hask_log_total();
    ASSERT_EQ(0, hask_session_open(session.get(), lib.get(), start_time));
    EXPECT_EQ(day + "/" + hms + suffix, std::string(session->dir));
    EXPECT_TRUE(logged(("session -> " + std::string(session->dir)).c_str(), mark));
    // The name in the record isn't enough: the folder must exist by the time the open returns.
    struct stat st;
    EXPECT_EQ(0, stat(session->dir, &st));
  }
}

TEST_F(OpenSession, AFolderThatCannotBeMadeFails) {
  // A folder can't be made below a plain file, so making the day folder has to fail whatever
  // rights the test runs with.
  ASSERT_TRUE(hask_test::write_file(root / "hask", "a file where the write folder should be"));
  // Leftovers of an earlier session are planted here, so the checks below prove that a failed open
  // clears the record. Otherwise later spills would go to the stale folder.
  strcpy(session->dir, "stale");
  session->count = 3;
  const int32_t mark = hask_log_total();
  EXPECT_EQ(-1, hask_session_open(session.get(), lib.get(), start_time));
  EXPECT_STREQ("", session->dir);
  EXPECT_EQ(0, session->count);
  EXPECT_TRUE(logged("session open FAILED: ", mark));
}

// ---------------------------------------------------------------------------------------------
// Take prefix
// ---------------------------------------------------------------------------------------------

TEST(TakePrefix, ComesFromTheFolderName) {
  // Exactly the longest prefix, 40 bytes. The case that adds "yz" must lose those two letters and
  // nothing else.
  const std::string e20(40, 'x');
  // A plain cut at 40 bytes would split the last letter, which takes bytes 39 and 40 counted from
  // 0. The prefix has to step back to 39 bytes: the "a" and 19 whole letters.
  std::string accents;  // "a" and 20 two-byte letters: 41 bytes
  accents += "a";
  for (int i = 0; i < 20; ++i) accents += "\xC3\xA9";
  // Here 40 bytes would hold 13 signs and one byte of the next, so the prefix ends at 13 * 3 = 39.
  std::string euros;  // 14 three-byte signs: 42 bytes
  for (int i = 0; i < 14; ++i) euros += "\xE2\x82\xAC";
  // A leading six-digit time is dropped together with a "-" and up to three digits, then the
  // separator after it. Four digits, as in "1015 talk" or "-1234", belong to the name and stay.
  // Spaces and dots at the end go as well, and when nothing is left the prefix is "hask".
  const struct {
    std::string folder;
    std::string prefix;
  } cases[] = {
      {"/w/2026-03-14/101500", "hask"},
      {"/w/2026-03-14/101500-2", "hask"},
      {"/w/2026-03-14/101500-123", "hask"},
      {"/w/2026-03-14/101500 Interview - Ada.", "Interview - Ada"},
      {"/w/2026-03-14/101500_talk", "talk"},
      {"/w/2026-03-14/Interview", "Interview"},
      {"/w/2026-03-14/1015 talk", "1015 talk"},
      {"/w/2026-03-14/101500-1234", "101500-1234"},
      {"/w/2026-03-14/   ", "hask"},
      {"/w/2026-03-14/101500 ...", "hask"},
      {"", "hask"},
      {"/w/d/" + e20 + "yz", e20},
      {"/w/d/" + accents, accents.substr(0, 39)},
      {"/w/d/" + euros, euros.substr(0, 39)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // The prefix limit comes from this buffer size, so the length cases above depend on it.
    char out[kTakePrefixBytes];
    hask_session_take_prefix(c.folder.c_str(), out, sizeof out);
    EXPECT_EQ(c.prefix, std::string(out));
  }
}

// ---------------------------------------------------------------------------------------------
// Spill
// ---------------------------------------------------------------------------------------------

TEST_F(OpenSession, SpillWritesTheTakeFromTheTape) {
  ASSERT_EQ(0, hask_session_open(session.get(), lib.get(), start_time));
  char id[8];
  // The expected ID is asked for before the spill, while the folder holds no take. Afterwards the
  // same start time leads to the following ID, as the end of this test shows.
  hask_take_id_new(session->dir, start_time, id, sizeof id);
  // The end frame is not part of the take: 5800 - 1000 = 4800 frames, a tenth of a second.
  ASSERT_EQ(0, hask_session_spill(session.get(), &engine, start_time, 1000, 5800));
  ASSERT_EQ(1, session->count);
  // The folder's name is a bare time, so the prefix falls back to "hask".
  EXPECT_EQ("hask-" + std::string(id) + ".wav", std::string(session->files[0]));
  EXPECT_STREQ(id, session->ids[0]);

  // The reader hands over an allocated buffer of interleaved samples, two per frame, which the
  // test must free. Frame 50 of the take starts at index 2 * 50, and index 1 is the second channel
  // of frame 0.
  float* frames = nullptr;
  int64_t count = 0;
  double rate = 0;
  ASSERT_EQ(0, hask_wav_read((std::string(session->dir) + "/" + session->files[0]).c_str(), &frames, &count, &rate));
  EXPECT_EQ(4800, count);
  EXPECT_EQ(48000, rate);
  // The take is 16-bit, where one step is about 0.00003, so a tolerance of 0.0001 allows for
  // rounding but not for a neighbouring frame, which differs by 0.005.
  EXPECT_NEAR(0.0f, frames[0], 1e-4);          // tape frame 1000
  EXPECT_NEAR(0.25f, frames[2 * 50], 1e-4);    // tape frame 1050
  EXPECT_NEAR(-0.25f, frames[1], 1e-4);
  free(frames);

  // The next take in the same second gets the next ID.
  ASSERT_EQ(0, hask_session_spill(session.get(), &engine, start_time, 5800, 6000));
  EXPECT_STRNE(session->ids[0], session->ids[1]);
  // IDs stand for seconds. When the second is already used, the new take moves one second on,
  // although both were started at the same time.
  EXPECT_EQ(hask_take_id_time(session->ids[0]) + 1, hask_take_id_time(session->ids[1]));
}

TEST_F(OpenSession, SpillClampsToTheTapeAndRefusesEmptyRanges) {
  ASSERT_EQ(0, hask_session_open(session.get(), lib.get(), start_time));
  // The range reaches past both ends of the tape and is cut to 0..48000, which is why the file
  // lasts exactly 1.0 second.
  ASSERT_EQ(0, hask_session_spill(session.get(), &engine, start_time, -100, 60000));
  int32_t rate = 0;
  EXPECT_DOUBLE_EQ(1.0, wav_seconds((std::string(session->dir) + "/" + session->files[0]).c_str(), &rate));
  // An empty range, a reversed one, and one that starts where the tape ends. The last is clamped
  // to 48000..48000 and so has nothing left to write.
  const struct {
    int64_t start, end;
  } refused[] = {{100, 100}, {200, 100}, {48000, 50000}};
  for (const auto& r : refused) EXPECT_EQ(-1, hask_session_spill(session.get(), &engine, start_time, r.start, r.end));
  // A refused spill must leave no entry behind; the single take is the clamped one from above.
  EXPECT_EQ(1, session->count);

  // A zeroed record has no folder, so there is nowhere to write the take.
  HaskOpenSession closed = {};
  EXPECT_EQ(-1, hask_session_spill(&closed, &engine, start_time, 0, 100));
  // Setting the count alone is enough to look full. The spill must refuse before it stores
  // anything, since the next slot would lie past the end of the arrays.
  session->count = kSessionTakes;
  EXPECT_EQ(-1, hask_session_spill(session.get(), &engine, start_time, 0, 100));
}

TEST_F(OpenSession, AFailedSpillStoresNothing) {
  ASSERT_EQ(0, hask_session_open(session.get(), lib.get(), start_time));
  const std::string dir = session->dir;
  // rmdir succeeds on an empty folder alone, so this also shows that opening a session writes no
  // file into it.
  ASSERT_EQ(0, rmdir(dir.c_str()));  // the folder went away under the session
  const int32_t mark = hask_log_total();
  // The range is valid and the session is open, so the missing folder is the one thing that can
  // make this fail.
  EXPECT_EQ(-1, hask_session_spill(session.get(), &engine, start_time, 0, 4800));
  EXPECT_EQ(0, session->count);
  EXPECT_TRUE(logged("spill FAILED: " , mark));
}

// ---------------------------------------------------------------------------------------------
// Manifest
// ---------------------------------------------------------------------------------------------

TEST_F(OpenSession, TheFirstManifestHoldsNoTake) {
  ASSERT_EQ(0, hask_session_open(session.get(), lib.get(), start_time));
  // With no takes there are no segments to look up, so null is accepted for them.
  hask_session_manifest(session.get(), &engine, nullptr, nullptr);
  // The whole text is compared, spacing included. An empty list still opens and closes on separate
  // lines.
  EXPECT_EQ(
      "{\n  \"app\": \"hask\",\n  \"platform\": \"windows\",\n  \"sample_rate\": 48000,\n  \"bit_depth\": 16,\n"
      "  \"takes\": [\n  ]\n}\n",
      read(std::string(session->dir) + "/session.json"));
}

TEST_F(OpenSession, TheManifestListsEveryWrittenTake) {
  ASSERT_EQ(0, hask_session_open(session.get(), lib.get(), start_time));
  // The depth is read from the engine when the manifest is written, so a change made after the
  // session was opened shows up in it.
  engine.bit_depth.store(24);
  // The takes are entered by hand and have no files on disk. The manifest is built from the record
  // and the segments alone.
  session->count = 3;
  strcpy(session->files[0], "hask-aaaaaa.wav");
  strcpy(session->ids[0], "aaaaaa");
  // The quote and the backslash must come out escaped in the JSON. The ID stays empty from the
  // zeroed record, and an entry without an ID leaves out the "id" key instead of writing an empty
  // one.
  strcpy(session->files[1], "old \"take\"\\1.wav");  // no ID
  strcpy(session->files[2], "hask-aaaaab.wav");
  strcpy(session->ids[2], "aaaaab");
  // Segment i belongs to file i. The seconds are the length over the sample rate with three
  // decimals: 4800 / 48000 = 0.100, 95200 / 48000 = 1.983, and a single frame rounds to 0.000.
  const HaskTakeSeg segs[3] = {{0, 4800, 0}, {4800, 100000, 0}, {100000, 100001, 0}};
  hask_session_manifest(session.get(), &engine, segs, nullptr);
  EXPECT_EQ(
      "{\n  \"app\": \"hask\",\n  \"platform\": \"windows\",\n  \"sample_rate\": 48000,\n  \"bit_depth\": 24,\n"
      "  \"takes\": [\n"
      "    { \"file\": \"hask-aaaaaa.wav\", \"id\": \"aaaaaa\", \"start\": 0, \"end\": 4800, \"seconds\": 0.100 },\n"
      "    { \"file\": \"old \\\"take\\\"\\\\1.wav\", \"start\": 4800, \"end\": 100000, \"seconds\": 1.983 },\n"
      "    { \"file\": \"hask-aaaaab.wav\", \"id\": \"aaaaab\", \"start\": 100000, \"end\": 100001, \"seconds\": 0.000 }\n"
      "  ]\n}\n",
      read(std::string(session->dir) + "/session.json"));
  EXPECT_EQ(std::vector<std::string>{"session.json"}, entries(session->dir, false));  // no temporary left

  HaskOpenSession closed = {};
  hask_session_manifest(&closed, &engine, segs, nullptr);  // no folder: nothing happens
}

// ---------------------------------------------------------------------------------------------
// Cull, close and remove
// ---------------------------------------------------------------------------------------------

TEST_F(OpenSession, DropLastDeletesTheLastWrittenTake) {
  ASSERT_EQ(0, hask_session_open(session.get(), lib.get(), start_time));
  int32_t mark = hask_log_total();
  hask_session_drop_last(session.get());  // nothing written: nothing happens
  EXPECT_EQ(mark, hask_log_total());

  ASSERT_EQ(0, hask_session_spill(session.get(), &engine, start_time, 0, 100));
  ASSERT_EQ(0, hask_session_spill(session.get(), &engine, start_time, 100, 200));
  // Both names are copied first, because the drop takes the second one off the record.
  const std::string first = session->files[0], second = session->files[1];
  // The mark is taken again so that lines logged by the two spills can't satisfy the check.
  mark = hask_log_total();
  hask_session_drop_last(session.get());
  EXPECT_EQ(1, session->count);
  EXPECT_TRUE(logged(("culled " + second + " from disk").c_str(), mark));
  EXPECT_EQ(std::vector<std::string>{first}, entries(session->dir, false));
}

TEST_F(OpenSession, RemoveIfEmptyTakesTheFolderAndAnEmptiedDay) {
  ASSERT_EQ(0, hask_session_open(session.get(), lib.get(), start_time));
  // Copied because a successful removal clears the folder name in the record.
  const std::string dir = session->dir;
  const std::string day = dir.substr(0, dir.rfind('/'));
  // The manifest is written by the recorder itself, so a folder holding nothing else still counts
  // as empty.
  hask_session_manifest(session.get(), &engine, nullptr, nullptr);
  const int32_t mark = hask_log_total();
  ASSERT_EQ(0, hask_session_remove_if_empty(session.get()));
  EXPECT_TRUE(logged(("empty session removed: " + dir).c_str(), mark));
  EXPECT_FALSE(hask_test::exists(dir));
  EXPECT_FALSE(hask_test::exists(day));
  EXPECT_STREQ("", session->dir);
  // The record is closed by now, and a second removal is refused rather than repeated.
  EXPECT_EQ(-1, hask_session_remove_if_empty(session.get()));
}

TEST_F(OpenSession, RemoveIfEmptyKeepsAnythingWorthKeeping) {
  // Another session of the same day keeps the day folder.
  auto other = std::make_unique<HaskOpenSession>();
  // Both sessions start in the same second, so this one gets the bare time and the next one "-2"
  // under the same day folder.
  ASSERT_EQ(0, hask_session_open(other.get(), lib.get(), start_time));
  ASSERT_EQ(0, hask_session_open(session.get(), lib.get(), start_time));
  ASSERT_EQ(0, hask_session_remove_if_empty(session.get()));
  EXPECT_TRUE(hask_test::exists(other->dir));

  // A take: kept, silently.
  ASSERT_EQ(0, hask_session_spill(other.get(), &engine, start_time, 0, 100));
  int32_t mark = hask_log_total();
  EXPECT_EQ(-1, hask_session_remove_if_empty(other.get()));
  EXPECT_EQ(mark, hask_log_total());
  EXPECT_TRUE(hask_test::exists(other->dir));

  // A text file besides the manifest: kept and logged.
  ASSERT_EQ(0, hask_session_open(session.get(), lib.get(), start_time + 10));
  hask_session_manifest(session.get(), &engine, nullptr, nullptr);
  ASSERT_TRUE(hask_test::write_file(std::string(session->dir) + "/notes.txt", "keep me"));
  mark = hask_log_total();
  EXPECT_EQ(-1, hask_session_remove_if_empty(session.get()));
  EXPECT_TRUE(logged("empty session kept (folder not empty): ", mark));
  // The manifest is gone although the folder was kept: it is deleted before the folder turns out
  // not to be empty.
  EXPECT_EQ(std::vector<std::string>{"notes.txt"}, entries(session->dir, false));
  // After a refused removal the session is still open, so closing it is a separate step.
  EXPECT_STRNE("", session->dir);

  hask_session_close(session.get());
  EXPECT_STREQ("", session->dir);
  EXPECT_EQ(0, session->count);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Recovery of takes whose write was cut short
// ---------------------------------------------------------------------------------------------

namespace recovery {

// The manifest before recovery, listing one whole take of 48 frames (48 / 48000 = 0.001 seconds).
// Recovery has to keep this entry as it is and add its own after it.
constexpr char kManifest[] =
    "{\n  \"app\": \"hask\",\n  \"platform\": \"windows\",\n  \"sample_rate\": 48000,\n  \"bit_depth\": 16,\n"
    "  \"takes\": [\n    { \"file\": \"hask-abc100.wav\", \"id\": \"abc100\", \"start\": 0, \"end\": 48, "
    "\"seconds\": 0.001 }\n  ]\n}\n";

// The header of a take of `claimed` frames, `present` frames of sound and `stray` bytes of a
// frame the write never finished.
std::string cut_short(int bits, int64_t claimed, int64_t present, int stray) {
  unsigned char header[kHaskWavHeaderBytes];
  hask_wav_make_header(header, claimed, bits, 48000);
  std::string bytes((const char*)header, sizeof header);
  // Two channels of bits / 8 bytes each: 1,000 frames at 16 bits are 4,000 bytes, and 3 frames at
  // 24 bits are 18. The bytes vary, so the sound isn't plain silence.
  for (int64_t i = 0; i < present * 2 * (bits / 8); ++i) bytes.push_back((char)(i * 7 + 1));
  // The cases pass fewer stray bytes than one frame holds (4 bytes at 16 bits, 6 at 24), so they
  // never add up to another whole frame.
  bytes.append((size_t)stray, '\x55');
  return bytes;
}

// The same file saying it holds one channel: not a header the take writer makes.
std::string mono(std::string bytes) {
  // Byte 22 is the low byte of the channel count in a WAV header. The other fields keep their
  // values for two channels.
  bytes[22] = 1;
  return bytes;
}

// Reads a little-endian number, starting from its highest byte: 80 BB 00 00 gives 0xBB80 = 48000.
// The cast keeps bytes above 0x7F from being sign-extended. The caller must make sure that four
// bytes are there.
uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | (unsigned char)bytes[at + (size_t)i];
  return v;
}

// One leftover situation and its expected outcome. Every case also starts with the manifest and
// the whole take hask-abc100.wav, so those two appear in each list of names afterwards.
struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // written into the session folder first
  std::vector<std::string> after;                          // the folder's names afterwards, sorted
  int takes;                                               // takes the scan lists (0: not listed)
  // Null when no particular log line is expected.
  const char* logged_text;
};

// Must stay above kCases, which copies it while being initialized; objects at this level are set
// up in the order they are written.
const std::string kTake = cut_short(16, 48000, 1000, 2);  // one second claimed, 1,000 frames there
const std::string kOldTake = cut_short(16, 48, 48, 0);    // a whole take already on the name

// A leftover is recognized by a take name with an ID, ".wav.tmp-" and digits to the end. When the
// final name is taken, the take moves to the next free ID, abc100 to abc101. The expected names
// are in byte order, which puts "Talk" before "hask".
const Case kCases[] = {
    {"a cut-short take is made whole on its name",
     {{"hask-abc123.wav.tmp-77", kTake}},
     {"hask-abc100.wav", "hask-abc123.wav", "session.json"},
     2,
     "recover: take hask-abc123.wav (1000 frames"},
    {"a 24-bit one keeps its format",
     {{"Talk-abc123.wav.tmp-5", cut_short(24, 10, 3, 5)}},
     {"Talk-abc123.wav", "hask-abc100.wav", "session.json"},
     2,
     "recover: take Talk-abc123.wav (3 frames"},
    {"an empty one is removed", {{"hask-abc123.wav.tmp-77", ""}}, {"hask-abc100.wav", "session.json"}, 1,
     "recover: removed"},
    {"a header without sound is removed",
     {{"hask-abc123.wav.tmp-77", cut_short(16, 48000, 0, 3)}},
     {"hask-abc100.wav", "session.json"},
     1,
     "recover: removed"},
    {"a taken name is never replaced",
     {{"hask-abc100.wav.tmp-8", kTake}},
     {"hask-abc100.wav", "hask-abc101.wav", "session.json"},
     2,
     "recover: take hask-abc101.wav"},
    {"a header this writer never makes is left alone",
     {{"hask-abc123.wav.tmp-77", mono(cut_short(16, 48000, 1000, 0))}},
     {"hask-abc100.wav", "hask-abc123.wav.tmp-77", "session.json"},
     1,
     "recover: left"},
    {"other temporary names are not the writer's",
     {{"notes.wav.tmp-1", kTake},
      {"hask-abc123.wav.tmp-", kTake},
      {"hask-abc123.wav.tmp-1x", kTake},
      {"hask-abc123.wav.7.tmp", kTake}},
     {"hask-abc100.wav", "hask-abc123.wav.7.tmp", "hask-abc123.wav.tmp-", "hask-abc123.wav.tmp-1x",
      "notes.wav.tmp-1", "session.json"},
     1,
     nullptr},
};

}  // namespace recovery

// A cut killed with the recorder leaves its ".part" in the format folder (the whole file when
// ffmpeg went on alone). The next start removes it, unless a running cut holds it: another
// process's, here a lock the test holds, as the cut worker does while ffmpeg writes.
TEST(LibraryRecover, CutsThatNeverFinishedAreRemovedUnlessOneRunsThem) {
  TempDir root;
  auto lib = std::make_unique<HaskLibrary>();
  memset(lib.get(), 0, sizeof *lib);
  ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
  const std::string dir = std::string(lib->write_dir) + "/2026-03-14/101500";
  // mkdir makes one level at a time, so the day folder comes first. The write folder itself must
  // already exist after the call above.
  ASSERT_EQ(0, mkdir((std::string(lib->write_dir) + "/2026-03-14").c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  ASSERT_TRUE(hask_test::write_file(dir + "/session.json", recovery::kManifest));
  ASSERT_TRUE(hask_test::write_file(dir + "/hask-abc100.wav", recovery::kOldTake));
  for (const char* f : {"mp3", "ogg", "wav"}) ASSERT_EQ(0, mkdir((dir + "/" + f).c_str(), 0755));
  ASSERT_TRUE(hask_test::write_file(dir + "/mp3/hask-abc100.mp3.part", std::string(8192, 'm')));
  ASSERT_TRUE(hask_test::write_file(dir + "/mp3/hask-abc100.mp3", "a finished cut"));
  // Ends in ".part" but isn't named after a cut of this format, so recovery must leave it alone.
  ASSERT_TRUE(hask_test::write_file(dir + "/mp3/notes.txt.part", "not a cut"));
  ASSERT_TRUE(hask_test::write_file(dir + "/ogg/hask-abc100.ogg.part", "alone in its folder"));
  ASSERT_TRUE(hask_test::write_file(dir + "/wav/hask-abc100.wav.part", "still being written"));
  const int held = open((dir + "/wav/hask-abc100.wav.part").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the opened file, not to the process. Recovery opens the same file anew
  // and meets this lock as if another process held it.
  ASSERT_EQ(0, flock(held, LOCK_EX));
  hask_library_scan(lib.get());
  const int32_t mark = hask_log_total();
  hask_library_recover(lib.get());
  // Closing releases the lock, so it has to wait until recovery has run.
  close(held);
  // Only the unfinished cut goes; the finished one beside it and the foreign file stay.
  EXPECT_EQ((std::vector<std::string>{"hask-abc100.mp3", "notes.txt.part"}), entries(dir + "/mp3"));
  EXPECT_FALSE(hask_test::exists(dir + "/ogg")) << "a format folder left empty goes too";
  EXPECT_EQ((std::vector<std::string>{"hask-abc100.wav.part"}), entries(dir + "/wav"));
  EXPECT_TRUE(logged("a cut that never finished", mark));
  EXPECT_EQ(recovery::kOldTake, read(dir + "/hask-abc100.wav"));
}

// Runs every case in a folder of its own, then checks the names on disk, the library's list, the
// log, and the bytes of whatever was recovered.
TEST(LibraryRecover, LeftoversOfCutShortWritesAreRecoveredOrRemoved) {
  using namespace recovery;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    auto lib = std::make_unique<HaskLibrary>();
    memset(lib.get(), 0, sizeof *lib);
    ASSERT_EQ(0, hask_library_set_dir(lib.get(), root.path().c_str()));
    const std::string dir = std::string(lib->write_dir) + "/2026-03-14/101500";
    ASSERT_EQ(0, mkdir((std::string(lib->write_dir) + "/2026-03-14").c_str(), 0755));
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    ASSERT_TRUE(hask_test::write_file(dir + "/session.json", kManifest));
    ASSERT_TRUE(hask_test::write_file(dir + "/hask-abc100.wav", kOldTake));
    for (const auto& [name, bytes] : c.files) ASSERT_TRUE(hask_test::write_file(dir + "/" + name, bytes));
    const std::string before_manifest = read(dir + "/session.json");
    hask_library_scan(lib.get());

    // Taken after the scan, so that just the lines logged by the recovery count.
    const int32_t mark = hask_log_total();
    const int recovered = hask_library_recover(lib.get());
    EXPECT_EQ(c.after, entries(dir));
    ASSERT_EQ(1, lib->count);
    // The scan ran before the recovery, so a count of 2 here means that recovery brought the list
    // up to date itself.
    EXPECT_EQ(c.takes, lib->sessions[0].takes);
    if (c.logged_text) {
      EXPECT_TRUE(logged(c.logged_text, mark)) << c.logged_text;
    }
    EXPECT_EQ(kOldTake, read(dir + "/hask-abc100.wav"));  // a take on disk is never touched

    const std::string manifest = read(dir + "/session.json");
    // One take was there from the start, and the rest are the recovered ones. Leftovers that were
    // removed or left alone don't count.
    EXPECT_EQ(c.takes - 1, recovered);
    for (const std::string& name : c.after) {
      // Looks at new takes only; names such as "hask-abc123.wav.tmp-" don't end in ".wav" and are
      // passed over too.
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".wav") != 0 || name == "hask-abc100.wav") continue;
      // Whole frames only, and the header says so; the manifest lists it with its ID.
      const std::string take = read(dir + "/" + name);
      // Stops here on a short file, since the header reads and the unsigned subtractions below
      // need a full header.
      ASSERT_GE(take.size(), (size_t)kHaskWavHeaderBytes) << name;
      // Offset 32 holds the bytes per frame in its low half and the bits per sample in the high
      // half, which the mask drops. It gives 4 for 16-bit stereo and 6 for 24-bit.
      const uint32_t align = u32_at(take, 32) & 0xFFFF;
      ASSERT_GT(align, 0u);
      EXPECT_EQ(0u, (take.size() - kHaskWavHeaderBytes) % align);
      // The data size must describe what is there: 4,000 bytes for the 1,000 frames found, not the
      // 192,000 first claimed.
      EXPECT_EQ(take.size() - kHaskWavHeaderBytes, u32_at(take, 40));
      // The RIFF size leaves out the first 8 bytes of the file.
      EXPECT_EQ(take.size() - 8, u32_at(take, 4));
      // The ID is the six characters before ".wav", so it starts 10 from the end:
      // "hask-abc123.wav" gives "abc123".
      const std::string id = name.substr(name.size() - 10, 6);
      EXPECT_NE(manifest.find("{ \"file\": \"" + name + "\", \"id\": \"" + id + "\""), std::string::npos) << manifest;
      // Finding the old text at position 0 means that the manifest still begins with it, up to and
      // including the " }" that closes its one entry. What follows may change, because the new
      // entry is added there.
      EXPECT_EQ(0, manifest.find(before_manifest.substr(0, before_manifest.find(" }") + 2)));
    }
    if (recovered == 0) {
      // With nothing recovered the manifest must be the same byte for byte, even if a leftover was
      // deleted.
      EXPECT_EQ(before_manifest, manifest);
    }
  }
}
