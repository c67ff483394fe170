// The benchmarks' test sounds, mono at a given rate: a steady tone, whose spectrum is one band,
// and speech-like sound, whose spectrum keeps changing across many bands — syllables of a pitched
// pulse train through three formants, fricatives between some of them and pauses between phrases,
// each drawn from a fixed seed so every run hears the same sound. The recorder's window benchmark
// (window_cost.py) feeds the real window the same kinds of sound.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench_signal {

// A small fixed-seed generator: uniform in [lo, hi).
struct Dice {
  uint64_t s;
  double uniform(double lo, double hi) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return lo + (hi - lo) * (double)(s >> 11) * (1.0 / 9007199254740992.0);
  }
};

// One formant: a two-pole resonator at `freq` with bandwidth `bw`, unit gain at its peak.
struct Resonator {
  double y1 = 0, y2 = 0;
  double step(double x, double freq, double bw, double rate) {
    const double r = std::exp(-M_PI * bw / rate);
    const double y = (1 - r) * x + 2 * r * std::cos(2 * M_PI * freq / rate) * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    return y;
  }
};

inline std::vector<float> tone(double seconds, double rate, double freq = 300.0) {
  std::vector<float> out((size_t)(seconds * rate));
  for (size_t i = 0; i < out.size(); i++) out[i] = 0.3f * (float)std::sin(2 * M_PI * freq * (double)i / rate);
  return out;
}

inline std::vector<float> speech(double seconds, double rate, uint64_t seed = 7) {
  static const double kVowels[8][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240},
                                       {530, 1840, 2480}, {570, 840, 2410},  {660, 1720, 2410},
                                       {440, 1020, 2240}, {490, 1350, 1690}};
  Dice dice{seed};
  Resonator formant[3], hiss;
  std::vector<double> out;
  const size_t total = (size_t)(seconds * rate);
  double phase = 0;
  while (out.size() < total) {
    const int syllables = 4 + (int)dice.uniform(0, 6);
    for (int s = 0; s < syllables; s++) {
      const double f0 = dice.uniform(95, 210), glide = dice.uniform(-0.4, 0.4);
      const double* vowel = kVowels[(int)dice.uniform(0, 8)];
      const int voiced = (int)(dice.uniform(0.09, 0.22) * rate);
      const int fricative = dice.uniform(0, 1) < 0.5 ? (int)(dice.uniform(0.0, 0.08) * rate) : 0;
      const double loud = dice.uniform(0.25, 0.55), centre = dice.uniform(2500, 6500);
      for (int i = 0; i < fricative; i++) {
        const double env = std::sin(M_PI * i / fricative);
        out.push_back(0.3 * env * hiss.step(dice.uniform(-1, 1), centre, 1800, rate));
      }
      for (int i = 0; i < voiced; i++) {
        phase += f0 * (1 + glide * i / voiced) / rate;
        const double pulse = phase >= 1 ? 1.0 : 0.0;
        phase -= std::floor(phase);
        const double src = pulse + 0.02 * dice.uniform(-1, 1);
        double v = 0;
        for (int k = 0; k < 3; k++) v += formant[k].step(src, vowel[k], 60 + vowel[k] * 0.06, rate) / (k + 1);
        out.push_back(loud * std::sqrt(std::sin(M_PI * i / voiced)) * v * 6);
      }
      const int gap = (int)(dice.uniform(0.02, 0.07) * rate);
      for (int i = 0; i < gap; i++) out.push_back(0.0005 * dice.uniform(-1, 1));
    }
    const int pause = (int)(dice.uniform(0.25, 0.6) * rate);
    for (int i = 0; i < pause; i++) out.push_back(0.0005 * dice.uniform(-1, 1));
  }
  out.resize(total);
  double peak = 1e-9;
  for (double v : out) peak = std::fmax(peak, std::fabs(v));
  std::vector<float> mono(total);
  for (size_t i = 0; i < total; i++) mono[i] = (float)(out[i] * 0.45 / peak);
  return mono;
}

}  // namespace bench_signal
