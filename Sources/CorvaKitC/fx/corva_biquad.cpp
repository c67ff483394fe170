// corva_biquad: the second-order filter designs (cookbook forms, made in float or double and
// stored as float) and the stereo block run. Designs run on any thread; the run is the audio
// thread's and never locks, allocates or calls the system. Owns nothing.
//
// Every design keeps the arithmetic its callers had, term for term and in the same order, so each
// node's coefficients are the bits they have always been.
#include "corva_biquad.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The section's angle: 2 pi hz / rate, the 2 pi rounded once to T.
template <class T>
T omega(T rate, T hz) {
  return T(2 * kPi) * hz / rate;
}

template <class T>
void store(float* c, T b0, T b1, T b2, T a0, T a1, T a2) {
  c[0] = (float)(b0 / a0);
  c[1] = (float)(b1 / a0);
  c[2] = (float)(b2 / a0);
  c[3] = (float)(a1 / a0);
  c[4] = (float)(a2 / a0);
}

// The shelf's 2 sqrt(A) alpha, with alpha = sin w / 2 * sqrt((A + 1/A) (1/S - 1) + 2). At slope 1
// the root is sqrt 2 itself, so a gain deep enough to take A to 0 or infinity gives the same
// coefficients as a shelf written for slope 1 alone, never the 0 x inf of the general term.
template <class T>
T shelf_k(T w, T a, T slope_term) {
  const T root = slope_term == T(0) ? std::sqrt(T(2)) : std::sqrt((a + T(1) / a) * slope_term + T(2));
  const T alpha = std::sin(w) / T(2) * root;
  return T(2) * std::sqrt(a) * alpha;
}

}  // namespace

template <class T>
void corva_biquad_lowpass(float* c, T rate, T hz, T q) {
  const T w = omega(rate, hz), cw = std::cos(w), alpha = std::sin(w) / (T(2) * q);
  store<T>(c, (T(1) - cw) / T(2), T(1) - cw, (T(1) - cw) / T(2), T(1) + alpha, T(-2) * cw, T(1) - alpha);
}

template <class T>
void corva_biquad_highpass(float* c, T rate, T hz, T q) {
  const T w = omega(rate, hz), cw = std::cos(w), alpha = std::sin(w) / (T(2) * q);
  store<T>(c, (T(1) + cw) / T(2), -(T(1) + cw), (T(1) + cw) / T(2), T(1) + alpha, T(-2) * cw, T(1) - alpha);
}

template <class T>
void corva_biquad_bandpass(float* c, T rate, T hz, T q) {
  const T w = omega(rate, hz), cw = std::cos(w), alpha = std::sin(w) / (T(2) * q);
  store<T>(c, alpha, T(0), -alpha, T(1) + alpha, T(-2) * cw, T(1) - alpha);
}

template <class T>
void corva_biquad_allpass(float* c, T rate, T hz, T q) {
  float lp[kCorvaBiquadCoefs];
  corva_biquad_lowpass<T>(lp, rate, hz, q);
  c[0] = lp[4];
  c[1] = lp[3];
  c[2] = 1.0f;
  c[3] = lp[3];
  c[4] = lp[4];
}

template <class T>
void corva_biquad_peak(float* c, T rate, T hz, T q, T db) {
  const T w = omega(rate, hz), cw = std::cos(w), alpha = std::sin(w) / (T(2) * q);
  const T a = std::pow(T(10), db / T(40));
  store<T>(c, T(1) + alpha * a, T(-2) * cw, T(1) - alpha * a, T(1) + alpha / a, T(-2) * cw, T(1) - alpha / a);
}

template <class T>
void corva_biquad_low_shelf(float* c, T rate, T hz, T db, T slope_term) {
  const T w = omega(rate, hz), cw = std::cos(w), a = std::pow(T(10), db / T(40));
  const T k = shelf_k(w, a, slope_term);
  const T ap = a + T(1), am = a - T(1);
  store<T>(c, a * (ap - am * cw + k), T(2) * a * (am - ap * cw), a * (ap - am * cw - k), ap + am * cw + k,
           T(-2) * (am + ap * cw), ap + am * cw - k);
}

template <class T>
void corva_biquad_high_shelf(float* c, T rate, T hz, T db, T slope_term) {
  const T w = omega(rate, hz), cw = std::cos(w), a = std::pow(T(10), db / T(40));
  const T k = shelf_k(w, a, slope_term);
  const T ap = a + T(1), am = a - T(1);
  store<T>(c, a * (ap + am * cw + k), T(-2) * a * (am + ap * cw), a * (ap + am * cw - k), ap - am * cw + k,
           T(2) * (am - ap * cw), ap - am * cw - k);
}

#define CORVA_BIQUAD_DESIGNS(T)                                                  \
  template void corva_biquad_lowpass<T>(float*, T, T, T);                        \
  template void corva_biquad_highpass<T>(float*, T, T, T);                       \
  template void corva_biquad_bandpass<T>(float*, T, T, T);                       \
  template void corva_biquad_allpass<T>(float*, T, T, T);                        \
  template void corva_biquad_peak<T>(float*, T, T, T, T);                        \
  template void corva_biquad_low_shelf<T>(float*, T, T, T, T);                   \
  template void corva_biquad_high_shelf<T>(float*, T, T, T, T);
CORVA_BIQUAD_DESIGNS(float)
CORVA_BIQUAD_DESIGNS(double)
#undef CORVA_BIQUAD_DESIGNS

void corva_biquad_run(const float* c, float* s, float* left, float* right, int frames) {
  const float k[kCorvaBiquadCoefs] = {c[0], c[1], c[2], c[3], c[4]};
  // Both channels in one pass: two independent recursions keep the processor busy while each
  // waits on its own previous output.
  float sl[kCorvaBiquadStates] = {s[0], s[1]}, sr[kCorvaBiquadStates] = {s[2], s[3]};
  for (int i = 0; i < frames; i++) {
    const float xl = left[i], xr = right[i];
    const float yl = corva_biquad_step(k, sl, xl);
    const float yr = corva_biquad_step(k, sr, xr);
    left[i] = yl;
    right[i] = yr;
  }
  s[0] = sl[0];
  s[1] = sl[1];
  s[2] = sr[0];
  s[3] = sr[1];
}
