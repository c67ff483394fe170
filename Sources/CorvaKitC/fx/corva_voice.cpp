// corva_voice: the voice gate and polish chain. Set functions run on the main thread and only
// store clamped controls into atomic words; the gate and chain run on the audio thread, read the
// controls once per block and glide towards them at control rate (every 32 samples), redesigning
// the filters as the glide moves. The chain's level followers are stepped over runs of samples and
// its gains move in straight lines between steps; its filters run as vectors, and a run's last two
// wait for the next run's first ones to run beside them. Owns nothing outside its record.

#include "corva_voice.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "corva_biquad.h"
#include "corva_fx_util.h"
#include "corva_fxrack_params.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants
// [SECTION] Design
// [SECTION] Gate
// [SECTION] Chain
// [SECTION] Controls

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants
// ---------------------------------------------------------------------------------------------

constexpr double kMinRate = 1000.0;  // rates at or below are ignored
constexpr double kDefaultRate = 48000.0;
// Heat, tone and the gate's default threshold are the rack's rows; the gate's range is the voice's own.
constexpr const CorvaRackParam& kHeat = corva_rack_param(CORVA_RACK_HEAT);
constexpr const CorvaRackParam& kTone = corva_rack_param(CORVA_RACK_TONE);
constexpr float kDefaultHeat = kHeat.def;
constexpr float kDefaultGateDb = corva_rack_param(CORVA_RACK_GATE_DB).def;
constexpr float kRestDb = -120.0f;
constexpr float kLn10Over20 = 0.11512925f;  // ln(10) / 20: dB to gain through exp
constexpr float kFlushBelow = 1e-20f;
constexpr float kInputLimit = 8.0f;
constexpr int kControlPeriod = kCorvaVoiceRun;  // samples between control updates
constexpr float kGlideShare = 0.013f;  // of the way to the target per control update
constexpr float kGlideSnap = 5e-4f;
constexpr float kGateZero = 1e-5f;

// Times of the one-pole followers, in seconds.
constexpr float kLevEnvT = 0.1f, kLevUpT = 1.5f, kLevDownT = 0.5f;
constexpr float kCompEnvT = 0.005f, kCompAttackT = 0.002f, kCompReleaseT = 0.12f;
constexpr float kLimReleaseT = 0.05f;
constexpr float kMeterT = 0.3f;
constexpr float kGateOpenT = 0.0005f, kGateCloseT = 0.06f;
constexpr double kGateHoldT = 0.12;
constexpr float kFadeT = 0.02f;

// Leveller and compressor.
constexpr float kLevTargetDb = -20.0f;
constexpr float kLevQuietDb = -50.0f;  // at or below: the leveller holds
constexpr float kLevRangePerHeat = 18.0f;
constexpr float kCompThreshDb = -24.0f;
constexpr float kCompKneeDb = 10.0f;
constexpr float kDrivePerHeat = 0.18f;

// Filter plan: frequency, Q and gain per heat or tone.
constexpr float kHighPassLowHz = 30.0f, kHighPassSpan = 10.0f / 3.0f, kButterworthQ = 0.7071f;
constexpr float kLowMidHz = 250.0f, kLowMidQ = 1.0f, kLowMidDb = -3.0f;
constexpr float kPresenceHz = 3500.0f, kPresenceQ = 0.8f, kPresenceDb = 4.0f;
constexpr float kAirHz = 10000.0f, kAirDb = 2.5f;
constexpr float kToneLowHz = 115.0f, kToneLowQ = 1.4f, kToneLowDb = -4.0f;
constexpr float kToneMidHz = 2000.0f, kToneMidQ = 0.7f, kToneMidDb = 3.0f;
constexpr float kToneHighHz = 5000.0f, kToneHighQ = 1.5f, kToneHighDb = -3.0f;
constexpr float kTiltLowHz = 300.0f, kTiltHighHz = 3000.0f, kTiltDb = 4.5f;
constexpr float kShelfTopShare = 0.4f;  // shelves stay below 0.4 x rate
constexpr float kShelfSlopeTerm = 3.0f / 7.0f;  // shelves of slope 0.7: (1/S - 1) = 3/7

typedef float CvF4 __attribute__((vector_size(16)));
typedef int32_t CvI4 __attribute__((vector_size(16)));

// |x| in every lane, as std::fabs gives it: the sign bit cleared.
inline CvF4 cv_abs(CvF4 x) { return (CvF4)((CvI4)x & 0x7fffffff); }

float one_pole(float seconds, float rate) { return 1.0f - std::exp(-1.0f / (seconds * rate)); }
float db_to_gain(float db) { return std::exp(db * kLn10Over20); }
float clampf(float x, float lo, float hi) { return std::min(hi, std::max(lo, x)); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Design
// ---------------------------------------------------------------------------------------------
// Designs in float precision (corva_biquad), as this chain always has.

void cv_design_tone(CorvaVoice* v) {
  const float r = (float)v->rate, h = v->heat_built, t = v->tone_now;
  corva_biquad_peak<float>(v->coef[kCorvaVoiceToneLow], r, kToneLowHz, kToneLowQ, kToneLowDb * h);
  corva_biquad_peak<float>(v->coef[kCorvaVoiceToneMid], r, kToneMidHz, kToneMidQ, kToneMidDb * h);
  corva_biquad_peak<float>(v->coef[kCorvaVoiceToneHigh], r, kToneHighHz, kToneHighQ, kToneHighDb * h);
  corva_biquad_low_shelf<float>(v->coef[kCorvaVoiceTiltLow], r, kTiltLowHz, -kTiltDb * t, kShelfSlopeTerm);
  corva_biquad_high_shelf<float>(v->coef[kCorvaVoiceTiltHigh], r, std::min(kShelfTopShare * r, kTiltHighHz),
                                 kTiltDb * t, kShelfSlopeTerm);
  v->tone_built = t;
}

void cv_design(CorvaVoice* v) {
  const float r = (float)v->rate, h = v->heat_now;
  corva_biquad_highpass<float>(v->coef[kCorvaVoiceHighPass], r, kHighPassLowHz * std::pow(kHighPassSpan, h),
                               kButterworthQ);
  corva_biquad_peak<float>(v->coef[kCorvaVoiceLowMidCut], r, kLowMidHz, kLowMidQ, kLowMidDb * h);
  corva_biquad_peak<float>(v->coef[kCorvaVoicePresence], r, kPresenceHz, kPresenceQ, kPresenceDb * h);
  corva_biquad_high_shelf<float>(v->coef[kCorvaVoiceAir], r, std::min(kShelfTopShare * r, kAirHz), kAirDb * h,
                                 kShelfSlopeTerm);
  v->lev_range = kLevRangePerHeat * h;
  v->comp_thresh_db = kCompThreshDb;
  v->comp_ratio = 1.0f + 3.0f * h;
  v->comp_knee_db = kCompKneeDb;
  v->comp_makeup_db = (1.0f / v->comp_ratio - 1.0f) * 81.0f / -20.0f;
  v->drive = kDrivePerHeat * h;
  v->heat_built = h;
  cv_design_tone(v);
}

void cv_rates(CorvaVoice* v) {
  const float r = (float)v->rate;
  v->lev_env_k = one_pole(kLevEnvT, r);
  v->lev_up_k = one_pole(kLevUpT, r);
  v->lev_down_k = one_pole(kLevDownT, r);
  v->comp_env_k = one_pole(kCompEnvT, r);
  v->comp_attack_k = one_pole(kCompAttackT, r);
  v->comp_release_k = one_pole(kCompReleaseT, r);
  v->lim_release_k = one_pole(kLimReleaseT, r);
  v->meter_k = one_pole(kMeterT, r);
  v->gate_open_k = one_pole(kGateOpenT, r);
  v->gate_close_k = one_pole(kGateCloseT, r);
  // Bounded before the conversion so an absurd rate cannot overflow the counter.
  v->hold_len = (int32_t)std::min(kGateHoldT * v->rate, (double)INT_MAX);
  v->mix_step = 1.0f / (kFadeT * r);
  const struct {
    float k;
    float* left;
    float* weight;
  } followers[] = {
      {v->lev_env_k, v->lev_env_left, v->lev_env_weight},    {v->lev_up_k, v->lev_up_left, nullptr},
      {v->lev_down_k, v->lev_down_left, nullptr},            {v->comp_env_k, v->comp_env_left, v->comp_env_weight},
      {v->comp_attack_k, v->comp_attack_left, nullptr},      {v->comp_release_k, v->comp_release_left, nullptr},
      {v->lim_release_k, v->lim_release_left, nullptr},      {v->meter_k, v->meter_left, v->meter_weight},
  };
  for (const auto& f : followers) {
    double left = 1.0;
    for (int m = 0; m <= kControlPeriod; ++m, left *= 1.0 - (double)f.k) {
      f.left[m] = (float)left;
      if (f.weight && m < kControlPeriod) f.weight[kControlPeriod - 1 - m] = (float)((double)f.k * left);
    }
  }
}

// Clean states for a new rate or for a start from silence.
void cv_reset(CorvaVoice* v) {
  for (auto& s : v->state) s[0] = s[1] = s[2] = s[3] = 0.0f;
  v->lev_env = v->lev_db = 0.0f;
  v->comp_env = v->comp_db = 0.0f;
  v->lim_gain = v->lim_min = 1.0f;
  v->out_env = v->gate_env = 0.0f;
  v->gate_level = 1.0f;
  v->hold_left = 0;
  v->tick = 0;
}

void cv_rate_check(CorvaVoice* v, double rate) {
  if (!(rate > kMinRate) || !std::isfinite(rate) || rate == v->rate) return;
  v->rate = rate;
  cv_rates(v);
  cv_reset(v);
  cv_design(v);
}

// Every state too small to matter made 0, a section (four states) a vector.
void cv_flush(CorvaVoice* v) {
  static_assert(sizeof v->state[0] == sizeof(CvF4), "a section's states are one vector");
  const CvF4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  for (auto& st : v->state) {
    CvF4 x;
    __builtin_memcpy(&x, st, sizeof x);
    x = cv_abs(x) < kFlushBelow ? zero : x;
    __builtin_memcpy(st, &x, sizeof x);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Gate
// ---------------------------------------------------------------------------------------------

inline float cv_gate_step(CorvaVoice* v, float peak, float thresh, bool gate_on) {
  float& level = v->gate_level;
  if (gate_on) {
    if (peak > thresh)
      v->hold_left = v->hold_len;
    else if (v->hold_left > 0)
      --v->hold_left;
    const float target = v->hold_left > 0 ? 1.0f : 0.0f;
    level += (target - level) * (target > level ? v->gate_open_k : v->gate_close_k);
  } else if (level < 1.0f) {
    level += (1.0f - level) * v->gate_open_k;
  }
  if (level < kGateZero) level = 0.0f;
  return level;
}

inline float unnan(float x) { return x != x ? 0.0f : x; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Chain
// ---------------------------------------------------------------------------------------------

// The controls of one block, read once at its start.
struct CvRun {
  float heat, tone, thresh;
  bool on, gate_on, with_gate;
};

// A control update: the glide of heat and tone, the filters that follow them, and the flush of
// values too small to matter.
void cv_control(CorvaVoice* v, float heat, float tone) {
  v->heat_now += (heat - v->heat_now) * kGlideShare;
  if (std::fabs(heat - v->heat_now) < kGlideSnap) v->heat_now = heat;
  v->tone_now += (tone - v->tone_now) * kGlideShare;
  if (std::fabs(tone - v->tone_now) < kGlideSnap) v->tone_now = tone;
  if (v->heat_now != v->heat_built)
    cv_design(v);
  else if (v->tone_now != v->tone_built)
    cv_design_tone(v);
  cv_flush(v);
  if (v->lev_env < kFlushBelow) v->lev_env = 0.0f;
  if (v->comp_env < kFlushBelow) v->comp_env = 0.0f;
}

// True when the section's design is the identity (b0 1, b1 = a1, b2 = a2, as a peak or shelf of
// 0 dB comes out exactly) and its states are at rest, so running it would change nothing.
inline bool cv_identity(const float* c, const float* st) {
  return c[0] == 1.0f && c[1] == c[3] && c[2] == c[4] && st[0] == 0.0f && st[1] == 0.0f && st[2] == 0.0f &&
         st[3] == 0.0f;
}

// Two sections in a row in one vector, each on both channels: the first in lanes 0 (left) and 1
// (right), the second in lanes 2 and 3; coefficients b0 b1 b2 a1 a2 in the lanes of their section.
struct CvPair {
  CvF4 b0, b1, b2, a1, a2, s1, s2;
  int first, second;  // their sections; second -1: lanes 2 and 3 pass their input (b0 1, every other term 0)
};

inline CvF4 cv_join(const CvF4& a, const CvF4& b) { return __builtin_shufflevector(a, b, 0, 1, 4, 5); }

// The live ones of `count` sections named in `ids`, in that order, two to a vector, with their
// design and states as the record holds them; how many vectors.
inline int cv_pairs(const CorvaVoice* v, const int* ids, int count, CvPair* pair) {
  int run[kCorvaVoiceSections], n = 0;
  for (int k = 0; k < count; ++k)
    if (!cv_identity(v->coef[ids[k]], v->state[ids[k]])) run[n++] = ids[k];
  const int m = (n + 1) / 2;
  static constexpr float kPass[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  static constexpr float kRest[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int j = 0; j < m; ++j) {
    CvPair& q = pair[j];
    q.first = run[2 * j];
    q.second = 2 * j + 1 < n ? run[2 * j + 1] : -1;
    const float* a = v->coef[q.first];
    const float* b = q.second >= 0 ? v->coef[q.second] : kPass;
    const float* sa = v->state[q.first];
    const float* sb = q.second >= 0 ? v->state[q.second] : kRest;
    q.b0 = CvF4{a[0], a[0], b[0], b[0]}, q.b1 = CvF4{a[1], a[1], b[1], b[1]}, q.b2 = CvF4{a[2], a[2], b[2], b[2]};
    q.a1 = CvF4{a[3], a[3], b[3], b[3]}, q.a2 = CvF4{a[4], a[4], b[4], b[4]};
    q.s1 = CvF4{sa[0], sa[2], sb[0], sb[2]}, q.s2 = CvF4{sa[1], sa[3], sb[1], sb[3]};
  }
  return m;
}

// The states the vectors carried back into the record.
inline void cv_pairs_store(CorvaVoice* v, const CvPair* pair, int m) {
  for (int j = 0; j < m; ++j) {
    const CvPair& q = pair[j];
    float* sa = v->state[q.first];
    sa[0] = q.s1[0], sa[1] = q.s2[0], sa[2] = q.s1[1], sa[3] = q.s2[1];
    if (q.second >= 0) {
      float* sb = v->state[q.second];
      sb[0] = q.s1[2], sb[1] = q.s2[2], sb[2] = q.s1[3], sb[3] = q.s2[3];
    }
  }
}

// One chain of pairs over `len` frames of interleaved stereo `w`, in place.
struct CvChain {
  CvPair* pair;
  int m;  // vectors
  float* w;
  int len;
};

// Two independent chains side by side, `MA` vectors in the first and `MB` in the second, their
// coefficients and states in locals the compiler keeps in registers. Within a chain the vectors run
// as a wavefront: at each step a pair's first section takes a new frame and its second the frame
// its first gave on the step before, and each pair hands its second section's frame to the next
// pair. Each lane's sums are those of its section's plain step. At the ends of a chain's frames the
// lanes with no frame to take keep their states.
template <int MA, int MB>
void cv_cascade_fixed(const CvChain& a, const CvChain& b) {
  constexpr int M = MA + MB;
  const CvF4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  CvF4 b0[M], b1[M], b2[M], a1[M], a2[M], s1[M], s2[M], out[M];
#pragma GCC unroll 8
  for (int j = 0; j < M; ++j) {
    const CvPair& q = j < MA ? a.pair[j] : b.pair[j - MA];
    b0[j] = q.b0, b1[j] = q.b1, b2[j] = q.b2, a1[j] = q.a1, a2[j] = q.a2, s1[j] = q.s1, s2[j] = q.s2;
    out[j] = zero;
  }
  const int steps = std::max(MA ? a.len + MA : 0, MB ? b.len + MB : 0);
  // Steps where every lane of both chains has a frame to take.
  const int calm_from = std::max(MA, MB), calm_to = std::min(MA ? a.len : steps, MB ? b.len : steps);
  // At step t pair j of a chain takes frame t - j in its first section and t - j - 1 in its second.
  const auto step = [&](int t, bool edge) __attribute__((always_inline)) {
    CvF4 in_a = MA && t < a.len ? CvF4{a.w[2 * t], a.w[2 * t + 1], 0.0f, 0.0f} : zero;
    CvF4 in_b = MB && t < b.len ? CvF4{b.w[2 * t], b.w[2 * t + 1], 0.0f, 0.0f} : zero;
#pragma GCC unroll 8
    for (int j = 0; j < M; ++j) {
      const bool in_first = j < MA;
      const int k = in_first ? j : j - MA, len = in_first ? a.len : b.len;
      CvF4& in = in_first ? in_a : in_b;
      const CvF4 x = cv_join(in, out[j]);
      const CvF4 y = b0[j] * x + s1[j];
      const CvF4 n1 = b1[j] * x - a1[j] * y + s2[j];
      const CvF4 n2 = b2[j] * x - a2[j] * y;
      if (!edge) {
        s1[j] = n1;
        s2[j] = n2;
      } else {
        const bool first = t - k >= 0 && t - k < len, second = t - k - 1 >= 0 && t - k - 1 < len;
        if (first && second) {
          s1[j] = n1;
          s2[j] = n2;
        } else if (first) {
          s1[j] = __builtin_shufflevector(n1, s1[j], 0, 1, 6, 7);
          s2[j] = __builtin_shufflevector(n2, s2[j], 0, 1, 6, 7);
        } else if (second) {
          s1[j] = __builtin_shufflevector(s1[j], n1, 0, 1, 6, 7);
          s2[j] = __builtin_shufflevector(s2[j], n2, 0, 1, 6, 7);
        }
      }
      out[j] = y;
      in = __builtin_shufflevector(y, y, 2, 3, 2, 3);
    }
    if (MA && t >= MA && t - MA < a.len) {
      a.w[2 * (t - MA)] = in_a[0];
      a.w[2 * (t - MA) + 1] = in_a[1];
    }
    if (MB && t >= MB && t - MB < b.len) {
      b.w[2 * (t - MB)] = in_b[0];
      b.w[2 * (t - MB) + 1] = in_b[1];
    }
  };
  int t = 0;
  for (; t < std::min(calm_from, steps); ++t) step(t, true);
  for (; t < calm_to; ++t) step(t, false);
  for (; t < steps; ++t) step(t, true);
#pragma GCC unroll 8
  for (int j = 0; j < M; ++j) {
    CvPair& q = j < MA ? a.pair[j] : b.pair[j - MA];
    q.s1 = s1[j];
    q.s2 = s2[j];
  }
}

// Runs two independent chains side by side (the second may have no vectors, the first at most
// four, the second at most one), so the vector units always have several sections at hand.
inline void cv_cascade(const CvChain& a, const CvChain& b) {
  switch (a.m * 2 + (b.m > 0 ? 1 : 0)) {
    case 1: cv_cascade_fixed<0, 1>(a, b); break;
    case 2: cv_cascade_fixed<1, 0>(a, b); break;
    case 3: cv_cascade_fixed<1, 1>(a, b); break;
    case 4: cv_cascade_fixed<2, 0>(a, b); break;
    case 5: cv_cascade_fixed<2, 1>(a, b); break;
    case 6: cv_cascade_fixed<3, 0>(a, b); break;
    case 7: cv_cascade_fixed<3, 1>(a, b); break;
    case 8: cv_cascade_fixed<4, 0>(a, b); break;
    case 9: cv_cascade_fixed<4, 1>(a, b); break;
    default: break;  // nothing live
  }
}

// Sum of w[i] * x[i] over n values, four lanes at a time.
inline float cv_dot(const float* w, const float* x, int n) {
  CvF4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    CvF4 a, b;
    __builtin_memcpy(&a, w + i, sizeof a);
    __builtin_memcpy(&b, x + i, sizeof b);
    acc += a * b;
  }
  float sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
  for (; i < n; ++i) sum += w[i] * x[i];
  return sum;
}

// A meter over `len` (at most a run) peaks: it jumps to a new peak and otherwise falls towards each
// sample's peak, which over a run with no new peak is one sum.
inline float cv_meter_run(const CorvaVoice* v, const float* p, int len, float peak, float env) {
  if (peak <= env) return v->meter_left[len] * env + cv_dot(v->meter_weight + kControlPeriod - len, p, len);
  // The meter never rises above the most of where it started and what it has taken, so at the
  // run's loudest sample, louder than where it started, it stands exactly there whatever came
  // before: only the samples after it are followed one by one.
  int from = len - 1;
  while (from > 0 && p[from] != peak) --from;
  const float meter_k = v->meter_k;
  env = peak;
  for (int i = from + 1; i < len; ++i) env = p[i] > env ? p[i] : env + (p[i] - env) * meter_k;
  return env;
}

// A run whose gains are known and whose last stages wait: presence and air run beside the next
// run's first filters (cv_cascade), then saturation, limiter, mix and meter finish it (cv_run_back).
struct CvTail {
  int len = 0;  // frames; 0: no run waits
  float* L = nullptr;
  float* R = nullptr;
  float drive = 0.0f;                                          // its saturation, as its run designed it
  CvPair pair[1];                                              // the live ones of presence and air, its run's design
  int m = 0;
  float w[2 * kControlPeriod];                                 // interleaved, after the leveller and compressor
  float dl[kControlPeriod], dr[kControlPeriod];                // its dry input, for the mix
};

constexpr int kAfter[] = {kCorvaVoicePresence, kCorvaVoiceAir};

// The tail's presence and air states back into the record (flushed as a control update flushes
// them when one came between its run and the next), so the next run starts from them.
void cv_tail_store(CorvaVoice* v, const CvTail& t, bool flush) {
  cv_pairs_store(v, t.pair, t.m);
  if (!flush) return;
  for (int s : kAfter)
    for (float& x : v->state[s])
      if (std::fabs(x) < kFlushBelow) x = 0.0f;
}

// Saturation, limiter, the on/off mix and the output meter of the run in the tail, once presence
// and air have run on it; `mix`, `out_env` and `lim_min` carry across runs.
void cv_run_back(CorvaVoice* v, const CvRun& k, CvTail& t, float& mix, float& out_env, float& lim_min) {
  const int len = t.len;
  float* const L = t.L;
  float* const R = t.R;
  const float* const dl = t.dl;
  const float* const dr = t.dr;
  float p[kControlPeriod];
  float g[kControlPeriod];

  // Saturation in place, two frames a vector, then the loudest sample, which tells whether the
  // limiter has work.
  float* const w = t.w;
  const float drive = t.drive;
  const CvF4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  CvF4 peak4 = {0.0f, 0.0f, 0.0f, 0.0f};
  int i = 0;
  for (; i + 2 <= len; i += 2) {
    CvF4 x;
    __builtin_memcpy(&x, w + 2 * i, sizeof x);
    if (drive > 0.0f) {
      const CvF4 sq = x * x;
      x *= 1.0f - drive * (sq < one ? sq : one);  // min(1, sq), as std::min gives it
      __builtin_memcpy(w + 2 * i, &x, sizeof x);
    }
    const CvF4 a = cv_abs(x);
    peak4 = peak4 < a ? a : peak4;
  }
  float peak = std::max(std::max(peak4[0], peak4[1]), std::max(peak4[2], peak4[3]));
  if (i < len) {
    for (int c = 2 * i; c < 2 * i + 2; ++c) {
      if (drive > 0.0f) w[c] *= 1.0f - drive * std::min(1.0f, w[c] * w[c]);
      peak = std::max(peak, std::fabs(w[c]));
    }
  }

  // The limiter's gain a sample: with no peak over the ceiling it only recovers towards 1, along
  // the curve of its release; otherwise it follows each sample.
  float lim_gain = v->lim_gain;
  if (peak <= kCorvaVoiceCeiling) {
    const float below = 1.0f - lim_gain;
    for (i = 0; i < len; ++i) g[i] = 1.0f - below * v->lim_release_left[i];
    lim_min = std::min(lim_min, lim_gain);
    lim_gain = 1.0f - below * v->lim_release_left[len];
  } else {
    const float lim_release = v->lim_release_k;
    for (i = 0; i < len; ++i) {
      const float m = std::max(std::fabs(w[2 * i]), std::fabs(w[2 * i + 1]));
      const float gi = lim_gain * m > kCorvaVoiceCeiling ? kCorvaVoiceCeiling / m : lim_gain;
      lim_gain = gi + (1.0f - gi) * lim_release;
      lim_min = std::min(lim_min, gi);
      g[i] = gi;
    }
  }
  v->lim_gain = lim_gain;

  // The on/off mix (fully on: the wet signal alone, four frames at a time) and the output meter.
  if (k.on && mix >= 1.0f) {
    for (i = 0; i + 4 <= len; i += 4) {
      CvF4 w01, w23, g4;
      __builtin_memcpy(&w01, w + 2 * i, sizeof w01);
      __builtin_memcpy(&w23, w + 2 * i + 4, sizeof w23);
      __builtin_memcpy(&g4, g + i, sizeof g4);
      const CvF4 l = __builtin_shufflevector(w01, w23, 0, 2, 4, 6) * g4;
      const CvF4 r = __builtin_shufflevector(w01, w23, 1, 3, 5, 7) * g4;
      __builtin_memcpy(L + i, &l, sizeof l);
      __builtin_memcpy(R + i, &r, sizeof r);
    }
    for (; i < len; ++i) {
      L[i] = w[2 * i] * g[i];
      R[i] = w[2 * i + 1] * g[i];
    }
  } else {
    const float mix_step = v->mix_step;
    for (i = 0; i < len; ++i) {
      if (k.on && mix < 1.0f)
        mix = std::min(1.0f, mix + mix_step);
      else if (!k.on && mix > 0.0f)
        mix = std::max(0.0f, mix - mix_step);
      const float l = w[2 * i] * g[i], r = w[2 * i + 1] * g[i];
      L[i] = dl[i] + (l - dl[i]) * mix;
      R[i] = dr[i] + (r - dr[i]) * mix;
    }
  }
  CvF4 top4 = {0.0f, 0.0f, 0.0f, 0.0f};
  for (i = 0; i + 4 <= len; i += 4) {
    CvF4 l, r;
    __builtin_memcpy(&l, L + i, sizeof l);
    __builtin_memcpy(&r, R + i, sizeof r);
    l = cv_abs(l), r = cv_abs(r);
    const CvF4 louder = l < r ? r : l;  // std::max(|L|, |R|)
    __builtin_memcpy(p + i, &louder, sizeof louder);
    top4 = top4 < louder ? louder : top4;
  }
  float out_peak = std::max(std::max(top4[0], top4[1]), std::max(top4[2], top4[3]));
  for (; i < len; ++i) {
    p[i] = std::max(std::fabs(L[i]), std::fabs(R[i]));
    out_peak = std::max(out_peak, p[i]);
  }
  out_env = cv_meter_run(v, p, len, out_peak, out_env);
  t.len = 0;
}

// One run of at most a control period, in place, up to its gains; its last stages wait in `tail`,
// and the run that waited there before (if any) is finished on the way: its presence and air run
// beside this run's first filters. `controlled`: a control update came at this run's start.
// The level followers are sums over the run (a one-pole follower's value after m samples weighs each
// input by k (1 - k)^age), and the gains they steer move in straight lines between their steps: the
// leveller's once a run, the compressor's every kCorvaVoiceStep samples.
void cv_run_front(CorvaVoice* v, const CvRun& k, float* L, float* R, int len, bool controlled, CvTail& tail,
                  float& mix, float& out_env, float& lim_min) {
  float dl[kControlPeriod], dr[kControlPeriod];  // the dry input, for the mix
  float p[kControlPeriod];                       // the louder channel's power ahead of the leveller
  float g[kControlPeriod];                       // a gain a sample
  float w[2 * kControlPeriod];                   // both channels interleaved, for the filter sections

  // The sections ahead of the leveller run on both channels at once, two sections a vector, with
  // their states in locals for the run. A section designed at 0 dB (a tilt at tone 0, say) passes
  // its input as it is: it is skipped, and its states stay at rest.
  static constexpr int kAhead[] = {kCorvaVoiceHighPass, kCorvaVoiceLowMidCut, kCorvaVoiceToneLow, kCorvaVoiceToneMid,
                                   kCorvaVoiceToneHigh, kCorvaVoiceTiltLow,   kCorvaVoiceTiltHigh};
  CvPair pair[(kCorvaVoiceSections + 1) / 2];
  const int m = cv_pairs(v, kAhead, 7, pair);

  // Input, gate and the filters ahead of the leveller, beside the waiting run's presence and air.
  // The input is clamped four frames at a time, NaN made 0, as clampf does it one by one.
  int i = 0;
  for (; i + 4 <= len; i += 4) {
    const CvF4 lo = {-kInputLimit, -kInputLimit, -kInputLimit, -kInputLimit}, zero = {};
    const CvF4 hi = {kInputLimit, kInputLimit, kInputLimit, kInputLimit};
    CvF4 l, r;
    __builtin_memcpy(&l, L + i, sizeof l);
    __builtin_memcpy(&r, R + i, sizeof r);
    l = l == l ? l : zero, r = r == r ? r : zero;
    l = lo < l ? l : lo, r = lo < r ? r : lo;  // std::max(lo, x)
    l = l < hi ? l : hi, r = r < hi ? r : hi;  // std::min(hi, x)
    __builtin_memcpy(dl + i, &l, sizeof l);
    __builtin_memcpy(dr + i, &r, sizeof r);
    const CvF4 w01 = __builtin_shufflevector(l, r, 0, 4, 1, 5), w23 = __builtin_shufflevector(l, r, 2, 6, 3, 7);
    __builtin_memcpy(w + 2 * i, &w01, sizeof w01);
    __builtin_memcpy(w + 2 * i + 4, &w23, sizeof w23);
  }
  for (; i < len; ++i) {
    const float l = L[i], r = R[i];
    dl[i] = clampf(l == l ? l : 0.0f, -kInputLimit, kInputLimit);  // NaN becomes 0
    dr[i] = clampf(r == r ? r : 0.0f, -kInputLimit, kInputLimit);
    w[2 * i] = dl[i];
    w[2 * i + 1] = dr[i];
  }
  if (k.with_gate) {
    for (int i = 0; i < len; ++i) {
      const float gg = cv_gate_step(v, std::max(std::fabs(dl[i]), std::fabs(dr[i])), k.thresh, k.gate_on);
      w[2 * i] *= gg;
      w[2 * i + 1] *= gg;
    }
  }
  const bool waiting = tail.len > 0;
  cv_cascade(CvChain{pair, m, w, len}, CvChain{tail.pair, waiting ? tail.m : 0, tail.w, tail.len});
  cv_pairs_store(v, pair, m);
  if (waiting) {
    cv_tail_store(v, tail, controlled);
    cv_run_back(v, k, tail, mix, out_env, lim_min);
  }
  // The louder channel's power, four frames at a time as std::max gives it.
  for (i = 0; i + 4 <= len; i += 4) {
    CvF4 w01, w23;
    __builtin_memcpy(&w01, w + 2 * i, sizeof w01);
    __builtin_memcpy(&w23, w + 2 * i + 4, sizeof w23);
    w01 *= w01, w23 *= w23;
    const CvF4 l = __builtin_shufflevector(w01, w23, 0, 2, 4, 6), r = __builtin_shufflevector(w01, w23, 1, 3, 5, 7);
    const CvF4 louder = l < r ? r : l;
    __builtin_memcpy(p + i, &louder, sizeof louder);
  }
  for (; i < len; ++i) p[i] = std::max(w[2 * i] * w[2 * i], w[2 * i + 1] * w[2 * i + 1]);

  // Leveller: slow automatic gain towards -20 dB within +-range, stepped once a run from the power
  // follower's value at its end; it holds while that is at or below the quiet level.
  const float lev_env = v->lev_env_left[len] * v->lev_env + cv_dot(v->lev_env_weight + kControlPeriod - len, p, len);
  v->lev_env = lev_env;
  const float lev_from = v->lev_db;
  float lev_db = lev_from;
  if (v->lev_range > 0.0f) {
    const float level = corva_fast_pow_db(lev_env + 1e-20f);
    if (level > kLevQuietDb) {
      const float target = clampf(kLevTargetDb - level, -v->lev_range, v->lev_range);
      lev_db = target + (lev_db - target) * (target > lev_db ? v->lev_up_left[len] : v->lev_down_left[len]);
    }
  } else {
    lev_db *= v->lev_down_left[len];
  }
  v->lev_db = lev_db;
  const float lift0 = corva_fast_db_gain(lev_from), lift1 = lev_db == lev_from ? lift0 : corva_fast_db_gain(lev_db);
  const float lift_step = (lift1 - lift0) / (float)len;
  for (int i = 0; i < len; ++i) {
    g[i] = lift0 + lift_step * (float)(i + 1);
    p[i] *= g[i] * g[i];  // the compressor hears the lifted signal
  }

  // Soft-knee compressor, stepped every kCorvaVoiceStep samples; the lift and the squash are applied
  // together. The steps go in stages over the whole run: the power follower's value at each step's
  // end, the levels and targets four steps at a time, the gain follower, and the gains.
  constexpr int kSteps = kControlPeriod / kCorvaVoiceStep;
  const int steps = (len + kCorvaVoiceStep - 1) / kCorvaVoiceStep;
  alignas(16) float env[kSteps] = {}, db[kSteps] = {}, squash[kSteps];
  float comp_env = v->comp_env;
  for (int j = 0; j < steps; ++j) {
    const int at = j * kCorvaVoiceStep, n = std::min(kCorvaVoiceStep, len - at);
    comp_env = v->comp_env_left[n] * comp_env + cv_dot(v->comp_env_weight + kControlPeriod - n, p + at, n);
    env[j] = comp_env + 1e-20f;
  }
  v->comp_env = comp_env;
  const float knee = v->comp_knee_db, slope = 1.0f / v->comp_ratio - 1.0f, thresh_db = v->comp_thresh_db;
  for (int j = 0; j < steps; j += 4) {  // lanes past `steps` work on zeros and are never read
    CorvaF4 e;
    __builtin_memcpy(&e, env + j, sizeof e);
    const CorvaF4 x = corva_fast_pow_db_x4(e) - thresh_db;
    const CorvaF4 knee_part = slope * (x + knee / 2.0f) * (x + knee / 2.0f) / (2.0f * knee);
    const CorvaF4 target = 2.0f * x >= knee ? slope * x : (2.0f * x > -knee ? knee_part : 0.0f);
    __builtin_memcpy(db + j, &target, sizeof target);
  }
  const float makeup = v->comp_makeup_db;
  float comp_db = v->comp_db;
  const float squash0 = corva_fast_db_gain(comp_db + makeup);
  for (int j = 0; j < steps; ++j) {
    const int n = std::min(kCorvaVoiceStep, len - j * kCorvaVoiceStep);
    const float target = db[j];
    comp_db = target + (comp_db - target) * (target < comp_db ? v->comp_attack_left[n] : v->comp_release_left[n]);
    db[j] = comp_db + makeup;
  }
  v->comp_db = comp_db;
  for (int j = 0; j < steps; j += 4) {
    CorvaF4 d;
    __builtin_memcpy(&d, db + j, sizeof d);
    const CorvaF4 gain = corva_fast_db_gain_x4(d);
    __builtin_memcpy(squash + j, &gain, sizeof gain);
  }
  static_assert(kCorvaVoiceStep == 4, "a compressor step is one vector of gains");
  for (int j = 0; j < steps; ++j) {
    const int at = j * kCorvaVoiceStep, n = std::min(kCorvaVoiceStep, len - at);
    const float from = j ? squash[j - 1] : squash0;
    const float step = (squash[j] - from) / (float)n;
    if (n == kCorvaVoiceStep) {
      CvF4 g4;
      __builtin_memcpy(&g4, g + at, sizeof g4);
      g4 *= from + step * CvF4{1.0f, 2.0f, 3.0f, 4.0f};
      __builtin_memcpy(g + at, &g4, sizeof g4);
    } else {
      for (int q = 0; q < n; ++q) g[at + q] *= from + step * (float)(q + 1);
    }
  }

  // The run waits in the tail for presence, air and what follows them, with this run's design of
  // them: the next run's control update may design them anew.
  for (i = 0; i + 2 <= len; i += 2) {
    CvF4 x;
    __builtin_memcpy(&x, w + 2 * i, sizeof x);
    x *= CvF4{g[i], g[i], g[i + 1], g[i + 1]};
    __builtin_memcpy(tail.w + 2 * i, &x, sizeof x);
  }
  if (i < len) {
    tail.w[2 * i] = w[2 * i] * g[i];
    tail.w[2 * i + 1] = w[2 * i + 1] * g[i];
  }
  __builtin_memcpy(tail.dl, dl, sizeof(float) * (size_t)len);
  __builtin_memcpy(tail.dr, dr, sizeof(float) * (size_t)len);
  tail.len = len;
  tail.L = L;
  tail.R = R;
  tail.drive = v->drive;
  tail.m = cv_pairs(v, kAfter, 2, tail.pair);
}

// The run in the tail finished alone (the block's last).
void cv_run_last(CorvaVoice* v, const CvRun& k, CvTail& tail, float& mix, float& out_env, float& lim_min) {
  if (tail.len <= 0) return;
  cv_cascade(CvChain{nullptr, 0, nullptr, 0}, CvChain{tail.pair, tail.m, tail.w, tail.len});
  cv_tail_store(v, tail, false);
  cv_run_back(v, k, tail, mix, out_env, lim_min);
}

void cv_process(CorvaVoice* v, float* L, float* R, int n, double rate, bool with_gate) {
  if (n <= 0) return;
  cv_rate_check(v, rate);
  const bool on = v->on.load(std::memory_order_relaxed) != 0;
  if (!on && v->mix <= 0.0f) {  // at rest: nothing to do but say so
    v->out_db.store(kRestDb, std::memory_order_relaxed);
    v->lift_db.store(0.0f, std::memory_order_relaxed);
    v->squash_db.store(0.0f, std::memory_order_relaxed);
    if (with_gate) v->gate_gain.store(1.0f, std::memory_order_relaxed);
    return;
  }
  CorvaDenormalGuard ftz;
  const float heat = v->heat.load(std::memory_order_relaxed);
  const float tone = v->tone.load(std::memory_order_relaxed);
  const bool gate_on = v->gate_on.load(std::memory_order_relaxed) != 0;
  const float thresh = with_gate ? db_to_gain(v->gate_db.load(std::memory_order_relaxed)) : 0.0f;
  if (on && v->mix <= 0.0f) {  // starting from silence: clean states, straight to the targets
    cv_reset(v);
    v->heat_now = heat;
    v->tone_now = tone;
    cv_design(v);
  }

  float mix = v->mix, out_env = v->out_env, lim_min = 1.0f;
  // The block goes in runs that end where the next control update falls. Within a run each stage
  // takes every sample before the next stage starts: the per-sample sums are the same as one
  // sample at a time, but the followers' short loops no longer wait on the level maths, which
  // runs over whole runs. Each run's last stages are done during the next run's first ones.
  const CvRun run{heat, tone, thresh, on, gate_on, with_gate};
  CvTail tail;
  for (int i = 0; i < n;) {
    const bool controlled = v->tick == 0;
    if (controlled) cv_control(v, heat, tone);
    const int len = std::min(n - i, kControlPeriod - v->tick);
    // Wraps instead of counting up, so a long run never overflows the counter.
    v->tick = (v->tick + len) % kControlPeriod;
    cv_run_front(v, run, L + i, R + i, len, controlled, tail, mix, out_env, lim_min);
    i += len;
  }
  cv_run_last(v, run, tail, mix, out_env, lim_min);

  v->mix = mix;
  v->out_env = out_env;
  v->lim_min = lim_min;
  v->out_db.store(20.0f * std::log10(1e-6f + out_env), std::memory_order_relaxed);
  v->lift_db.store(mix * v->lev_db, std::memory_order_relaxed);
  v->squash_db.store(mix * (20.0f * std::log10(lim_min) + v->comp_db), std::memory_order_relaxed);
  if (with_gate) v->gate_gain.store(gate_on ? v->gate_level : 1.0f, std::memory_order_relaxed);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Controls
// ---------------------------------------------------------------------------------------------

void corva_voice_init(CorvaVoice* v, double rate) {
  if (!v) return;
  new (v) CorvaVoice{};  // the record is trivially destructible; this clears every field
  v->rate = rate > kMinRate && std::isfinite(rate) ? rate : kDefaultRate;
  v->on.store(0);
  v->heat.store(kDefaultHeat);
  v->heat_now = kDefaultHeat;
  v->tone.store(kTone.def);
  v->gate_on.store(0);
  v->gate_db.store(kDefaultGateDb);
  v->meter_in.store(1);
  v->out_db.store(kRestDb);
  v->gate_in_db.store(kRestDb);
  v->gate_gain.store(1.0f);
  v->lim_gain = v->lim_min = 1.0f;
  v->gate_level = 1.0f;
  cv_rates(v);
  cv_design(v);
}

void corva_voice_set(CorvaVoice* v, int on, float heat) {
  if (!v) return;
  v->on.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
  if (std::isfinite(heat)) v->heat.store(clampf(heat, kHeat.min, kHeat.max), std::memory_order_relaxed);
}

void corva_voice_set_tone(CorvaVoice* v, float tone) {
  if (v && std::isfinite(tone)) v->tone.store(clampf(tone, kTone.min, kTone.max), std::memory_order_relaxed);
}

void corva_voice_set_gate(CorvaVoice* v, int on, float db) {
  if (!v) return;
  v->gate_on.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
  if (std::isfinite(db))
    v->gate_db.store(clampf(db, kCorvaVoiceGateLowDb, kCorvaVoiceGateHighDb), std::memory_order_relaxed);
}

void corva_voice_set_meter(CorvaVoice* v, int on) {
  if (v) v->meter_in.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
}

void corva_voice_gate(CorvaVoice* v, float* L, float* R, int n, double rate) {
  if (!v || n < 1) return;
  cv_rate_check(v, rate);
  const bool gate_on = v->gate_on.load(std::memory_order_relaxed) != 0;
  const bool meter = v->meter_in.load(std::memory_order_relaxed) != 0;
  const bool gating = gate_on || v->gate_level < 1.0f;
  if (!meter && !gating) {  // at rest: an open gate nobody watches
    if (v->gate_env != 0.0f) {
      v->gate_env = 0.0f;
      v->gate_in_db.store(kRestDb, std::memory_order_relaxed);
    }
    v->gate_gain.store(1.0f, std::memory_order_relaxed);
    return;
  }
  CorvaDenormalGuard ftz;

  // The input meter, while someone shows it; it starts again from silence. An infinite sample is
  // held at the chain's input limit so the follower stays finite; a NaN sample leaves it where it was.
  if (meter) {
    float env = v->gate_env;
    for (int at = 0; at < n; at += kControlPeriod) {
      const int len = std::min(kControlPeriod, n - at);
      float p[kControlPeriod], peak = 0.0f;
      bool nan = false;
      // Four frames at a time, each as std::min(std::max(a, b), limit) gives it.
      const CvF4 limit = {kInputLimit, kInputLimit, kInputLimit, kInputLimit};
      CvF4 peak4 = {0.0f, 0.0f, 0.0f, 0.0f};
      CvI4 odd = {0, 0, 0, 0};
      int i = 0;
      for (; i + 4 <= len; i += 4) {
        CvF4 a, b;
        __builtin_memcpy(&a, L + at + i, sizeof a);
        __builtin_memcpy(&b, R + at + i, sizeof b);
        a = cv_abs(a), b = cv_abs(b);
        odd |= (a != a) | (b != b);
        CvF4 q = a < b ? b : a;
        q = limit < q ? limit : q;
        __builtin_memcpy(p + i, &q, sizeof q);
        peak4 = peak4 < q ? q : peak4;
      }
      nan = (odd[0] | odd[1] | odd[2] | odd[3]) != 0;
      peak = std::max(std::max(peak4[0], peak4[1]), std::max(peak4[2], peak4[3]));
      for (; i < len; ++i) {
        const float a = std::fabs(L[at + i]), b = std::fabs(R[at + i]);
        nan |= a != a || b != b;
        p[i] = std::min(std::max(a, b), kInputLimit);
        peak = std::max(peak, p[i]);
      }
      if (!nan) {
        env = cv_meter_run(v, p, len, peak, env);
        continue;
      }
      for (int i = 0; i < len; ++i) {
        const float a = std::fabs(L[at + i]), b = std::fabs(R[at + i]);
        if (a != a || b != b) continue;
        const float q = std::min(std::max(a, b), kInputLimit);
        env = q > env ? q : env + (q - env) * v->meter_k;
      }
    }
    v->gate_env = env;
    v->gate_in_db.store(20.0f * std::log10(env + 1e-6f), std::memory_order_relaxed);
  } else if (v->gate_env != 0.0f) {
    v->gate_env = 0.0f;
    v->gate_in_db.store(kRestDb, std::memory_order_relaxed);
  }

  if (gating) {
    const float thresh = db_to_gain(v->gate_db.load(std::memory_order_relaxed));
    for (int i = 0; i < n; ++i) {
      const float l = unnan(L[i]), r = unnan(R[i]);
      const float g = cv_gate_step(v, std::max(std::fabs(l), std::fabs(r)), thresh, gate_on);
      L[i] = l * g;
      R[i] = r * g;
    }
  }
  v->gate_gain.store(gate_on ? v->gate_level : 1.0f, std::memory_order_relaxed);
}

void corva_voice_polish(CorvaVoice* v, float* L, float* R, int n, double rate) {
  if (v) cv_process(v, L, R, n, rate, false);
}

void corva_voice_process(CorvaVoice* v, float* L, float* R, int n, double rate) {
  if (v) cv_process(v, L, R, n, rate, true);
}
