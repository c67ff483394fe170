// The built binary's command line and modes: the usage on --help and on a word it does not know,
// which mode the command line and PENNFOLD_HEADLESS choose, how window mode fails without a
// display, what a snapshot says when it has nothing to listen to, and what a headless run says of
// the paths it was asked to open.
#include <gtest/gtest.h>

#include <csignal>

#include "e2e_support.h"

namespace {

bool machine_has_sound_card() {
  std::string cards;
  return hask_test::read_file("/proc/asound/cards", &cards) && cards.find("no soundcards") == std::string::npos &&
         !cards.empty();
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  const char* said;  // on the standard error stream before the usage; null: --help, usage on stdout
};

class CliUsage : public ::testing::TestWithParam<UsageCase> {};

// The usage goes to stdout for --help (exit 0) and to stderr after the word it does not know (exit
// 2); either way nothing starts: no log, no lock, no settings, however the rest of the line reads.
TEST_P(CliUsage, PrintsTheUsageAndStartsNothing) {
  const UsageCase& c = GetParam();
  // A line that wrongly started a recorder would bind the remote port: never on the shared network.
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home h;
  const std::string wav = h.root() + "/in.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 2.0, {}));
  const hask_test::RunResult r = hask_e2e::run_hask(c.args, h.env({"PENNFOLD_AUDIO_FILE=" + wav}), 20000);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  const std::string& usage_stream = c.said ? r.err : r.out;
  const std::string& quiet_stream = c.said ? r.out : r.err;
  // What was wrong first, a blank line, then the usage.
  const std::string opening =
      std::string(c.said ? c.said : "") + (c.said ? "\n" : "") + "usage: hask [--headless] [--open PATH]... "
      "[--snapshot PATH]\n";
  EXPECT_EQ(usage_stream.rfind(opening, 0), 0u) << usage_stream;
  for (const char* word : {"--headless", "--open PATH", "--snapshot PATH", "-h, --help", "PENNFOLD_AUDIO_FILE",
                           "PENNFOLD_HEADLESS", "Exit status"})
    EXPECT_NE(usage_stream.find(word), std::string::npos) << word << " missing from\n" << usage_stream;
  EXPECT_EQ(quiet_stream, "");
  EXPECT_FALSE(hask_test::exists(h.log_file()));
  EXPECT_FALSE(hask_test::exists(h.runtime() + "/pennfold-hask.lock"));
  EXPECT_FALSE(hask_test::exists(h.settings_file()));
}

const UsageCase kUsageCases[] = {
    {"Help", {"--help"}, 0, nullptr},
    {"ShortHelp", {"-h"}, 0, nullptr},
    {"HelpBesideHeadless", {"--headless", "--help"}, 0, nullptr},
    {"HelpAfterASnapshot", {"--snapshot", "x.png", "--help"}, 0, nullptr},
    {"UnknownOption", {"--verbose"}, 2, "hask: unknown option '--verbose'\n"},
    {"MisspeltSnapshot", {"--snapshto", "x.png"}, 2, "hask: unknown option '--snapshto'\n"},
    {"UnknownBesideHeadless", {"--headless", "-v"}, 2, "hask: unknown option '-v'\n"},
    {"UnknownBeatsHelp", {"--help", "--halp"}, 2, "hask: unknown option '--halp'\n"},
    {"BareWord", {"take.wav"}, 2, "hask: unexpected argument 'take.wav'\n"},
    {"OptionWithItsValueGlued", {"--open=a.wav"}, 2, "hask: unknown option '--open=a.wav'\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, CliUsage, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a sound card and without PENNFOLD_AUDIO_FILE a snapshot has nothing to listen to: it
// exits 13 and says, as a snapshot (not as a headless run), which variable gives it an input.
TEST(Cli, SnapshotWithNothingToListenToNamesTheVariable) {
  if (machine_has_sound_card()) GTEST_SKIP() << "this machine has a sound card";
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home h;
  const std::string shot = h.root() + "/x.png";
  const hask_test::RunResult r = hask_e2e::run_hask({"--snapshot", shot}, h.env(), 60000);
  EXPECT_EQ(r.exit_code, 13) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(hask_test::exists(shot));
  const char* hint =
      "audio: no input - plug in a microphone, or set PENNFOLD_AUDIO_FILE to a WAV file to record from it without "
      "a sound card";
  for (const std::string& text : {r.err, h.log()}) {
    EXPECT_NE(text.find("snapshot: no microphone opened - quitting"), std::string::npos) << text;
    EXPECT_EQ(text.find("headless:"), std::string::npos) << text;
    EXPECT_EQ(hask_test::count_of(text, hint), 1) << text;
  }
}

// A headless run opens no paths; each one it was given is said in the log and on the standard error
// stream, and the run goes on.
TEST(Cli, HeadlessSaysWhichPathsItDoesNotOpen) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home h;
  const std::string wav = h.root() + "/in.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 2.0, {}));
  const std::string chop = h.root() + "/chop me.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(chop, 1.0, {}));
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless", "--open", chop, "--open", h.root() + "/gone"},
                      h.env({"PENNFOLD_AUDIO_FILE=" + wav})));
  ASSERT_TRUE(p.wait_for(hask_e2e::kReady, hask_e2e::kStartMs)) << p.err();
  for (const std::string& path : {chop, h.root() + "/gone"}) {
    const std::string said = "open: not opened - " + path + " (a headless run opens no paths";
    EXPECT_EQ(hask_test::count_of(p.err(), said), 1) << p.err();
    EXPECT_EQ(hask_test::count_of(h.log(), said), 1) << h.log();
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(hask_e2e::kEndMs), 0) << p.err();
  EXPECT_TRUE(hask_test::exists(chop));
}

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
