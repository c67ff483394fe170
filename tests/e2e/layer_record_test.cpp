// The built binary run headless with a WAV file as its input, driven over the remote port as an
// agent would: a first take is recorded, picked and played through the library player, a second
// take is recorded while it plays, and the second take becomes a layer of the first session. The
// links file names the new take over the first session at the player's position, no session gets
// a bus file of its own from recording, and when the first session plays again the layer set built
// from the links plays with it. The gate is held open over the port (the threshold is out of the
// tone's reach), so each take is exactly as long as the test holds it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace {

using hask_e2e::json_member;
using hask_e2e::kEndMs;
using hask_e2e::kReady;
using hask_e2e::kStartMs;
using hask_e2e::remote_call;
using hask_e2e::wait_until;
using hask_test::entries;
using hask_test::exists;

constexpr double kRate = 48000.0;
constexpr double kPreRoll = 0.2;
constexpr int kPlayMs = 20000;  // the session's join, decode and start
constexpr const char* kSettings =
    "first_done = 1\nlayer = 1\nmonitor = 0\nthreshold_db = 0\npre_roll_s = 0.200\npost_roll_s = 0.200\n"
    "look_back_s = 0\n";
constexpr double kBaseHz = 440.0;   // the input until kSwitch seconds: the first take
constexpr double kLayerHz = 1000.0;  // the input after it: the second take
constexpr double kSwitch = 6.5;
constexpr int kWindow = 2400;  // 50 ms of the output, a whole number of both tones' cycles

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == sep)
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

class LayerRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
    // A steady tone under the threshold for the whole run, so only the held gate records; its
    // pitch changes before the second take can start (the first take, its join and a second of
    // play come first), so each take has a pitch of its own.
    ASSERT_TRUE(hask_e2e::write_wav16(input_, 2, (uint32_t)(120 * kRate), [](double t, uint32_t) {
      return 0.3 * std::sin(2 * M_PI * (t < kSwitch ? kBaseHz : kLayerHz) * t);
    }));
    mkdir((home_.config() + "/PennFold").c_str(), 0700);
    mkdir(tmp_.c_str(), 0700);
    ASSERT_TRUE(hask_test::write_file(home_.settings_file(), kSettings));
    ASSERT_TRUE(proc_.start({"--headless"}, home_.env({"PENNFOLD_AUDIO_FILE=" + input_, "PENNFOLD_AUDIO_OUT=" + out_, "TMPDIR=" + tmp_})));
    ASSERT_TRUE(proc_.wait_for(kReady, kStartMs)) << proc_.err();
  }
  void TearDown() override {
    if (!proc_.running()) return;
    remote_call("app.quit", "{}");
    proc_.wait_exit(kEndMs);
  }

  std::string state() { return json_member(remote_call("state", "{}"), "result"); }
  std::string player() { return json_member(state(), "player"); }
  bool playing() { return json_member(player(), "playing") == "true"; }
  double at_s() { return std::strtod(json_member(player(), "at_s").c_str(), nullptr); }
  void ok(const std::string& fn, const std::string& args) {
    const std::string r = remote_call(fn, args);
    ASSERT_EQ("true", json_member(r, "ok")) << fn << " " << args << ": " << r;
  }

  // Arms, holds the gate open for `seconds`, lets it close and stops: one take in a new session.
  // `while_held` runs once the gate is open.
  void record_take(double seconds, int ended_before, const std::function<void()>& while_held = {}) {
    ok("record", "{\"confirm\":true}");
    ok("hold", "{\"on\":true}");
    ASSERT_TRUE(wait_until([&] { return json_member(state(), "gate_open") == "true"; }, 5000)) << state();
    if (while_held) while_held();
    std::this_thread::sleep_for(std::chrono::milliseconds((int)(seconds * 1000)));
    ok("hold", "{\"on\":false}");
    ASSERT_TRUE(wait_until([&] { return json_member(state(), "gate_open") == "false"; }, 5000)) << state();
    ok("stop", "{}");
    ASSERT_TRUE(wait_until([&] { return count_of(home_.log(), "session ended, 1 take -> ") > ended_before; }, 10000))
        << proc_.err() << "\n" << home_.log();
  }

  // The session folders under the write folder, as "<day>/<session>".
  std::vector<std::string> sessions() {
    std::vector<std::string> out;
    for (const std::string& day : entries(home_.write_dir(), false)) {
      struct stat st;
      if (stat((home_.write_dir() + "/" + day).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      for (const std::string& s : entries(home_.write_dir() + "/" + day, false)) out.push_back(day + "/" + s);
    }
    return out;
  }
  std::vector<std::string> wavs(const std::string& session) {
    std::vector<std::string> out;
    for (const std::string& f : entries(home_.write_dir() + "/" + session, false))
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".wav") == 0) out.push_back(f);
    return out;
  }

  hask_e2e::Home home_;
  std::string input_ = home_.root() + "/input.wav";
  std::string tmp_ = home_.root() + "/tmp";
  std::string out_ = home_.root() + "/out.raw";  // what the output was given
  hask_e2e::Process proc_;
};

TEST_F(LayerRecord, ATakeRecordedWhileATakePlaysIsLinkedAsItsLayerAndPlaysWithIt) {
  // The first take, four seconds long, in a session of its own; a second in, so its pre-roll
  // reaches back into sound the stream already had.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  record_take(4.0, 0);
  if (HasFatalFailure()) return;
  const std::vector<std::string> first = sessions();
  ASSERT_EQ(1u, first.size());
  const std::string base = first[0];
  ASSERT_EQ(1u, wavs(base).size());
  EXPECT_FALSE(exists(home_.write_dir() + "/layers.ref")) << "nothing played while it was recorded";

  // Picked and played through the library player: the drawer opens, the session's joined file is
  // made, loaded and started.
  EXPECT_EQ("false", json_member(player(), "loaded"));
  ok("library.open", "{\"session\":1}");
  ok("library.play", "{}");
  ASSERT_TRUE(wait_until([&] { return playing(); }, kPlayMs)) << state() << "\n" << home_.log();
  EXPECT_EQ("true", json_member(json_member(state(), "panels"), "library"));
  EXPECT_NEAR(4.0 + 2 * kPreRoll, std::strtod(json_member(player(), "seconds").c_str(), nullptr), 0.3);
  // Two seconds in: the new take's pre-roll lies inside the first take, and the input's pitch has
  // changed since the first take ended.
  ASSERT_TRUE(wait_until([&] { return at_s() >= 2.0; }, 5000)) << player();

  // The second take while the first plays: where the player was when its gate opened.
  double played_at = -1;
  record_take(1.5, 1, [&] {
    played_at = at_s();
    EXPECT_TRUE(playing()) << player();
  });
  if (HasFatalFailure()) return;
  std::vector<std::string> both = sessions();
  ASSERT_EQ(2u, both.size());
  const std::string layer_session = both[0] == base ? both[1] : both[0];
  const std::vector<std::string> layer_wavs = wavs(layer_session);
  ASSERT_EQ(1u, layer_wavs.size());
  struct stat st;
  ASSERT_EQ(0, stat((home_.write_dir() + "/" + layer_session + "/" + layer_wavs[0]).c_str(), &st));
  EXPECT_GT(st.st_size, 44 + (off_t)(1.5 * kRate) * 2 * 2) << "the take was written whole";

  // The links file: its first line, then one link of the new take over the first session (both
  // written relative to the write folder), at the first session's frame that lines up with the
  // new take's first frame, at the joined file's rate.
  const std::string links = hask_test::read(home_.write_dir() + "/layers.ref");
  const std::vector<std::string> lines = split(links, '\n');
  ASSERT_GE(lines.size(), 2u) << links;
  EXPECT_EQ("hask-layers 1", lines[0]);
  ASSERT_EQ(0u, lines[1].rfind("layer=", 0)) << links;
  const std::vector<std::string> link = split(lines[1].substr(6), '|');
  ASSERT_EQ(4u, link.size()) << lines[1];
  EXPECT_EQ("./" + layer_session + "/" + layer_wavs[0], link[0]);
  EXPECT_EQ("./" + base, link[1]);
  const double offset = std::strtod(link[2].c_str(), nullptr);
  EXPECT_EQ("48000.000", link[3]);
  // The gate opened at played_at (a state read before it is taken); the take starts one pre-roll
  // before; the device's latency moves it a little earlier still.
  EXPECT_GT(offset, (played_at - kPreRoll - 0.3) * kRate) << lines[1] << " played at " << played_at;
  EXPECT_LT(offset, (played_at - kPreRoll + 0.5) * kRate) << lines[1] << " played at " << played_at;
  for (size_t i = 2; i < lines.size(); i++) EXPECT_EQ("", lines[i]) << "one link only:\n" << links;

  // Recording gives no session a bus of its own: both play through a neutral bus until a fader
  // writes one.
  EXPECT_FALSE(exists(home_.write_dir() + "/" + base + "/bus.json"));
  EXPECT_FALSE(exists(home_.write_dir() + "/" + layer_session + "/bus.json"));

  // The first take played out; picked again (now the second session of the list) and played, it
  // plays with its layer: the layer set built from the links holds the new take, and the output
  // carries the second take's pitch along with the first's, from the link's offset on.
  ASSERT_TRUE(wait_until([&] { return !playing(); }, 10000)) << player();
  ok("library.open", "{\"session\":0}");
  ok("library.open", "{\"session\":2}");
  ok("library.play", "{}");
  ASSERT_TRUE(wait_until([&] { return playing(); }, kPlayMs)) << state() << "\n" << home_.log();
  const std::string stacked = "layers: 1 playing with " + home_.write_dir() + "/" + base;
  EXPECT_TRUE(wait_until([&] { return home_.log().find(stacked) != std::string::npos; }, 5000)) << home_.log();
  ASSERT_TRUE(wait_until([&] { return !playing(); }, 10000)) << player();

  const std::string raw = hask_test::read(out_);
  const auto* out = reinterpret_cast<const float*>(raw.data());
  const int64_t windows = (int64_t)(raw.size() / (sizeof(float) * 2)) / kWindow;
  ASSERT_GT(windows, 100) << raw.size();
  auto level = [&](int64_t w, double hz) { return hask_e2e::tone_level(out + w * kWindow * 2, 2, kWindow, hz); };
  int64_t layer_first = -1, layer_windows = 0;
  for (int64_t w = 0; w < windows; w++) {
    if (level(w, kLayerHz) < 0.05) continue;
    layer_windows++;
    if (layer_first < 0) layer_first = w;
    // The layer sounds only under its base.
    EXPECT_GT(level(w, kBaseHz), 0.05) << "window " << w;
  }
  ASSERT_GE(layer_first, 0) << "the second take's pitch never reached the output";
  // As long as the second take, once.
  EXPECT_NEAR(1.5 + 2 * kPreRoll, (double)layer_windows * kWindow / kRate, 0.3);
  // It starts where the link puts it in the base: the base's play began that much earlier.
  int64_t base_first = layer_first;
  while (base_first > 0 && level(base_first - 1, kBaseHz) >= 0.05) base_first--;
  EXPECT_NEAR(offset / kRate, (double)(layer_first - base_first) * kWindow / kRate, 0.15);

  // Played, then played again, it stops, as Space does.
  ok("library.play", "{}");
  ASSERT_TRUE(wait_until([&] { return playing(); }, 5000)) << player();
  ok("library.play", "{}");
  EXPECT_TRUE(wait_until([&] { return !playing(); }, 2000)) << player();

  ok("app.quit", "{}");
  ASSERT_EQ(0, proc_.wait_exit(kEndMs)) << proc_.err();
}

}  // namespace
