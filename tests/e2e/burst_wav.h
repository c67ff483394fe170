// Generated inputs for runs of the recorder: 48 kHz 16-bit WAVs, stereo silence with half-scale
// 440 Hz bursts, or one steady tone per channel. Header-only, so the in-process tests and the
// end-to-end tests share it.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace hask_e2e {

// A 48 kHz 16-bit WAV of `frames` frames of `channels` channels, each sample from
// sample(t seconds, channel) in -1..1.
template <typename Sample>
inline bool write_wav16(const std::string& path, uint32_t channels, uint32_t frames, Sample sample) {
  constexpr uint32_t kRate = 48000;
  const uint32_t data_bytes = frames * channels * 2;
  std::string b;
  b.reserve(44 + data_bytes);
  auto u32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((char)((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&b](uint16_t v) {
    b.push_back((char)(v & 0xFF));
    b.push_back((char)(v >> 8));
  };
  b += "RIFF";
  u32(36 + data_bytes);
  b += "WAVEfmt ";
  u32(16);
  u16(1);
  u16((uint16_t)channels);
  u32(kRate);
  u32(kRate * channels * 2);
  u16((uint16_t)(channels * 2));
  u16(16);
  b += "data";
  u32(data_bytes);
  for (uint32_t f = 0; f < frames; f++)
    for (uint32_t c = 0; c < channels; c++)
      u16((uint16_t)(int16_t)std::lround(sample((double)f / kRate, c) * 32767.0));
  return hask_test::write_file(path, b);
}

// `seconds` long in all, with a burst at each (start, length) in seconds.
inline bool write_bursts(const std::string& path, double seconds,
                         const std::vector<std::pair<double, double>>& bursts) {
  return write_wav16(path, 2, (uint32_t)(seconds * 48000), [&bursts](double t, uint32_t) {
    double v = 0;
    for (const auto& b : bursts)
      if (t >= b.first && t < b.first + b.second) v = 0.5 * std::sin(2 * M_PI * 440.0 * t);
    return v;
  });
}

// `seconds` long, one channel per entry of `freqs`: channel c silent until `from` seconds, then
// a sine of freqs[c] Hz at amplitude `amp` (of full scale).
inline bool write_tones(const std::string& path, double seconds, const std::vector<double>& freqs, double amp,
                        double from) {
  return write_wav16(path, (uint32_t)freqs.size(), (uint32_t)(seconds * 48000), [&](double t, uint32_t c) {
    return t < from ? 0.0 : amp * std::sin(2.0 * M_PI * freqs[c] * t);
  });
}

// The amplitude of a tone of `freq` Hz in `count` samples at 48 kHz, every `stride`-th sample (a
// whole number of its cycles: exact; otherwise close).
inline double tone_level(const float* samples, int stride, int64_t count, double freq) {
  double re = 0, im = 0;
  for (int64_t i = 0; i < count; i++) {
    const double a = 2.0 * M_PI * freq * (double)i / 48000.0;
    re += samples[i * stride] * std::cos(a);
    im += samples[i * stride] * std::sin(a);
  }
  return 2.0 * std::sqrt(re * re + im * im) / (double)count;
}

}  // namespace hask_e2e
