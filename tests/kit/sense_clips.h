// Made-up clips for the tests of tempo and key sensing: a click track and held tones. Header only.
#pragma once

#include <cmath>
#include <vector>

namespace sense_test {

// Clicks at `bpm`, the first at `first` seconds: 200 samples of a decaying alternating pulse each.
inline std::vector<float> clicks(double bpm, double seconds, double rate, double first) {
  std::vector<float> c((size_t)(seconds * rate), 0.0f);
  for (double t = first; t < seconds; t += 60.0 / bpm)
    for (int i = 0; i < 200 && (size_t)(t * rate) + i < c.size(); i++)
      c[(size_t)(t * rate) + i] = (float)(0.9 * std::exp(-i / 40.0) * (i % 2 ? 1 : -1));
  return c;
}

// Sines at each frequency, summed at 0.2 each.
inline std::vector<float> chord(const std::vector<double>& hz, double seconds, double rate) {
  constexpr double kTwoPi = 6.283185307179586;
  std::vector<float> c((size_t)(seconds * rate));
  for (size_t i = 0; i < c.size(); i++) {
    double v = 0;
    for (double f : hz) v += std::sin(kTwoPi * f * (double)i / rate);
    c[i] = (float)(0.2 * v);
  }
  return c;
}

}  // namespace sense_test
