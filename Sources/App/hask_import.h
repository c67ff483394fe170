// hask_import: the chop import's state — an audio file opened for cutting into takes by the same
// gate the recorder uses live — its decoding worker ("hask-import"), the gate that finds the parts
// of its envelope over the line, and the reference session made from them. Main thread, except
// the decoding worker's fields (see HaskImport).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "corva_audio.h"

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
  CorvaCancelWord cancel;  // 1 asks the worker's decode to stop (the decoder's own cancel word)
  pthread_t thread;
  int32_t joinable;  // `thread` was started and not joined yet
  char path[1024];   // absolute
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

// Opens the audio-file chooser ("Open a file to chop") beside the frame; a chooser already open
// is said so by a toast.
void import_dialog(HaskAppState* app);
// Once a frame: opens the file the chooser answered with (import_open); a cancel does nothing.
void import_dialog_tick(HaskAppState* app);
// Ends a chooser still open (teardown).
void import_dialog_stop(void);
// Starts an import of `path` (made absolute first) on a "hask-import" worker, dropping a previous
// one; an empty path does nothing, an unreadable kind only toasts.
void import_open(HaskAppState* app, const char* path);
// What the worker is handed: the record to fill and its own copy of the path (allocated with new
// by import_open; the worker deletes it).
struct HaskImportJob {
  HaskAppState* app;
  char path[sizeof(HaskImport::path)];
};
// The worker's body (`arg` a HaskImportJob): decodes the file into the 1 ms peak envelope.
void* imp_worker(void* arg);
// Finds the regions from the envelope and the side faders (only after a change of either).
void imp_gate(HaskAppState* app);
// Makes a reference session of the regions, selects it in the drawer and drops the import.
void import_commit(HaskAppState* app);
// Stops and joins the worker, drops the envelope and regions and hides the overlay.
void import_free(HaskAppState* app);

// The stage and busy words as the main thread reads them while a worker may still write them.
int32_t import_stage(const HaskImport* imp);
int32_t import_busy(const HaskImport* imp);
// Frames per envelope step for a rate: the rate in kHz, halves up, at least 1.
int32_t import_step(double rate);
// The envelope as the decoder streams blocks into it: each value is the largest |sample| over one
// step of frames and every channel; a final partial step is dropped. Blocks may end anywhere.
struct HaskEnvelopeBuild {
  int32_t channels;
  int32_t step;
  double rate;
  int64_t frames;  // frames fed so far
  float* env;      // malloc'ed; the caller takes or frees it
  int64_t len, cap;
  float partial;    // the peak of the step being filled
  int32_t in_step;  // frames of it so far
  int32_t failed;   // no memory, or more steps than an import holds
};
// Learns the format (frames -1 when unknown) and makes room for the whole envelope when the
// length is known. False ends the decode (no memory, or a length past what an import holds).
bool import_envelope_begin(HaskEnvelopeBuild* b, int32_t channels, int64_t frames, double rate);
// Adds n interleaved frames. False (and `failed`) when the envelope can't grow.
bool import_envelope_feed(HaskEnvelopeBuild* b, const float* block, int64_t n);

// ---------------------------------------------------------------------------------------------
// The import overlay (hask_view_import.cpp)
// ---------------------------------------------------------------------------------------------

// Draws the import over the scope area (0, scope_top, scope_w, scope_h) while it is shown: the
// reading runner, the failure, or the decoded envelope with the regions the gate would keep, its
// threshold and gate-out lines and the title strip. Brings the regions up to date first.
void render_import_overlay(HaskAppState* app);
// The part of a path after its last '/' (the whole path when it has none).
const char* import_name(const char* path);
// x of the reading runner, counted from the track's left end, on a scope `scope_w` wide at
// monotonic time `seconds`.
int32_t import_runner_x(int32_t scope_w, double seconds);
// Fills the overlay's per-column peaks for a scope `w` wide unless they were made for this width
// and envelope already: column x holds the largest value over its steps.
void import_columns(HaskImport* imp, int32_t w);
// The title strip's count text: "N TAKES   KEPT <kept> OF <clip length>".
void import_title_text(const HaskImport* imp, char* out, int size);
