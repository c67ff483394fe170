// corva_peaks: peak scans for waveform pictures that grow while a file is read. A scan streams
// one sound file through the kit's decoder on a detached worker thread and keeps the largest
// sample magnitude per fixed run of frames (a bucket); the caller's thread polls it into N
// normalised bins at any moment. The job belongs to the caller and its worker together and is
// freed by whichever lets go last, so the caller may walk away at any time.
#pragma once

#include <cstdint>

struct CorvaPeaksJob;  // opaque; shared by the caller and the worker

// Starts a scan of a readable sound file (corva_audio_can_read). Null for a null or unreadable
// path, a path longer than the job holds (1023 bytes), or when the worker can't start.
CorvaPeaksJob* corva_peaks_begin(const char* path);

// Fills out[0..n) with the bins known so far (zeros before the format is known), *fraction with
// the share read (0..1, 1 once done or when the length can't be told) and *seconds with the
// length known so far. Every output may be null. 0 running, 1 done, -1 failed or a null job.
int32_t corva_peaks_poll(CorvaPeaksJob* job, float* out, int n, float* fraction, double* seconds);

// Asks the worker to stop and drops the caller's share; the caller must not touch the job
// afterwards. Null is ignored.
void corva_peaks_end(CorvaPeaksJob* job);
