// Tests of the vocal polish: focus and the stored voicings, the band split summing flat, the
// exciter's rate switch, the gain riding into pauses and the seed it learns, bad samples and broken
// states, the seed hand-off through prepare, the on/off lifecycle and the limiter; plus a processor
// run on one thread while another sets it. Test thread, plus the two threads of the threaded suite.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "corva_vocal.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kRate = 48000;
constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 256;
constexpr float kCeiling = 0.8912509f;

// Voicing indices the tests read.
constexpr int kRumbleHz = 0, kHoldS = 1, kCrossLowHz = 9, kCrossHighHz = 10, kExcAmount = 25, kTargetDb = 39;

std::vector<float> sines(int n, std::initializer_list<std::pair<double, double>> tones, double rate = kRate) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (auto [hz, amp] : tones) s += amp * std::sin(2 * kPi * hz * i / rate);
    x[i] = (float)s;
  }
  return x;
}

struct VocalFixture : ::testing::Test {
  std::unique_ptr<CorvaVocal> v = std::make_unique<CorvaVocal>();
  void SetUp() override { corva_vocal_init(v.get(), kRate); }
  void start(float focus, double rate = kRate) {
    corva_vocal_set(v.get(), 1, focus);
    corva_vocal_prepare(v.get(), rate);
  }
  void run(std::vector<float>& l, std::vector<float>& r, CorvaVocal* p = nullptr) {
    for (size_t at = 0; at < l.size(); at += kBlock)
      corva_vocal_process(p ? p : v.get(), l.data() + at, r.data() + at, (int)std::min<size_t>(kBlock, l.size() - at), kRate);
  }
};

// --- voicings and design -------------------------------------------------------------------------

using VocalPolish = VocalFixture;

TEST_F(VocalPolish, FocusPicksAndBlendsTheStoredVoicings) {
  const struct {
    float focus;
    int voicing;
  } kCases[] = {{-1, kCorvaVocalLow}, {0, kCorvaVocalVoice}, {1, kCorvaVocalPerc}, {7, kCorvaVocalPerc}};
  for (const auto& c : kCases) {
    start(c.focus);
    for (int i = 0; i < kCorvaVocalVoicing; ++i)
      EXPECT_FLOAT_EQ(v->core.voicing[i], corva_vocal_voicing_value(c.voicing, i)) << c.focus << " #" << i;
  }
  start(-0.5f);  // halfway from low voice to voice: geometric for frequencies, arithmetic elsewhere
  EXPECT_NEAR(v->core.voicing[kRumbleHz], 25 * std::sqrt(80.0 / 25.0), 1e-3);
  EXPECT_NEAR(v->core.voicing[kCrossHighHz], std::sqrt(1500.0 * 3000.0), 1e-2);
  EXPECT_NEAR(v->core.voicing[kHoldS], 0.135, 1e-6);
  EXPECT_NEAR(v->core.voicing[kTargetDb], -18.5, 1e-5);

  corva_vocal_set(v.get(), 1, kNaN);  // refused: -0.5 stays
  EXPECT_EQ(v->focus.load(), -0.5f);
}

TEST_F(VocalPolish, FocusChangesGlideWhileRunning) {
  start(0);
  corva_vocal_set(v.get(), 1, 1.0f);
  std::vector<float> l = sines(480, {{500, 0.1}}), r = l;
  run(l, r);
  EXPECT_GT(v->core.voicing[kCrossLowHz], 200.0f);  // on its way from 200 to 250 Hz
  EXPECT_LT(v->core.voicing[kCrossLowHz], 245.0f);
  std::vector<float> a = sines(48000, {{500, 0.1}}), b = a;
  run(a, b);
  EXPECT_FLOAT_EQ(v->core.voicing[kCrossLowHz], 250.0f);
}

// The response of a chain of sections at `hz`, from a long impulse response run in double.
struct Response {
  std::vector<double> h;
  double at(double hz, double rate) const {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < h.size(); ++i) sum += h[i] * std::polar(1.0, -2 * kPi * hz * (double)i / rate);
    return std::abs(sum);
  }
};

std::vector<double> through(const CorvaVocalBiquad* s, std::initializer_list<int> chain, std::vector<double> x) {
  for (int k : chain) {
    double s1 = 0, s2 = 0;
    for (double& v : x) {
      const float* c = s[k].c;  // b0 b1 b2 a1 a2
      const double y = c[0] * v + s1;
      s1 = c[1] * v - c[3] * y + s2;
      s2 = c[2] * v - c[4] * y;
      v = y;
    }
  }
  return x;
}

TEST_F(VocalPolish, BandSplitSumsBackFlat) {
  const struct {
    float focus;
    double rate;
  } kCases[] = {{-1, 48000}, {0, 48000}, {1, 48000}, {0, 44100}, {0.3f, 96000}, {-1, 22050}};
  for (const auto& c : kCases) {
    start(c.focus, c.rate);
    const CorvaVocalBiquad* s = v->core.sections;
    std::vector<double> impulse(16384, 0.0);
    impulse[0] = 1.0;
    const auto low = through(s, {1, 2, 9}, impulse);
    const auto hi = through(s, {3, 4}, impulse);
    const auto mid = through(s, {5, 6}, hi), high = through(s, {7, 8}, hi);
    Response sum{std::vector<double>(impulse.size())}, lo{low}, hg{high};
    for (size_t i = 0; i < impulse.size(); ++i) sum.h[i] = low[i] + mid[i] + high[i];
    for (double hz = 20; hz < 0.45 * c.rate; hz *= 1.25)
      EXPECT_NEAR(20 * std::log10(sum.at(hz, c.rate)), 0.0, 0.01) << c.focus << " " << c.rate << " at " << hz;
    // And it is a real split: each band owns its end of the spectrum, -6 dB at its crossover.
    EXPECT_NEAR(lo.at(20, c.rate), 1.0, 0.01);
    EXPECT_NEAR(hg.at(0.4 * c.rate, c.rate), 1.0, 0.01);
    EXPECT_NEAR(20 * std::log10(lo.at(v->core.voicing[kCrossLowHz], c.rate)), -6.02, 0.1);
    EXPECT_LT(lo.at(v->core.voicing[kCrossHighHz], c.rate), 0.05);
  }
}

// Two processors alike but for the exciter's amount; they sound the same only when the exciter is
// switched off by the rate.
TEST_F(VocalPolish, ExciterOnlyFrom32kHz) {
  const struct {
    double rate;
    bool adds;
  } kCases[] = {{22050, false}, {31999, false}, {32000, true}, {48000, true}};
  for (const auto& c : kCases) {
    auto a = std::make_unique<CorvaVocal>(), b = std::make_unique<CorvaVocal>();
    for (CorvaVocal* p : {a.get(), b.get()}) {
      corva_vocal_init(p, c.rate);
      corva_vocal_set(p, 1, 0);
      corva_vocal_prepare(p, c.rate);
    }
    b->core.voicing[kExcAmount] = 0.0f;
    std::vector<float> l = sines(9600, {{700, 0.1}, {2500, 0.05}, {6000, 0.05}}, c.rate), r = l, l2 = l, r2 = l;
    run(l, r, a.get());
    run(l2, r2, b.get());
    EXPECT_EQ(l != l2, c.adds) << c.rate;
  }
}

// --- gain riding and the seed --------------------------------------------------------------------

TEST_F(VocalPolish, SilenceAfterSpeechFallsToTheSeedLessEighteenDb) {
  start(0);
  std::vector<float> l = sines(48000 * 3, {{300, 0.06}, {1200, 0.05}}), r = l;  // about -23 dB of voice
  run(l, r);
  float seed = v->core.seed_db;
  EXPECT_GT(seed, 1.0f);  // a quiet voice teaches a positive seed
  EXPECT_LT(seed, 6.0f);
  EXPECT_EQ(v->core.active, 1);
  EXPECT_NEAR(v->core.ramps[kCorvaVocalRampAgc].value, std::pow(10.0f, seed / 20), 0.05f);

  std::vector<float> z(48000 * 2, 0.0f), y(48000 * 2, 0.0f);
  run(z, y);
  EXPECT_EQ(v->core.active, 0);
  EXPECT_EQ(v->core.gate, 0.0f);
  EXPECT_NEAR(v->core.seed_db, seed, 0.1f);  // nothing is learned from silence (a little from the tail)
  seed = v->core.seed_db;
  EXPECT_NEAR(v->core.ramps[kCorvaVocalRampAgc].value, std::pow(10.0f, (std::min(0.0f, seed) - 18) / 20), 1e-5f);
  EXPECT_NEAR(v->core.expand_db, std::min(0.0f, seed) - 18 - seed, 1e-4f);
  EXPECT_EQ(corva_vocal_seed_db(v.get()), seed);
  for (float x : z) ASSERT_TRUE(std::isfinite(x));
}

TEST_F(VocalPolish, SetSeedIsClampedAndWaitsForPrepare) {
  const struct {
    float in, want;
  } kCases[] = {{40, 15}, {-40, -15}, {3.5f, 3.5f}, {kNaN, 3.5f}, {kInf, 3.5f}};
  for (const auto& c : kCases) {
    corva_vocal_set_seed(v.get(), c.in);
    EXPECT_EQ(corva_vocal_seed_db(v.get()), c.want) << c.in;
  }
  start(0);
  std::vector<float> l = sines(256, {{300, 0.1}}), r = l;
  run(l, r);
  corva_vocal_set_seed(v.get(), 40);
  EXPECT_NEAR(v->core.seed_db, 3.5f, 0.01f);  // the running core is left alone until the audio thread prepares
  run(l, r);
  EXPECT_EQ(corva_vocal_seed_db(v.get()), 15.0f);  // the pending seed is what the main thread sees
  corva_vocal_prepare(v.get(), kRate);
  EXPECT_EQ(v->core.seed_db, 15.0f);
  EXPECT_NEAR(v->core.voice_pow, std::pow(10.0f, (-18.0f - 15.0f) / 10), 1e-9f);
  EXPECT_FLOAT_EQ(v->core.ramps[kCorvaVocalRampAgc].value, std::pow(10.0f, -18.0f / 20));
  EXPECT_EQ(v->reduction_db.load(), kCorvaVocalStoppedDb);
  EXPECT_EQ(v->seed_pending.load(), 0);
}

TEST_F(VocalPolish, PrepareKeepsWhatWasLearned) {
  start(0);
  std::vector<float> l = sines(48000 * 2, {{300, 0.3}}), r = l;  // loud: a negative seed
  run(l, r);
  const float seed = v->core.seed_db, level = v->core.voice_pow;
  ASSERT_LT(seed, -1.0f);
  v->core.floor_db = -80.0f;
  corva_vocal_prepare(v.get(), 44100);
  EXPECT_EQ(v->core.seed_db, seed);
  EXPECT_EQ(v->core.voice_pow, level);
  EXPECT_EQ(v->core.floor_db, -72.0f);  // brought back into -72..-48
  EXPECT_EQ(v->core.rate, 44100.0f);
  EXPECT_EQ(v->rate, 44100.0);
  EXPECT_FLOAT_EQ(v->core.ramps[kCorvaVocalRampAgc].value, std::pow(10.0f, (seed - 18) / 20));
}

// --- bad input and lifecycle ---------------------------------------------------------------------

TEST_F(VocalPolish, BadSamplesNeverReachTheOutput) {
  start(0);
  std::vector<float> l = sines(9600, {{440, 0.5}}), r = l;
  for (int i = 0; i < 9600; i += 5) l[i] = kNaN;
  for (int i = 2; i < 9600; i += 13) r[i] = i % 2 ? kInf : -kInf;
  run(l, r);
  for (int i = 0; i < 9600; ++i) {
    ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
    ASSERT_LE(std::fabs(r[i]), kCeiling * 1.0001f) << i;
  }
  EXPECT_TRUE(std::isfinite(v->level_db.load()));
  EXPECT_TRUE(std::isfinite(v->reduction_db.load()));
}

TEST_F(VocalPolish, ABrokenStateIsResetAtTheEndOfTheBlock) {
  const struct {
    const char* what;
    void (*poke)(CorvaVocalCore*);
  } kCases[] = {
      {"all-pass state", [](CorvaVocalCore* c) { c->sections[9].s[0] = kNaN; }},
      {"limiter gain", [](CorvaVocalCore* c) { c->lim_gain = kInf; }},
      {"voice level", [](CorvaVocalCore* c) { c->voice_pow = kNaN; }},
      {"exciter envelope", [](CorvaVocalCore* c) { c->exc_env = kInf; }},
  };
  for (const auto& c : kCases) {
    corva_vocal_init(v.get(), kRate);
    start(0);
    std::vector<float> l = sines(4800, {{440, 0.2}}), r = l;
    run(l, r);
    c.poke(&v->core);
    std::vector<float> a = sines(256, {{440, 0.2}}), b = a;
    run(a, b);  // this block may carry the damage
    EXPECT_TRUE(std::isfinite(v->core.lim_gain)) << c.what;
    EXPECT_TRUE(std::isfinite(v->core.sections[9].s[0])) << c.what;
    EXPECT_GT(v->core.voice_pow, 0.0f) << c.what;
    EXPECT_TRUE(std::isfinite(v->core.voice_pow)) << c.what;
    std::vector<float> e = sines(1024, {{440, 0.2}}), f = e;
    run(e, f);
    for (float x : e) ASSERT_TRUE(std::isfinite(x)) << c.what;
  }
}

TEST_F(VocalPolish, OnOffLifecycle) {
  corva_vocal_prepare(v.get(), kRate);
  std::vector<float> l = sines(1024, {{440, 0.2}}), r = l;
  l[3] = kNaN;
  const auto l0 = l;
  run(l, r);  // off and stopped: untouched, bit for bit
  EXPECT_EQ(std::memcmp(l.data(), l0.data(), l.size() * sizeof(float)), 0);
  EXPECT_EQ(v->reduction_db.load(), kCorvaVocalStoppedDb);

  corva_vocal_set(v.get(), 1, 0);
  std::vector<float> a = sines(48000, {{440, 0.2}}), b = a;
  const auto a0 = a;
  run(a, b);
  EXPECT_EQ(v->core.running, 1);
  EXPECT_NEAR(a[1], a0[1], 1e-3f);  // fades in from the dry signal
  EXPECT_EQ(v->core.mix, 1.0f);
  EXPECT_GT(v->level_db.load(), -40.0f);
  EXPECT_LT(v->reduction_db.load(), 100.0f);

  corva_vocal_set(v.get(), 0, 0);
  std::vector<float> c = sines(1024, {{440, 0.2}}), d = c;  // 20 ms fade and a little more
  run(c, d);
  EXPECT_EQ(v->core.running, 0);
  std::vector<float> e = sines(512, {{440, 0.2}}), f = e;
  const auto e0 = e;
  run(e, f);
  EXPECT_EQ(e, e0);
  EXPECT_EQ(v->reduction_db.load(), kCorvaVocalStoppedDb);
}

TEST_F(VocalPolish, LimiterHoldsPeaksAtMinusOneDbfs) {
  for (float amp : {1.0f, 8.0f, 1000.0f}) {
    corva_vocal_init(v.get(), kRate);
    start(0);
    std::vector<float> l(48000), r(48000);
    for (int i = 0; i < 48000; ++i) {
      l[i] = (i / 120) % 2 ? amp : -amp;
      r[i] = 0.5f * l[i];
    }
    run(l, r);
    float peak = 0;
    for (int i = 1024; i < 48000; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    EXPECT_LE(peak, kCeiling * 1.000001f) << amp;
    EXPECT_LT(corva_vocal_test_ceiling_db(v.get()), 0.0f) << amp;
  }
}

// --- threads -------------------------------------------------------------------------------------

// The audio thread prepares when asked (as the rack does after a seed) and processes; the main
// thread switches, refocuses, sets seeds and reads the meters.
TEST(VocalThreaded, SettingsSeedsAndMetersCrossThreadsWhileBlocksRun) {
  auto v = std::make_unique<CorvaVocal>();
  corva_vocal_init(v.get(), kRate);
  corva_vocal_prepare(v.get(), kRate);
  std::atomic<bool> stop{false}, dirty{false}, bad{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> l = sines(kBlock, {{220, 0.3}}), r = l;
    while (!stop.load()) {
      if (dirty.exchange(false)) corva_vocal_prepare(v.get(), kRate);
      std::vector<float> a = l, b = r;
      corva_vocal_process(v.get(), a.data(), b.data(), kBlock, kRate);
      for (int i = 0; i < kBlock; ++i)
        if (!std::isfinite(a[i]) || std::fabs(a[i]) > 1.0f) bad.store(true);
      blocks.fetch_add(1);
    }
  });
  float sink = 0;
  for (int i = 0; i < 2000 || blocks.load() < 50; ++i) {
    corva_vocal_set(v.get(), i % 5 != 0, (float)(i % 9) / 4.0f - 1.0f);
    if (i % 50 == 0) {
      corva_vocal_set_seed(v.get(), (float)(i % 31) - 15.0f);
      dirty.store(true);
    }
    sink += v->reduction_db.load() * 0.0f + v->level_db.load() + corva_vocal_seed_db(v.get());
    if (i % 64 == 0) std::this_thread::yield();
  }
  stop.store(true);
  audio.join();
  EXPECT_FALSE(bad.load());
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
