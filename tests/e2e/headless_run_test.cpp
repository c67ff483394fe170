// The built binary run headless: start-up with a generated input, the settings written at quit,
// one instance per user, console signals, start-up failures, audio going down and the first-run
// sample session.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.h"
#include "hask_settings.h"

namespace {

using hask_e2e::kStartMs;
using hask_e2e::kEndMs;
using hask_e2e::kReady;

std::set<std::string> keys_of(const std::string& text) {
  std::set<std::string> keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    const size_t eq = line.find(" = ");
    if (eq != std::string::npos) keys.insert(line.substr(0, eq));
  }
  return keys;
}

std::string value_of(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
  return "";
}

using hask_test::count_of;
using hask_test::entries;
using hask_test::read;

class HeadlessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port line waits for the bind: a run on the shared network would meet other runs' port.
    if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
    ASSERT_TRUE(hask_e2e::write_bursts(wav_, 30.0, {{1.0, 0.5}}));
  }
  std::vector<std::string> env() const { return home_.env({"PENNFOLD_AUDIO_FILE=" + wav_}); }
  void seed_settings(const std::string& text) {
    mkdir((home_.config() + "/PennFold").c_str(), 0700);
    ASSERT_TRUE(hask_test::write_file(home_.settings_file(), text));
  }

  hask_e2e::Home home_;
  std::string wav_ = home_.root() + "/input.wav";
};

// Started with a settings file of two lines, the run leaves it alone while running and writes
// every key the settings writer knows when it quits, keeping the value it read.
TEST_F(HeadlessRun, StartsAndWritesEverySettingAtQuit) {
  seed_settings("first_done = 1\nthreshold_db = -33.00\n");
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, env()));
  ASSERT_TRUE(p.wait_for("engine started", kStartMs)) << p.err();
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  EXPECT_EQ(keys_of(read(home_.settings_file())).size(), 2u);
  p.signal(SIGTERM);
  ASSERT_EQ(p.wait_exit(kEndMs), 0) << p.err();

  HaskSettings defaults;
  hask_settings_defaults(&defaults);
  static char text[kSettingsTextBytes];
  ASSERT_GT(hask_settings_text(&defaults, text, sizeof text), 0);
  const std::string written = read(home_.settings_file());
  EXPECT_EQ(keys_of(written), keys_of(text));
  EXPECT_EQ(value_of(written, "threshold_db"), "-33.00");
  const std::string log = home_.log();
  EXPECT_NE(log.find("engine started"), std::string::npos) << log;
  EXPECT_NE(log.find("headless: quitting"), std::string::npos) << log;
}

// A second run exits 2 with exactly the one line while the first goes on; the lock file stays
// behind and the next run after both takes it again. Each console signal ends a run cleanly.
TEST_F(HeadlessRun, OneInstancePerUserAndEveryConsoleSignalQuits) {
  hask_e2e::Process first;
  ASSERT_TRUE(first.start({"--headless"}, env()));
  ASSERT_TRUE(first.wait_for(kReady, kStartMs)) << first.err();

  const hask_test::RunResult second = hask_e2e::run_hask({"--headless"}, env());
  EXPECT_EQ(second.exit_code, 2);
  EXPECT_EQ(second.err, "hask: already running (one instance per app)\n");
  const hask_test::RunResult window = hask_e2e::run_hask({}, env());
  EXPECT_EQ(window.exit_code, 2) << window.err;
  EXPECT_NE(window.err.find("HASK IS ALREADY RUNNING"), std::string::npos) << window.err;
  EXPECT_TRUE(first.running());

  first.signal(SIGINT);
  ASSERT_EQ(first.wait_exit(kEndMs), 0) << first.err();
  EXPECT_NE(first.err().find("headless: quitting"), std::string::npos);
  EXPECT_TRUE(hask_test::exists(home_.runtime() + "/pennfold-hask.lock"));

  for (int sig : {SIGHUP, SIGTERM}) {
    hask_e2e::Process next;
    ASSERT_TRUE(next.start({"--headless"}, env()));
    ASSERT_TRUE(next.wait_for(kReady, kStartMs)) << next.err();
    next.signal(sig);
    EXPECT_EQ(next.wait_exit(kEndMs), 0) << "signal " << sig << "\n" << next.err();
  }
}

bool machine_has_sound_card() {
  std::string cards;
  return hask_test::read_file("/proc/asound/cards", &cards) && cards.find("no soundcards") == std::string::npos &&
         !cards.empty();
}

TEST_F(HeadlessRun, WithoutAnInputDeviceStartUpFails) {
  if (machine_has_sound_card()) GTEST_SKIP() << "this machine has a sound card";
  for (const std::string& file : {std::string(), home_.root() + "/missing.wav"}) {
    std::vector<std::string> extra;
    if (!file.empty()) extra.push_back("PENNFOLD_AUDIO_FILE=" + file);
    const hask_test::RunResult r = hask_e2e::run_hask({"--headless"}, home_.env(extra));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(home_.log().find("headless: no microphone opened - quitting"), std::string::npos) << home_.log();
    EXPECT_EQ(r.err.find("engine started"), std::string::npos) << r.err;
  }
}

TEST_F(HeadlessRun, RemovedInputFileIsReportedAsAudioDownAndComesBack) {
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, env()));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  usleep(800 * 1000);  // longer than the live check's 500 ms: the audio is flowing
  p.wait_for("audio down", 1);
  EXPECT_EQ(p.err().find("audio down"), std::string::npos) << p.err();
  ASSERT_EQ(unlink(wav_.c_str()), 0);
  EXPECT_TRUE(p.wait_for("audio down: no frames for 500 ms on ", 10000)) << p.err();
  EXPECT_NE(p.err().find("AUDIO DOWN - CHECK INPUT DEVICE"), std::string::npos) << p.err();
  EXPECT_TRUE(p.running());
  // The device is tried again every 3 s: once the file is back the audio comes back.
  ASSERT_TRUE(hask_e2e::write_bursts(wav_, 30.0, {}));
  EXPECT_TRUE(p.wait_for("audio back on ", 15000)) << p.err();
  EXPECT_NE(p.err().find("AUDIO BACK - "), std::string::npos) << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(kEndMs), 0) << p.err();
}

// The first run seeds the sample session from the shipped resources; deleted, it stays gone.
TEST_F(HeadlessRun, FirstRunSeedsTheSampleSessionOnce) {
  const std::string session = home_.write_dir() + "/2026-10-05/124424";
  {
    hask_e2e::Process p;
    ASSERT_TRUE(p.start({"--headless"}, env()));
    ASSERT_TRUE(p.wait_for("first project seeded: " + session, kStartMs)) << p.err();
    ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
    p.signal(SIGTERM);
    ASSERT_EQ(p.wait_exit(kEndMs), 0) << p.err();
  }
  EXPECT_EQ(read(session + "/hask-124425.wav"), read(std::string(HASK_SOURCE_RESOURCES) + "/first/hask-124425.wav"));
  EXPECT_EQ(read(session + "/session.json"), read(std::string(HASK_SOURCE_RESOURCES) + "/first/session.json"));
  EXPECT_EQ(value_of(read(home_.settings_file()), "first_done"), "1");

  hask_test::remove_tree(home_.write_dir() + "/2026-10-05");
  hask_e2e::Process again;
  ASSERT_TRUE(again.start({"--headless"}, env()));
  ASSERT_TRUE(again.wait_for(kReady, kStartMs)) << again.err();
  again.signal(SIGTERM);
  ASSERT_EQ(again.wait_exit(kEndMs), 0) << again.err();
  EXPECT_EQ(again.err().find("first project seeded"), std::string::npos) << again.err();
  EXPECT_FALSE(hask_test::exists(session));
}

// A library that already holds a session is not given the sample, but the first run still counts.
TEST_F(HeadlessRun, FirstRunWithALibraryAddsNothing) {
  const std::string own = home_.write_dir() + "/2026-01-02/101500";
  ASSERT_EQ(mkdir(home_.write_dir().c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home_.write_dir() + "/2026-01-02").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  ASSERT_TRUE(hask_e2e::write_bursts(own + "/hask-aaaaa1.wav", 0.5, {{0.0, 0.5}}));
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, env()));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  p.signal(SIGTERM);
  ASSERT_EQ(p.wait_exit(kEndMs), 0) << p.err();
  EXPECT_NE(p.err().find("(1 hasks)"), std::string::npos) << p.err();
  EXPECT_EQ(p.err().find("first project seeded"), std::string::npos) << p.err();
  EXPECT_FALSE(hask_test::exists(home_.write_dir() + "/2026-10-05"));
  EXPECT_EQ(value_of(read(home_.settings_file()), "first_done"), "1");
}

}  // namespace

namespace {

class HeadlessArmed : public ::testing::TestWithParam<int> {};

// Armed over the remote port, two takes written and a third still sounding: the console signal
// ends the session, every take is on disk and in the manifest, the log says so, the exit is 0.
TEST_P(HeadlessArmed, ConsoleSignalEndsTheSessionWithEveryTakeOnDisk) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home home;
  const std::string wav = home.root() + "/input.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 60.0, {{2.0, 0.4}, {3.5, 0.4}, {5.0, 30.0}}));
  mkdir((home.config() + "/PennFold").c_str(), 0700);
  ASSERT_TRUE(hask_test::write_file(home.settings_file(),
                                    "first_done = 1\npre_roll_s = 0.100\npost_roll_s = 0.100\nlook_back_s = 0\n"));
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + wav})));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  const std::string armed = hask_e2e::remote_call("record", "{\"confirm\":true}");
  ASSERT_NE(armed.find("\"ok\":true"), std::string::npos) << armed;
  for (int i = 0; i < 200 && count_of(p.err(), "spilled ") < 2; ++i) p.wait_for("\n\n", 100);
  ASSERT_EQ(count_of(p.err(), "spilled "), 2) << p.err();
  p.wait_for("\n\n", 1500);  // the third burst sounds now, and goes on for half a minute
  EXPECT_EQ(count_of(p.err(), "spilled "), 2) << p.err();
  p.signal(GetParam());
  ASSERT_EQ(p.wait_exit(kEndMs), 0) << p.err();

  EXPECT_NE(p.err().find("headless: quitting"), std::string::npos) << p.err();
  EXPECT_NE(p.err().find("session ended, 3 takes -> " + home.write_dir() + "/"), std::string::npos) << p.err();
  EXPECT_EQ(p.err().find("not on disk"), std::string::npos) << p.err();
  std::vector<std::string> sessions;
  for (const std::string& day : entries(home.write_dir(), false))
    for (const std::string& s : entries(home.write_dir() + "/" + day, false))
      sessions.push_back(home.write_dir() + "/" + day + "/" + s);
  ASSERT_EQ(sessions.size(), 1u);
  const std::string manifest = read(sessions[0] + "/session.json");
  EXPECT_EQ(count_of(manifest, "\"file\": "), 3) << manifest;
  int wavs = 0;
  for (const std::string& f : entries(sessions[0], false)) {
    if (f.size() < 4 || f.compare(f.size() - 4, 4, ".wav") != 0) continue;
    ++wavs;
    EXPECT_NE(manifest.find("\"" + f + "\""), std::string::npos) << f;
    struct stat st;
    ASSERT_EQ(stat((sessions[0] + "/" + f).c_str(), &st), 0);
    EXPECT_GT(st.st_size, 44 + 4 * 4800) << f;  // more than a tenth of a second of sound
  }
  EXPECT_EQ(wavs, 3);
  EXPECT_NE(home.log().find("session ended, 3 takes"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessArmed, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Term" : "Int"); });

}  // namespace
