// corva_biquad: the stereo block run of a biquad section (the designs and the single steps are
// inline in the header). The run is the audio thread's and never locks, allocates or calls the
// system. Owns nothing.
#include "corva_biquad.h"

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
