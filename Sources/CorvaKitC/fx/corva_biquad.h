// corva_biquad: the second-order filters every effect and the recorder's trigger use, in one place:
// the designs (low-pass, high-pass, band-pass, all-pass, peaking and shelves, the cookbook forms
// warped to land exactly on their corner or centre) and the steps that run a section. A design
// runs on whichever thread redesigns (the main thread, or the audio thread while a control
// glides); the steps and the block run are for the audio thread and never lock, allocate or call
// the system. Owns nothing: coefficients and states live in the caller's records.
#pragma once

#include <cmath>

// A section's coefficients are five floats, b0 b1 b2 a1 a2, normalised by a0. One channel's state
// in transposed direct form II is two floats, s1 s2; a stereo section keeps left s1 s2, then right
// s1 s2, in four.
constexpr int kCorvaBiquadCoefs = 5;
constexpr int kCorvaBiquadStates = 2;

// --- designs -------------------------------------------------------------------------------------
// Each design works in the precision T (float or double) and stores floats. Both precisions are
// kept on purpose: the voice chain has always designed in float, the EQ, the vocal chain, the
// layer shelves, the tuner and the trigger in double, and each one's sound is the bits its own
// precision gives; moving one to the other would shift its coefficients in their last places.
// Every design keeps the arithmetic its callers had, term for term and in the same order, and is
// defined here so it compiles into its caller as each caller's own did.
// `hz` is taken as given: callers keep it inside (0, rate / 2). `q` is the quality factor
// (0.7071 for a Butterworth section); `db` the gain at the centre (peak) or of the shelf.

namespace corva_biquad_detail {

constexpr double kPi = 3.14159265358979323846;

// The section's angle: 2 pi hz / rate, the 2 pi rounded once to T.
template <class T>
inline T omega(T rate, T hz) {
  return T(2 * kPi) * hz / rate;
}

template <class T>
inline void store(float* c, T b0, T b1, T b2, T a0, T a1, T a2) {
  c[0] = (float)(b0 / a0);
  c[1] = (float)(b1 / a0);
  c[2] = (float)(b2 / a0);
  c[3] = (float)(a1 / a0);
  c[4] = (float)(a2 / a0);
}

// A shelf's 2 sqrt(A) alpha, with alpha = sin w / 2 * sqrt((A + 1/A) (1/S - 1) + 2). At slope 1
// the root is sqrt 2 itself, so a gain deep enough to take A to 0 or infinity gives the same
// coefficients as a shelf written for slope 1 alone, never the 0 x inf of the general term.
template <class T>
inline T shelf_k(T w, T a, T slope_term) {
  const T root = slope_term == T(0) ? std::sqrt(T(2)) : std::sqrt((a + T(1) / a) * slope_term + T(2));
  const T alpha = std::sin(w) / T(2) * root;
  return T(2) * std::sqrt(a) * alpha;
}

}  // namespace corva_biquad_detail

template <class T>
inline void corva_biquad_lowpass(float* c, T rate, T hz, T q) {
  using namespace corva_biquad_detail;
  const T w = omega(rate, hz), cw = std::cos(w), alpha = std::sin(w) / (T(2) * q);
  store<T>(c, (T(1) - cw) / T(2), T(1) - cw, (T(1) - cw) / T(2), T(1) + alpha, T(-2) * cw, T(1) - alpha);
}

template <class T>
inline void corva_biquad_highpass(float* c, T rate, T hz, T q) {
  using namespace corva_biquad_detail;
  const T w = omega(rate, hz), cw = std::cos(w), alpha = std::sin(w) / (T(2) * q);
  store<T>(c, (T(1) + cw) / T(2), -(T(1) + cw), (T(1) + cw) / T(2), T(1) + alpha, T(-2) * cw, T(1) - alpha);
}

// Band-pass with 0 dB at its centre; its b1 is 0.
template <class T>
inline void corva_biquad_bandpass(float* c, T rate, T hz, T q) {
  using namespace corva_biquad_detail;
  const T w = omega(rate, hz), cw = std::cos(w), alpha = std::sin(w) / (T(2) * q);
  store<T>(c, alpha, T(0), -alpha, T(1) + alpha, T(-2) * cw, T(1) - alpha);
}

// All-pass on the poles of the low-pass of the same corner and Q (its coefficients as stored):
// the phase that a crossover's pair of bands keeps once summed back.
template <class T>
inline void corva_biquad_allpass(float* c, T rate, T hz, T q) {
  float lp[kCorvaBiquadCoefs];
  corva_biquad_lowpass<T>(lp, rate, hz, q);
  c[0] = lp[4];
  c[1] = lp[3];
  c[2] = 1.0f;
  c[3] = lp[3];
  c[4] = lp[4];
}

template <class T>
inline void corva_biquad_peak(float* c, T rate, T hz, T q, T db) {
  using namespace corva_biquad_detail;
  const T w = omega(rate, hz), cw = std::cos(w), alpha = std::sin(w) / (T(2) * q);
  const T a = std::pow(T(10), db / T(40));
  store<T>(c, T(1) + alpha * a, T(-2) * cw, T(1) - alpha * a, T(1) + alpha / a, T(-2) * cw, T(1) - alpha / a);
}

// Shelves: `db` below (low) or above (high) the corner, half of it at the corner. Their steepness
// is the cookbook's (1/S - 1) for the shelf slope S, kCorvaShelfSlope1 for S = 1 (the steepest
// without an overshoot) or 3/7 for S = 0.7. It is passed in that form rather than as S because a
// float design of S = 0.7 has always used the exact 3/7, and 1 / 0.7f - 1 is another float.
constexpr double kCorvaShelfSlope1 = 0.0;

template <class T>
inline void corva_biquad_low_shelf(float* c, T rate, T hz, T db, T slope_term) {
  using namespace corva_biquad_detail;
  const T w = omega(rate, hz), cw = std::cos(w), a = std::pow(T(10), db / T(40));
  const T k = shelf_k(w, a, slope_term);
  const T ap = a + T(1), am = a - T(1);
  store<T>(c, a * (ap - am * cw + k), T(2) * a * (am - ap * cw), a * (ap - am * cw - k), ap + am * cw + k,
           T(-2) * (am + ap * cw), ap + am * cw - k);
}

template <class T>
inline void corva_biquad_high_shelf(float* c, T rate, T hz, T db, T slope_term) {
  using namespace corva_biquad_detail;
  const T w = omega(rate, hz), cw = std::cos(w), a = std::pow(T(10), db / T(40));
  const T k = shelf_k(w, a, slope_term);
  const T ap = a + T(1), am = a - T(1);
  store<T>(c, a * (ap + am * cw + k), T(-2) * a * (am + ap * cw), a * (ap + am * cw - k), ap - am * cw + k,
           T(2) * (am - ap * cw), ap - am * cw - k);
}

// --- steps (audio thread) ---------------------------------------------------------------------------

// One sample through a section in transposed direct form II; `s` is the channel's two states.
inline float corva_biquad_step(const float* c, float* s, float x) {
  const float y = c[0] * x + s[0];
  s[0] = c[1] * x - c[3] * y + s[1];
  s[1] = c[2] * x - c[4] * y;
  return y;
}

// One frame of both channels through a stereo section; `s` holds left s1 s2, right s1 s2.
inline void corva_biquad_step_stereo(const float* c, float* s, float* l, float* r) {
  const float yl = corva_biquad_step(c, s, *l);
  const float yr = corva_biquad_step(c, s + kCorvaBiquadStates, *r);
  *l = yl;
  *r = yr;
}

// `frames` frames of both planes in place through a stereo section. The states ride in locals for
// the block, and each frame's two samples are read before either is written, so the planes may be
// one buffer.
void corva_biquad_run(const float* c, float* s, float* left, float* right, int frames);

// One channel of a section in direct form I: its last two inputs and outputs.
struct CorvaBiquadDf1 {
  float x1, x2, y1, y2;
};

// One sample through a section whose b1 is 0 (the band-pass) in direct form I, given its other
// four coefficients. The recorder's trigger runs its band-pass this way and not in the transposed
// form: the levels it has always measured, which its callback's recorded fingerprint holds bit for
// bit, are this form's roundings. Leaving out the zero term also spares its serial loop a
// multiply-add.
inline float corva_biquad_df1_bandpass_step(CorvaBiquadDf1* q, float x, float b0, float b2, float a1, float a2) {
  const float y = b0 * x + b2 * q->x2 - a1 * q->y1 - a2 * q->y2;
  q->x2 = q->x1;
  q->x1 = x;
  q->y2 = q->y1;
  q->y1 = y;
  return y;
}
