// The built binary run headless on a long half-scale tone, armed and stopped over the remote port
// while the gate is open: each take holds the tone at its level up to the stop, then only the
// short fade-out. Two stops in one run, 0.25 s and 1 s after the gate was seen open; the second
// arms again right after the first session ended, with the tone still sounding.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "hask_wav.h"

namespace {

using hask_e2e::kStartMs;
using hask_e2e::kEndMs;
using hask_e2e::kReady;
constexpr double kPreRoll = 0.5;
constexpr double kFade = 0.105;  // the fade-out from full level to the recording floor
constexpr double kSlack = 0.05;  // device blocks and the answer's way back

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using hask_e2e::json_member;
using hask_test::entries;

bool gate_open() {
  return json_member(json_member(hask_e2e::remote_call("state", "{}"), "result"), "gate_open") == "true";
}

// One armed stretch: the time from the gate's opening to the stop lies within [least, most].
struct Stop {
  double least = 0;
  double most = 0;
};

TEST(StopTail, AStopWithTheGateOpenKeepsEverythingHeardAtItsLevel) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home home;
  const std::string wav = home.root() + "/input.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(wav, 60.0, {{3.0, 50.0}}));
  mkdir((home.config() + "/PennFold").c_str(), 0700);
  // The sum goes through no effects: the old chain setting that seeds the sum rack is off.
  ASSERT_TRUE(hask_test::write_file(home.settings_file(),
                                    "first_done = 1\nchain_on = 0\npre_roll_s = 0.500\npost_roll_s = 1.000\nlook_back_s = 0\n"));
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + wav})));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();

  std::vector<Stop> stops;
  for (double after : {0.25, 1.0}) {
    ASSERT_NE(hask_e2e::remote_call("record", "{\"confirm\":true}").find("\"ok\":true"), std::string::npos);
    double closed_seen = now_s();  // the gate opened after the last answer that said closed was asked
    double open_seen = 0;
    for (int i = 0; i < 2000 && !open_seen; i++) {
      const double asked = now_s();
      if (gate_open())
        open_seen = now_s();
      else
        closed_seen = asked;
    }
    ASSERT_GT(open_seen, 0) << p.err();
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    const double stop_asked = now_s();
    ASSERT_NE(hask_e2e::remote_call("stop", "{}").find("\"ok\":true"), std::string::npos);
    stops.push_back({stop_asked - open_seen, now_s() - closed_seen});
    for (int i = 0; i < 100 && hask_test::count_of(p.err(), "session ended, 1 take") < (int)stops.size(); ++i)
      p.wait_for("\n\n", 100);
    ASSERT_EQ(hask_test::count_of(p.err(), "session ended, 1 take"), (int)stops.size()) << p.err();
  }
  ASSERT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
  ASSERT_EQ(0, p.wait_exit(kEndMs)) << p.err();

  // Takes and stops both shortest first: the later stop came longer after its opening.
  std::vector<std::string> takes;
  for (const std::string& day : entries(home.write_dir(), false))
    for (const std::string& s : entries(home.write_dir() + "/" + day, false))
      for (const std::string& f : entries(home.write_dir() + "/" + day + "/" + s, false))
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".wav") == 0)
          takes.push_back(home.write_dir() + "/" + day + "/" + s + "/" + f);
  ASSERT_EQ(stops.size(), takes.size());
  struct Take {
    std::string path;
    std::vector<float> left;
    double rate = 0;
  };
  std::vector<Take> read;
  for (const std::string& path : takes) {
    float* frames = nullptr;
    int64_t count = 0;
    double rate = 0;
    ASSERT_EQ(0, hask_wav_read(path.c_str(), &frames, &count, &rate)) << path;
    Take take{path, std::vector<float>((size_t)count), rate};
    for (int64_t f = 0; f < count; f++) take.left[(size_t)f] = frames[2 * f];
    free(frames);
    read.push_back(take);
  }
  std::sort(read.begin(), read.end(), [](const Take& a, const Take& b) { return a.left.size() < b.left.size(); });
  std::sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) { return a.least < b.least; });

  for (size_t t = 0; t < read.size(); t++) {
    SCOPED_TRACE(read[t].path);
    const std::vector<float>& left = read[t].left;
    const double rate = read[t].rate;
    const int64_t count = (int64_t)left.size();
    // The take opened a pre-roll before the gate did; the stop came `least` to `most` later.
    const double seconds = (double)count / rate;
    EXPECT_GE(seconds, kPreRoll + stops[t].least) << "the take ends before the stop";
    EXPECT_LE(seconds, kPreRoll + stops[t].most + kFade + kSlack) << "the take goes on past its fade";
    // The last 0.1 s heard before the stop is there at the tone's level (a 440 Hz tone peaks
    // within every 0.1 s), not faded.
    const int64_t stop_frame = (int64_t)((kPreRoll + stops[t].least - kSlack) * rate);
    float peak = 0;
    for (int64_t f = stop_frame - (int64_t)(0.1 * rate); f < stop_frame && f < count; f++)
      peak = std::max(peak, std::fabs(left[(size_t)f]));
    EXPECT_NEAR(0.5f, peak, 0.01f) << "stop " << t << " heard for " << stops[t].least << " s";
  }
}

}  // namespace
