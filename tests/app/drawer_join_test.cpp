// Session joins: the joined file's place in the temporary folder (named from the session's path,
// a new hash when the session changes), a join of real takes giving one WAV as long as all of
// them, two joins of one session at once ending with one whole file, and a cancelled join leaving
// nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "drawer_model_fixture.h"
#include "hask_wav.h"

using drawer_model_test::DrawerModel;

namespace {

class DrawerJoinThreaded : public DrawerModel {
 protected:
  std::string joined(int s) {
    char out[kDrawerPathBytes];
    join_path_for(app.get(), s, out);
    return out;
  }
  // Frames and rate of a WAV file; frames -1 when it does not read.
  static int64_t frames_of(const std::string& path, double* rate = nullptr) {
    float* samples = nullptr;
    int64_t frames = 0;
    double r = 0;
    if (hask_wav_read(path.c_str(), &samples, &frames, &r) != 0) return -1;
    free(samples);
    if (rate) *rate = r;
    return frames;
  }
  std::vector<std::string> temporaries(const std::string& file) {
    const std::string dir = file.substr(0, file.rfind('/'));
    std::vector<std::string> out;
    for (const std::string& name : hask_test::entries(dir))
      if (dir + "/" + name != file) out.push_back(name);
    return out;
  }
};

TEST_F(DrawerJoinThreaded, TheJoinedFileLiesInTheUsersScratchFolderNamedAfterTheSession) {
  session("2026-01-01/100000", {{"a-000001.wav", 0.25}});
  scan();
  const std::string path = joined(0);
  const std::string tmp = root / "cache/PennFold/scratch";
  ASSERT_EQ(0u, path.rfind(tmp + "/hask-corva/", 0)) << path;
  // "<scratch>/hask-corva/<8 hex digits>/<day> <time>.wav": each '/' of the path becomes a blank.
  const std::string rest = path.substr(tmp.size() + 12);
  ASSERT_EQ(8u, rest.find('/')) << rest;
  EXPECT_EQ(std::string::npos, rest.substr(0, 8).find_first_not_of("0123456789abcdef"));
  EXPECT_EQ("2026-01-01 100000.wav", rest.substr(9));
  EXPECT_TRUE(hask_test::exists(path.substr(0, path.rfind('/'))));  // its folder is made
  char out[kDrawerPathBytes] = "junk";
  join_path_for(app.get(), 1, out);
  EXPECT_STREQ("", out);
}

// A scratch folder other users may enter is not used: no joined file is named at all.
TEST_F(DrawerJoinThreaded, AScratchFolderOthersMayEnterGivesNoJoinedFile) {
  session("2026-01-01/100000", {{"a-000001.wav", 0.25}});
  scan();
  ASSERT_FALSE(joined(0).empty());
  ASSERT_EQ(0, chmod((root / "cache/PennFold/scratch").c_str(), 0777));
  char out[kDrawerPathBytes] = "junk";
  join_path_for(app.get(), 0, out);
  EXPECT_STREQ("", out);
}

TEST_F(DrawerJoinThreaded, APathWithTwoSlashesGetsTwoBlanks) {
  HaskSessionEntry& e = app->library.sessions[0];
  app->library.count = 1;
  snprintf(e.path, sizeof e.path, "%s", "a/b/c");
  const std::string path = joined(0);
  EXPECT_EQ("a b c.wav", path.substr(path.rfind('/') + 1));
}

TEST_F(DrawerJoinThreaded, TheHashChangesWithTakesLengthAndSize) {
  // FNV-1a of "" is the basis; each later step mixes in one more word.
  EXPECT_NE(join_hash("x", 1, 1.0, 1), join_hash("x", 2, 1.0, 1));
  EXPECT_NE(join_hash("x", 1, 1.0, 1), join_hash("x", 1, 1.5, 1));
  EXPECT_NE(join_hash("x", 1, 1.0, 1), join_hash("x", 1, 1.0, 2));
  EXPECT_NE(join_hash("x", 1, 1.0, 1), join_hash("y", 1, 1.0, 1));
  EXPECT_EQ(join_hash("x", 1, 1.0, 1), join_hash("x", 1, 1.0, 1));
  // Worked by hand: ((basis ^ 'a') * p ^ 0) * p, then 0 and 0 mixed in the same way.
  uint32_t h = (0x811C9DC5u ^ 'a') * 16777619u;
  for (int i = 0; i < 3; ++i) h = (h ^ 0u) * 16777619u;
  EXPECT_EQ(h, join_hash("a", 0, 0.0, 0));
  // Lengths beyond the 64-bit range mix in the conversion's out-of-range value, not garbage.
  EXPECT_EQ(join_hash("a", 0, 1e300, 0), join_hash("a", 0, -1e300, 0));

  session("2026-01-01/100000", {{"a-000001.wav", 0.25}});
  scan();
  const std::string before = joined(0);
  session("2026-01-01/100000", {{"a-000001.wav", 0.25}, {"a-000002.wav", 0.25}});
  scan();
  EXPECT_NE(before, joined(0));
}

TEST_F(DrawerJoinThreaded, AJoinOfRealTakesIsOneWavAsLongAsAllOfThem) {
  const std::string dir =
      session("2026-01-01/100000", {{"a-000001.wav", 0.25}, {"a-000002.wav", 0.5}, {"a-000003.wav", 0.125}});
  scan();
  const std::string out = joined(0);
  ASSERT_EQ(0, join_start(app.get(), dir.c_str(), out.c_str(), 3));
  EXPECT_STREQ(out.c_str(), d().join_target);
  join_wait(app.get());
  EXPECT_EQ(0, d().join_running.load());
  EXPECT_EQ(3, d().join_progress.load());
  EXPECT_STREQ(out.c_str(), d().join_done);
  double rate = 0;
  EXPECT_EQ((int64_t)(0.875 * 48000), frames_of(out, &rate));
  EXPECT_EQ(48000, rate);
  EXPECT_TRUE(temporaries(out).empty());
}

TEST_F(DrawerJoinThreaded, TwoJoinsOfOneSessionAtOnceEndWithOneWholeFile) {
  const std::string dir = session("2026-01-01/100000", {{"a-000001.wav", 1.0}, {"a-000002.wav", 1.0}});
  scan();
  const std::string out = joined(0);
  std::atomic<int32_t> cancel{0}, progress[2];
  int rc[2] = {-9, -9};
  std::vector<std::thread> joins;
  for (int i = 0; i < 2; ++i)
    joins.emplace_back([&, i] { rc[i] = hask_join_session(dir.c_str(), out.c_str(), &cancel, &progress[i]); });
  for (std::thread& t : joins) t.join();
  EXPECT_EQ(0, rc[0]);
  EXPECT_EQ(0, rc[1]);
  EXPECT_EQ(2 * 48000, frames_of(out));
  EXPECT_TRUE(temporaries(out).empty());
}

TEST_F(DrawerJoinThreaded, ACancelledJoinLeavesNothing) {
  const std::string dir = session("2026-01-01/100000", {{"a-000001.wav", 0.25}});
  scan();
  const std::string out = joined(0);
  std::atomic<int32_t> cancel{1}, progress{0};
  EXPECT_EQ(-1, hask_join_session(dir.c_str(), out.c_str(), &cancel, &progress));
  EXPECT_FALSE(hask_test::exists(out));
  EXPECT_TRUE(temporaries(out).empty());
  // A folder without takes fails the same way.
  cancel = 0;
  words_test::make_dirs(write + "/empty");
  EXPECT_EQ(-1, hask_join_session((write + "/empty").c_str(), out.c_str(), &cancel, &progress));
  EXPECT_FALSE(hask_test::exists(out));
}

}  // namespace
