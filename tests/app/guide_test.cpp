// The guide's content tables: step numbers and their lookup, release notes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hask_guide.h"

namespace {

// Checks the guide's constant tables by walking them directly: steps grouped in tracks, releases
// with their items, and help pages. Step lookup is compared by address with the table entries, so
// an equal copy would not pass. Fixed counts and end entries make an added, dropped or reordered
// entry show up here.
TEST(GuideSteps, LookupFindsStepsByNumber) {
  const HaskTrainStep* s = hask_step(11);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->title, "Stack one");
  EXPECT_STREQ(s->id, "layer");
  bool in_going_back = false;
  // The step holds no link to its track, so the owner is found by matching addresses.
  for (const HaskTrack& t : HASK_TRACKS)
    for (int i = 0; i < t.count; ++i)
      if (&t.steps[i] == s) in_going_back = std::string(t.title) == "GOING BACK";
  EXPECT_TRUE(in_going_back);
  EXPECT_EQ(hask_step(26), nullptr);
  EXPECT_EQ(hask_step(-1), nullptr);
}

// Each step has a bit of its own in train_done: every number 0..25 appears exactly once, and the
// lookup returns that very step.
TEST(GuideSteps, EveryNumberOnceAndBelowThirtyTwo) {
  std::set<int> seen;
  int total = 0;
  for (const HaskTrack& t : HASK_TRACKS) {
    for (int i = 0; i < t.count; ++i) {
      const HaskTrainStep& s = t.steps[i];
      EXPECT_TRUE(seen.insert(s.number).second) << "step " << s.number << " twice";
      EXPECT_LT(s.number, 32);
      EXPECT_EQ(hask_step(s.number), &s);
      EXPECT_TRUE(s.id && s.title && s.hint && s.title[0] && s.hint[0]);
      ++total;
    }
  }
  // Distinct numbers, this total and the two ends together rule out gaps: 26 different values from
  // 0 to 25 use each one.
  EXPECT_EQ(total, HASK_STEP_LIMIT);
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), HASK_STEP_LIMIT - 1);
}

TEST(GuideReleases, ItemCountsLinksAndOrder) {
  // Newest release first; a new release needs its count put in front, since missing trailing
  // entries would read as 0.
  const int counts[HASK_RELEASE_COUNT] = {12, 5, 5, 2, 3, 3, 3, 8, 6, 4, 3, 4, 2, 4, 2, 4,
                                          1,  1, 4, 1, 2, 3, 1, 5, 4, 6, 5, 5, 5, 6, 8};
  int others = 0;
  for (int r = 0; r < HASK_RELEASE_COUNT; ++r) {
    const HaskRelease& rel = HASK_RELEASES[r];
    EXPECT_EQ(rel.count, counts[r]) << rel.version;
    if (r > 0) others += rel.count;
    for (int i = 0; i < rel.count; ++i) EXPECT_TRUE(rel.items[i] && rel.items[i][0]) << rel.version << " " << i;
    EXPECT_EQ(rel.link != nullptr, r < 3) << rel.version;
  }
  // Leaves out the newest release: all counts sum to 127, less its 12 gives 115.
  EXPECT_EQ(others, 115);
  EXPECT_STREQ(HASK_RELEASES[0].version, "1.4.0");
  EXPECT_STREQ(HASK_RELEASES[HASK_RELEASE_COUNT - 1].version, "1.1.0");
  EXPECT_STREQ(HASK_RELEASES[0].items[11], "Everything hask does can be called by an agent.");
}

TEST(GuideHelp, PagesHaveTitlesAndBodies) {
  // Each pointer is tested before its first character is read.
  for (const HaskHelpPage& p : HASK_HELP) EXPECT_TRUE(p.title && p.title[0] && p.body && p.body[0]);
  EXPECT_STREQ(HASK_HELP[0].title, "ARM");
  EXPECT_STREQ(HASK_HELP[HASK_HELP_COUNT - 1].title, "THE REST");
}

}  // namespace
