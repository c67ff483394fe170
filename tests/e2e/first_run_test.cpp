// A newcomer's first run: the built binary records takes from the recording shipped in Resources
// when armed over its port, says what to do when it has nothing to listen to, says why a named
// input file is unusable (a FIFO among them, without waiting on it), and scripts/pick-input
// chooses the shipped recording only when there is no capture device and no file named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using hask_e2e::kStartMs;
using hask_e2e::kEndMs;
using hask_e2e::kReady;
const std::string kRecording = std::string(HASK_SOURCE_RESOURCES) + "/input/bursts.wav";
constexpr const char* kNoInput =
    "no input device - nothing to listen to (plug in a microphone or set PENNFOLD_AUDIO_FILE to a WAV file)";

using hask_test::entries;

bool machine_has_sound_card() {
  std::string cards;
  return hask_test::read_file("/proc/asound/cards", &cards) && cards.find("no soundcards") == std::string::npos &&
         !cards.empty();
}

// Every take file under the library's write folder (day/session/take.wav), first-run sample aside.
std::vector<std::string> takes_under(const std::string& write_dir) {
  std::vector<std::string> takes;
  for (const std::string& day : entries(write_dir, false))
    for (const std::string& session : entries(write_dir + "/" + day, false))
      for (const std::string& f : entries(write_dir + "/" + day + "/" + session, false))
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".wav") == 0 && f != "hask-124425.wav")
          takes.push_back(write_dir + "/" + day + "/" + session + "/" + f);
  return takes;
}

TEST(FirstRun, RecordsTakesFromTheShippedRecording) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  ASSERT_TRUE(hask_test::exists(kRecording));
  hask_e2e::Home home;
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + kRecording})));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  EXPECT_NE(p.err().find("input: [File] bursts.wav  48000 Hz  1 ch"), std::string::npos) << p.err();
  // Armed as the README shows, with liblo's sender (whose answer nobody reads); asked again
  // while the state does not show it armed, as a datagram may come before the port is open.
  const auto armed = [] {
    const std::string state = hask_e2e::json_member(hask_e2e::remote_call("state", "{}"), "result");
    return hask_e2e::json_member(state, "armed") == "true";
  };
  ASSERT_TRUE(hask_e2e::wait_until(
      [&] {
        hask_test::run({"oscsend", "127.0.0.1", "9120", "/pennfold/hask/fn/record", "s", "{\"confirm\":true}"}, {},
                       5000);
        return armed();
      },
      10000))
      << p.err();

  // The recording's sounds are 4 s apart; a take is whole once its file is in the session.
  std::vector<std::string> takes;
  ASSERT_TRUE(hask_e2e::wait_until([&] { return !(takes = takes_under(home.write_dir())).empty(); }, 20000))
      << p.err();
  EXPECT_GT(hask_test::read(takes[0]).size(), 44u + 48000u) << takes[0];  // more than half a second

  // scripts/ask reads the answer oscsend leaves unread.
  const hask_test::RunResult stop =
      hask_test::run({"python3", std::string(HASK_SOURCE_DIR) + "/scripts/ask", "stop"}, {}, 10000);
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(stop.out, "{\"ok\":true,\"function\":\"stop\"}\n");
  EXPECT_EQ("true", hask_e2e::json_member(hask_e2e::remote_call("app.quit", "{}"), "ok"));
  EXPECT_EQ(p.wait_exit(kEndMs), 0) << p.err();
}

// With no capture device and no usable file the run ends at once, saying what would give it
// something to listen to; a named file that can't be played is named with the reason, once.
TEST(FirstRun, NothingToListenToNamesTheVariable) {
  if (machine_has_sound_card()) GTEST_SKIP() << "this machine has a sound card";
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home home;
  const std::string folder = home.root() + "/takes.wav";
  const std::string text = home.root() + "/notes.wav";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(hask_test::write_file(text, "not audio"));
  const struct {
    std::string file;
    std::string said;  // besides the no-input line; empty: nothing
  } cases[] = {
      {"", ""},
      {folder, "PENNFOLD_AUDIO_FILE " + folder + ": a folder, not a file - not used as an input"},
      {text, "PENNFOLD_AUDIO_FILE " + text + ": not a WAV file - not used as an input"},
      {home.root() + "/gone.wav",
       "PENNFOLD_AUDIO_FILE " + home.root() + "/gone.wav: no such file - not used as an input"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> extra;
    if (!c.file.empty()) extra.push_back("PENNFOLD_AUDIO_FILE=" + c.file);
    const hask_test::RunResult r = hask_e2e::run_hask({"--headless"}, home.env(extra));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(hask_test::count_of(r.err, kNoInput), 1) << r.err;
    EXPECT_EQ(hask_test::count_of(home.log(), kNoInput), 1) << home.log();
    EXPECT_EQ(hask_test::count_of(r.err, "PENNFOLD_AUDIO_FILE /"), c.said.empty() ? 0 : 1) << r.err;
    if (!c.said.empty()) {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      EXPECT_NE(home.log().find(c.said), std::string::npos) << home.log();
    }
  }
}

// A FIFO named as the input (nobody writing) is refused at start-up, which goes on as it would
// without it; before, start-up waited in open() and a SIGTERM went unanswered.
TEST(FirstRun, FifoAsTheInputDoesNotHoldStartUp) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home home;
  const std::string fifo = home.root() + "/live.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string said = "PENNFOLD_AUDIO_FILE " + fifo + ": a FIFO, not a regular file - not used as an input";
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + fifo})));
  EXPECT_TRUE(p.wait_for(said, 10000)) << p.err();
  if (machine_has_sound_card()) {
    ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(kEndMs), 0) << p.err();
  } else {
    EXPECT_EQ(p.wait_exit(10000), 1) << p.err();
    EXPECT_NE(p.err().find(kNoInput), std::string::npos) << p.err();
  }
}

// scripts/pick-input with a stand-in arecord that lists what the case says. The PATH holds only
// the stand-in and the few tools the script uses, so "no arecord" is no arecord.
TEST(FirstRun, PickInputChoosesTheShippedRecordingOnlyWithoutADeviceOrAFile) {
  hask_test::TempDir bin;
  for (const char* tool : {"grep", "dirname", "cat"}) {
    const std::string at = std::string("/usr/bin/") + tool;
    ASSERT_EQ(symlink((hask_test::exists(at) ? at : std::string("/bin/") + tool).c_str(), (bin / tool).c_str()), 0);
  }
  const std::string script = std::string(HASK_SOURCE_DIR) + "/scripts/pick-input";
  // As arecord -l answers: its "no soundcards" line goes to stderr, a listing to stdout.
  const std::string no_card = "#!/bin/sh\necho 'arecord: device_list:274: no soundcards found...' >&2\n";
  const std::string a_card =
      "#!/bin/sh\ncat <<'END'\n**** List of CAPTURE Hardware Devices ****\n"
      "card 1: USB [USB Audio], device 0: USB Audio [USB Audio]\n  Subdevices: 1/1\nEND\n";
  const struct {
    const char* name;
    std::string arecord;  // the stand-in's text; empty: no arecord at all
    std::string variable;
    std::string picked;
  } cases[] = {
      {"no_device", no_card, "", kRecording},
      {"a_capture_device", a_card, "", ""},
      {"file_named", no_card, "/srv/take.wav", ""},
      {"no_arecord", "", "", ""},
  };
  for (const auto& c : cases) {
    const std::string fake = bin / "arecord";
    unlink(fake.c_str());
    if (!c.arecord.empty()) {
      ASSERT_TRUE(hask_test::write_file(fake, c.arecord));
      ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
    }
    const hask_test::RunResult r =
        hask_test::run({"/bin/bash", script}, {"PATH=" + bin.path(), "PENNFOLD_AUDIO_FILE=" + c.variable}, 10000);
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.picked.empty() ? "" : c.picked + "\n") << c.name;
  }
}

}  // namespace
