// Tests of the voice processor: the polish chain at heat 0 against a plain high-pass, the limiter's
// ceiling, bad samples, the untouched path when off, the leveller's time constant, blocks that split
// the control runs, the on/off fade and its meters, rate changes, the tone tilt, the control glide,
// the set functions, and the gate's hold, fall, opening and meters; a fingerprint of every path;
// plus a processor run on one thread while another sets its controls. Test thread, plus the two
// threads of the threaded suite.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "corva_voice.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kRate = 48000;
constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 256;

std::vector<float> sines(int n, std::initializer_list<std::pair<double, double>> tones, double rate = kRate) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (auto [hz, amp] : tones) s += amp * std::sin(2 * kPi * hz * i / rate);
    x[i] = (float)s;
  }
  return x;
}

// Runs `fn` over l and r in blocks of kBlock.
template <typename Fn>
void in_blocks(std::vector<float>& l, std::vector<float>& r, Fn fn) {
  for (size_t at = 0; at < l.size(); at += kBlock) fn(l.data() + at, r.data() + at, (int)std::min<size_t>(kBlock, l.size() - at));
}

struct VoiceFixture : ::testing::Test {
  std::unique_ptr<CorvaVoice> v = std::make_unique<CorvaVoice>();
  void SetUp() override { corva_voice_init(v.get(), kRate); }
  void polish(std::vector<float>& l, std::vector<float>& r, double rate = kRate) {
    in_blocks(l, r, [&](float* a, float* b, int n) { corva_voice_polish(v.get(), a, b, n, rate); });
  }
  void gate(std::vector<float>& l, std::vector<float>& r) {
    in_blocks(l, r, [&](float* a, float* b, int n) { corva_voice_gate(v.get(), a, b, n, kRate); });
  }
};

// --- polish chain --------------------------------------------------------------------------------

using VoicePolish = VoiceFixture;

// The plain cookbook high-pass, in double precision.
std::vector<double> reference_highpass(const std::vector<float>& x, double f, double q, double rate) {
  const double w = 2 * kPi * f / rate, cw = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
  const double b0 = (1 + cw) / 2 / a0, b1 = -(1 + cw) / a0, b2 = b0, a1 = -2 * cw / a0, a2 = (1 - alpha) / a0;
  std::vector<double> y(x.size());
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    y[i] = b0 * x[i] + s1;
    s1 = b1 * x[i] - a1 * y[i] + s2;
    s2 = b2 * x[i] - a2 * y[i];
  }
  return y;
}

TEST_F(VoicePolish, HeatZeroIsItsThirtyHertzHighPassAlone) {
  corva_voice_set(v.get(), 1, 0.0f);
  // Rumble, voice and top, all well under the limiter's ceiling.
  const int n = 48000;
  std::vector<float> l = sines(n, {{12, 0.2}, {40, 0.15}, {1000, 0.2}, {9000, 0.1}});
  std::vector<float> r = sines(n, {{25, 0.3}, {3000, 0.2}});
  const auto want_l = reference_highpass(l, 30, 0.7071, kRate), want_r = reference_highpass(r, 30, 0.7071, kRate);
  polish(l, r);
  double worst = 0;
  for (int i = 1024; i < n; ++i)  // past the 20 ms fade-in
    worst = std::max({worst, std::fabs(l[i] - want_l[i]), std::fabs(r[i] - want_r[i])});
  EXPECT_LT(worst, 1e-3);  // single-precision design against double: about -56 dB of the peak
  EXPECT_NEAR(v->lift_db.load(), 0.0f, 1e-6f);   // the leveller has no range at heat 0
  EXPECT_NEAR(v->squash_db.load(), 0.0f, 1e-6f);  // ratio 1, limiter idle
}

TEST_F(VoicePolish, LimiterHoldsPeaksAtMinusOneDbfs) {
  const struct {
    float heat, amp;
  } kCases[] = {{1, 1}, {0, 1}, {0, 4}, {0.5f, 4}, {1, 100}, {1, kInf}};
  for (const auto& c : kCases) {
    corva_voice_init(v.get(), kRate);
    corva_voice_set(v.get(), 1, c.heat);
    std::vector<float> l(24000), r(24000);
    for (int i = 0; i < 24000; ++i) {  // a square wave at 100 Hz, the right channel inverted
      l[i] = (i / 240) % 2 ? c.amp : -c.amp;
      r[i] = -l[i];
    }
    polish(l, r);
    float peak = 0;
    for (int i = 1024; i < 24000; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    EXPECT_LE(peak, kCorvaVoiceCeiling * 1.000001f) << c.heat << " " << c.amp;
    if (c.heat == 0) {
      EXPECT_GT(peak, 0.88f) << c.amp;  // nothing else tames it at heat 0
    }
    EXPECT_LT(v->squash_db.load(), 0.0f);
  }
}

TEST_F(VoicePolish, BadSamplesNeverReachTheOutput) {
  corva_voice_set(v.get(), 1, 1.0f);
  corva_voice_set_gate(v.get(), 1, -60);
  std::vector<float> l = sines(9600, {{440, 0.5}}), r = l;
  for (int i = 0; i < 9600; i += 7) l[i] = kNaN;
  for (int i = 3; i < 9600; i += 11) r[i] = i % 2 ? kInf : -kInf;
  in_blocks(l, r, [&](float* a, float* b, int n) { corva_voice_process(v.get(), a, b, n, kRate); });
  for (int i = 0; i < 9600; ++i) {
    ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
    ASSERT_LE(std::fabs(l[i]), 8.0f) << i;
  }
  EXPECT_TRUE(std::isfinite(v->out_db.load()));
}

TEST_F(VoicePolish, OffAndFadedOutLeavesTheBlockUntouchedEvenWithTheGateOn) {
  corva_voice_set_gate(v.get(), 1, -20);  // would close on this quiet input
  std::vector<float> l = sines(4096, {{200, 0.01}}), r = sines(4096, {{300, 0.02}});
  l[5] = kNaN;  // untouched means untouched
  const auto l0 = l, r0 = r;
  in_blocks(l, r, [&](float* a, float* b, int n) { corva_voice_process(v.get(), a, b, n, kRate); });
  polish(l, r);
  for (int i = 0; i < 4096; ++i) {
    ASSERT_EQ(std::memcmp(&l[i], &l0[i], sizeof(float)), 0) << i;
    ASSERT_EQ(r[i], r0[i]) << i;
  }
  EXPECT_EQ(v->out_db.load(), -120.0f);
  EXPECT_EQ(v->lift_db.load(), 0.0f);
  EXPECT_EQ(v->squash_db.load(), 0.0f);
  EXPECT_EQ(v->gate_gain.load(), 1.0f);
}

// The leveller steps once a run and the compressor every few samples, from followers summed over
// the run: the leveller still rises with its 1.5 s time constant towards its range, and the output
// hardly depends on where the host's blocks split the runs (a short run takes its own step).
TEST_F(VoicePolish, LevellerRisesWithItsTimeConstant) {
  corva_voice_set(v.get(), 1, 1.0f);  // range +-18 dB
  std::vector<float> l = sines(72000, {{700, 0.01}}), r = l;  // about -43 dB of power: lifted all the way
  polish(l, r);
  const float want = 18.0f * (1.0f - std::exp(-1.45f / 1.5f));  // the power follower needs some 50 ms first
  EXPECT_NEAR(v->lift_db.load(), want, 0.6f);
  std::vector<float> a = sines(480000, {{700, 0.01}}), b = a;
  polish(a, b);
  EXPECT_NEAR(v->lift_db.load(), 18.0f, 0.05f);
}

TEST(VoicePolishBlocks, OutputHardlyDependsOnWhereBlocksSplitTheRuns) {
  const int n = 96000;
  std::vector<float> src(n);
  for (int i = 0; i < n; ++i) {
    const double t = i / kRate, swell = i % 24000 < 12000 ? 0.5 + 0.5 * std::sin(2 * kPi * 3 * t) : 0.02;
    src[i] = (float)(swell * (0.5 * std::sin(2 * kPi * 190 * t) + 0.2 * std::sin(2 * kPi * 2900 * t)));
  }
  auto run = [&](std::initializer_list<int> sizes) {
    auto v = std::make_unique<CorvaVoice>();
    corva_voice_init(v.get(), kRate);
    corva_voice_set(v.get(), 1, 0.8f);
    std::vector<float> l = src, r = src;
    const std::vector<int> pattern(sizes);
    for (int at = 0, k = 0; at < n; k = (k + 1) % (int)pattern.size()) {
      const int len = std::min(pattern[k], n - at);
      corva_voice_polish(v.get(), l.data() + at, r.data() + at, len, kRate);
      at += len;
    }
    return l;
  };
  const std::vector<float> whole = run({256});
  for (const std::vector<float>& split : {run({1, 7, 31, 33, 100}), run({333}), run({32, 5, 27})}) {
    double err = 0, sig = 0, worst = 0;
    for (int i = 0; i < n; ++i) {
      err += (double)(split[i] - whole[i]) * (split[i] - whole[i]);
      sig += (double)whole[i] * whole[i];
      worst = std::max(worst, (double)std::fabs(split[i] - whole[i]));
    }
    EXPECT_LT(10 * std::log10(err / sig + 1e-30), -80.0);
    EXPECT_LT(worst, 1e-3);
  }
}

TEST_F(VoicePolish, SwitchingOffFadesOverTwentyMillisecondsAndTheMetersFollowTheMix) {
  corva_voice_set(v.get(), 1, 1.0f);
  std::vector<float> l = sines(96000, {{700, 0.01}}), r = l;  // quiet: the leveller lifts it
  polish(l, r);
  const float lift = v->lift_db.load();
  ASSERT_GT(lift, 6.0f);

  corva_voice_set(v.get(), 0, 1.0f);
  std::vector<float> a = sines(480, {{700, 0.01}}), b = a;  // half the fade
  polish(a, b);
  EXPECT_NEAR(v->lift_db.load(), 0.5f * lift, 0.1f * lift);

  std::vector<float> c = sines(481, {{700, 0.01}}), d = c;  // the rest of it (one spare sample)
  polish(c, d);
  EXPECT_NE(c[0], sines(1, {{700, 0.01}})[0]);  // still partly wet at the start of this block
  EXPECT_EQ(v->lift_db.load(), 0.0f);
  EXPECT_EQ(v->squash_db.load(), 0.0f);

  std::vector<float> e = sines(256, {{700, 0.01}}), f = e;
  const auto e0 = e;
  polish(e, f);
  EXPECT_EQ(e, e0);
  EXPECT_EQ(v->out_db.load(), -120.0f);
}

TEST_F(VoicePolish, RateChangeClearsStaleStatesAndMeters) {
  corva_voice_set(v.get(), 1, 1.0f);
  std::vector<float> l = sines(48000, {{60, 0.8}, {5000, 0.3}}), r = l;
  polish(l, r);
  ASSERT_GT(v->out_db.load(), -20.0f);

  // Silence at the new rate: any stale state would ring out of the filters.
  std::vector<float> z(1024, 0.0f), y(1024, 0.0f);
  polish(z, y, 44100);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(z[i], 0.0f) << i;
  EXPECT_EQ(v->rate, 44100.0);
  EXPECT_EQ(v->out_db.load(), -120.0f);
  EXPECT_EQ(v->squash_db.load(), 0.0f);

  // Rates that are no rate leave everything as it was.
  for (double bad : {1000.0, 0.0, -48000.0, (double)kNaN, (double)kInf}) {
    std::vector<float> a(64, 0.1f), b(64, 0.1f);
    polish(a, b, bad);
    EXPECT_EQ(v->rate, 44100.0) << bad;
  }
}

// Gain of a steady sine through the chain at heat 0, in dB.
float tone_gain_db(CorvaVoice* v, double hz) {
  std::vector<float> l = sines(24000, {{hz, 0.1}}), r = l;
  in_blocks(l, r, [&](float* a, float* b, int n) { corva_voice_polish(v, a, b, n, kRate); });
  float peak = 0;
  for (int i = 12000; i < 24000; ++i) peak = std::max(peak, std::fabs(l[i]));
  return 20.0f * std::log10(peak / 0.1f);
}

TEST_F(VoicePolish, ToneTiltsDarkToBright) {
  const struct {
    float tone;
    double hz;
    float db;
  } kCases[] = {{1, 10000, 4.5f}, {1, 80, -4.5f}, {-1, 10000, -4.5f}, {-1, 80, 4.5f}, {0, 10000, 0}, {0, 1000, 0}};
  for (const auto& c : kCases) {
    corva_voice_init(v.get(), kRate);
    corva_voice_set(v.get(), 1, 0.0f);
    corva_voice_set_tone(v.get(), c.tone);
    EXPECT_NEAR(tone_gain_db(v.get(), c.hz), c.db, 0.7f) << c.tone << " at " << c.hz;
  }
}

TEST_F(VoicePolish, ControlChangesGlideToTheSameDesignAsAFreshStart) {
  corva_voice_set(v.get(), 1, 0.2f);
  std::vector<float> l = sines(4800, {{300, 0.1}}), r = l;
  polish(l, r);
  corva_voice_set(v.get(), 1, 0.9f);
  corva_voice_set_tone(v.get(), -0.6f);
  std::vector<float> a = sines(512, {{300, 0.1}}), b = a;
  polish(a, b);
  EXPECT_GT(v->heat_now, 0.2f);  // moving, not there yet
  EXPECT_LT(v->heat_now, 0.5f);
  std::vector<float> c = sines(48000, {{300, 0.1}}), d = c;
  polish(c, d);
  EXPECT_EQ(v->heat_now, 0.9f);
  EXPECT_EQ(v->tone_now, -0.6f);

  auto fresh = std::make_unique<CorvaVoice>();
  corva_voice_init(fresh.get(), kRate);
  corva_voice_set(fresh.get(), 1, 0.9f);
  corva_voice_set_tone(fresh.get(), -0.6f);
  std::vector<float> e(32, 0.0f), f(32, 0.0f);
  corva_voice_polish(fresh.get(), e.data(), f.data(), 32, kRate);
  for (int s = 0; s < kCorvaVoiceSections; ++s)
    for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(v->coef[s][k], fresh->coef[s][k]) << s << "," << k;
  EXPECT_FLOAT_EQ(v->comp_ratio, 1 + 3 * 0.9f);
  EXPECT_FLOAT_EQ(v->drive, 0.18f * 0.9f);
}

TEST_F(VoicePolish, SettersClampAndRefuseNonFiniteValues) {
  const struct {
    float in, heat;
  } kHeat[] = {{0.3f, 0.3f}, {-1, 0}, {2, 1}, {kNaN, 1}, {kInf, 1}, {-kInf, 1}};
  for (const auto& c : kHeat) {  // each case starts from the previous one; refused values keep it
    corva_voice_set(v.get(), 1, c.in);
    EXPECT_EQ(v->heat.load(), c.heat) << c.in;
    EXPECT_EQ(v->on.load(), 1);
  }
  const struct {
    float in, tone;
  } kTone[] = {{-0.25f, -0.25f}, {-3, -1}, {kNaN, -1}, {5, 1}, {kInf, 1}};
  for (const auto& c : kTone) {
    corva_voice_set_tone(v.get(), c.in);
    EXPECT_EQ(v->tone.load(), c.tone) << c.in;
  }
  const struct {
    float in, db;
  } kGate[] = {{-50, -50}, {5, 0}, {-200, -120}, {kNaN, -120}, {-kInf, -120}};
  for (const auto& c : kGate) {
    corva_voice_set_gate(v.get(), 7, c.in);
    EXPECT_EQ(v->gate_db.load(), c.db) << c.in;
    EXPECT_EQ(v->gate_on.load(), 1);
  }
  corva_voice_set(nullptr, 1, 0.5f);  // a null record is ignored
  corva_voice_polish(nullptr, nullptr, nullptr, 16, kRate);
}

// --- gate ----------------------------------------------------------------------------------------

using VoiceGate = VoiceFixture;

// A burst at 0.5 for `burst` samples, then a probe level under the threshold for `tail` samples:
// the output over the probe is the gate's gain times the probe.
constexpr float kProbe = 1e-3f;  // -60 dBFS
void burst_then_probe(std::vector<float>& l, std::vector<float>& r, int burst, int tail) {
  l.assign(burst + tail, kProbe);
  for (int i = 0; i < burst; ++i) l[i] = i % 2 ? 0.5f : -0.5f;
  r = l;
}

TEST_F(VoiceGate, HoldsFor120msThenFallsWithSixtyMsAndClosesExactly) {
  corva_voice_set_gate(v.get(), 1, -40);
  std::vector<float> l, r;
  const int burst = 4800, tail = 48000;
  burst_then_probe(l, r, burst, tail);
  gate(l, r);
  const int last = burst - 1, hold = (int)(0.12 * kRate);
  const float close_k = 1.0f - std::exp(-1.0f / (0.06f * 48000.0f));
  auto gain = [&](int i) { return l[i] / kProbe; };
  EXPECT_NEAR(gain(last + 1), 1.0f, 1e-5f);
  EXPECT_NEAR(gain(last + hold - 1), 1.0f, 1e-5f);
  EXPECT_NEAR(gain(last + hold), 1.0f - close_k, 1e-5f);  // the first sample past the hold
  EXPECT_NEAR(gain(last + hold + 2880), std::exp(-1.0f), 0.01f);  // one 60 ms time constant on
  int zero_at = -1;
  for (int i = last + hold; i < burst + tail; ++i)
    if (l[i] == 0.0f) {
      zero_at = i;
      break;
    }
  ASSERT_GT(zero_at, 0);
  EXPECT_GE(gain(zero_at - 1), 1e-5f * (1 - close_k));  // it jumps to 0 from just over 1e-5
  EXPECT_LT(gain(zero_at - 1), 1.1e-5f);
  for (int i = zero_at; i < burst + tail; ++i) ASSERT_EQ(l[i], 0.0f) << i;
  EXPECT_EQ(v->gate_gain.load(), 0.0f);
  EXPECT_EQ(r, l);
}

TEST_F(VoiceGate, OpensWithinAFewMilliseconds) {
  corva_voice_set_gate(v.get(), 1, -40);
  std::vector<float> z(48000, 0.0f), y(48000, 0.0f);
  gate(z, y);  // closed
  ASSERT_EQ(v->gate_gain.load(), 0.0f);
  std::vector<float> l(480, 0.5f), r(480, 0.5f);
  gate(l, r);
  EXPECT_LT(l[0], 0.5f * 0.1f);
  EXPECT_GT(l[144] / 0.5f, 0.99f);  // 3 ms: six of the 0.5 ms time constants
}

TEST_F(VoiceGate, SwitchedOffPassesUntouchedAndAClosedGateReopensSmoothly) {
  std::vector<float> l = sines(1024, {{100, 0.001}}), r = l;
  const auto l0 = l;
  gate(l, r);
  EXPECT_EQ(l, l0);  // off and open: nothing to do
  EXPECT_EQ(v->gate_gain.load(), 1.0f);

  corva_voice_set_gate(v.get(), 1, -20);
  std::vector<float> z(48000, 0.0f), y(48000, 0.0f);
  gate(z, y);
  corva_voice_set_gate(v.get(), 0, -20);
  std::vector<float> a(480, 0.25f), b(480, 0.25f);
  gate(a, b);
  EXPECT_LT(a[0], 0.25f * 0.1f);
  EXPECT_GT(a[479], 0.25f * 0.999f);
  EXPECT_EQ(v->gate_gain.load(), 1.0f);  // off reads 1 whatever the level
}

TEST_F(VoiceGate, InputMeterFollowsPeaksAndShrugsOffBadSamples) {
  std::vector<float> l(480, 0.5f), r(480, 0.25f);
  gate(l, r);
  EXPECT_NEAR(v->gate_in_db.load(), 20 * std::log10(0.5f), 0.01f);
  std::vector<float> a(480, kNaN), b(480, kNaN);
  gate(a, b);
  EXPECT_NEAR(v->gate_in_db.load(), 20 * std::log10(0.5f), 0.01f);  // NaN leaves it
  std::vector<float> c(480, kInf), d(480, -kInf);
  gate(c, d);
  EXPECT_TRUE(std::isfinite(v->gate_in_db.load()));
  std::vector<float> e(96000, 0.0f), f(96000, 0.0f);
  gate(e, f);
  EXPECT_LT(v->gate_in_db.load(), -30.0f);  // falls back with the 300 ms follower

  corva_voice_set_gate(v.get(), 1, -40);
  std::vector<float> g(64, kNaN), h(64, 0.5f);
  gate(g, h);
  for (float x : g) EXPECT_EQ(x, 0.0f);  // with the gate acting, NaN is taken as 0
}

TEST_F(VoiceGate, GateAtTheHeadOfTheChainSilencesWhatThePolishAloneWouldPass) {
  corva_voice_set(v.get(), 1, 0.0f);
  corva_voice_set_gate(v.get(), 1, -40);
  std::vector<float> l, r;
  burst_then_probe(l, r, 4800, 96000);
  for (int i = 4800; i < (int)l.size(); ++i) l[i] = r[i] = kProbe * (float)std::sin(2 * kPi * 1000 * i / kRate);
  auto l2 = l, r2 = r;
  in_blocks(l, r, [&](float* a, float* b, int n) { corva_voice_process(v.get(), a, b, n, kRate); });
  auto other = std::make_unique<CorvaVoice>();
  corva_voice_init(other.get(), kRate);
  corva_voice_set(other.get(), 1, 0.0f);
  corva_voice_set_gate(other.get(), 1, -40);
  in_blocks(l2, r2, [&](float* a, float* b, int n) { corva_voice_polish(other.get(), a, b, n, kRate); });
  float gated = 0, passed = 0;
  for (size_t i = l.size() - 4800; i < l.size(); ++i) {
    gated = std::max(gated, std::fabs(l[i]));
    passed = std::max(passed, std::fabs(l2[i]));
  }
  EXPECT_LT(gated, 1e-6f);
  EXPECT_NEAR(passed, kProbe, 1e-4f);
  EXPECT_EQ(v->gate_gain.load(), 0.0f);
}

// --- threads -------------------------------------------------------------------------------------

// The audio thread runs the gate and the chain while the main thread moves every control and reads
// every meter.
// --- fingerprint ---------------------------------------------------------------------------------
// The chain's arithmetic is what is heard: however its code is arranged, every path gives the same
// floats, bit for bit. Each case runs a voice-like stereo signal (noise and tones under a swelling
// level, a stretch of digital silence, a burst past the limiter's ceiling) through the gate and
// chain in a pattern of block sizes, with control changes on the way, and hashes every block's
// output and meters. The values were recorded from the chain before its filters were interleaved
// across runs.

struct VoiceHash {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t k = 0; k < n; k++) h = (h ^ b[k]) * 1099511628211ull;
  }
  void add(float v) { bytes(&v, sizeof v); }
};

std::vector<float> voice_like(int n, int channel) {
  std::vector<float> x(n);
  uint32_t seed = 12345u + 977u * (uint32_t)channel;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (double)(seed >> 8) / 8388608.0 - 1.0, t = i / kRate;
    const double swell = 0.05 + 0.45 * (0.5 + 0.5 * std::sin(2 * kPi * 2.3 * t + channel));
    double v = swell * (0.3 * noise + 0.4 * std::sin(2 * kPi * (170 + 40 * channel) * t) + 0.2 * std::sin(2 * kPi * 3100 * t));
    if (i >= n / 3 && i < n / 3 + 9000) v = 0;  // digital silence: the states settle and flush
    if (i >= 2 * n / 3 && i < 2 * n / 3 + 2000) v *= 4;  // past the ceiling: the limiter works
    x[i] = (float)v;
  }
  return x;
}

enum VoicePrintPath { kChainAlone, kGateAndChain, kGateNodeThenChain };

struct VoicePrintCase {
  const char* name;
  std::vector<int> blocks;  // block sizes, repeated
  VoicePrintPath path;      // the chain alone, corva_voice_process, or the gate node (its input meter shown) then the chain
  uint64_t recorded;
};

uint64_t voice_print(const VoicePrintCase& c) {
  const int n = 72000;
  std::vector<float> l = voice_like(n, 0), r = voice_like(n, 1);
  auto v = std::make_unique<CorvaVoice>();
  corva_voice_init(v.get(), kRate);
  corva_voice_set(v.get(), 1, 0.5f);
  corva_voice_set_gate(v.get(), c.path != kChainAlone ? 1 : 0, -40.0f);
  corva_voice_set_meter(v.get(), c.path == kGateNodeThenChain ? 1 : 0);
  // Controls on the way, each before the first block that starts at or past its frame: a heat
  // glide, a tone tilt, a fade out and back in.
  const struct {
    int frame;
    void (*set)(CorvaVoice*);
  } changes[] = {{12000, [](CorvaVoice* x) { corva_voice_set(x, 1, 0.9f); }},
                 {30000, [](CorvaVoice* x) { corva_voice_set_tone(x, -0.6f); }},
                 {45000, [](CorvaVoice* x) { corva_voice_set(x, 0, 0.9f); }},
                 {47000, [](CorvaVoice* x) { corva_voice_set(x, 1, 0.2f); }}};
  size_t next = 0;
  VoiceHash f;
  for (int at = 0, k = 0; at < n; k = (k + 1) % (int)c.blocks.size()) {
    for (; next < std::size(changes) && at >= changes[next].frame; ++next) changes[next].set(v.get());
    const int len = std::min(c.blocks[k], n - at);
    if (c.path == kGateAndChain) {
      corva_voice_process(v.get(), l.data() + at, r.data() + at, len, kRate);
    } else {
      if (c.path == kGateNodeThenChain) corva_voice_gate(v.get(), l.data() + at, r.data() + at, len, kRate);
      corva_voice_polish(v.get(), l.data() + at, r.data() + at, len, kRate);
    }
    f.bytes(l.data() + at, sizeof(float) * (size_t)len);
    f.bytes(r.data() + at, sizeof(float) * (size_t)len);
    f.add(v->lift_db.load());
    f.add(v->squash_db.load());
    f.add(v->out_db.load());
    f.add(v->gate_gain.load());
    f.add(v->gate_in_db.load());
    at += len;
  }
  return f.h;
}

TEST(VoiceFingerprint, EveryPathGivesTheSameBitsAsRecorded) {
  const VoicePrintCase cases[] = {
      {"blocks_of_256", {256}, kChainAlone, 0xae8b4a72acd7901eull},
      {"blocks_of_256_with_the_gate", {256}, kGateAndChain, 0xc9cf32eec86dc4dull},
      {"runs_split_by_odd_blocks", {1, 7, 31, 33, 100}, kChainAlone, 0x73fd1972b5054fe2ull},
      {"blocks_of_333_with_the_gate", {333}, kGateAndChain, 0x1cc087332b54f2d4ull},
      {"blocks_of_32", {32}, kChainAlone, 0x4fb4b2be47cfd286ull},
      {"gate_node_metered_then_chain", {256}, kGateNodeThenChain, 0xd58f142c8bc7f8d4ull},
      {"gate_node_metered_in_odd_blocks", {45, 300, 7}, kGateNodeThenChain, 0xd987ebf99bc84000ull},
  };
  for (const VoicePrintCase& c : cases) {
    const uint64_t got = voice_print(c);
    EXPECT_EQ(got, c.recorded) << c.name << ": 0x" << std::hex << got;
  }
}

TEST(VoiceThreaded, ControlsAndMetersCrossThreadsWhileBlocksRun) {
  auto v = std::make_unique<CorvaVoice>();
  corva_voice_init(v.get(), kRate);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<bool> bad{false};
  std::thread audio([&] {
    std::vector<float> l = sines(kBlock, {{220, 0.5}}), r = l;
    while (!stop.load()) {
      std::vector<float> a = l, b = r;
      corva_voice_gate(v.get(), a.data(), b.data(), kBlock, kRate);
      corva_voice_polish(v.get(), a.data(), b.data(), kBlock, kRate);
      for (int i = 0; i < kBlock; ++i)
        if (!std::isfinite(a[i]) || std::fabs(a[i]) > 1.0f) bad.store(true);
      blocks.fetch_add(1);
    }
  });
  float sink = 0;
  for (int i = 0; i < 2000 || blocks.load() < 50; ++i) {
    corva_voice_set(v.get(), i % 3 != 0, (float)(i % 11) / 10.0f);
    corva_voice_set_tone(v.get(), (float)(i % 7) / 3.0f - 1.0f);
    corva_voice_set_gate(v.get(), i % 2, -60.0f + (float)(i % 40));
    sink += v->lift_db.load() + v->squash_db.load() + v->out_db.load() + v->gate_gain.load() + v->gate_in_db.load();
    if (i % 64 == 0) std::this_thread::yield();
  }
  stop.store(true);
  audio.join();
  EXPECT_FALSE(bad.load());
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
