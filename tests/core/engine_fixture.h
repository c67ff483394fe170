// Shared helpers of the capture engine tests: an engine at 48 kHz driven through pa_callback in
// device-sized blocks (the test plays the device), generated test signals, small readers of the
// tape and the sealed-take ring, sound setups of a test's own (ALSA devices and the File input)
// and a reader of the log lines an action wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/pa_fixture.h"
#include "corva_thread.h"
#include "hask_engine.h"
#include "hask_log.h"
#include "hask_pa_mac.h"
#include "test_support.h"

namespace engine_test {

// The sound setup the whole core test program starts from (engine_devices_env.cpp installs it):
// no File input and one ALSA device, "default", a converting device over ALSA's null device that
// runs at any rate with any channel count. Nothing paces it: a started stream on it calls back
// as fast as it can, so tests that play the device themselves detach the engine from it.
constexpr const char* kNullAlsa = "pcm.null { type null }\n";
constexpr const char* kDefaultAlsa =
    "pcm.default { type plug slave.pcm \"null\" hint { show on description \"Default\" } }\n";

// A device over the null device with a fixed rate and channel count, listed by ALSA's hints.
inline std::string alsa_device(const std::string& name, int channels, int rate) {
  return "pcm." + name + " { type plug slave { pcm \"null\" rate " + std::to_string(rate) + " channels " +
         std::to_string(channels) + " format S16_LE } hint { show on description \"" + name + "\" } }\n";
}
// A playback-only device with a fixed channel count.
inline std::string alsa_output(const std::string& name, int channels) {
  return "pcm." + name + " { type asym playback.pcm { type plug slave { pcm \"null\" rate 48000 channels " +
         std::to_string(channels) + " format S16_LE } } hint { show on description \"" + name + "\" } }\n";
}

// A WAV file's bytes: a quiet 440 Hz tone on every channel.
inline std::string tone_wav(int channels, unsigned rate, double seconds) {
  return pa_test::make_wav(pa_test::Wav::S16, channels, rate, (int)(seconds * rate), [rate](int f, int) {
    return 0.1f * (float)std::sin(6.283185307179586 * 440.0 * f / rate);
  });
}

// A sound setup of the test's own for its lifetime: the ALSA configuration given (nothing of the
// system's) and, when WAV bytes are given, the File input reading them from `take.wav`. Devices
// made to fail come back when it ends.
struct Sound {
  explicit Sound(const std::string& alsa_text, const std::string& wav = "")
      : wav_path(dir / "take.wav"),
        wav_written(!wav.empty() && hask_test::write_file(wav_path, wav)),
        alsa(alsa_text),
        file("PENNFOLD_AUDIO_FILE", wav.empty() ? nullptr : wav_path.c_str()) {}
  ~Sound() { hask_pa_test_fail(paNoDevice); }
  hask_test::TempDir dir;
  std::string wav_path;
  bool wav_written;
  pa_test::AlsaConfig alsa;
  hask_test::ScopedEnv file;
};

// The layer's table index of a device key as of the last scan (no new scan), or -1.
inline int table_index(const char* key) {
  for (int i = 0; Pa_GetDeviceInfo(i); i++) {
    char buf[256];
    if (hask_pa_device_key(i, buf, sizeof buf) > 0 && strcmp(buf, key) == 0) return i;
  }
  return -1;
}

// The engine's device list entry whose display name is `name`, or -1.
inline int entry_index(const HaskEngine* e, const char* name) {
  for (int k = 0; k < e->device_count; k++)
    if (strcmp(e->devices[k].name, name) == 0) return k;
  return -1;
}

// Log lines written from construction on (messages without their time stamps).
struct LogWatch {
  int32_t first = hask_log_total();
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    char buf[kLogLineBytes];
    for (int32_t n = first; n < hask_log_total(); n++)
      if (hask_log_get(n, buf, sizeof buf)) out.push_back(strlen(buf) > 10 ? buf + 10 : "");
    return out;
  }
  bool has(const std::string& line) const {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  bool has_prefix(const std::string& prefix) const {
    for (const std::string& l : lines())
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
};

// True once the callback has handled more frames than now (within timeout_ms).
inline bool frames_move(const HaskEngine* e, int timeout_ms = 3000) {
  const int64_t before = hask_engine_frames_total(e);
  return pa_test::wait_for([&] { return hask_engine_frames_total(e) > before; }, timeout_ms);
}

inline int idle_callback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                         void*) {
  return 0;
}

// Swaps the engine's stream for a paced output-only stream on the discard output whose
// callbacks go nowhere: the test plays the device, and starting the stream (start, resume)
// hands the engine no blocks of its own.
inline void detach_stream(HaskEngine* e) {
  if (e->stream) {
    Pa_CloseStream(e->stream);
    e->stream = nullptr;
  }
  PaStreamParameters out = {};
  out.device = table_index("discard");
  out.channelCount = 2;
  out.sampleFormat = paFloat32;
  ASSERT_EQ(paNoError, Pa_OpenStream(&e->stream, nullptr, &out, e->rate, (unsigned long)e->buffer_frames,
                                     paNoFlag, idle_callback, nullptr));
}

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// An interleaved stereo test signal, built step by step.
struct Signal {
  std::vector<float> lr;

  int64_t frames() const { return (int64_t)lr.size() / 2; }
  float left(int64_t f) const { return lr[2 * f]; }

  // Kept out of line: inlined into a test with known sizes, GCC 12 at -O1 under ThreadSanitizer
  // warns falsely (-Warray-bounds) inside the vector's growth.
  [[gnu::noinline]] Signal& silence(int64_t n) {
    lr.insert(lr.end(), 2 * n, 0.0f);
    return *this;
  }
  // A square-wave tone (1 kHz at 48 kHz): every sample has magnitude `amp`, so the trigger
  // envelope sits exactly at `amp` through the burst. Right = -left, so both channels count.
  Signal& tone(int64_t n, float amp, int half_period = 24) {
    for (int64_t k = 0; k < n; k++) {
      const float v = ((k / half_period) % 2 == 0) ? amp : -amp;
      lr.push_back(v);
      lr.push_back(-v);
    }
    return *this;
  }
  Signal& sine(int64_t n, float amp, double hz, double rate = kRate) {
    for (int64_t k = 0; k < n; k++) {
      const float v = amp * (float)std::sin(6.283185307179586 * hz * (double)k / rate);
      lr.push_back(v);
      lr.push_back(v);
    }
    return *this;
  }
  // A quiet ramp that never reaches the threshold but tells frames apart on the tape.
  Signal& marker(int64_t n, float amp) {
    for (int64_t k = 0; k < n; k++) {
      const float v = amp * (float)((k % 97) + 1) / 97.0f;
      lr.push_back(v);
      lr.push_back(v);
    }
    return *this;
  }
};

// Frames after the last loud frame of a burst of magnitude `amp` until the envelope is under
// `level` (the envelope falls by 0.9995 per frame).
inline int64_t frames_to_fall(float amp, float level) {
  float env = amp;
  int64_t n = 0;
  do {
    env *= 0.9995f;
    n++;
  } while (env >= level);
  return n;
}

// Frames a fully open fade takes to fall to the recording level (0.0015 of the way per frame).
inline int64_t fade_out_frames() {
  return (int64_t)std::floor(std::log(0.0005) / std::log(1.0 - 0.0015));
}

// The test plays the device: while a scope of this lives, the calling thread counts as the audio
// thread, which the callback checks it runs on.
struct AsAudioThread {
  unsigned was = corva_thread_current;
  AsAudioThread() { corva_thread_set_role(CORVA_THREAD_AUDIO); }
  ~AsAudioThread() { corva_thread_set_role((CorvaThreadRole)was); }
  AsAudioThread(const AsAudioThread&) = delete;
  AsAudioThread& operator=(const AsAudioThread&) = delete;
};

// Hands frames [from, to) of the signal to the engine's callback in blocks of `block`, as a device
// would, keeping the tape backed a few chunks ahead and appending the output when asked.
inline void feed_engine(HaskEngine* e, const Signal& s, int64_t from, int64_t to, int block = kBlock,
                        std::vector<float>* out = nullptr) {
  std::vector<float> buffer(2 * (size_t)block);
  int blocks = 0;
  for (int64_t at = from; at < to; at += block) {
    const unsigned long n = (unsigned long)std::min<int64_t>(block, to - at);
    {
      const AsAudioThread audio;
      pa_callback(&s.lr[2 * at], buffer.data(), n, nullptr, 0, e);
    }
    if (out) out->insert(out->end(), buffer.begin(), buffer.begin() + 2 * n);
    if (++blocks % 64 == 0) hask_tape_grow_ahead(&e->tape, e->write_position.load(), 3);
  }
  hask_tape_grow_ahead(&e->tape, e->write_position.load(), 3);
}
inline void feed_engine(HaskEngine* e, const Signal& s) { feed_engine(e, s, 0, s.frames()); }

struct Engine {
  std::unique_ptr<HaskEngine> e = std::make_unique<HaskEngine>();
  int64_t fed = 0;  // frames handed to the callback so far

  explicit Engine(double rate = kRate, int buffer = kBlock) {
    EXPECT_EQ(0, hask_engine_init(e.get(), buffer, nullptr, 0, 0, 60.0, rate));
    detach_stream(e.get());
    // No grow thread here: the tests back the tape themselves, a few chunks ahead.
    hask_tape_grow_ahead(&e->tape, 0, 3);
    e->running.store(1);
  }
  ~Engine() { hask_engine_destroy(e.get()); }

  HaskEngine* operator->() { return e.get(); }
  HaskEngine* get() { return e.get(); }

  // Gate settings in frames; armed afterwards.
  void gate(float threshold, float gate_out_db, int hold, int pre, int look, int post) {
    e->threshold.store(threshold);
    e->gate_out.store(gate_out_db);
    e->hold.store(hold);
    e->pre_roll.store(pre);
    e->look_back.store(look);
    e->post_roll.store(post);
    e->armed.store(1);
  }

  void run(const float* in, float* out, unsigned long n) {
    {
      const AsAudioThread audio;
      pa_callback(in, out, n, nullptr, 0, e.get());
    }
    fed += (int64_t)n;
  }

  // Feeds frames [from, to) of the signal in blocks of `block`, keeping the tape backed and
  // appending the output when asked.
  void feed(const Signal& s, int64_t from, int64_t to, int block = kBlock, std::vector<float>* out = nullptr) {
    feed_engine(e.get(), s, from, to, block, out);
    if (to > from) fed += to - from;
  }
  void feed(const Signal& s, int block = kBlock, std::vector<float>* out = nullptr) {
    feed(s, 0, s.frames(), block, out);
  }
  void silence(int64_t n) { feed(Signal().silence(n)); }

  std::vector<HaskTakeSeg> drain() {
    std::vector<HaskTakeSeg> segs;
    HaskTakeSeg seg;
    while (hask_engine_next_segment(e.get(), &seg)) segs.push_back(seg);
    return segs;
  }

  float tape_left(int64_t frame) const {
    float l, r;
    hask_tape_get(&e->tape, frame, &l, &r);
    return l;
  }
  float tape_right(int64_t frame) const {
    float l, r;
    hask_tape_get(&e->tape, frame, &l, &r);
    return r;
  }
  // First tape frame in [first, end) whose left sample is not zero, or end.
  int64_t first_sound(int64_t first, int64_t end) const {
    for (int64_t f = first; f < end; f++)
      if (tape_left(f) != 0.0f) return f;
    return end;
  }
};

// Runs the trigger's cut banks on the four-lane build for its lifetime, as on a processor
// without AVX2; the build in use before comes back when it ends.
struct NarrowCascade {
  NarrowCascade() : was(hask_engine_internal::g_cascade_wide.exchange(false)) {}
  ~NarrowCascade() { hask_engine_internal::g_cascade_wide.store(was); }
  NarrowCascade(const NarrowCascade&) = delete;
  NarrowCascade& operator=(const NarrowCascade&) = delete;
  const bool was;
};

}  // namespace engine_test
