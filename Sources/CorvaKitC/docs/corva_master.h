// corva_master: a mastered copy of an audio file made with the ffmpeg program: the source's
// loudness is measured, a 24-bit WAV is rendered through a fixed chain (up to four times the rate,
// high-pass, gain to a loudness target, true-peak limiter, back to the rate), and the result is
// measured again. The caller calls corva_master_step regularly and shows corva_master_what. Runs
// on the caller's thread; the children run beside it and are only polled. A job owns its child,
// its progress pipe, its log file and its temporary render.
#pragma once

#include <cstdint>

struct CorvaMasterTargets {
  double ceiling;    // dB, the limiter's true-peak ceiling; kept within -12 .. 0
  double loudness;   // LUFS; 0 means no gain
  double highpass;   // Hz; 0 or less means none
};

struct CorvaMasterSummary {
  double integrated;  // I, LUFS
  double range;       // LRA, LU
  double peak;        // dBFS, the true peak when the measurement printed one
  uint8_t valid;      // both I and a peak were read
};

struct CorvaMaster;

// Ceiling -1 dB and high-pass 18 Hz; the loudness target is left as the caller set it.
void corva_master_targets_default(CorvaMasterTargets* targets);
bool corva_master_can();
// "<stem> - master.wav" beside the source or in the folder; false (buffer empty) for a source that
// is itself a master or a name that does not fit.
bool corva_master_out_name(const char* source, const char* folder, char* out, int size);
bool corva_master_parse_summary(const char* text, CorvaMasterSummary* summary);
int corva_master_rate_of(const char* text);
void corva_master_chain(const CorvaMasterTargets* targets, int rate, bool soxr, char* out, int size, double gain_db);

// A job (nothing runs yet), or null: no source, no ffmpeg, no output name, or an output that is the
// source itself.
CorvaMaster* corva_master_begin(const char* source, const char* output, const CorvaMasterTargets* targets);
// Advances the job; false once it is finished.
bool corva_master_step(CorvaMaster* job);
// "MEASURING", "RENDERING n%", "MEASURING AGAIN", "MASTER SAVED" or "MASTER FAILED"; the overall
// progress 0..1 (-1 while the duration is unknown) into *progress when given.
const char* corva_master_what(CorvaMaster* job, double* progress);
const char* corva_master_out(const CorvaMaster* job);
// Both summaries and the failure text; true only when the job finished with its file saved.
bool corva_master_done(const CorvaMaster* job, CorvaMasterSummary* source, CorvaMasterSummary* output, char* message,
                       int size);
// Stops a running child, removes what the job made and has not finished, frees the job.
void corva_master_end(CorvaMaster* job);
