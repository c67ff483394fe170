// Tests of the training progress record and the release-notes choice: the list text form read and
// written back, completing steps within the list limits, the order rules of next and see-one,
// dotted version comparison and which release's notes show after an update. Test thread only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corva_learn.h"

namespace {

// Only the done list is returned; the unseen list goes to a small scratch buffer and is dropped.
// The fill of 'z' makes a missing terminator show up as stray text, since the result is read up to
// the first zero byte. `size` must be at least 1.
std::string stored_done(const CorvaTraining& t, int size = 4096) {
  std::vector<char> done((size_t)size, 'z');
  char unseen[8];
  corva_training_store(&t, done.data(), size, unseen, sizeof unseen);
  return done.data();
}

// Two tracks: first, shape, back (track one); inputs, rig (track two).
class TrainingTest : public testing::Test {
 protected:
  // Both saved lists start empty. The tracks are static, so tests can compare the step pointers
  // they get back with the addresses of `kOne` and `kTwo` elements.
  void SetUp() override { corva_training_load(&t_, kTracks, 2, "", ""); }
  static constexpr CorvaLearnStep kOne[] = {{"first", "First", "", nullptr, 0},
                                            {"shape", "Shape", "", nullptr, 0},
                                            {"back", "Back", "", nullptr, 0}};
  static constexpr CorvaLearnStep kTwo[] = {{"inputs", "Inputs", "", nullptr, 0}, {"rig", "Rig", "", nullptr, 0}};
  static constexpr CorvaLearnTrack kTracks[] = {{"one", "ONE", kOne, 3}, {"two", "TWO", kTwo, 2}};
  CorvaTraining t_{};
};

TEST(TrainingList, ParsesTheTextFormAndWritesItBack) {
  // 31 bytes is the longest id the list text may carry. One byte more and the whole item is
  // skipped, not cut, while the id after it is still read.
  const std::string id31(31, 'i');
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += (i ? "," : "") + std::to_string(i);
  std::string first96;
  // Ids 0 to 95, the part of the 100-id text that must survive; 96 to 99 are dropped from the end.
  for (int i = 0; i < 96; ++i) first96 += (i ? "," : "") + std::to_string(i);
  struct Case {
    const char* name;
    std::string text;
    std::string want;
    bool null_text;
  };
  const Case cases[] = {
      {"blanks, an empty item and a repeat", " a , b,, a ,c ", "a,b,c", false},
      {"blanks inside an id stay", "a b,c", "a b,c", false},
      {"only separators", " , ,, ", "", false},
      {"null text", "", "", true},
      {"an id of 31 bytes is kept", id31 + ",x", id31 + ",x", false},
      {"an id of 32 bytes is skipped", id31 + "i,x", "x", false},
      {"at most 96 ids", hundred, first96, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorvaTraining t;
    // With no tracks loaded, ids are kept as they come, without being matched to a step. The same
    // text feeds both lists, so the comparison of the two stored texts below shows that they are
    // parsed and written alike.
    corva_training_load(&t, nullptr, 0, c.null_text ? nullptr : c.text.c_str(), c.null_text ? nullptr : c.text.c_str());
    EXPECT_EQ(c.want, stored_done(t));
    char done[4096];
    char unseen[4096];
    corva_training_store(&t, done, sizeof done, unseen, sizeof unseen);
    EXPECT_STREQ(done, unseen);
  }
}

// The full text is 11 characters and needs 12 bytes with its terminator. At 11 bytes the last id
// no longer fits, so it goes whole, together with its comma; 8 bytes hold "abc,def" exactly, and 3
// cannot hold even "abc" and its terminator.
TEST(TrainingList, AFullBufferEndsAfterTheLastWholeId) {
  CorvaTraining t;
  corva_training_load(&t, nullptr, 0, "abc,def,ghi", "");
  EXPECT_EQ("abc,def,ghi", stored_done(t, 12));
  EXPECT_EQ("abc,def", stored_done(t, 11));
  EXPECT_EQ("abc,def", stored_done(t, 8));
  EXPECT_EQ("abc", stored_done(t, 7));
  EXPECT_EQ("", stored_done(t, 3));
  EXPECT_EQ("", stored_done(t, 1));
}

TEST_F(TrainingTest, CompletesEachStepOfTheTracksOnce) {
  EXPECT_FALSE(corva_training_complete(&t_, "nosuch"));
  EXPECT_FALSE(corva_training_complete(&t_, nullptr));
  EXPECT_TRUE(corva_training_complete(&t_, "shape"));
  EXPECT_FALSE(corva_training_complete(&t_, "shape"));
  EXPECT_TRUE(corva_training_complete(&t_, "rig"));
  EXPECT_TRUE(corva_training_is_done(&t_, "shape"));
  // A completed step enters the unseen list as well as the done list.
  EXPECT_TRUE(corva_training_is_unseen(&t_, "shape"));
  EXPECT_FALSE(corva_training_is_done(&t_, "first"));
  EXPECT_FALSE(corva_training_is_done(&t_, nullptr));
  EXPECT_STREQ("rig", t_.last_done);
  EXPECT_EQ(2, t_.completions);
  int total = 0;
  EXPECT_EQ(2, corva_training_counts(&t_, &total));
  EXPECT_EQ(5, total);
  EXPECT_EQ("shape,rig", stored_done(t_));
}

TEST_F(TrainingTest, NextAndSeeOneFollowTrackOrder) {
  int number = -1;
  EXPECT_EQ(&kOne[0], corva_training_next(&t_, &number));
  EXPECT_EQ(1, number);
  // Completing out of order leaves two gaps, "shape" in track one and "inputs" in track two, so
  // the next step has to come from the tracks and not from the last completion.
  for (const char* id : {"rig", "first", "back"}) ASSERT_TRUE(corva_training_complete(&t_, id));
  EXPECT_EQ(&kOne[1], corva_training_next(&t_, &number));
  EXPECT_EQ(2, number);
  ASSERT_TRUE(corva_training_complete(&t_, "shape"));
  EXPECT_EQ(&kTwo[0], corva_training_next(&t_, &number));
  // The number starts at 1 and runs on across tracks: three steps in track one, then "inputs" as
  // the fourth.
  EXPECT_EQ(4, number);
  // The earliest step of the tracks goes first, whatever the order it was completed in.
  EXPECT_TRUE(corva_training_see_one(&t_));
  EXPECT_FALSE(corva_training_is_unseen(&t_, "first"));
  EXPECT_TRUE(corva_training_is_unseen(&t_, "rig"));
  // Taking "back" out by name leaves "shape" and "rig" unseen, so two more calls succeed and the
  // third finds nothing.
  corva_training_mark_seen(&t_, "back");
  EXPECT_TRUE(corva_training_see_one(&t_));  // shape
  EXPECT_TRUE(corva_training_see_one(&t_));  // rig
  EXPECT_FALSE(corva_training_see_one(&t_));
  ASSERT_TRUE(corva_training_complete(&t_, "inputs"));
  // With every step done there is no next one, and the number is set to 0 instead of keeping its
  // last value of 4.
  EXPECT_EQ(nullptr, corva_training_next(&t_, &number));
  EXPECT_EQ(0, number);
}

TEST_F(TrainingTest, ResetKeepsTheTracks) {
  ASSERT_TRUE(corva_training_complete(&t_, "first"));
  corva_training_reset(&t_);
  EXPECT_FALSE(corva_training_is_done(&t_, "first"));
  EXPECT_FALSE(corva_training_is_unseen(&t_, "first"));
  EXPECT_STREQ("", t_.last_done);
  EXPECT_EQ(0, t_.completions);
  EXPECT_EQ(&kTwo[1], corva_training_find(&t_, "rig"));
  // Completing the step again returns true only because the reset removed it from the done list.
  EXPECT_TRUE(corva_training_complete(&t_, "first"));
}

TEST(TrainingLimits, A97thCompletionIsRefused) {
  std::vector<std::string> ids;
  for (int i = 0; i < 97; ++i) ids.push_back("s" + std::to_string(i));
  std::vector<CorvaLearnStep> steps;
  // The steps keep pointers into the strings of `ids`, so `ids` must be complete before this loop:
  // growing the vector later could move the strings and leave the pointers dangling.
  for (const std::string& id : ids) steps.push_back({id.c_str(), "", "", nullptr, 0});
  const CorvaLearnTrack track{"all", "ALL", steps.data(), (int32_t)steps.size()};
  CorvaTraining t;
  corva_training_load(&t, &track, 1, nullptr, nullptr);
  for (int i = 0; i < 96; ++i) ASSERT_TRUE(corva_training_complete(&t, ids[(size_t)i].c_str())) << i;
  // "s96" is a step of the track and not yet done, so only the limit of 96 can refuse it. The
  // counts below show that the refusal changes nothing.
  EXPECT_FALSE(corva_training_complete(&t, "s96"));
  EXPECT_EQ(96, t.done_count);
  EXPECT_EQ(96, t.unseen_count);
  EXPECT_EQ(96, t.completions);
}

TEST(TrainingLimits, AnOverlongIdIsOneStep) {
  // Stored cut to 31 bytes, the id must still be found done, or each completion would add it again.
  const std::string id(40, 'L');
  const CorvaLearnStep step{id.c_str(), "", "", nullptr, 0};
  const CorvaLearnTrack track{"t", "T", &step, 1};
  CorvaTraining t;
  corva_training_load(&t, &track, 1, "", "");
  EXPECT_TRUE(corva_training_complete(&t, id.c_str()));
  EXPECT_FALSE(corva_training_complete(&t, id.c_str()));
  EXPECT_EQ(1, t.done_count);
  EXPECT_EQ(1, t.unseen_count);
  EXPECT_TRUE(corva_training_is_done(&t, id.c_str()));
  const std::string text = stored_done(t);
  EXPECT_EQ(std::string(31, 'L'), text);
  CorvaTraining again;
  // The round trip matters too: the saved 31 bytes must match the 40-byte step id after a reload,
  // or the step would be offered again.
  corva_training_load(&again, &track, 1, text.c_str(), "");
  int total = 0;
  EXPECT_EQ(1, corva_training_counts(&again, &total));
  EXPECT_EQ(nullptr, corva_training_next(&again, nullptr));
}

TEST(TrainingLimits, NullRecordsAndNoTracksAnswerNothing) {
  // Starting at 7 shows that the outputs are really written as 0 when there is no record.
  int total = 7;
  int number = 7;
  EXPECT_EQ(0, corva_training_counts(nullptr, &total));
  EXPECT_EQ(0, total);
  EXPECT_EQ(nullptr, corva_training_next(nullptr, &number));
  EXPECT_EQ(0, number);
  EXPECT_FALSE(corva_training_is_done(nullptr, "a"));
  EXPECT_FALSE(corva_training_complete(nullptr, "a"));
  EXPECT_FALSE(corva_training_see_one(nullptr));
  const CorvaLearnStep step{"a", "", "", nullptr, 0};
  const CorvaLearnTrack track{"t", "T", &step, 1};
  CorvaTraining t;
  // The track pointer is valid but the count is 0, so the count alone decides that there are no
  // tracks.
  corva_training_load(&t, &track, 0, "a", "a");
  EXPECT_EQ(0, t.track_count);
  EXPECT_EQ(nullptr, corva_training_find(&t, "a"));
  EXPECT_TRUE(corva_training_is_done(&t, "a"));  // the lists stand without tracks
}

TEST(VersionCompare, ComparesNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Parts compare as numbers, so 1.10 is above 1.9, and missing parts count as 0. An empty part
  // between dots is passed over: "1..4" equals "1.4", not "1.0.4".
  const Case cases[] = {
      {"1.3.10", "1.4.0", -1}, {"2", "10", -1},        {nullptr, "", 0},        {"1.10", "1.9", 1},
      {"1.4", "1.4.0", 0},     {"01.4", "1.4", 0},     {"1.4.0-b", "1.4.0", 0}, {"1.0.5", "1.5", -1},
      {"1.4.1", "1.4", 1},     {"", "0.0", 0},         {"0.9", nullptr, 1},     {"1..4", "1.4", 0},
      {"v1.4", "1.4", -1},     {"1.4", "1.4", 0},      {"100", "99", 1},        {"1.2.3.4", "1.2.3.5", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null"));
    EXPECT_EQ(c.want, corva_version_cmp(c.a, c.b));
    // Swapping the arguments must give the exact opposite, which also covers the cases listed in
    // one direction only.
    EXPECT_EQ(-c.want, corva_version_cmp(c.b, c.a));
  }
}

const char* const kItems[] = {"one"};
// The expected values in the tests below are indexes into this list, newest first: 0 is 1.5.0, 1
// is 1.4.0 and 2 is 1.3.10.
constexpr CorvaLearnRelease kReleases[] = {
    {"1.5.0", "", "", kItems, 1, nullptr},
    {"1.4.0", "", "", kItems, 1, nullptr},
    {"1.3.10", "", "", kItems, 1, nullptr},
};

TEST(ReleaseNotes, LatestIsTheNewestNotNewerThanTheRunningVersion) {
  struct Case {
    const char* running;
    int want;
  };
  // For 1.4.5, release 1.5.0 is too new, so 1.4.0 at index 1 is chosen. Version 1.3 reads as
  // 1.3.0, below 1.3.10, and so has no release at all.
  const Case cases[] = {{"1.4.0", 1}, {"1.4.5", 1}, {"9", 0}, {"1.5", 0}, {"1.3.10", 2}, {"1.3", -1}, {"", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.running);
    EXPECT_EQ(c.want, corva_release_latest(kReleases, 3, c.running));
  }
  // Out of order on purpose: the search may not stop at the first release that qualifies, since
  // for version 2 the answer is 1.6 at index 1.
  const CorvaLearnRelease unordered[] = {{"1.4", "", "", nullptr, 0, nullptr},
                                         {"1.6", "", "", nullptr, 0, nullptr},
                                         {"1.4.0", "", "", nullptr, 0, nullptr}};
  EXPECT_EQ(0, corva_release_latest(unordered, 3, "1.5"));  // the first of equal ones
  EXPECT_EQ(1, corva_release_latest(unordered, 3, "2"));
  EXPECT_EQ(-1, corva_release_latest(nullptr, 3, "2"));
}

TEST(ReleaseNotes, DecidesWhatToShowAndWhetherToRecord) {
  struct Case {
    const char* name;
    const char* seen;
    const char* running;
    bool allowed;
    int count;
    int show;
    bool record;
  };
  // When notes are shown, `record` stays false. It is true when nothing is shown but the running
  // version differs upward from the seen one, as with 1.4.0 seen and 1.4.5 running, or when
  // nothing was seen yet. A seen version equal or newer leaves it false.
  const Case cases[] = {
      {"an update shows its notes", "1.3.10", "1.4.0", true, 3, 1, false},
      {"seen the running version", "1.4.0", "1.4.0", true, 3, -1, false},
      {"seen a newer version", "1.5.0", "1.4.0", true, 3, -1, false},
      {"first run", "", "1.4.0", true, 3, -1, true},
      {"first run, no seen text", nullptr, "1.4.0", true, 3, -1, true},
      {"notes not allowed", "1.3.10", "1.4.0", false, 3, -1, true},
      {"no release newer than the seen one", "1.4.0", "1.4.5", true, 3, -1, true},
      {"no releases", "1.3", "1.4.0", true, 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from the opposite value proves that the call writes the flag in each case, false
    // included.
    bool record = !c.record;
    EXPECT_EQ(c.show, corva_release_decide(kReleases, c.count, c.seen, c.running, c.allowed, &record));
    EXPECT_EQ(c.record, record);
  }
  // The flag output is optional; the choice is the same without it.
  EXPECT_EQ(1, corva_release_decide(kReleases, 3, "1.3.10", "1.4.0", true, nullptr));
}

}  // namespace
