// The built binary run headless with a stand-in transcriber: every take armed over the remote
// port is heard, and its words land beside it, in the session's transcript, on the ingest rail
// and in the outbox. The home folder holds blanks and quotes, so the take paths the transcriber
// is handed do too.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using hask_e2e::kStartMs;
using hask_e2e::kEndMs;
using hask_e2e::kReady;
constexpr const char* kWords = "words from the stand-in";

using hask_test::count_of;
using hask_test::entries;
using hask_test::read;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

using hask_e2e::wait_until;

TEST(WordsRun, EveryTakeIsHeardAndItsWordsLandEverywhere) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home home;
  const std::string user = home.root() + "/a \"quoted\" home's \\ folder";
  const std::string ctl = home.root() + "/ctl";
  const std::string harrow = home.root() + "/harrow";
  for (const std::string& d : {user, user + "/Music", ctl, harrow, harrow + "/connect"})
    ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
  ASSERT_TRUE(hask_test::write_file(ctl + "/out", std::string("{\"text\": \"") + kWords + "\"}"));
  const std::string wav = home.root() + "/input.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 60.0, {{2.0, 0.4}, {3.5, 0.4}}));
  mkdir((home.config() + "/PennFold").c_str(), 0700);
  const std::string fixture = std::string(HASK_SOURCE_DIR) + "/tests/fixtures/fake_transcriber.sh";
  ASSERT_TRUE(hask_test::write_file(home.settings_file(),
                                    "first_done = 1\npre_roll_s = 0.100\npost_roll_s = 0.100\nlook_back_s = 0\n"
                                    "words = 1\nwords_cmd = sh '" + fixture + "' '" + ctl + "' {wav}\n"));

  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home.env({"HOME=" + user, "PENNFOLD_AUDIO_FILE=" + wav,
                                                "PENNFOLD_HARROW_DIR=" + harrow})));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  const std::string armed = hask_e2e::remote_call("record", "{\"confirm\":true}");
  ASSERT_NE(armed.find("\"ok\":true"), std::string::npos) << armed;

  // Both takes written, then heard: their word files stand beside them.
  const std::string days = user + "/Music/hask";
  std::string session;
  std::vector<std::string> takes;
  ASSERT_TRUE(wait_until(
      [&] {
        takes.clear();
        for (const std::string& day : entries(days, false))
          for (const std::string& s : entries(days + "/" + day, false)) {
            session = days + "/" + day + "/" + s;
            for (const std::string& f : entries(session, false))
              if (ends_with(f, ".wav")) takes.push_back(f);
          }
        if (takes.size() < 2) return false;
        for (const std::string& t : takes)
          if (access((session + "/" + t.substr(0, t.size() - 4).substr(5) + ".txt").c_str(), F_OK) != 0) return false;
        return true;
      },
      25000))
      << p.err();
  ASSERT_NE(hask_e2e::remote_call("stop", "{}").find("\"ok\":true"), std::string::npos);
  ASSERT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
  ASSERT_EQ(0, p.wait_exit(kEndMs)) << p.err();

  // The transcriber was handed each take's whole path as one argument, quotes and all.
  const auto runs = hask_test::recorded_runs(ctl + "/args");
  ASSERT_EQ(2u, runs.size()) << read(ctl + "/args");
  for (size_t i = 0; i < runs.size(); i++) {
    ASSERT_EQ(1u, runs[i].size());
    EXPECT_TRUE(std::find_if(takes.begin(), takes.end(), [&](const std::string& t) {
                  return runs[i][0] == session + "/" + t;
                }) != takes.end())
        << runs[i][0];
  }

  // Beside each take, in the session's transcript, on the rail and in the outbox.
  EXPECT_EQ(2, count_of(read(session + "/transcript.jsonl"), kWords)) << read(session + "/transcript.jsonl");
  for (const std::string& t : takes) {
    const std::string id = t.substr(5, t.size() - 4 - 5);  // "hask-<id>.wav"
    EXPECT_EQ(kWords, read(session + "/" + id + ".txt")) << t;
    const std::string record = read(harrow + "/connect/outbox/hask-" + id + ".jsonl");
    EXPECT_NE(std::string::npos, record.find(kWords)) << record;
  }
  const std::string rail = harrow + "/hask";
  EXPECT_EQ(2u, entries(rail + "/inbox", false).size());
  for (const std::string& f : entries(rail + "/inbox", false)) EXPECT_EQ(kWords, read(rail + "/inbox/" + f)) << f;
  EXPECT_EQ(2, count_of(read(rail + "/index.jsonl"), "\n")) << read(rail + "/index.jsonl");
  EXPECT_NE(std::string::npos, read(rail + "/status.json").find("\"heard\": 2")) << read(rail + "/status.json");
  EXPECT_NE(std::string::npos, read(rail + "/source.json").find("\"description\""));
}

}  // namespace
