// The command-line walk: which mode a command line chooses, what it queues to open, and which word
// makes it a usage error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corva_headless.h"
#include "hask_main.h"
#include "test_support.h"

namespace {

// One row of the table: the command line without its program name, the environment value and the
// results wanted. A null snapshot means that hask_main_mode must leave the caller's pointer null;
// opened gives the queued paths in order.
struct ModeCase {
  const char* name;
  std::vector<std::string> args;
  const char* env_headless;  // PENNFOLD_HEADLESS, null for unset
  HaskMode mode;
  const char* snapshot;
  std::vector<std::string> opened;
  // Defaulted so that rows without a usage error can leave it out; null then demands that no word
  // is named.
  const char* bad = nullptr;  // the word a usage error names
};

class MainMode : public ::testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override {
    // The queue and the headless flag outlive a single case. Without this reset, paths queued by
    // one row would add to the next row's count.
    hask_main_open_clear();
    corva_headless_set(false);
  }
};

TEST_P(MainMode, ChoosesModeAndQueue) {
  const ModeCase& c = GetParam();
  hask_test::ScopedEnv env("PENNFOLD_HEADLESS", c.env_headless);
  std::vector<std::string> args = c.args;
  // The program name goes in front, so the first word under test is argv[1].
  args.insert(args.begin(), "hask");
  std::vector<char*> argv;
  // The pointers are taken only after the insert, which may move the strings; args must not change
  // from here on.
  for (auto& a : args) argv.push_back(a.data());
  // The closing null isn't counted in argc: {"--open"} gives argc 2 and three entries.
  argv.push_back(nullptr);

  const char* snapshot = nullptr;
  const char* bad = nullptr;
  EXPECT_EQ(hask_main_mode((int)args.size(), argv.data(), &snapshot, &bad), c.mode);
  if (c.bad)
    EXPECT_STREQ(bad, c.bad);
  else
    EXPECT_EQ(bad, nullptr);
  if (c.snapshot)
    EXPECT_STREQ(snapshot, c.snapshot);
  else
    EXPECT_EQ(snapshot, nullptr);
  // A wrong count ends the case here, before the loop compares paths that aren't there.
  ASSERT_EQ(hask_main_open_count(), (int)c.opened.size());
  for (size_t i = 0; i < c.opened.size(); ++i) EXPECT_STREQ(hask_main_open_path((int)i), c.opened[i].c_str());
}

// The rows pin the precedence: an unknown word beats help, help beats snapshot, snapshot beats
// headless. The snapshot path is reported even when a stronger mode wins, as s.png is with -h.
const ModeCase kCases[] = {
    {"Nothing", {}, nullptr, HASK_MODE_WINDOW, nullptr, {}},
    {"Headless", {"--headless"}, nullptr, HASK_MODE_HEADLESS, nullptr, {}},
    {"HeadlessWhereAPathWasExpected", {"--open", "--headless"}, nullptr, HASK_MODE_HEADLESS, nullptr, {"--headless"}},
    {"FiveOpensKeepFour", {"--open", "a", "--open", "b", "--open", "c", "--open", "d", "--open", "e"}, nullptr,
     HASK_MODE_WINDOW, nullptr, {"a", "b", "c", "d"}},
    {"OpenWithoutPathIgnored", {"--open"}, nullptr, HASK_MODE_WINDOW, nullptr, {}},
    {"SnapshotLastArgumentIgnored", {"--snapshot"}, nullptr, HASK_MODE_WINDOW, nullptr, {}},
    {"LaterSnapshotWins", {"--snapshot", "x.png", "--snapshot", "y.png"}, nullptr, HASK_MODE_SNAPSHOT, "y.png", {}},
    {"SnapshotBeatsHeadless", {"--snapshot", "s.png", "--headless"}, "1", HASK_MODE_SNAPSHOT, "s.png", {}},
    {"EnvTrueAnyCase", {}, "TRUE", HASK_MODE_HEADLESS, nullptr, {}},
    {"EnvOn", {}, "on", HASK_MODE_HEADLESS, nullptr, {}},
    {"EnvYes", {}, "Yes", HASK_MODE_HEADLESS, nullptr, {}},
    {"EnvOne", {}, "1", HASK_MODE_HEADLESS, nullptr, {}},
    {"EnvTwoIsNot", {}, "2", HASK_MODE_WINDOW, nullptr, {}},
    {"EnvEmptyIsNot", {}, "", HASK_MODE_WINDOW, nullptr, {}},
    {"EnvNoIsNot", {}, "no", HASK_MODE_WINDOW, nullptr, {}},
    // Words it does not know are a usage error, the first one named; paths are never options.
    {"UnknownOption", {"--verbose", "x"}, nullptr, HASK_MODE_BAD_ARGUMENT, nullptr, {}, "--verbose"},
    {"BareWord", {"--headless", "take.wav"}, "1", HASK_MODE_BAD_ARGUMENT, nullptr, {}, "take.wav"},
    {"UnknownBeatsHelpAndSnapshot", {"--snapshot", "s.png", "--help", "-x"}, nullptr, HASK_MODE_BAD_ARGUMENT,
     "s.png", {}, "-x"},
    {"PathsAreNotOptions", {"--open", "--verbose", "--snapshot", "-h"}, nullptr, HASK_MODE_SNAPSHOT, "-h",
     {"--verbose"}},
    {"Help", {"--help"}, nullptr, HASK_MODE_HELP, nullptr, {}},
    {"ShortHelpBeatsEveryMode", {"--snapshot", "s.png", "--headless", "-h"}, "1", HASK_MODE_HELP, "s.png", {}},
};

// The case name becomes part of the gtest name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, MainMode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainOpenQueue, RefusesEmptyNullAndOverlongPaths) {
  hask_main_open_clear();
  hask_main_open(nullptr);
  hask_main_open("");
  // The limit counts the terminating zero: kOpenPathBytes characters are refused whole, one fewer
  // fits.
  hask_main_open(std::string(kOpenPathBytes, 'p').c_str());
  EXPECT_EQ(hask_main_open_count(), 0);
  std::string longest(kOpenPathBytes - 1, 'p');
  hask_main_open(longest.c_str());
  ASSERT_EQ(hask_main_open_count(), 1);
  EXPECT_EQ(std::string(hask_main_open_path(0)), longest);
  EXPECT_EQ(hask_main_open_path(1), nullptr);
}

TEST(HeadlessQuitFlag, ExchangesAndRearms) {
  corva_headless_rearm();
  EXPECT_FALSE(corva_headless_quitting());
  // Quit returns the flag's previous value, so the first call gives false and the second true.
  EXPECT_FALSE(corva_headless_quit());
  EXPECT_TRUE(corva_headless_quit());
  EXPECT_TRUE(corva_headless_quitting());
  EXPECT_TRUE(corva_headless_rearm());
  EXPECT_FALSE(corva_headless_quitting());
}

}  // namespace
