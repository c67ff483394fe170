// Shared helpers of the capture engine tests: an engine at 48 kHz driven through pa_callback in
// device-sized blocks (the test plays the device), generated test signals, and small readers of
// the tape and the sealed-take ring.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "hask_engine.h"

namespace engine_test {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// An interleaved stereo test signal, built step by step.
struct Signal {
  std::vector<float> lr;

  int64_t frames() const { return (int64_t)lr.size() / 2; }
  float left(int64_t f) const { return lr[2 * f]; }

  Signal& silence(int64_t n) {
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

struct Engine {
  std::unique_ptr<HaskEngine> e = std::make_unique<HaskEngine>();
  int64_t fed = 0;  // frames handed to the callback so far

  explicit Engine(double rate = kRate, int buffer = kBlock) {
    EXPECT_EQ(0, hask_engine_init(e.get(), buffer, nullptr, 0, 0, 60.0, rate));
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
    pa_callback(in, out, n, nullptr, 0, e.get());
    fed += (int64_t)n;
  }

  // Feeds frames [from, to) of the signal in blocks of `block`, keeping the tape backed and
  // appending the output when asked.
  void feed(const Signal& s, int64_t from, int64_t to, int block = kBlock, std::vector<float>* out = nullptr) {
    std::vector<float> buffer(2 * (size_t)block);
    int blocks = 0;
    for (int64_t at = from; at < to; at += block) {
      const unsigned long n = (unsigned long)std::min<int64_t>(block, to - at);
      run(&s.lr[2 * at], buffer.data(), n);
      if (out) out->insert(out->end(), buffer.begin(), buffer.begin() + 2 * n);
      if (++blocks % 64 == 0) hask_tape_grow_ahead(&e->tape, e->write_position.load(), 3);
    }
    hask_tape_grow_ahead(&e->tape, e->write_position.load(), 3);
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

}  // namespace engine_test
