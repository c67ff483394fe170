// Shared-memory audio taps: ring sizes and names, the reader's live edge, overruns, listener
// slots, re-publication, the folder's and files' ownership rules, and the kit program's
// tap-publish and tap-list against a Python reader over mmap. Test thread; other processes are
// the program and python3.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corva_tap.h"
#include "test_support.h"

using namespace hask_test;

namespace {

// A private tap folder for each test.
class Taps : public testing::Test {
 protected:
  // Nothing here makes the folder; dir_ is just a path, and the first publish is expected to
  // create it with the mode a later test checks.
  Taps() : dir_(tmp_ / "taps"), env_("PENNFOLD_TAP_DIR", dir_.c_str()) {}

  // The caller owns the returned tap and must close it. A gtest ASSERT needs a function returning
  // void, so a failed publish is recorded with EXPECT and the null still reaches the caller.
  CorvaTap* Publish(const char* app, const char* name, int channels, int capacity) {
    char err[128] = "";
    CorvaTap* tap = corva_tap_publish(app, name, channels, capacity, err, sizeof err, 48000);
    EXPECT_NE(tap, nullptr) << err;
    return tap;
  }
  // Writes n frames whose left sample is its stream index and right sample its negative.
  void Write(CorvaTap* tap, uint64_t* frame, int n) {
    // Sample values double as positions, so a test can tell from a value which frame it got.
    // Floats hold whole numbers exactly up to 16777216, far above the counts used here. With
    // *frame at 100 and n at 50, left runs 100 to 149 and right -100 to -149.
    std::vector<float> l((size_t)n), r((size_t)n);
    for (int i = 0; i < n; i++) {
      l[(size_t)i] = (float)(*frame + (uint64_t)i);
      // The sum becomes a float before the minus sign applies; negating the unsigned sum would
      // wrap to a huge positive number.
      r[(size_t)i] = -(float)(*frame + (uint64_t)i);
    }
    // The engine frame belongs to the block's first sample, so it is taken before *frame advances.
    // The offset of 1000 keeps it distinct from the stream index, so mixing up the two would show.
    corva_tap_write(tap, l.data(), r.data(), n, 1000 + *frame);
    *frame += (uint64_t)n;
  }

  // Members are built in declaration order: dir_ needs tmp_, and env_ needs dir_. Reordering them
  // would use an unbuilt member.
  TempDir tmp_;
  std::string dir_;
  ScopedEnv env_;
};

TEST_F(Taps, CapacityIsAPowerOfTwoWithinItsLimits) {
  const struct {
    // Sizes round up to a power of two (65 gives 128), with 64 as the floor. Zero and negative
    // requests get 65536, and 20000000 stops at 16777216 instead of rounding up to 33554432.
    int asked, given;
  } cases[] = {{100, 128}, {0, 65536}, {-5, 65536}, {1, 64}, {64, 64}, {65, 128}, {20000000, 16777216}};
  for (const auto& c : cases) {
    CorvaTap* tap = Publish("app", "cap", 1, c.asked);
    EXPECT_EQ(corva_tap_capacity(tap), c.given) << c.asked;
    struct stat st;
    ASSERT_EQ(stat(corva_tap_path(tap), &st), 0);
    // A 256-byte header comes before 4 bytes for each mono sample, so a capacity of 128 makes a
    // file of 768 bytes.
    EXPECT_EQ(st.st_size, 256 + (off_t)c.given * 4) << c.asked;
    corva_tap_close(tap);
  }
}

TEST_F(Taps, RefusesBadRequestsWithItsMessages) {
  char err[128];
  // Each row breaks one rule and is otherwise valid. NaN has its own row because it compares false
  // with everything, so a plain "rate <= 0" test would let it through.
  const struct {
    const char* app;
    const char* name;
    int channels;
    double rate;
  } bad[] = {{"", "x", 1, 48000}, {"app", "", 1, 48000}, {"app", "x", 3, 48000}, {"app", "x", 0, 48000},
             {"app", "x", 2, 0}, {"app", "x", 2, NAN}, {nullptr, "x", 1, 48000}};
  for (const auto& b : bad) {
    // Cleared so that the message from the previous row can't satisfy this one.
    err[0] = 0;
    EXPECT_EQ(corva_tap_publish(b.app, b.name, b.channels, 64, err, sizeof err, b.rate), nullptr);
    EXPECT_STREQ(err, "A TAP NEEDS A NAME, 1 OR 2 CHANNELS AND A RATE");
  }
}

TEST_F(Taps, NamesAreCleanedSoCaseAndOddCharactersMeetInOneFile) {
  char out[32];
  // Replacement is one for one: the space, "!" and "/" each become a dash, and neighbouring dashes
  // aren't merged.
  corva_tap_clean_name("My App!/2", out, sizeof out);
  EXPECT_STREQ(out, "my-app--2");
  // The 43-character name is cut to 31, leaving room for the terminator in the 32-byte buffer.
  corva_tap_clean_name("a_very_long_name_that_goes_on_and_on_and_on", out, sizeof out);
  EXPECT_EQ(strlen(out), 31u);
  CorvaTap* tap = Publish("Hask", "Main Out", 2, 64);
  EXPECT_STREQ(corva_tap_path(tap), (dir_ + "/hask.main-out.tap").c_str());
  CorvaTapReader* r = corva_tap_open("HASK", "main#out");
  EXPECT_NE(r, nullptr);
  corva_tap_reader_close(r);
  char json[512];
  const int n = corva_tap_announce_json(tap, json, sizeof json);
  EXPECT_EQ(std::string(json, (size_t)n), "{\"app\":\"hask\",\"name\":\"main-out\",\"rate\":48000,\"channels\":2,\"path\":\"" +
                                              dir_ + "/hask.main-out.tap\"}");
  // A buffer too small for the text yields 0, not a cut-off piece of JSON.
  EXPECT_EQ(corva_tap_announce_json(tap, json, 1), 0);
  corva_tap_close(tap);
  EXPECT_FALSE(exists(dir_ + "/hask.main-out.tap"));
}

TEST_F(Taps, ReaderStartsAtTheLiveEdgeAndFollowsTheWriter) {
  CorvaTap* tap = Publish("app", "edge", 2, 256);
  uint64_t frame = 0;
  // These 100 frames come before the reader opens, so its first read must return 0 rather than old
  // audio.
  Write(tap, &frame, 100);
  CorvaTapReader* r = corva_tap_open("app", "edge");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(corva_tap_reader_channels(r), 2);
  EXPECT_EQ(corva_tap_reader_rate(r), 48000);
  // Read sizes count frames, and a stereo frame takes two interleaved floats. That is why out[98]
  // below is the left sample of the 50th frame.
  std::vector<float> out(2 * 1024);
  uint64_t dropped = 0;
  EXPECT_EQ(corva_tap_read(r, out.data(), 1024, &dropped), 0);
  Write(tap, &frame, 50);
  ASSERT_EQ(corva_tap_read(r, out.data(), 1024, &dropped), 50);
  EXPECT_EQ(out[0], 100.0f);
  EXPECT_EQ(out[1], -100.0f);
  EXPECT_EQ(out[98], 149.0f);
  EXPECT_EQ(dropped, 0u);
  // The second block was stamped 1000 + 100, and the 50 frames read from it bring the reader to
  // 1150.
  EXPECT_EQ(corva_tap_reader_engine_frame(r), 1150u);
  corva_tap_reader_close(r);
  corva_tap_close(tap);
}

TEST_F(Taps, AReaderFarBehindGetsOneRingAndIsToldWhatItMissed) {
  CorvaTap* tap = Publish("app", "slow", 1, 64);
  CorvaTapReader* r = corva_tap_open("app", "slow");
  ASSERT_NE(r, nullptr);
  uint64_t frame = 0;
  for (int i = 0; i < 10; i++) Write(tap, &frame, 16);  // 160 frames = 2.5 rings
  std::vector<float> out(256);
  uint64_t dropped = 0;
  // The ring holds the newest 64 of the 160 frames, so frames 0 to 95 are counted as dropped and
  // reading resumes at 96.
  ASSERT_EQ(corva_tap_read(r, out.data(), 256, &dropped), 64);
  EXPECT_EQ(dropped, 96u);
  EXPECT_EQ(out[0], 96.0f);
  EXPECT_EQ(out[63], 159.0f);
  corva_tap_reader_close(r);
  corva_tap_close(tap);
}

TEST_F(Taps, EightReadersGetSlotsAndANinthStillReads) {
  CorvaTap* tap = Publish("app", "many", 1, 64);
  std::vector<CorvaTapReader*> readers;
  for (int i = 0; i < 9; i++) readers.push_back(corva_tap_open("app", "many"));
  for (int i = 0; i < 8; i++) EXPECT_EQ(corva_tap_reader_slot(readers[(size_t)i]), i);
  // Slot -1 means the reader isn't counted as a listener, so the tick reports 8 with nine readers
  // open.
  EXPECT_EQ(corva_tap_reader_slot(readers[8]), -1);
  float peak = -1;
  EXPECT_EQ(corva_tap_tick(tap, &peak), 8);
  uint64_t frame = 0;
  Write(tap, &frame, 10);
  float out[16];
  EXPECT_EQ(corva_tap_read(readers[8], out, 16, nullptr), 10);
  EXPECT_EQ(corva_tap_tick(tap, &peak), 8);
  // The peak covers what was written since the previous tick: samples 0 to 9 give 9, and the next
  // tick, with nothing new, gives 0.
  EXPECT_EQ(peak, 9.0f);
  EXPECT_EQ(corva_tap_tick(tap, &peak), 8);
  EXPECT_EQ(peak, 0.0f);
  corva_tap_reader_close(readers[0]);
  EXPECT_EQ(corva_tap_tick(tap, nullptr), 7);
  for (size_t i = 1; i < readers.size(); i++) corva_tap_reader_close(readers[i]);
  corva_tap_close(tap);
}

TEST_F(Taps, PublishingAgainReplacesTheTapAndTheOldHandleLeavesTheNewFile) {
  CorvaTap* first = Publish("app", "again", 1, 64);
  CorvaTapReader* old_reader = corva_tap_open("app", "again");
  CorvaTap* second = Publish("app", "again", 2, 128);
  ASSERT_NE(second, nullptr);
  // The order matters: the path already names the second file, so closing the first handle must
  // not delete by name alone.
  corva_tap_close(first);
  EXPECT_TRUE(exists(dir_ + "/app.again.tap"));
  CorvaTapReader* r = corva_tap_open("app", "again");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(corva_tap_reader_channels(r), 2);
  // The reader of the first file sees its writer close.
  float out[4];
  // -1 says the writer is gone, whereas 0 would mean only that no new frames have arrived.
  EXPECT_EQ(corva_tap_read(old_reader, out, 4, nullptr), -1);
  corva_tap_reader_close(old_reader);
  corva_tap_reader_close(r);
  corva_tap_close(second);
}

TEST_F(Taps, TheFolderAndItsFilesBelongToTheUserAlone) {
  CorvaTap* tap = Publish("app", "own", 1, 64);
  struct stat st;
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(corva_tap_path(tap), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A link planted in the folder is neither listed, opened nor followed; publishing over its
  // name replaces the link, not what it points at.
  const std::string target = tmp_ / "elsewhere.tap";
  ASSERT_TRUE(write_file(target, std::string(4096, 'x')));
  // This link points at a valid tap, so refusing it can only be due to its being a link.
  ASSERT_EQ(symlink(corva_tap_path(tap), (dir_ + "/evil.copy.tap").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), (dir_ + "/evil.out.tap").c_str()), 0);
  EXPECT_EQ(corva_tap_open("evil", "copy"), nullptr);
  CorvaTapInfo rows[8];
  ASSERT_EQ(corva_tap_list(rows, 8), 1);
  EXPECT_STREQ(rows[0].name, "own");
  CorvaTap* over = Publish("evil", "out", 1, 64);
  // lstat looks at the name itself; stat would follow a surviving link and report its target as a
  // regular file.
  ASSERT_EQ(lstat((dir_ + "/evil.out.tap").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read(target), std::string(4096, 'x'));
  corva_tap_close(over);
  corva_tap_close(tap);
  // A folder others may write is not used.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  char err[128] = "";
  EXPECT_EQ(corva_tap_publish("app", "open", 1, 64, err, sizeof err, 48000), nullptr);
  EXPECT_EQ(std::string(err), "COULD NOT WRITE " + dir_);
  chmod(dir_.c_str(), 0700);
}

TEST_F(Taps, WithoutAnOverrideTheFolderIsInTheRuntimeFolder) {
  // The fixture's constructor set the override, so it must be cleared in this scope for the
  // runtime folder to be used.
  ScopedEnv none("PENNFOLD_TAP_DIR", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", tmp_.path().c_str());
  EXPECT_EQ(std::string(corva_tap_dir()), tmp_ / "pennfold-taps");
}

// A living tap of another process can't be taken; once that process is gone, a listing removes it.
TEST_F(Taps, AnotherWritersTapIsRefusedUntilItDiesAndIsListedAway) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const int child = start_child([&]() {
    char err[64];
    CorvaTap* tap = corva_tap_publish("other", "live", 1, 64, err, sizeof err, 44100);
    (void)!write(ready[1], tap ? "y" : "n", 1);
    // Keeps the writer's process alive, since its tap counts as taken only while it lives.
    pause();
    return 0;
  });
  char said = 0;
  // Waits for the child's answer, so the parent's attempt can't come before the tap exists.
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ASSERT_EQ(said, 'y');
  char err[128] = "";
  EXPECT_EQ(corva_tap_publish("other", "live", 1, 64, err, sizeof err, 48000), nullptr);
  EXPECT_STREQ(err, "other.live IS ALREADY PUBLISHED");
  CorvaTapInfo rows[4];
  ASSERT_EQ(corva_tap_list(rows, 4), 1);
  EXPECT_EQ(rows[0].writer_pid, child);
  EXPECT_EQ(rows[0].rate, 44100);
  CorvaTapReader* r = corva_tap_open("other", "live");
  ASSERT_NE(r, nullptr);
  // SIGKILL gives the child no chance to close its tap, so the file stays behind. The wait then
  // reaps it, because a killed child keeps its process id until reaped.
  kill(child, SIGKILL);
  wait_child(child, 5000);
  float out[4];
  EXPECT_EQ(corva_tap_read(r, out, 4, nullptr), -1);
  corva_tap_reader_close(r);
  EXPECT_EQ(corva_tap_list(rows, 4), 0);
  EXPECT_FALSE(exists(dir_ + "/other.live.tap"));
  close(ready[0]);
  close(ready[1]);
}

// The program publishes a tone; a Python reader maps the file and checks the header and that the
// written count grows; the writer is killed and tap-list removes the dead tap.
TEST_F(Taps, ProgramPublishesForAPythonReaderAndTheListingSweepsItAfterAKill) {
  if (!have_program("python3")) GTEST_SKIP() << "no python3";
  const int writer = start_child([&]() {
    setenv("PENNFOLD_TAP_DIR", dir_.c_str(), 1);
    execl(CORVAKIT_BINARY, CORVAKIT_BINARY, "tap-publish", "Gallery", "Tone", "--rate", "48000", "--capacity", "4096",
          (char*)nullptr);
    // Reached only if execl fails, since a successful call doesn't return.
    return 127;
  });
  const std::string path = dir_ + "/gallery.tone.tap";
  ASSERT_TRUE(wait_until([&]() { return exists(path); }, 5000));
  const std::string reader = tmp_ / "reader.py";
  // The script reads the header by fixed byte offsets, which ties the test to the file layout: 32
  // bytes of leading fields, the app name at 32 and the 64-bit written count at 96. That count
  // must keep growing past the capacity, not wrap with the ring.
  ASSERT_TRUE(write_file(reader, R"(import mmap, struct, sys, time
f = open(sys.argv[1], 'rb')
m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
magic, version, header, channels, rate, capacity, writer, live = struct.unpack_from('<4s7I', m, 0)
first = struct.unpack_from('<Q', m, 96)[0]
time.sleep(0.2)
second = struct.unpack_from('<Q', m, 96)[0]
app = m[32:64].split(b'\0')[0].decode()
print(magic.decode(), version, header, channels, rate, capacity, live, app, 'grows' if second > first else 'still')
)"));
  const RunResult r = run({"python3", reader, path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The writer's process id is unpacked but not printed because it differs on each run. The name
  // comes back as "gallery", cleaned from "Gallery".
  EXPECT_EQ(r.out, "CTAP 1 256 2 48000 4096 1 gallery grows\n");
  const RunResult listed = run({CORVAKIT_BINARY, "tap-list", "--json"}, {"PENNFOLD_TAP_DIR=" + dir_});
  EXPECT_NE(listed.out.find("\"name\":\"tone\""), std::string::npos) << listed.out;
  kill(writer, SIGKILL);
  wait_child(writer, 5000);
  // The file outlives its killed writer, which shows that the listing below is what removes it.
  EXPECT_TRUE(exists(path));
  const RunResult after = run({CORVAKIT_BINARY, "tap-list"}, {"PENNFOLD_TAP_DIR=" + dir_});
  EXPECT_EQ(after.exit_code, 0);
  EXPECT_NE(after.out.find("no taps"), std::string::npos) << after.out;
  EXPECT_FALSE(exists(path));
}

}  // namespace
