// hask_sense: the recorder's tempo and key sensing of a decoded clip, stepped from the frame tick.
// One engine serves the application and the kit's library drawer: the kit's corva_sense, whose
// record this is. Main thread; the caller keeps the clip alive until done or cancelled.
#pragma once

#include <cstdint>

#include "corva_sense.h"

using HaskSense = CorvaSense;

// Zero the record before the first begin; a later begin cancels what runs.
void hask_sense_begin(HaskSense* s, const float* samples, int32_t channels, int64_t frames, double rate);
// Analyses up to `budget` hops; 1 once finished (results kept, work freed), else 0; when not
// running, whether it is done.
int32_t hask_sense_step(HaskSense* s, int64_t budget);
float hask_sense_progress(const HaskSense* s);
void hask_sense_cancel(HaskSense* s);
const char* hask_sense_key_name(int32_t index);
