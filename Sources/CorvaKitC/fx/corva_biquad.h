// corva_biquad: the second-order filters every effect and the recorder's trigger use, in one place:
// the designs (low-pass, high-pass, band-pass, all-pass, peaking and shelves, the cookbook forms
// warped to land exactly on their corner or centre) and the steps that run a section. A design
// runs on whichever thread redesigns (the main thread, or the audio thread while a control
// glides); the steps and the block run are for the audio thread and never lock, allocate or call
// the system. Owns nothing: coefficients and states live in the caller's records.
#pragma once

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
// `hz` is taken as given: callers keep it inside (0, rate / 2). `q` is the quality factor
// (0.7071 for a Butterworth section); `db` the gain at the centre (peak) or of the shelf.

template <class T>
void corva_biquad_lowpass(float* c, T rate, T hz, T q);
template <class T>
void corva_biquad_highpass(float* c, T rate, T hz, T q);
// Band-pass with 0 dB at its centre; its b1 is 0.
template <class T>
void corva_biquad_bandpass(float* c, T rate, T hz, T q);
// All-pass on the poles of the low-pass of the same corner and Q (its coefficients as stored):
// the phase that a crossover's pair of bands keeps once summed back.
template <class T>
void corva_biquad_allpass(float* c, T rate, T hz, T q);
template <class T>
void corva_biquad_peak(float* c, T rate, T hz, T q, T db);

// Shelves: `db` below (low) or above (high) the corner, half of it at the corner. Their steepness
// is the cookbook's (1/S - 1) for the shelf slope S, kCorvaShelfSlope1 for S = 1 (the steepest
// without an overshoot) or 3/7 for S = 0.7. It is passed in that form rather than as S because a
// float design of S = 0.7 has always used the exact 3/7, and 1 / 0.7f - 1 is another float.
constexpr double kCorvaShelfSlope1 = 0.0;
template <class T>
void corva_biquad_low_shelf(float* c, T rate, T hz, T db, T slope_term);
template <class T>
void corva_biquad_high_shelf(float* c, T rate, T hz, T db, T slope_term);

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

// One sample through a section whose b1 is 0 (the band-pass) in direct form I, the b1 term left
// out. The recorder's trigger runs its band-pass this way and not in the transposed form: the
// levels it has always measured, which its callback's recorded fingerprint holds bit for bit, are
// this form's roundings. Leaving out the zero term also spares its serial loop a multiply-add.
inline float corva_biquad_df1_bandpass_step(const float* c, CorvaBiquadDf1* q, float x) {
  const float y = c[0] * x + c[2] * q->x2 - c[3] * q->y1 - c[4] * q->y2;
  q->x2 = q->x1;
  q->x1 = x;
  q->y2 = q->y1;
  q->y1 = y;
  return y;
}
