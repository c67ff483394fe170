// The built binary's modes: which mode the command line and PENNFOLD_HEADLESS choose, and how
// window mode fails without a display.
#include <gtest/gtest.h>

#include <csignal>

#include "e2e_support.h"

namespace {

struct HeadlessWordCase {
  const char* name;
  const char* value;  // PENNFOLD_HEADLESS; null leaves it unset
  bool headless;
};

class CliHeadlessWord : public ::testing::TestWithParam<HeadlessWordCase> {};

// Headless mode is seen by its own log line and ends cleanly on SIGTERM; any other value leaves
// window mode, which without a display ends at once with exit 1 and the audio never started.
TEST_P(CliHeadlessWord, SelectsHeadlessModeOnlyForAcceptedSpellings) {
  const HeadlessWordCase& c = GetParam();
  // The port line waits for the bind: a run on the shared network would meet other runs' port.
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home h;
  const std::string wav = h.root() + "/in.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 2.0, {}));
  std::vector<std::string> extra = {"PENNFOLD_AUDIO_FILE=" + wav};
  if (c.value) extra.push_back(std::string("PENNFOLD_HEADLESS=") + c.value);
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({}, h.env(extra)));
  if (c.headless) {
    ASSERT_TRUE(p.wait_for("headless: no window - corva_ctl on port 9120", 20000)) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(20000), 0) << p.err();
  } else {
    EXPECT_EQ(p.wait_exit(20000), 1) << p.err();
    EXPECT_NE(p.err().find("hask: no window"), std::string::npos) << p.err();
    EXPECT_EQ(p.err().find("engine started"), std::string::npos) << p.err();
  }
}

const HeadlessWordCase kWords[] = {
    {"One", "1", true},        {"True", "true", true},  {"TrueUpper", "TRUE", true}, {"OnMixed", "On", true},
    {"Yes", "yes", true},      {"Two", "2", false},     {"No", "no", false},        {"Off", "off", false},
    {"Empty", "", false},      {"Unset", nullptr, false}, {"Padded", " yes", false}, {"Longer", "yess", false},
};

INSTANTIATE_TEST_SUITE_P(Table, CliHeadlessWord, ::testing::ValuesIn(kWords),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, HeadlessFlagAnywhereOnTheLine) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home h;
  const std::string wav = h.root() + "/in.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 2.0, {}));
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--open", "--headless"}, h.env({"PENNFOLD_AUDIO_FILE=" + wav})));
  ASSERT_TRUE(p.wait_for("headless: no window", 20000)) << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(20000), 0);
}

TEST(Cli, SnapshotModeRunsWithoutReadingTheHeadlessWordOrTakingTheLock) {
  // A snapshot's frames open the remote-control port: never on the shared network.
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home h;
  const std::string wav = h.root() + "/in.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 2.0, {}));
  const hask_test::RunResult r = hask_e2e::run_hask(
      {"--snapshot", h.root() + "/shot.png", "--headless"}, h.env({"PENNFOLD_HEADLESS=1", "PENNFOLD_AUDIO_FILE=" + wav}),
      120000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("headless: no window"), std::string::npos) << r.err;
  EXPECT_TRUE(hask_test::exists(h.root() + "/shot.png"));
  EXPECT_FALSE(hask_test::exists(h.runtime() + "/pennfold-hask.lock"));  // snapshots take no lock
}

// Without a display there is no window: start-up, which opens the input first, fails there.
TEST(Cli, WindowModeFailsWithOneAfterTakingTheLock) {
  hask_e2e::Home h;
  const std::string wav = h.root() + "/in.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 2.0, {}));
  const hask_test::RunResult r = hask_e2e::run_hask({"--open", "a.wav"}, h.env({"PENNFOLD_AUDIO_FILE=" + wav}));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("hask: no window"), std::string::npos) << r.err;
  EXPECT_TRUE(hask_test::exists(h.runtime() + "/pennfold-hask.lock"));
}

}  // namespace
