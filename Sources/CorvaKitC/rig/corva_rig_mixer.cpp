// corva_rig_mixer: mixes up to 64 input channels to stereo inside the audio callback. The main
// thread publishes targets under a sequence counter (one writer, one reader, neither waits); the
// audio thread takes a whole publication or none and ramps every gain towards it, measures inputs
// and bus, and raises the meters with atomic maxima that the main thread exchanges back to 0.
// Owns only its record; the audio path never locks, allocates or calls the system.
#include "corva_rig_mix.h"

#include "corva_invariant.h"
#include "corva_rig_model.h"
#include "corva_thread.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants
// [SECTION] The mixer record
// [SECTION] Publication
// [SECTION] Ramps
// [SECTION] Mixing one input
// [SECTION] One block
// [SECTION] Entry points

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants
// ---------------------------------------------------------------------------------------------

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kMaxRate = 10000000.0;
constexpr float kDefaultRampSeconds = 0.02f;
constexpr float kMaxRampSeconds = 10.0f;
constexpr int32_t kMaxRampFrames = 16777216;
constexpr double kMaxOneSecond = 2147483647.0;
constexpr float kInputClip = 0.999f;
constexpr float kBusClip = 1.0f;
constexpr uint64_t kNeverSeen = ~uint64_t{0};
constexpr uint32_t kMagnitudeBits = 0x7fffffffu;  // a float's bits without the sign
constexpr uint32_t kInfinityBits = 0x7f800000u;

// Relaxed, acquire and release spelled once.
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] The mixer record
// ---------------------------------------------------------------------------------------------

struct alignas(64) CorvaRigMixer {
  // Published by the main thread. The data words are release stores and acquire loads, so a reader
  // that sees any word of a newer publication also sees the counter that announced it.
  std::atomic<uint64_t> sequence{0};
  std::atomic<uint32_t> pub_tag{0};
  std::atomic<uint8_t> pub_clear{0};
  std::atomic<float> pub_master{0.0f};
  std::atomic<float> pub_ramp{0.0f};
  std::atomic<float> pub_left[kCorvaRigMixInputs] = {};
  std::atomic<float> pub_right[kCorvaRigMixInputs] = {};

  // Meters: raised by the audio thread, exchanged by the main thread. Float bit patterns of
  // non-negative values order as the values do.
  alignas(64) std::atomic<uint32_t> input_peak[kCorvaRigMixInputs] = {};
  std::atomic<uint32_t> input_level[kCorvaRigMixInputs] = {};
  std::atomic<uint64_t> clip_mask{0};
  std::atomic<uint64_t> bad_mask{0};
  std::atomic<uint64_t> blocks{0};
  std::atomic<uint64_t> bad_samples{0};
  std::atomic<uint32_t> bus_peak_l{0};
  std::atomic<uint32_t> bus_peak_r{0};
  std::atomic<uint32_t> bus_clip{0};
  std::atomic<uint32_t> waiting_shown{1};
  std::atomic<uint32_t> fallback_shown{0};
  std::atomic<int32_t> inputs_shown{0};
  std::atomic<uint32_t> tag_shown{0};
  // The gains the last block ended on, for readers on other threads.
  std::atomic<float> shown_left[kCorvaRigMixInputs] = {};
  std::atomic<float> shown_right[kCorvaRigMixInputs] = {};
  std::atomic<float> shown_trim{0.0f};

  // Audio thread (and configure, while no stream runs).
  alignas(64) CorvaRigRamp ramps[kCorvaRigMixInputs] = {};
  CorvaRigRamp trim{};
  float initial_left[kCorvaRigMixInputs] = {};
  float initial_right[kCorvaRigMixInputs] = {};
  float initial_master = 0.0f;
  float snap_left[kCorvaRigMixInputs] = {};
  float snap_right[kCorvaRigMixInputs] = {};
  uint64_t last_seen = kNeverSeen;
  double rate = kDefaultRate;
  uint32_t tag = 0;
  int32_t inputs = 0;
  int32_t default_ramp = 960;
  int32_t one_second = 48000;
  int32_t waited = 0;
  bool has_initial = false;
  bool waiting = true;
  bool fallback_used = false;
  bool fallback_allowed = true;
  bool first_publish = true;
  bool last_waiting_shown = true;
  bool last_fallback_shown = false;
};

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Publication
// ---------------------------------------------------------------------------------------------

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

float clean_ramp_seconds(float t) {
  if (!std::isfinite(t) || t <= 0.0f) return kDefaultRampSeconds;
  return std::min(t, kMaxRampSeconds);
}

// One writer. The counter is odd while the words change.
void publish(CorvaRigMixer* m, const CorvaRigTargets* t, uint32_t tag, float ramp_seconds) {
  const uint64_t s = m->sequence.load(kRelaxed);
  m->sequence.store(s + 1, kRelaxed);
  m->pub_tag.store(t ? tag : 0, kRelease);
  m->pub_clear.store(t ? 0 : 1, kRelease);
  m->pub_master.store(t ? finite_or_zero(t->master) : 0.0f, kRelease);
  m->pub_ramp.store(t ? clean_ramp_seconds(ramp_seconds) : kDefaultRampSeconds, kRelease);
  const int n = t ? std::clamp(t->count, 0, kCorvaRigMixInputs) : 0;
  for (int i = 0; i < kCorvaRigMixInputs; ++i) {
    m->pub_left[i].store(i < n ? finite_or_zero(t->left[i]) : 0.0f, kRelease);
    m->pub_right[i].store(i < n ? finite_or_zero(t->right[i]) : 0.0f, kRelease);
  }
  m->sequence.store(s + 2, kRelease);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Ramps
// ---------------------------------------------------------------------------------------------

void retarget(CorvaRigRamp& r, int32_t frames, float tl, float tr) {
  const bool at_target = r.cur_l == tl && r.cur_r == tr;
  if (r.len == 0 && at_target) {
    r.tgt_l = tl;
    r.tgt_r = tr;
    return;
  }
  if (r.len > 0 && r.tgt_l == tl && r.tgt_r == tr) return;  // already on its way there
  r.tgt_l = tl;
  r.tgt_r = tr;
  if (at_target) {
    r.len = 0;
    r.pos = 0;
    return;
  }
  r.len = std::max(frames, 1);
  r.pos = 0;
  r.start_l = r.cur_l;
  r.start_r = r.cur_r;
  r.step_l = (tl - r.cur_l) / static_cast<float>(r.len);
  r.step_r = (tr - r.cur_r) / static_cast<float>(r.len);
}

// A ramp at rest sits at position 0; a running one lies inside its length. Outside it, the spans
// computed from the position run backwards or past the block.
[[maybe_unused]] bool ramp_in_length(const CorvaRigRamp& r) {
  return r.len == 0 ? r.pos == 0 : r.len > 0 && r.pos >= 0 && r.pos < r.len;
}

void advance(CorvaRigRamp& r, int frames) {
  CORVA_ASSERT_INVARIANT(ramp_in_length(r), "a gain ramp's position lies inside its length");
  if (r.len == 0 || frames <= 0) return;
  if (frames < r.len - r.pos) {
    r.pos += frames;
    r.cur_l = r.start_l + static_cast<float>(r.pos) * r.step_l;
    r.cur_r = r.start_r + static_cast<float>(r.pos) * r.step_r;
  } else {
    r.cur_l = r.tgt_l;
    r.cur_r = r.tgt_r;
    r.len = 0;
    r.pos = 0;
  }
}

// The gains of the ramp's next frame; the frame that reaches the length lands on the target.
inline void step_ramp(CorvaRigRamp& r) {
  CORVA_ASSERT_INVARIANT(ramp_in_length(r), "a gain ramp's position lies inside its length");
  if (++r.pos >= r.len) {
    r.cur_l = r.tgt_l;
    r.cur_r = r.tgt_r;
    r.len = 0;
    r.pos = 0;
  } else {
    r.cur_l = r.start_l + static_cast<float>(r.pos) * r.step_l;
    r.cur_r = r.start_r + static_cast<float>(r.pos) * r.step_r;
  }
}

float gain_mag(const CorvaRigRamp& r) { return std::max(std::fabs(r.cur_l), std::fabs(r.cur_r)); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Mixing one input
// ---------------------------------------------------------------------------------------------

struct InputMeasure {
  float peak = 0.0f;
  float gain = 0.0f;  // largest gain magnitude in force at the ends of the mixed spans
  uint32_t bad = 0;
};

// Frames of one input at settled gains, its samples `Stride` apart (a plane, or a channel of
// interleaved stereo); kept apart, with its own counters, so it vectorises. The peak is taken over
// every magnitude first and taken again without the bad samples only when a block had any.
template <int Stride>
void mix_settled(const float* src, int n, float gl, float gr, float* out_l, float* out_r, uint32_t& peak_bits,
                 uint32_t& bad) {
  uint32_t pk = peak_bits, nb = 0;
  for (int k = 0; k < n; ++k) {
    const float v = src[k * Stride];
    const uint32_t mag = std::bit_cast<uint32_t>(v) & kMagnitudeBits;
    const bool ok = mag < kInfinityBits;
    const float x = ok ? v : 0.0f;
    nb += ok ? 0u : 1u;
    pk = std::max(pk, mag);
    out_l[k] += x * gl;
    out_r[k] += x * gr;
  }
  if (nb) {
    pk = peak_bits;
    for (int k = 0; k < n; ++k) {
      const uint32_t mag = std::bit_cast<uint32_t>(src[k * Stride]) & kMagnitudeBits;
      if (mag < kInfinityBits) pk = std::max(pk, mag);
    }
  }
  peak_bits = pk;
  bad += nb;
}

// `count` frames from frame `at` while the ramp runs and does not end: frame j of them uses the
// ramp's gain for position pos + j + 1. Leaves the ramp itself alone.
void mix_ramping(const float* src, int stride, int at, int count, const CorvaRigRamp& r, float* out_l,
                 float* out_r, uint32_t& peak_bits, uint32_t& bad) {
  uint32_t pk = peak_bits, nb = 0;
  const float sl = r.start_l, sr = r.start_r, dl = r.step_l, dr = r.step_r;
  const int first = r.pos + 1;
  for (int j = 0; j < count; ++j) {
    const float v = src[static_cast<ptrdiff_t>(at + j) * stride];
    const uint32_t mag = std::bit_cast<uint32_t>(v) & kMagnitudeBits;
    const bool ok = mag < kInfinityBits;
    const float x = ok ? v : 0.0f;
    nb += ok ? 0u : 1u;
    pk = std::max(pk, ok ? mag : 0u);
    const float p = static_cast<float>(first + j);
    out_l[at + j] += x * (sl + p * dl);
    out_r[at + j] += x * (sr + p * dr);
  }
  peak_bits = pk;
  bad += nb;
}

// Frames a..b-1 of one input into the outputs. A non-finite sample counts as bad and adds nothing.
void mix_span(CorvaRigRamp& r, const float* src, int stride, int a, int b, float* out_l, float* out_r,
              InputMeasure& m) {
  CORVA_ASSERT_INVARIANT(ramp_in_length(r), "a gain ramp's position lies inside its length");
  m.gain = std::max(m.gain, gain_mag(r));
  float peak = m.peak;
  uint32_t bad = 0;
  int k = a;
  while (k < b && r.len > 0) {
    // The ramp's frames in this span, all but its last computed from the start and the step; the
    // frame that reaches the length takes the target exactly.
    const int run = std::min(b - k, r.len - r.pos);
    const bool ends = r.pos + run == r.len;
    const int body = ends ? run - 1 : run;
    uint32_t peak_bits = std::bit_cast<uint32_t>(peak);
    mix_ramping(src, stride, k, body, r, out_l, out_r, peak_bits, bad);
    peak = std::bit_cast<float>(peak_bits);
    k += body;
    r.pos += body;
    if (ends) {
      r.cur_l = r.tgt_l;
      r.cur_r = r.tgt_r;
      r.len = 0;
      r.pos = 0;
      float x = src[static_cast<ptrdiff_t>(k) * stride];
      if (!std::isfinite(x)) {
        ++bad;
        x = 0.0f;
      }
      peak = std::max(peak, std::fabs(x));
      out_l[k] += x * r.cur_l;
      out_r[k] += x * r.cur_r;
      ++k;
    } else {
      r.cur_l = r.start_l + static_cast<float>(r.pos) * r.step_l;
      r.cur_r = r.start_r + static_cast<float>(r.pos) * r.step_r;
    }
  }
  if (k < b) {
    // Settled gains: the common case, written so the compiler can vectorise it. Magnitudes are
    // compared as bit patterns (ordered like the values for non-negative floats); a pattern at or
    // above infinity's is a non-finite sample.
    const float gl = r.cur_l, gr = r.cur_r;
    const bool silent = gl == 0.0f && gr == 0.0f;
    uint32_t peak_bits = std::bit_cast<uint32_t>(peak);
    if (stride == 1 && !silent) {
      mix_settled<1>(src + k, b - k, gl, gr, out_l + k, out_r + k, peak_bits, bad);
    } else if (stride == 2 && !silent) {
      mix_settled<2>(src + 2 * static_cast<ptrdiff_t>(k), b - k, gl, gr, out_l + k, out_r + k, peak_bits, bad);
    } else {
      for (; k < b; ++k) {
        const float v = src[static_cast<ptrdiff_t>(k) * stride];
        const uint32_t mag = std::bit_cast<uint32_t>(v) & kMagnitudeBits;
        const bool ok = mag < kInfinityBits;
        bad += ok ? 0u : 1u;
        peak_bits = std::max(peak_bits, ok ? mag : 0u);
        if (!silent) {  // silent inputs are measured only
          const float x = ok ? v : 0.0f;
          out_l[k] += x * gl;
          out_r[k] += x * gr;
        }
      }
    }
    peak = std::bit_cast<float>(peak_bits);
  }
  m.peak = peak;
  m.bad += bad;
  m.gain = std::max(m.gain, gain_mag(r));
}

void raise_max(std::atomic<uint32_t>& word, float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  uint32_t seen = word.load(kRelaxed);
  while (bits > seen && !word.compare_exchange_weak(seen, bits, kRelaxed)) {
  }
}

float bits_float(uint32_t bits) { return std::bit_cast<float>(bits); }

// ---------------------------------------------------------------------------------------------
// [SECTION] One block
// ---------------------------------------------------------------------------------------------

int32_t ramp_frames(float seconds, double rate) {
  const double f = std::floor(static_cast<double>(clean_ramp_seconds(seconds)) * rate + 0.5);
  return static_cast<int32_t>(std::clamp(f, 1.0, static_cast<double>(kMaxRampFrames)));
}

// Takes the newest whole publication, if there is one this block has not seen.
void take_publication(CorvaRigMixer* m) {
  const uint64_t s = m->sequence.load(kAcquire);
  if ((s & 1u) != 0 || s == m->last_seen) return;
  const uint32_t tag = m->pub_tag.load(kAcquire);
  const bool clear = m->pub_clear.load(kAcquire) != 0;
  const float master = m->pub_master.load(kAcquire);
  const float ramp = m->pub_ramp.load(kAcquire);
  for (int i = 0; i < m->inputs; ++i) {
    m->snap_left[i] = m->pub_left[i].load(kAcquire);
    m->snap_right[i] = m->pub_right[i].load(kAcquire);
  }
  if (m->sequence.load(kAcquire) != s) return;  // written meanwhile: take it next block

  m->last_seen = s;
  const bool apply = !clear && tag != 0 && tag == m->tag;
  int32_t r = ramp_frames(ramp, m->rate);
  if (m->first_publish) {
    r = std::min(r, m->default_ramp);
    if (apply) m->first_publish = false;
  }
  for (int i = 0; i < m->inputs; ++i)
    retarget(m->ramps[i], r, apply ? m->snap_left[i] : 0.0f, apply ? m->snap_right[i] : 0.0f);
  retarget(m->trim, r, apply ? master : 0.0f, apply ? master : 0.0f);
  m->waiting = !apply;
  m->fallback_used = false;
  m->fallback_allowed = !clear;
  m->waited = 0;
}

// Frames of the bus at a settled trim: the same products and checks as trim_span's, with the
// peaks taken as magnitude bits so the loop vectorises.
void trim_settled(float g, float* out_l, float* out_r, int n, float& peak_l, float& peak_r, uint32_t& bad) {
  uint32_t pl = 0, pr = 0, nb = 0;
  for (int k = 0; k < n; ++k) {
    const float l = out_l[k] * g, rr = out_r[k] * g;
    const uint32_t ml = std::bit_cast<uint32_t>(l) & kMagnitudeBits, mr = std::bit_cast<uint32_t>(rr) & kMagnitudeBits;
    const bool ok_l = ml < kInfinityBits, ok_r = mr < kInfinityBits;
    nb += (ok_l ? 0u : 1u) + (ok_r ? 0u : 1u);
    out_l[k] = ok_l ? l : 0.0f;
    out_r[k] = ok_r ? rr : 0.0f;
    pl = std::max(pl, ok_l ? ml : 0u);
    pr = std::max(pr, ok_r ? mr : 0u);
  }
  peak_l = std::max(peak_l, std::bit_cast<float>(pl));
  peak_r = std::max(peak_r, std::bit_cast<float>(pr));
  bad += nb;
}

// Multiplies frames a..b-1 of the bus by the trim ramp; a non-finite product becomes 0.
void trim_span(CorvaRigRamp& r, float* out_l, float* out_r, int a, int b, float& peak_l, float& peak_r,
               uint32_t& bad) {
  for (int k = a; k < b; ++k) {
    if (r.len == 0) {  // settled for the rest of the span
      r.cur_r = r.cur_l;
      trim_settled(r.cur_l, out_l + k, out_r + k, b - k, peak_l, peak_r, bad);
      return;
    }
    step_ramp(r);
    r.cur_r = r.cur_l;
    float l = out_l[k] * r.cur_l;
    float rr = out_r[k] * r.cur_l;
    if (!std::isfinite(l)) {
      l = 0.0f;
      ++bad;
    }
    if (!std::isfinite(rr)) {
      rr = 0.0f;
      ++bad;
    }
    out_l[k] = l;
    out_r[k] = rr;
    peak_l = std::max(peak_l, std::fabs(l));
    peak_r = std::max(peak_r, std::fabs(rr));
  }
}

// The source of input i: a pointer and a stride, or null.
struct Source {
  const float* const* planes;
  int plane_count;
  const float* interleaved;
  int channels;

  const float* of(int i, int* stride) const {
    if (planes) {
      *stride = 1;
      return i < plane_count ? planes[i] : nullptr;
    }
    *stride = channels;
    return interleaved && i < channels ? interleaved + i : nullptr;
  }
};

void mix_block(CorvaRigMixer* m, const Source& source, float* out_l, float* out_r, int n) {
  take_publication(m);
  CORVA_ASSERT_INVARIANT(m->inputs >= 0 && m->inputs <= kCorvaRigMixInputs,
                         "the mixer mixes no more inputs than it has ramps");

  const bool may_fall_back = m->waiting && m->fallback_allowed && m->has_initial;
  int c = n;
  bool fallback = false;
  if (may_fall_back) {
    const int64_t rem = static_cast<int64_t>(m->one_second) - m->waited;
    if (rem < n) {
      c = static_cast<int>(std::max<int64_t>(rem, 0));
      fallback = true;
    }
  }

  std::memset(out_l, 0, sizeof(float) * static_cast<size_t>(n));
  std::memset(out_r, 0, sizeof(float) * static_cast<size_t>(n));

  uint64_t clip_bits = 0, bad_bits = 0, bad_count = 0;
  for (int i = 0; i < m->inputs; ++i) {
    CorvaRigRamp& r = m->ramps[i];
    int stride = 1;
    const float* src = source.of(i, &stride);
    if (!src) {
      advance(r, c);
      if (fallback) {
        retarget(r, m->default_ramp, m->initial_left[i], m->initial_right[i]);
        advance(r, n - c);
      }
      continue;
    }
    InputMeasure meas;
    mix_span(r, src, stride, 0, c, out_l, out_r, meas);
    if (fallback) {
      retarget(r, m->default_ramp, m->initial_left[i], m->initial_right[i]);
      mix_span(r, src, stride, c, n, out_l, out_r, meas);
    }
    if (meas.peak > 0.0f) {
      raise_max(m->input_peak[i], meas.peak);
      const float level = meas.peak * meas.gain;
      if (level > 0.0f) raise_max(m->input_level[i], level);
      if (meas.peak >= kInputClip) clip_bits |= uint64_t{1} << i;
    }
    if (meas.bad) {
      bad_bits |= uint64_t{1} << i;
      bad_count += meas.bad;
    }
  }

  float peak_l = 0.0f, peak_r = 0.0f;
  uint32_t bus_bad = 0;
  trim_span(m->trim, out_l, out_r, 0, c, peak_l, peak_r, bus_bad);
  if (fallback) {
    retarget(m->trim, m->default_ramp, m->initial_master, m->initial_master);
    trim_span(m->trim, out_l, out_r, c, n, peak_l, peak_r, bus_bad);
    m->waiting = false;
    m->fallback_used = true;
    m->waited = 0;
  } else if (may_fall_back) {
    m->waited += n;
  }
  bad_count += bus_bad;

  // Hand the block's results over.
  if (clip_bits) m->clip_mask.fetch_or(clip_bits, kRelaxed);
  if (bad_bits) m->bad_mask.fetch_or(bad_bits, kRelaxed);
  if (bad_count) m->bad_samples.store(m->bad_samples.load(kRelaxed) + bad_count, kRelaxed);
  if (peak_l > 0.0f) raise_max(m->bus_peak_l, peak_l);
  if (peak_r > 0.0f) raise_max(m->bus_peak_r, peak_r);
  if (peak_l >= kBusClip || peak_r >= kBusClip) m->bus_clip.store(1, kRelaxed);
  if (m->waiting != m->last_waiting_shown) {
    m->last_waiting_shown = m->waiting;
    m->waiting_shown.store(m->waiting ? 1 : 0, kRelaxed);
  }
  if (m->fallback_used != m->last_fallback_shown) {
    m->last_fallback_shown = m->fallback_used;
    m->fallback_shown.store(m->fallback_used ? 1 : 0, kRelaxed);
  }
  for (int i = 0; i < m->inputs; ++i) {
    m->shown_left[i].store(m->ramps[i].cur_l, kRelaxed);
    m->shown_right[i].store(m->ramps[i].cur_r, kRelaxed);
  }
  m->shown_trim.store(m->trim.cur_l, kRelaxed);
  m->blocks.store(m->blocks.load(kRelaxed) + 1, kRelaxed);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Entry points
// ---------------------------------------------------------------------------------------------

CorvaRigMixer* corva_rig_mixer_create(void) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  return new (std::nothrow) CorvaRigMixer();
}

void corva_rig_mixer_destroy(CorvaRigMixer* mixer) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  delete mixer;
}

void corva_rig_mixer_configure(CorvaRigMixer* m, int inputs, uint32_t tag, const CorvaRigTargets* initial,
                               double rate) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!m) return;
  if (!(rate > 0.0) || rate > kMaxRate) rate = kDefaultRate;
  m->rate = rate;
  m->inputs = std::clamp(inputs, 1, kCorvaRigMixInputs);
  m->tag = tag;
  m->default_ramp =
      static_cast<int32_t>(std::clamp(std::floor(rate * kDefaultRampSeconds + 0.5), 1.0, double{kMaxRampFrames}));
  m->one_second = static_cast<int32_t>(std::min(std::floor(rate + 0.5), kMaxOneSecond));

  for (CorvaRigRamp& r : m->ramps) r = CorvaRigRamp{};
  m->trim = CorvaRigRamp{};
  std::fill(std::begin(m->initial_left), std::end(m->initial_left), 0.0f);
  std::fill(std::begin(m->initial_right), std::end(m->initial_right), 0.0f);
  m->initial_master = 0.0f;
  m->has_initial = initial != nullptr;
  if (initial) {
    const int n = std::clamp(initial->count, 0, kCorvaRigMixInputs);
    for (int i = 0; i < n; ++i) {
      m->initial_left[i] = finite_or_zero(initial->left[i]);
      m->initial_right[i] = finite_or_zero(initial->right[i]);
    }
    m->initial_master = finite_or_zero(initial->master);
  }

  m->last_seen = kNeverSeen;
  m->waiting = true;
  m->fallback_used = false;
  m->fallback_allowed = true;
  m->first_publish = true;
  m->waited = 0;
  m->inputs_shown.store(m->inputs, kRelaxed);
  m->tag_shown.store(tag, kRelaxed);
  m->waiting_shown.store(1, kRelaxed);
  m->fallback_shown.store(0, kRelaxed);
  m->last_waiting_shown = true;
  m->last_fallback_shown = false;
  for (int i = 0; i < kCorvaRigMixInputs; ++i) {
    m->shown_left[i].store(0.0f, kRelaxed);
    m->shown_right[i].store(0.0f, kRelaxed);
  }
  m->shown_trim.store(0.0f, kRelaxed);
}

void corva_rig_mixer_set_targets(CorvaRigMixer* m, const CorvaRigTargets* targets, uint32_t tag,
                                 float ramp_seconds) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!m) return;
  publish(m, targets, tag, ramp_seconds);
}

void corva_rig_mixer_clear_targets(CorvaRigMixer* m) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!m) return;
  publish(m, nullptr, 0, kDefaultRampSeconds);
}

void corva_rig_mixer_take_meters(CorvaRigMixer* m, CorvaRigMixerMeters* out) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  if (!m) return;
  out->inputs = m->inputs_shown.load(kRelaxed);
  out->tag = m->tag_shown.load(kRelaxed);
  for (int i = 0; i < kCorvaRigMixInputs; ++i) {
    out->peak[i] = bits_float(m->input_peak[i].exchange(0, kRelaxed));
    out->level[i] = bits_float(m->input_level[i].exchange(0, kRelaxed));
  }
  out->clip_mask = m->clip_mask.exchange(0, kRelaxed);
  out->bad_mask = m->bad_mask.exchange(0, kRelaxed);
  out->bus_peak_l = bits_float(m->bus_peak_l.exchange(0, kRelaxed));
  out->bus_peak_r = bits_float(m->bus_peak_r.exchange(0, kRelaxed));
  out->bus_clip = m->bus_clip.exchange(0, kRelaxed) != 0;
  out->waiting = m->waiting_shown.load(kRelaxed) != 0;
  out->fallback = m->fallback_shown.load(kRelaxed) != 0;
  out->blocks = m->blocks.load(kRelaxed);
  out->bad_samples = m->bad_samples.load(kRelaxed);
}

void corva_rig_mixer_current(const CorvaRigMixer* m, int index, float* out_left, float* out_right,
                             float* out_trim) {
  const bool known = m && index >= 0 && index < kCorvaRigMixInputs;
  if (out_left) *out_left = known ? m->shown_left[index].load(kRelaxed) : 0.0f;
  if (out_right) *out_right = known ? m->shown_right[index].load(kRelaxed) : 0.0f;
  if (out_trim) *out_trim = m ? m->shown_trim.load(kRelaxed) : 0.0f;
}

void corva_rig_mix_planar(CorvaRigMixer* m, const float* const* channels, int channel_count, float* out_left,
                          float* out_right, int frames) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  if (!out_left || !out_right || frames < 1) return;
  const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
  if (!m) {
    const float* a = channels && channel_count > 0 ? channels[0] : nullptr;
    const float* b = channels && channel_count > 1 ? channels[1] : a;
    if (a) std::memcpy(out_left, a, bytes); else std::memset(out_left, 0, bytes);
    if (b) std::memcpy(out_right, b, bytes); else std::memset(out_right, 0, bytes);
    return;
  }
  mix_block(m, Source{channels, channels ? channel_count : 0, nullptr, 0}, out_left, out_right, frames);
}

void corva_rig_mix_interleaved(CorvaRigMixer* m, const float* interleaved, int channel_count, float* out_left,
                               float* out_right, int frames) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_AUDIO);
  if (!out_left || !out_right || frames < 1) return;
  if (!m) {
    const bool have = interleaved && channel_count > 0;
    const int right_ch = channel_count > 1 ? 1 : 0;
    for (int k = 0; k < frames; ++k) {
      const float* f = have ? interleaved + static_cast<ptrdiff_t>(k) * channel_count : nullptr;
      out_left[k] = f ? f[0] : 0.0f;
      out_right[k] = f ? f[right_ch] : 0.0f;
    }
    return;
  }
  const Source source{nullptr, 0, interleaved, interleaved ? std::max(channel_count, 0) : 0};
  mix_block(m, source, out_left, out_right, frames);
}
