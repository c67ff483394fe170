// A generated input for runs of the recorder: a 48 kHz 16-bit stereo WAV of silence with
// half-scale 440 Hz bursts. Header-only, so the in-process tests and the end-to-end tests share it.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace hask_e2e {

// `seconds` long in all, with a burst at each (start, length) in seconds.
inline bool write_bursts(const std::string& path, double seconds,
                         const std::vector<std::pair<double, double>>& bursts) {
  constexpr int kRate = 48000;
  const uint32_t frames = (uint32_t)(seconds * kRate);
  const uint32_t data_bytes = frames * 4;
  std::string bytes;
  auto u32 = [&bytes](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back((char)((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&bytes](uint16_t v) {
    bytes.push_back((char)(v & 0xFF));
    bytes.push_back((char)(v >> 8));
  };
  bytes += "RIFF";
  u32(36 + data_bytes);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(2);
  u32(kRate);
  u32(kRate * 4);
  u16(4);
  u16(16);
  bytes += "data";
  u32(data_bytes);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = (double)i / kRate;
    double v = 0;
    for (const auto& b : bursts)
      if (t >= b.first && t < b.first + b.second) v = 0.5 * std::sin(2 * M_PI * 440.0 * t);
    const int16_t s = (int16_t)std::lround(v * 32767);
    u16((uint16_t)s);
    u16((uint16_t)s);
  }
  return hask_test::write_file(path, bytes);
}

// `seconds` long at 48 kHz, 16-bit, one channel per entry of `freqs`: channel c silent until
// `from` seconds, then a sine of freqs[c] Hz at amplitude `amp` (of full scale).
inline bool write_tones(const std::string& path, double seconds, const std::vector<double>& freqs, double amp,
                        double from) {
  constexpr int kRate = 48000;
  const uint32_t channels = (uint32_t)freqs.size();
  const uint32_t frames = (uint32_t)(seconds * kRate);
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
  for (uint32_t f = 0; f < frames; f++) {
    const double t = (double)f / kRate;
    for (double freq : freqs) {
      const double v = t < from ? 0.0 : amp * std::sin(2.0 * M_PI * freq * t);
      u16((uint16_t)(int16_t)std::lround(v * 32767.0));
    }
  }
  return hask_test::write_file(path, b);
}

}  // namespace hask_e2e
