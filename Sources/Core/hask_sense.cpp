// hask_sense: the recorder's names for the one sensing engine.
#include "hask_sense.h"

// Passes calls straight to the kit's engine and keeps no state here; HaskSense is an alias of
// CorvaSense, so the record needs no conversion.
void hask_sense_begin(HaskSense* s, const float* samples, int32_t channels, int64_t frames, double rate) {
  corva_sense_begin(s, samples, channels, frames, rate);
}

// Any non-zero engine result becomes exactly 1.
int32_t hask_sense_step(HaskSense* s, int64_t budget) { return corva_sense_step(s, budget) ? 1 : 0; }

float hask_sense_progress(const HaskSense* s) { return corva_sense_progress(s); }

void hask_sense_cancel(HaskSense* s) { corva_sense_cancel(s); }

const char* hask_sense_key_name(int32_t index) { return corva_sense_key_name(index); }
