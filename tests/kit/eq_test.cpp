// The EQ node: its measured magnitude response against biquads built here from the textbook
// cookbook formulas, the editor's curve functions, the setting ranges, the glide that takes a
// switched-off cut out silently, bypass, bad input, and settings changed while another thread
// processes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <thread>
#include <vector>

#include "corva_eq.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// --- reference: the cookbook biquads, written independently of the node ---------------------

struct Biquad {
  double b0, b1, b2, a0, a1, a2;
};

Biquad pass(bool high, double f, double q, double fs) {
  const double w = 2 * kPi * f / fs, alpha = std::sin(w) / (2 * q), c = std::cos(w);
  if (high) return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
  return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}

Biquad peak(double f, double q, double db, double fs) {
  const double A = std::pow(10, db / 40), w = 2 * kPi * f / fs, alpha = std::sin(w) / (2 * q), c = std::cos(w);
  return {1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A};
}

// Shelves with slope S = 1: alpha = sin(w)/2 * sqrt((A + 1/A)(1/S - 1) + 2).
Biquad shelf(bool low, double f, double db, double fs) {
  const double A = std::pow(10, db / 40), w = 2 * kPi * f / fs, c = std::cos(w);
  const double alpha = std::sin(w) / 2 * std::sqrt((A + 1 / A) * (1 / 1.0 - 1) + 2);
  const double k = 2 * std::sqrt(A) * alpha;
  if (low)
    return {A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - k),
            (A + 1) + (A - 1) * c + k, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - k};
  return {A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - k),
          (A + 1) - (A - 1) * c + k, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - k};
}

double response_db(const std::vector<Biquad>& chain, double f, double fs) {
  const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / fs), z2 = z1 * z1;
  std::complex<double> h = 1;
  for (const Biquad& b : chain) h *= (b.b0 + b.b1 * z1 + b.b2 * z2) / (b.a0 + b.a1 * z1 + b.a2 * z2);
  return 20 * std::log10(std::abs(h));
}

struct Setting {
  const char* what;
  double rate;
  float low_cut, high_cut, low_db, mid_db, mid_hz, high_db;
};

// A 4th-order Butterworth is two sections with Q = 1 / (2 sin(pi/8)) and 1 / (2 sin(3 pi/8)).
std::vector<Biquad> reference(const Setting& s) {
  const double q1 = 1 / (2 * std::sin(kPi / 8)), q2 = 1 / (2 * std::sin(3 * kPi / 8));
  const double nyq = 0.49 * s.rate;
  std::vector<Biquad> chain;
  if (s.low_cut > 0) {
    chain.push_back(pass(true, s.low_cut, q2, s.rate));
    chain.push_back(pass(true, s.low_cut, q1, s.rate));
  }
  if (s.low_db != 0) chain.push_back(shelf(true, 120, s.low_db, s.rate));
  if (s.mid_db != 0) chain.push_back(peak(s.mid_hz, 1.0, s.mid_db, s.rate));
  if (s.high_db != 0) chain.push_back(shelf(false, std::min(nyq, 6000.0), s.high_db, s.rate));
  if (s.high_cut > 0) {
    chain.push_back(pass(false, std::min(nyq, (double)s.high_cut), q2, s.rate));
    chain.push_back(pass(false, std::min(nyq, (double)s.high_cut), q1, s.rate));
  }
  return chain;
}

void apply(CorvaEq* eq, const Setting& s) {
  corva_eq_set_low_cut(eq, s.low_cut);
  corva_eq_set_high_cut(eq, s.high_cut);
  corva_eq_set_low_db(eq, s.low_db);
  corva_eq_set_mid_db(eq, s.mid_db);
  corva_eq_set_mid_hz(eq, s.mid_hz);
  corva_eq_set_high_db(eq, s.high_db);
}

void run(CorvaEq* eq, std::vector<float>& l, std::vector<float>& r, double rate, int block = 256) {
  for (size_t at = 0; at < l.size(); at += block) {
    const int n = (int)std::min<size_t>(block, l.size() - at);
    corva_eq_process(eq, l.data() + at, r.data() + at, n, rate);
  }
}

// Lets the glides and the fade arrive, then returns the node's impulse response (left plane).
std::vector<float> impulse_response(CorvaEq* eq, double rate, int length) {
  std::vector<float> l(24000, 0.0f), r(24000, 0.0f);
  run(eq, l, r, rate);
  l.assign(length, 0.0f);
  r.assign(length, 0.0f);
  l[0] = r[0] = 1.0f;
  run(eq, l, r, rate);
  return l;
}

double measured_db(const std::vector<float>& h, double f, double fs) {
  std::complex<double> sum = 0;
  for (size_t n = 0; n < h.size(); ++n) sum += (double)h[n] * std::polar(1.0, -2 * kPi * f * (double)n / fs);
  return 20 * std::log10(std::abs(sum));
}

const Setting kSettings[] = {
    {"low cut 80 Hz", 48000, 80, 0, 0, 0, 1000, 0},
    {"low cut 1 kHz", 44100, 1000, 0, 0, 0, 1000, 0},
    {"high cut 8 kHz", 48000, 0, 8000, 0, 0, 1000, 0},
    {"low shelf +6", 48000, 0, 0, 6, 0, 1000, 0},
    {"low shelf -9", 96000, 0, 0, -9, 0, 1000, 0},
    {"mid +9 at 2 kHz", 48000, 0, 0, 0, 9, 2000, 0},
    {"mid -12 at 300 Hz", 44100, 0, 0, 0, -12, 300, 0},
    {"high shelf +4", 48000, 0, 0, 0, 0, 1000, 4},
    {"high shelf -6 at 22050", 22050, 0, 0, 0, 0, 1000, -6},
    {"high cut at its top at 22050", 22050, 0, 20000, 0, 0, 1000, 0},
    {"all five bands", 48000, 40, 15000, -3, 6, 700, 5},
};
const double kFreqs[] = {25, 40, 60, 120, 250, 500, 700, 1000, 2000, 4000, 6000, 8000, 10000, 15000, 20000};

}  // namespace

// The node, processed at the table's rate (a redesign from its 48 kHz start where they differ),
// measured with an impulse and a DFT, matches the cookbook within 0.05 dB where the reference is
// above -12 dB and, deeper in a cut, within 1e-3 of full scale: single-precision states of a
// low cut add about that much rounding (0.1 dB at -24 dB for an 80 Hz cut at 48 kHz).
TEST(EqResponse, MeasuredMagnitudeMatchesCookbook) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.what);
    CorvaEq eq;
    corva_eq_init(&eq, 48000);
    apply(&eq, s);
    const std::vector<float> h = impulse_response(&eq, s.rate, 32768);
    const std::vector<Biquad> ref = reference(s);
    for (double f : kFreqs) {
      if (f >= 0.49 * s.rate) continue;
      const double want = response_db(ref, f, s.rate);
      if (want < -40) continue;
      const double got = measured_db(h, f, s.rate);
      if (want > -12) {
        EXPECT_NEAR(got, want, 0.05) << f << " Hz";
      } else {
        EXPECT_NEAR(std::pow(10, got / 20), std::pow(10, want / 20), 1e-3) << f << " Hz";
      }
    }
  }
}

// The editor's curve (design targets through corva_eq_co_db) is the same response, without
// waiting for any glide.
TEST(EqResponse, EditorCurveMatchesCookbook) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.what);
    CorvaEq eq;
    corva_eq_init(&eq, s.rate);
    apply(&eq, s);
    float coef[7 * 5];
    corva_eq_design_targets(&eq, coef);
    const std::vector<Biquad> ref = reference(s);
    for (double f : kFreqs) {
      if (f >= 0.49 * s.rate) continue;
      const double want = response_db(ref, f, s.rate);
      if (want < -60) continue;
      EXPECT_NEAR(corva_eq_co_db(coef, s.rate, (float)f), want, 0.02) << f << " Hz";
      EXPECT_NEAR(corva_eq_response_db(&eq, (float)f), want, 0.02) << f << " Hz";
    }
  }
}

TEST(EqResponse, CurveEdges) {
  float identity[7 * 5] = {};
  for (int i = 0; i < 7; ++i) identity[i * 5] = 1;
  for (float f : {1.0f, 100.0f, 1000.0f, 23000.0f, 1e6f}) EXPECT_EQ(corva_eq_co_db(identity, 48000, f), 0.0f);

  CorvaEq eq;
  corva_eq_init(&eq, 48000);
  corva_eq_set_low_cut(&eq, 100);
  EXPECT_NEAR(corva_eq_response_db(&eq, 100), -3.01, 0.02);  // Butterworth corner
  float coef[7 * 5];
  corva_eq_design_targets(&eq, coef);
  EXPECT_EQ(corva_eq_co_db(nullptr, 48000, 100), 0.0f);
  EXPECT_EQ(corva_eq_co_db(coef, 0, 100), 0.0f);
  EXPECT_EQ(corva_eq_co_db(coef, 48000, 0), 0.0f);
  EXPECT_EQ(corva_eq_co_db(coef, 48000, 30000), corva_eq_co_db(coef, 48000, 23520));  // limited to 0.49 x rate

  corva_eq_set_on(&eq, 0);  // switched off: identities and a flat response
  corva_eq_design_targets(&eq, coef);
  for (int i = 0; i < 35; ++i) EXPECT_EQ(coef[i], i % 5 == 0 ? 1.0f : 0.0f);
  EXPECT_EQ(corva_eq_response_db(&eq, 100), 0.0f);
  corva_eq_design_targets(nullptr, coef);
  EXPECT_EQ(coef[0], 1.0f);
  corva_eq_design_targets(&eq, nullptr);  // nothing to fill, no crash
}

TEST(EqSettings, ClampBringsEachSettingIntoRange) {
  struct Case {
    const char* what;
    float lc, hc, low, mid, high, mid_hz;
    float want_lc, want_hc, want_low, want_mid, want_high, want_mid_hz;
  };
  const float nan = NAN;
  const Case cases[] = {
      {"low cut below range", 5, 0, 0, 0, 0, 1000, 20, 0, 0, 0, 0, 1000},
      {"low cut above range", 3000, 0, 0, 0, 0, 1000, 2000, 0, 0, 0, 0, 1000},
      {"low cut above high cut", 1500, 1200, 0, 0, 0, 1000, 1200, 1200, 0, 0, 0, 1000},
      {"negative cuts are off", -4, -1, 0, 0, 0, 1000, 0, 0, 0, 0, 0, 1000},
      {"high cut below range", 0, 500, 0, 0, 0, 1000, 0, 1000, 0, 0, 0, 1000},
      {"high cut above range", 0, 30000, 0, 0, 0, 1000, 0, 20000, 0, 0, 0, 1000},
      {"gains limited", 0, 0, 20, -20, INFINITY, 1000, 0, 0, 12, -12, 12, 1000},
      {"NaN gains are 0", 0, 0, nan, nan, nan, 1000, 0, 0, 0, 0, 0, 1000},
      {"mid frequency limited", 0, 0, 0, 0, 0, 50, 0, 0, 0, 0, 0, 200},
      {"mid frequency limited high", 0, 0, 0, 0, 0, 9000, 0, 0, 0, 0, 0, 5000},
      {"NaN mid frequency is the default", 0, 0, 0, 0, 0, nan, 0, 0, 0, 0, 0, 1000},
      {"NaN cut is off", nan, nan, 0, 0, 0, 1000, 0, 0, 0, 0, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CorvaEq eq;
    corva_eq_init(&eq, 48000);
    eq.low_cut_hz = c.lc;
    eq.high_cut_hz = c.hc;
    eq.low_db = c.low;
    eq.mid_db = c.mid;
    eq.high_db = c.high;
    eq.mid_hz = c.mid_hz;
    corva_eq_clamp(&eq);
    EXPECT_EQ(eq.low_cut_hz, c.want_lc);
    EXPECT_EQ(eq.high_cut_hz, c.want_hc);
    EXPECT_EQ(eq.low_db, c.want_low);
    EXPECT_EQ(eq.mid_db, c.want_mid);
    EXPECT_EQ(eq.high_db, c.want_high);
    EXPECT_EQ(eq.mid_hz, c.want_mid_hz);
  }
  corva_eq_clamp(nullptr);
}

TEST(EqSettings, SettersRefuseNonFiniteAndKeepTheOldValue) {
  CorvaEq eq;
  corva_eq_init(&eq, 48000);
  ASSERT_TRUE(corva_eq_set_mid_db(&eq, 4));
  ASSERT_TRUE(corva_eq_set_low_cut(&eq, 300));
  EXPECT_FALSE(corva_eq_set_mid_db(&eq, NAN));
  EXPECT_FALSE(corva_eq_set_low_cut(&eq, INFINITY));
  EXPECT_FALSE(corva_eq_set_mid_hz(&eq, -INFINITY));
  EXPECT_FALSE(corva_eq_set_high_db(nullptr, 1));
  EXPECT_EQ(eq.mid_db, 4.0f);
  EXPECT_EQ(eq.low_cut_hz, 300.0f);
  EXPECT_EQ(eq.mid_hz, 1000.0f);
  // A high cut set below the low cut brings the low cut down with it.
  ASSERT_TRUE(corva_eq_set_high_cut(&eq, 200));
  EXPECT_EQ(eq.high_cut_hz, 1000.0f);
  ASSERT_TRUE(corva_eq_set_low_cut(&eq, 1800));
  EXPECT_EQ(eq.low_cut_hz, 1000.0f);
}

TEST(EqBypass, FreshEqPassesBlocksUntouched) {
  CorvaEq eq;
  corva_eq_init(&eq, 48000);
  EXPECT_EQ(corva_eq_active(&eq), 0);
  std::vector<float> l(1000), r(1000);
  for (int i = 0; i < 1000; ++i) {
    l[i] = std::sin(0.01f * i);
    r[i] = -0.5f * std::sin(0.03f * i);
  }
  const std::vector<float> l0 = l, r0 = r;
  run(&eq, l, r, 48000);
  EXPECT_EQ(l, l0);
  EXPECT_EQ(r, r0);
  EXPECT_EQ(eq.mix, 0.0f);
  EXPECT_EQ(corva_eq_active(nullptr), 0);
  corva_eq_process(&eq, nullptr, r.data(), 10, 48000);
  corva_eq_process(nullptr, l.data(), r.data(), 10, 48000);
}

// Switching the EQ off fades it out over 10 ms and then leaves the block untouched.
TEST(EqBypass, SwitchingOffFadesOutThenPasses) {
  CorvaEq eq;
  corva_eq_init(&eq, 48000);
  corva_eq_set_mid_db(&eq, 9);
  std::vector<float> l(4800, 0.25f), r(4800, 0.25f);
  run(&eq, l, r, 48000);
  EXPECT_EQ(eq.mix, 1.0f);
  corva_eq_set_on(&eq, 0);
  std::vector<float> fade(479, 0.25f), fade_r(479, 0.25f);
  run(&eq, fade, fade_r, 48000);
  EXPECT_GT(eq.mix, 0.0f);  // still fading after 479 of the 480 samples
  std::vector<float> tail(512, 0.25f), tail_r(512, 0.25f);
  run(&eq, tail, tail_r, 48000);
  EXPECT_EQ(eq.mix, 0.0f);
  std::vector<float> after(256, 0.25f), after_r(256, 0.25f);
  run(&eq, after, after_r, 48000);
  for (float v : after) EXPECT_EQ(v, 0.25f);
}

// A low cut switched off stays in the signal while its frequency glides down to 10 Hz, and
// leaves only once it has arrived there.
TEST(EqGlide, SwitchedOffLowCutGlidesToRestBeforeLeaving) {
  CorvaEq eq;
  corva_eq_init(&eq, 48000);
  corva_eq_set_low_cut(&eq, 300);
  corva_eq_set_mid_db(&eq, 3);  // keeps the node active while the cut leaves
  std::vector<float> l(24000, 0.0f), r(24000, 0.0f);
  run(&eq, l, r, 48000);
  ASSERT_EQ(eq.low_cut_live, 1);
  ASSERT_FLOAT_EQ(eq.low_cut_oct, std::log2(300.0f));

  corva_eq_set_low_cut(&eq, 0);
  float last = eq.low_cut_oct;
  int updates = 0;
  std::vector<float> bl(32), br(32);
  while (eq.low_cut_live && updates < 1000) {
    corva_eq_process(&eq, bl.data(), br.data(), 32, 48000);
    ++updates;
    EXPECT_LE(eq.low_cut_oct, last);
    last = eq.low_cut_oct;
  }
  EXPECT_GT(updates, 20);  // it glided rather than jumped
  EXPECT_EQ(eq.low_cut_live, 0);
  EXPECT_FLOAT_EQ(eq.low_cut_oct, std::log2(10.0f));
}

// At 22050 Hz a high cut that is off rests at 0.49 x 22050 = 10804.5 Hz.
TEST(EqGlide, OffHighCutRestsBelowNyquist) {
  CorvaEq eq;
  corva_eq_init(&eq, 22050);
  EXPECT_FLOAT_EQ(std::exp2(eq.high_cut_oct), 10804.5f);
  corva_eq_init(&eq, 96000);
  EXPECT_FLOAT_EQ(std::exp2(eq.high_cut_oct), 22000.0f);
}

TEST(EqInput, NaNSamplesBecomeSilenceAndLeaveNoTrace) {
  CorvaEq eq;
  corva_eq_init(&eq, 48000);
  corva_eq_set_low_db(&eq, 6);
  std::vector<float> l(4800, 0.1f), r(4800, 0.1f);
  run(&eq, l, r, 48000);
  std::vector<float> bad(64, NAN), bad_r(64, 0.1f);
  run(&eq, bad, bad_r, 48000);
  for (float v : bad) EXPECT_TRUE(std::isfinite(v));
  std::vector<float> more(4800, 0.1f), more_r(4800, 0.1f);
  run(&eq, more, more_r, 48000);
  for (float v : more) ASSERT_TRUE(std::isfinite(v));
  EXPECT_NEAR(more.back(), more_r.back(), 1e-5);  // the channels agree again
}

// One thread processes while the main thread changes every setting and draws the curve.
TEST(EqThreaded, SettingsChangeWhileProcessing) {
  CorvaEq eq;
  corva_eq_init(&eq, 48000);
  std::atomic<bool> stop{false};
  std::atomic<bool> bad{false};
  std::thread audio([&] {
    std::vector<float> l(256), r(256);
    int block = 0;
    while (!stop.load()) {
      for (int i = 0; i < 256; ++i) l[i] = r[i] = 0.5f * std::sin(0.05f * (float)(block * 256 + i));
      corva_eq_process(&eq, l.data(), r.data(), 256, block % 50 == 49 ? 44100 : 48000);
      for (float v : l)
        if (!std::isfinite(v) || std::fabs(v) > 8) bad.store(true);
      ++block;
    }
  });
  float coef[35];
  for (int i = 0; i < 2000; ++i) {
    corva_eq_set_on(&eq, i % 7 != 0);
    corva_eq_set_low_cut(&eq, (float)(i % 5) * 150);
    corva_eq_set_high_cut(&eq, i % 3 ? 4000.0f + (float)i : 0.0f);
    corva_eq_set_low_db(&eq, (float)(i % 25) - 12);
    corva_eq_set_mid_db(&eq, (float)(i % 13) - 6);
    corva_eq_set_mid_hz(&eq, 200.0f + (float)(i * 37 % 4800));
    corva_eq_set_high_db(&eq, (float)(i % 9) - 4);
    corva_eq_clamp(&eq);
    corva_eq_design_targets(&eq, coef);
    (void)corva_eq_co_db(coef, 48000, 1000);
    (void)corva_eq_active(&eq);
  }
  stop.store(true);
  audio.join();
  EXPECT_FALSE(bad.load());
}
