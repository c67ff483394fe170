// The built binary's library.publish over the remote port: while the ingest tool's connect folder
// exists, every session of the library (or the one numbered) goes to its outbox as one record file
// per take; without the folder the call answers that connect is off. In a network namespace of
// the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <string>

#include "e2e_support.h"

namespace {

using hask_e2e::kStartMs;
using hask_e2e::kEndMs;
using hask_e2e::kReady;

using hask_test::exists;
using hask_test::json_member;
using hask_test::read;

// Each test gets a home with a two-session library already on disk, lays out the harrow_ folder
// the way its case needs, and only then calls start(), which is why SetUp does not launch the
// binary. The test then drives library.publish over the remote port, reads the outbox through
// record(), and ends with quit(), which also checks for a clean exit.
class Publish : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
    ASSERT_TRUE(hask_e2e::write_bursts(wav_, 60.0, {}));
    mkdir((home_.config() + "/PennFold").c_str(), 0700);
    ASSERT_TRUE(hask_test::write_file(home_.settings_file(), "first_done = 1\n"));
    // Two sessions of the library, with two takes and one take.
    add_session("2026-01-02", "101500", {"00000a", "00000b"});
    add_session("2026-01-03", "091500", {"00000c"});
  }
  // Writes one half-second WAV per id and a session.json naming them. It returns void because the
  // ASSERT macros inside it need that.
  void add_session(const std::string& day, const std::string& name, const std::vector<std::string>& ids) {
    const std::string dir = home_.write_dir() + "/" + day + "/" + name;
    // The results are ignored on purpose: the second session finds the write folder already made
    // by the first.
    for (const std::string& d : {home_.write_dir(), home_.write_dir() + "/" + day, dir}) mkdir(d.c_str(), 0700);
    std::string manifest = "{\n  \"app\": \"hask\",\n  \"platform\": \"windows\",\n  \"sample_rate\": 48000,\n"
                           "  \"bit_depth\": 16,\n  \"takes\": [\n";
    for (size_t i = 0; i < ids.size(); ++i) {
      ASSERT_TRUE(hask_e2e::write_bursts(dir + "/hask-" + ids[i] + ".wav", 0.5, {{0.0, 0.5}}));
      // Takes lie end to end at 48000 frames a second, so 0.5 s is 24000 frames: the first spans 0
      // to 24000, the second 24000 to 48000. The comma is left off the last entry to keep the JSON
      // valid.
      manifest += "    { \"file\": \"hask-" + ids[i] + ".wav\", \"id\": \"" + ids[i] + "\", \"start\": " +
                  std::to_string(i * 24000) + ", \"end\": " + std::to_string((i + 1) * 24000) +
                  ", \"seconds\": 0.500 }" + (i + 1 < ids.size() ? "," : "") + "\n";
    }
    ASSERT_TRUE(hask_test::write_file(dir + "/session.json", manifest + "  ]\n}\n"));
  }
  // An ASSERT here returns from start() alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
  // stop the test as well.
  void start() {
    ASSERT_TRUE(p_.start({"--headless"}, home_.env({"PENNFOLD_AUDIO_FILE=" + wav_, "PENNFOLD_HARROW_DIR=" + harrow_})));
    ASSERT_TRUE(p_.wait_for(kReady, kStartMs)) << p_.err();
  }
  void quit() {
    p_.signal(SIGTERM);
    EXPECT_EQ(p_.wait_exit(kEndMs), 0) << p_.err();
  }
  std::string record(const std::string& id) { return read(harrow_ + "/connect/outbox/hask-" + id + ".jsonl"); }

  // Must stay the first member: the two paths below are initialised from its root().
  hask_e2e::Home home_;
  std::string wav_ = home_.root() + "/input.wav";
  std::string harrow_ = home_.root() + "/harrow";
  hask_e2e::Process p_;
};

TEST_F(Publish, WithTheConnectFolderEverySessionOrTheOneNumberedGoesToTheOutbox) {
  ASSERT_EQ(mkdir(harrow_.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((harrow_ + "/connect").c_str(), 0700), 0);
  ASSERT_NO_FATAL_FAILURE(start());

  // The library lists the newest session first: number 1 is the session of 2026-01-03.
  const std::string one = hask_e2e::remote_call("library.publish", "{\"session\":1}");
  EXPECT_NE(one.find("\"ok\":true"), std::string::npos) << one;
  EXPECT_EQ(json_member(json_member(one, "result"), "takes"), "1") << one;
  EXPECT_NE(record("00000c").find("\"recordType\": \"hask.take\""), std::string::npos) << record("00000c");
  // Has to be checked before the publish of everything below, which writes this file.
  EXPECT_FALSE(exists(harrow_ + "/connect/outbox/hask-00000a.jsonl"));
  // The newline ends the match right after the singular TAKE.
  EXPECT_TRUE(p_.wait_for("CONNECT 1 TAKE\n", 5000)) << p_.err();

  const std::string all = hask_e2e::remote_call("library.publish", "{}");
  EXPECT_NE(all.find("\"ok\":true"), std::string::npos) << all;
  // Two takes plus one: 00000c counts again although the first call already published it.
  EXPECT_EQ(json_member(json_member(all, "result"), "takes"), "3") << all;
  const std::string a = record("00000a");
  // rfind from position 0 is a prefix test, so the session record must open the file.
  EXPECT_EQ(a.rfind("{\"recordType\": \"hask.session\", ", 0), 0u) << a;
  EXPECT_NE(a.find("\"folder\": \"2026-01-02/101500\""), std::string::npos) << a;
  // Two takes of 0.5 s add up to 1.000.
  EXPECT_NE(a.find("\"takes\": 2, \"seconds\": 1.000, \"sampleRate\": 48000}}\n"), std::string::npos) << a;
  EXPECT_NE(record("00000b").find("\"id\": \"00000b\", \"file\": \"hask-00000b.wav\""), std::string::npos);
  EXPECT_TRUE(p_.wait_for("CONNECT 3 TAKES\n", 5000)) << p_.err();

  // With two sessions the valid numbers are 1 and 2, so 3 is the first one past the end.
  for (const char* bad : {"{\"session\":3}", "{\"session\":-1}"}) {
    const std::string r = hask_e2e::remote_call("library.publish", bad);
    EXPECT_NE(r.find("no such session (state.library numbers them)"), std::string::npos) << bad << " " << r;
  }
  quit();
}

TEST_F(Publish, WithoutTheConnectFolderConnectIsOff) {
  ASSERT_EQ(mkdir(harrow_.c_str(), 0700), 0);  // the tool's folder alone does not turn it on
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string r = hask_e2e::remote_call("library.publish", "{}");
  EXPECT_NE(r.find("\"ok\":false"), std::string::npos) << r;
  EXPECT_NE(r.find("\"error\":\"connect is off: node harrow/connect/cli.mjs login <url>\""), std::string::npos) << r;
  // The refused call must not create the folder itself, since its presence is what turns connect
  // on.
  EXPECT_FALSE(exists(harrow_ + "/connect"));
  quit();
}

}  // namespace
