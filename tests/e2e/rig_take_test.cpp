// The built binary run headless on a six-channel file, a different tone on each channel, with a
// rig file for that input already in the family's rigs folder: a linked pair turned towards the
// left, a muted input, inputs louder, quieter, panned hard and part-way, and a bus trim. The
// recorded take's left and right carry each tone at exactly the level the constant-power pan law,
// the balance law of a pair and the decibel gains predict, and nothing of the muted input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corva_eq.h"
#include "corva_rig_codec.h"
#include "corva_rig_model.h"
#include "e2e_support.h"
#include "hask_wav.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::kReady;
using hask_e2e::kStartMs;
using hask_test::entries;

constexpr int kRate = 48000;
constexpr int kChannels = 6;
constexpr double kToneAmp = 0.1;
constexpr double kToneFrom = 2.0;  // seconds of silence first, so the gate opens on the tones
constexpr double kPi = 3.14159265358979323846;
const std::vector<double> kFreq = {330, 550, 770, 990, 1210, 1430};

double db(double value) { return std::pow(10.0, value / 20.0); }

// The pan law: constant power, unity at the centre; a pair's balance never raises a side past 1.
void pan_law(double pan, double* left, double* right) {
  const double a = (pan + 1.0) * kPi / 4.0;
  *left = std::sqrt(2.0) * std::cos(a);
  *right = std::sqrt(2.0) * std::sin(a);
}
void balance_law(double pan, double* left, double* right) {
  pan_law(pan, left, right);
  *left = std::fmin(*left, 1.0);
  *right = std::fmin(*right, 1.0);
}

// Runs the recorder headless on `wav` with `settings` added to a few fixed ones, records one take
// for about three seconds after the gate opens and reads it back: interleaved stereo frames and
// the run's log. Fails the test when any step does not come.
void record_one_take(const hask_e2e::Home& home, const std::string& wav, const std::string& settings,
                     std::vector<float>* out, std::string* log) {
  mkdir((home.config() + "/PennFold").c_str(), 0700);
  ASSERT_TRUE(hask_test::write_file(home.settings_file(), "first_done = 1\npre_roll_s = 0.500\npost_roll_s = 1.000\n"
                                                          "look_back_s = 0\n" + settings));
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + wav})));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  ASSERT_NE(hask_e2e::remote_call("record", "{\"confirm\":true}").find("\"ok\":true"), std::string::npos);
  bool opened = false;
  for (int i = 0; i < 400 && !opened; i++) {
    opened = hask_test::json_member(hask_test::json_member(hask_e2e::remote_call("state", "{}"), "result"),
                                    "gate_open") == "true";
    if (!opened) p.wait_for("\n\n", 25);
  }
  ASSERT_TRUE(opened) << p.err();
  p.wait_for("\n\n", 3000);
  ASSERT_NE(hask_e2e::remote_call("stop", "{}").find("\"ok\":true"), std::string::npos);
  for (int i = 0; i < 100 && hask_test::count_of(p.err(), "session ended, 1 take") < 1; ++i) p.wait_for("\n\n", 100);
  ASSERT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
  ASSERT_EQ(0, p.wait_exit(kEndMs)) << p.err();
  *log = p.err();

  std::string take;
  for (const std::string& day : entries(home.write_dir(), false))
    for (const std::string& s : entries(home.write_dir() + "/" + day, false))
      for (const std::string& f : entries(home.write_dir() + "/" + day + "/" + s, false))
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".wav") == 0) take = home.write_dir() + "/" + day + "/" + s + "/" + f;
  ASSERT_FALSE(take.empty()) << p.err();
  float* frames = nullptr;
  int64_t count = 0;
  double rate = 0;
  ASSERT_EQ(0, hask_wav_read(take.c_str(), &frames, &count, &rate)) << take;
  out->assign(frames, frames + 2 * count);
  free(frames);
  ASSERT_EQ(kRate, (int)rate);
  // One second from well inside the take: past the pre-roll and the gate's opening ramp.
  ASSERT_GE(count, 2 * kRate) << "the take is too short";
}

struct Strip {
  double gain_db;
  double pan;
  bool muted;
  bool link;
};

TEST(RigTake, SixInputsMixThroughTheRigAsThePanLawAndGainsPredict) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home home;
  const std::string wav = home.root() + "/six.wav";
  ASSERT_TRUE(hask_e2e::write_tones(wav, 60.0, kFreq, kToneAmp, kToneFrom));

  const Strip strips[kChannels] = {
      {-6.0, -0.5, false, true},   // 1-2 a pair, balanced towards the left
      {0.0, 0.0, false, false},    // its second input: the pair's values rule
      {0.0, 0.0, true, false},     // muted
      {3.0, -0.5, false, false},   // louder, part-way left
      {0.0, 1.0, false, false},    // hard right
      {-12.0, 0.25, false, false}  // quieter, a little right
  };
  const double trim_db = -2.0;

  CorvaRigDoc* doc = corva_rig_doc_new();
  ASSERT_NE(nullptr, doc);
  corva_rig_doc_init(doc, "file:file", "file", "six.wav", kChannels, nullptr, 0.0, "test");
  CorvaRigScene& scene = doc->scenes[0];
  scene.fresh = 0;
  scene.masterGain = (float)db(trim_db);
  for (int c = 0; c < kChannels; c++) {
    scene.strips[c].gain = (float)db(strips[c].gain_db);
    scene.strips[c].pan = (float)strips[c].pan;
    scene.strips[c].muted = strips[c].muted;
    scene.strips[c].link = strips[c].link;
  }
  doc->rev = 1;
  std::string text(corva_rig_encode(doc, nullptr, 0) + 1, '\0');
  text.resize(corva_rig_encode(doc, text.data(), text.size()));
  corva_rig_doc_free(doc);
  char name[256];
  ASSERT_GT(corva_rig_key_file_name("file:file", name, sizeof name), 0);
  const std::string rigs = home.config() + "/PennFold/rigs";
  mkdir((home.config() + "/PennFold").c_str(), 0700);
  mkdir(rigs.c_str(), 0755);
  ASSERT_TRUE(hask_test::write_file(rigs + "/" + name, text));
  std::vector<float> frames;
  std::string log;
  // The sum goes through no effects: the old chain setting that seeds the sum rack is off.
  record_one_take(home, wav, "chain_on = 0\n", &frames, &log);
  if (HasFatalFailure()) return;
  EXPECT_NE(std::string::npos, log.find("rig: bound file:file (6 of 6 inputs")) << log;
  const int64_t from = (int64_t)(1.0 * kRate);

  for (int c = 0; c < kChannels; c++) {
    SCOPED_TRACE("input " + std::to_string(c + 1));
    double l = 0, r = 0;
    const int head = strips[c].link ? c : (c % 2 == 1 && strips[c - 1].link ? c - 1 : c);
    const Strip& s = strips[head];
    if (head != c || strips[c].link) {
      // A pair: the first input goes left, the second right, each through the balance law.
      double bl = 0, br = 0;
      balance_law(s.pan, &bl, &br);
      l = c == head ? bl : 0.0;
      r = c == head ? 0.0 : br;
    } else {
      pan_law(s.pan, &l, &r);
    }
    const double g = s.muted ? 0.0 : kToneAmp * db(s.gain_db) * db(trim_db);
    const double want_l = g * l, want_r = g * r;
    const double got_l = hask_e2e::tone_level(frames.data() + 2 * from, 2, kRate, kFreq[c]);
    const double got_r = hask_e2e::tone_level(frames.data() + 2 * from + 1, 2, kRate, kFreq[c]);
    // 16-bit input, 0.2 % of full scale covers rounding and the take's dither.
    EXPECT_NEAR(want_l, got_l, 0.002 * kToneAmp + 0.002 * want_l) << "left";
    EXPECT_NEAR(want_r, got_r, 0.002 * kToneAmp + 0.002 * want_r) << "right";
  }
}

// The sum rack's EQ, set in its file before the start, is in the take: a mid band cut by 12 dB at
// 1 kHz takes a 1 kHz tone down by 12 dB, and a 200 Hz tone on the other side of the pair by what
// the bell's skirt takes there.
TEST(RigTake, TheSumRacksEqIsInTheTake) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home home;
  const std::string wav = home.root() + "/two.wav";
  ASSERT_TRUE(hask_e2e::write_tones(wav, 60.0, {200, 1000}, kToneAmp, kToneFrom));
  mkdir((home.config() + "/PennFold").c_str(), 0700);
  ASSERT_TRUE(hask_test::write_file(home.config() + "/PennFold/hask-rack.ini",
                                    "voice_on=0\neq_on=1\neq_mid=-12.0\neq_mid_hz=1000.0\nlimit_on=0\nsweep=0\n"));
  std::vector<float> frames;
  std::string log;
  record_one_take(home, wav, "", &frames, &log);
  if (HasFatalFailure()) return;
  const int64_t from = kRate;
  const double low = hask_e2e::tone_level(frames.data() + 2 * from, 2, kRate, 200.0);
  const double mid = hask_e2e::tone_level(frames.data() + 2 * from + 1, 2, kRate, 1000.0);
  // What the EQ's own curve says of the two tones (the curve is checked against the textbook
  // filters in the kit's tests).
  CorvaEq eq;
  corva_eq_init(&eq, kRate);
  corva_eq_set_on(&eq, 1);
  corva_eq_set_mid_db(&eq, -12.0f);
  corva_eq_set_mid_hz(&eq, 1000.0f);
  EXPECT_NEAR(-12.0, corva_eq_response_db(&eq, 1000.0f), 0.01);
  EXPECT_NEAR(corva_eq_response_db(&eq, 1000.0f), 20.0 * std::log10(mid / kToneAmp), 0.2) << log;
  EXPECT_NEAR(corva_eq_response_db(&eq, 200.0f), 20.0 * std::log10(low / kToneAmp), 0.2) << log;
}

}  // namespace
