// corva_tracks: every sound track of a media file decoded apart, at one common rate, with a row of
// peak bins per track collected while it reads, and the mixdown of any chosen set of tracks to
// stereo. Videos and multi-track files go through the FFmpeg libraries in one pass; WAV and chain
// files, and files the container reader refuses, go through the kit's single-track decoder as one
// track. Runs on the caller's thread (a worker); a cancel word set by another thread stops it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corva_audio.h"

constexpr int32_t kCorvaTracksMax = 64;  // tracks decoded at most; a mix chooses among the first 32

// Result codes: a positive count of tracks, or one of these (or the single-track decoder's own).
constexpr int32_t kCorvaTracksBad = -1;        // bad arguments or no memory
constexpr int32_t kCorvaTracksNoSound = -2;    // the file can't be read or holds no sound
constexpr int32_t kCorvaTracksCancelled = -3;  // the cancel word was set

// True for ".mp4", ".mov" and ".m4v" in any case (the extension after the last "." that stands
// after the last "/").
bool corva_tracks_is_video(const char* path);

// Decodes each sound track into tracks[0..n) (the caller frees each with corva_audio_free), every
// one with 1 or 2 channels at the rate of the first track that has one. `peaks` (n x bins floats,
// may be null) gets each track's largest absolute sample per bin over the file's duration, not
// normalised. Returns n, or a code above with an upper-case text in `err` ("COULDN'T READ THAT FILE",
// "NO SOUND IN IT", "OUT OF MEMORY" or the single-track decoder's; none for -3 and bad arguments).
int32_t corva_audio_decode_each(const char* path, CorvaAudio* tracks, int32_t limit, float* peaks, int32_t bins,
                                double* duration, const CorvaCancelWord* cancel, char* err, size_t err_size);

// Mixes the first min(count, 32) tracks whose bit is set in mask into a stereo `out` (zeroed first;
// length the longest track's, rate the first positive one): the first channel to the left, the
// second (or the first again) to the right, unscaled. 0, or -1 for a count of 0 or below, a missing
// array or out record, or no memory.
int32_t corva_audio_mix_tracks(const CorvaAudio* tracks, int32_t count, uint32_t mask, CorvaAudio* out);

// Decodes with corva_audio_decode_each (limit at most 64) and mixes the masked tracks into `out`.
// Returns the track count, -1 for a missing out record or no memory for the mix, else the decode's.
int32_t corva_audio_decode_tracks(const char* path, uint32_t mask, CorvaAudio* out, float* peaks, int32_t bins,
                                  int32_t limit, double* duration, const CorvaCancelWord* cancel, char* err,
                                  size_t err_size);
