// The built binary guarding its settings: remote "set" calls whose key only a lenient reader would
// take for a program or folder setting are refused, leave hask.ini as it was and run nothing at
// the next start; and a pipe or a device in place of hask.ini neither holds start-up nor SIGTERM.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using hask_e2e::kStartMs;
using hask_e2e::kEndMs;
using hask_e2e::kReady;

using hask_test::entries;
using hask_test::read;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The WAV takes under the write folder, by full path.
std::vector<std::string> takes_in(const std::string& days) {
  std::vector<std::string> takes;
  for (const std::string& day : entries(days, false))
    for (const std::string& s : entries(days + "/" + day, false))
      for (const std::string& f : entries(days + "/" + day + "/" + s, false))
        if (ends_with(f, ".wav")) takes.push_back(days + "/" + day + "/" + s + "/" + f);
  return takes;
}

TEST(SettingsGuard, HostileRemoteKeysSaveNothingAndRunNothingAtTheNextStart) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home home;
  const std::string ctl = home.root() + "/ctl";
  const std::string elsewhere = home.root() + "/elsewhere";
  ASSERT_EQ(0, mkdir(ctl.c_str(), 0700));
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  const std::string wav = home.root() + "/input.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 60.0, {{1.5, 0.5}}));
  mkdir((home.config() + "/PennFold").c_str(), 0700);
  const std::string seeded = "first_done = 1\npre_roll_s = 0.100\npost_roll_s = 0.100\nwords = 1\n";
  ASSERT_TRUE(hask_test::write_file(home.settings_file(), seeded));
  const std::vector<std::string> env = home.env({"PENNFOLD_AUDIO_FILE=" + wav});

  // The stand-in transcriber records every run in ctl/args: any line there is a command run.
  const std::string command =
      "sh '" + std::string(HASK_SOURCE_DIR) + "/tests/fixtures/fake_transcriber.sh' '" + ctl + "' {wav}";
  const std::string calls[] = {
      R"({"key":"words_cmd ","value":")" + command + R"("})",
      R"({"key":" words_cmd","value":")" + command + R"("})",
      R"({"key":"\twords_cmd","value":")" + command + R"("})",
      R"({"key":"words_cmd\n","value":")" + command + R"("})",
      R"({"key":"words_cmd\u0000","value":")" + command + R"("})",
      R"({"key":"Words_Cmd","value":")" + command + R"("})",
      R"({"key":"words_cmd=)" + command + R"( #","value":1})",
      R"({"key":" library_dir","value":")" + elsewhere + R"("})",
      R"({"key":"library_dir ","value":")" + elsewhere + R"("})",
      R"({"key":"\tvst3_1","value":"/tmp/x.so"})",
      R"({"key":"peers","value":"a\nwords_cmd = )" + command + R"("})",
      R"({"key":"bc_in","value":"a\r\nlibrary_dir = )" + elsewhere + R"("})",
  };
  {
    hask_e2e::Process p;
    ASSERT_TRUE(p.start({"--headless"}, env));
    ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
    for (const std::string& args : calls) {
      const std::string r = hask_e2e::remote_call("set", args);
      EXPECT_NE(std::string::npos, r.find("\"ok\":false")) << args << " -> " << r;
    }
    EXPECT_EQ(seeded, read(home.settings_file())) << "nothing was saved";
    ASSERT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
    ASSERT_EQ(0, p.wait_exit(kEndMs)) << p.err();
  }
  const std::string written = read(home.settings_file());
  EXPECT_EQ(std::string::npos, written.find("words_cmd")) << written;
  EXPECT_EQ(std::string::npos, written.find("library_dir")) << written;
  EXPECT_EQ(std::string::npos, written.find("sh '")) << written;

  // The next start records a take where it always did, and no command runs for it.
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, env));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  ASSERT_NE(hask_e2e::remote_call("record", "{\"confirm\":true}").find("\"ok\":true"), std::string::npos);
  ASSERT_TRUE(hask_e2e::wait_until([&] { return !takes_in(home.write_dir()).empty(); }, 20000)) << p.err();
  ASSERT_NE(hask_e2e::remote_call("stop", "{}").find("\"ok\":true"), std::string::npos);
  // A transcriber is started right after a take is written; give one time to show up.
  EXPECT_FALSE(hask_e2e::wait_until([&] { return hask_test::exists(ctl + "/args"); }, 2000)) << read(ctl + "/args");
  EXPECT_TRUE(entries(elsewhere).empty());
  ASSERT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
  ASSERT_EQ(0, p.wait_exit(kEndMs)) << p.err();
}

// hask.ini as a FIFO nobody writes, or as a link to the endless /dev/zero: the binary starts with
// the defaults, says why, answers SIGTERM, and leaves what stands there in place.
TEST(SettingsGuard, APipeOrDeviceAsHaskIniHoldsNeitherStartNorQuit) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> make;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"link to /dev/zero", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hask_e2e::Home home;
    const std::string wav = home.root() + "/input.wav";
    ASSERT_TRUE(hask_e2e::write_bursts(wav, 30.0, {}));
    mkdir((home.config() + "/PennFold").c_str(), 0700);
    ASSERT_TRUE(c.make(home.settings_file()));

    hask_e2e::Process p;
    ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + wav})));
    ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
    EXPECT_NE(std::string::npos, p.err().find("is no regular file - defaults")) << p.err();
    p.signal(SIGTERM);
    EXPECT_EQ(0, p.wait_exit(kEndMs)) << p.err();
    struct stat st;
    ASSERT_EQ(0, lstat(home.settings_file().c_str(), &st));
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "replaced by a file";
  }
}

}  // namespace
