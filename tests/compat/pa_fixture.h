// Shared pieces of the device layer's tests: WAV files made to order, a callback that records
// what it is handed (read by the test thread while the I/O thread writes), an ALSA
// configuration of the test's own, and waiting with a time bound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hask_pa_mac.h"
#include "test_support.h"

namespace pa_test {

// Plain and extensible headers of each sample format a WAV file may carry.
enum class Wav { U8, S16, S24, S32, F32, U8Ext, S16Ext, S24Ext, S32Ext, F32Ext };

// A WAV file's bytes with frames frames whose sample (frame, channel) is value(frame, channel).
inline std::string make_wav(Wav fmt, int channels, unsigned rate, int frames,
                            const std::function<float(int, int)>& value) {
  const bool ext = fmt >= Wav::U8Ext;
  const Wav plain = ext ? (Wav)((int)fmt - (int)Wav::U8Ext) : fmt;
  const int bytes = plain == Wav::U8 ? 1 : plain == Wav::S16 ? 2 : plain == Wav::S24 ? 3 : 4;
  const uint16_t tag = plain == Wav::F32 ? 3 : 1;
  std::string data;
  for (int f = 0; f < frames; f++)
    for (int c = 0; c < channels; c++) {
      const float x = value(f, c);
      if (tag == 3) {
        uint32_t u;
        memcpy(&u, &x, 4);
        hask_test::put32(data, u);
      } else if (bytes == 1) {  // unsigned, silence at 128
        const double v = std::min(127.0, std::max(-128.0, x * 128.0));
        data.push_back((char)(uint8_t)((int)v + 128));
      } else {
        const double scale = bytes == 2 ? 32768.0 : bytes == 3 ? 8388608.0 : 2147483648.0;
        double v = x * scale;
        if (v > scale - 1) v = scale - 1;
        const int64_t i = (int64_t)v;
        for (int b = 0; b < bytes; b++) data.push_back((char)((i >> (8 * b)) & 0xFF));
      }
    }
  std::string fmtc;
  hask_test::put16(fmtc, ext ? 0xFFFE : tag);
  hask_test::put16(fmtc, (uint16_t)channels);
  hask_test::put32(fmtc, rate);
  hask_test::put32(fmtc, rate * (uint32_t)(channels * bytes));
  hask_test::put16(fmtc, (uint16_t)(channels * bytes));
  hask_test::put16(fmtc, (uint16_t)(bytes * 8));
  if (ext) {
    hask_test::put16(fmtc, 22);
    hask_test::put16(fmtc, (uint16_t)(bytes * 8));
    hask_test::put32(fmtc, 0);
    hask_test::put16(fmtc, tag);
    fmtc += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string out = "RIFF";
  hask_test::put32(out, (uint32_t)(4 + 8 + fmtc.size() + 8 + data.size()));
  out += "WAVE";
  out += "fmt ";
  hask_test::put32(out, (uint32_t)fmtc.size());
  out += fmtc;
  out += "data";
  hask_test::put32(out, (uint32_t)data.size());
  out += data;
  return out;
}

// Records callbacks. The first `keep` input samples are kept in order; counters are atomic.
struct Recorder {
  explicit Recorder(size_t keep = 0) : samples(keep) {}
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> frames{0};
  std::atomic<unsigned long> max_frames{0};
  std::atomic<int> bad_args{0};  // time info or flags other than null and 0
  std::atomic<int> null_input{0};
  std::atomic<int> null_output{0};
  std::atomic<size_t> kept{0};
  int channels = 0;  // of the input, set before the stream starts
  std::vector<float> samples;

  static int callback(const void* input, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user) {
    Recorder* r = (Recorder*)user;
    if (time || flags) r->bad_args++;
    if (!input) r->null_input++;
    if (!output) r->null_output++;
    if (output) memset(output, 0, frames * 2 * sizeof(float));  // the buffer must be writable
    if (input && r->channels > 0) {
      size_t at = r->kept.load(std::memory_order_relaxed);
      const float* in = (const float*)input;
      size_t n = frames * (size_t)r->channels;
      if (at + n > r->samples.size()) n = at < r->samples.size() ? r->samples.size() - at : 0;
      memcpy(r->samples.data() + at, in, n * sizeof(float));
      r->kept.store(at + n, std::memory_order_release);
    }
    if (frames > r->max_frames.load()) r->max_frames.store(frames);
    r->frames.fetch_add(frames);
    r->calls.fetch_add(1, std::memory_order_release);
    return 0;
  }
};

// Waits up to timeout_ms for pred; true when it held.
inline bool wait_for(const std::function<bool()>& pred, int timeout_ms = 3000) {
  return hask_test::wait_until(pred, timeout_ms, 2);
}

// True when the recorder's call count stays put for quiet_ms.
inline bool stays_quiet(const Recorder& r, int quiet_ms) {
  uint64_t before = r.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms));
  return r.calls.load() == before;
}

// Rescans, then looks the key up.
inline PaDeviceIndex find_key(const char* key) {
  const PaDeviceIndex n = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < n; i++) {
    char buf[256];
    if (hask_pa_device_key(i, buf, sizeof buf) > 0 && strcmp(buf, key) == 0) return i;
  }
  return paNoDevice;
}

inline PaStreamParameters params(PaDeviceIndex device, int channels) {
  PaStreamParameters p = {};
  p.device = device;
  p.channelCount = channels;
  p.sampleFormat = paFloat32;
  return p;
}

// The ALSA configuration the layer sees: the given text only (no cards, no system files).
struct AlsaConfig {
  explicit AlsaConfig(const std::string& text)
      : path(dir / "asound.conf"), env("ALSA_CONFIG_PATH", (hask_test::write_file(path, text), path.c_str())) {}
  hask_test::TempDir dir;
  std::string path;
  hask_test::ScopedEnv env;
};

}  // namespace pa_test
