// hask_import: the chop import's state — an audio file opened for cutting into takes by the same
// gate the recorder uses live — and the gate that finds the parts of its envelope over the line.
// Main thread, except the decoding worker's fields (see HaskImport).
#pragma once

#include <pthread.h>

#include <cstdint>

struct HaskAppState;

constexpr int kImportRegions = 512;
constexpr int kImportColumns = 8192;

// The gate settings the regions were found with, so they are found again only after a change.
struct HaskImportKey {
  const float* env;
  int32_t env_len;
  float f[6];  // THRESH, GATE OUT, HOLD, PRE, POST, GAIN faders
};

// The import. The worker writes only the envelope fields, message, stage and, last, busy before it
// ends; the main thread touches the envelope once stage is 1.
struct HaskImport {
  int32_t shown;  // the import overlay shows
  int32_t stage;  // 0 reading, 1 decoded, 2 failed
  int32_t busy;   // the worker runs
  int64_t cancel;  // 1 asks the worker's decode to stop
  pthread_t thread;
  char path[1024];
  char message[96];    // why it failed (stage 2)
  float* env;          // peak envelope, one value a step (owned)
  int32_t env_len;
  int32_t step;        // frames a step: the rate in kHz, at least 1 (one value a millisecond)
  int32_t rate;        // Hz
  int64_t frames;
  int32_t region_start[kImportRegions];  // envelope steps, in order, not overlapping
  int32_t region_end[kImportRegions];
  int32_t region_count;
  double kept_s;
  HaskImportKey gate_key;
  // The overlay's per-column peaks and what they were made for.
  float columns[kImportColumns];
  int32_t columns_w;
  const float* columns_env;
  int32_t columns_env_len;
};

// Finds the regions from the envelope and the side faders (only after a change of either).
void imp_gate(HaskAppState* app);
