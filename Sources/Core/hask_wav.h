// hask_wav: writes a range of the tape as a stereo PCM WAV file (16 or 24 bit) and reads WAV
// files back as stereo float frames. Main thread and worker threads; never the audio thread.
// A write goes to a temporary file in the target's folder and is renamed onto the take's name
// only when complete, so a failed write leaves no file that claims to be a take.
#pragma once

#include <cstdint>

#include "hask_tape.h"

constexpr int kHaskWavHeaderBytes = 44;
constexpr int kHaskWavRunFrames = 8192;  // frames converted and written per write call

// Fills the 44-byte header of a stereo PCM file of `frames` frames. Sizes that don't fit 32 bits
// saturate at the largest whole number of frames that does (the data itself is still written).
void hask_wav_make_header(unsigned char out[kHaskWavHeaderBytes], int64_t frames, int bits, double rate);
// The same for stereo 32-bit float samples (format 3), as a joined session is written.
void hask_wav_make_float_header(unsigned char out[kHaskWavHeaderBytes], int64_t frames, double rate);

// Writes frames [first, end) of the tape to `path`; bits 24 gives 24-bit samples, any other value
// 16-bit. Absent chunks are written as silence. 0, or -1 when nothing was written: an empty range,
// a file that can't be made or written, or an existing file at `path` (never replaced). On
// failure no file is left behind and the tape is untouched.
int hask_wav_write_tape_range(const char* path, const HaskTape* tape, int64_t first, int64_t end, int bits,
                              double rate);

// Makes a file this writer began but never finished (the process ended mid-write, so its header
// still claims the whole take) say what it holds: the whole frames after the 44-byte header, a
// partial last frame cut off. Returns the frames the file now holds, 0 when it holds none (or not
// even a whole header; then it is left untouched), -1 when it is no regular file or its header is
// not this writer's stereo 16- or 24-bit PCM header.
int64_t hask_wav_repair(const char* path);

// Reads a PCM (16, 24, 32 bit) or float (32 bit) WAV file as stereo frames (mono gives left =
// right; channels past the second are ignored). 0 with the frames (the caller frees them with
// free()), their count and the rate; -1 for a missing, damaged or unsupported file, with null, 0, 0.
int hask_wav_read(const char* path, float** out_frames, int64_t* out_count, double* out_rate);
