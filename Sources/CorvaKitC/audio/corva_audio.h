// corva_audio: sound files to 32-bit float samples, into memory or streamed through callbacks,
// plus 32-bit float WAV writing and peak bins for small waveform pictures. WAV goes through our
// own RIFF reader; every other readable kind through the FFmpeg libraries. Worker threads (any
// thread but the audio thread); owns nothing between calls but the records it hands back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Decoded sound. The owner frees `samples` with corva_audio_free.
struct CorvaAudio {
  int32_t channels;
  double rate;     // Hz
  int64_t frames;  // frames held
  float* samples;  // interleaved, frames x channels values (owned)
};

// The word another thread sets non-zero to stop a decode; read with a relaxed load per block.
using CorvaCancelWord = std::atomic<int32_t>;

// Result codes of a decode.
constexpr int kCorvaDecodeOk = 0;
constexpr int kCorvaDecodeFailed = -1;       // read failed, no memory, file missing or cut short
constexpr int kCorvaDecodeUnreadable = -2;   // not a kind of sound we can read
constexpr int kCorvaDecodeStopped = -3;      // the cancel word or the sink stopped it

// 1 when the text from the last dot of the path's last component (after the last "/" or "\")
// is one of the readable extensions, in any case; 0 otherwise (also for null or no dot).
int corva_audio_can_read(const char* path);

// Zeroes `audio` and decodes the whole file into it. 0 on success; -1, -2 or -3 (above) with an
// upper-case text in `err` (empty on a stop by the cancel word in the WAV reader). After any
// failure `audio` holds nothing. `cancel` may be null.
int corva_audio_decode(const char* path, CorvaAudio* audio, const CorvaCancelWord* cancel, char* err,
                       size_t err_size);

// Callbacks of a streamed decode. `begin` (optional) learns the format (frames -1 when the
// length is not known); `frames` (required) gets each block of interleaved floats. Either one
// answering false ends the decode.
struct CorvaDecodeCalls {
  bool (*begin)(void* user, int32_t channels, int64_t frames, double rate);
  bool (*frames)(void* user, const float* block, int64_t n);
  void* user;
};

// Decodes as corva_audio_decode but hands the samples to `calls` block by block, so a long file
// never has to be held whole. Results and texts as corva_audio_decode.
int corva_audio_decode_stream(const char* path, const CorvaDecodeCalls* calls, const CorvaCancelWord* cancel,
                              char* err, size_t err_size);

// Frees the samples and zeroes the record; null is ignored.
void corva_audio_free(CorvaAudio* audio);

// frames / rate in seconds; 0 for null or a rate that is not positive.
double corva_audio_duration(const CorvaAudio* audio);

// Writes a 32-bit float WAV (58-byte header with a "fact" chunk) straight to the path. False,
// writing nothing, for an empty path, no samples, no frames, channels outside 1..16383, a rate
// that is not positive and finite or rounds to 0, or sizes that do not fit the 32-bit fields;
// false too when the open, a write or the close fails.
bool corva_audio_write_wav(const char* path, const float* samples, int32_t channels, int64_t frames,
                           double rate);

// n peak bins: the largest |sample| over all channels per equal share of the frames, divided by
// the loudest bin; all 0 for silence or an empty record. Nothing happens for null out or n <= 0.
void corva_audio_bins(const CorvaAudio* audio, float* out, int n);

// --- WAV split (corva_audio_split.cpp) -----------------------------------------------------------

// Cuts a PCM (8/16/24/32-bit) or float (32/64-bit) WAV in two at at_seconds, moved to the nearest
// zero crossing within 5 ms and faded 1 ms on both sides, without decoding. The second part goes
// to a new file beside it (its path into new_path: a time-of-day name ending in HHMMSS continues by
// the cut, else "-2"; then "-2".."-99" while taken), the first replaces the file through
// "<path>.split" and a rename. 0 done (*cut_seconds_out, may be null, the cut used), -1 failed
// (bad arguments, I/O, no free name), -2 not a supported WAV, -3 the cut within 10 ms of an end.
// On any failure the file is unchanged and no part remains.
int32_t corva_audio_split_wav(const char* path, char* new_path, int new_path_size, double* cut_seconds_out,
                              double at_seconds);
// The frame nearest center (searched center, +1, -1, +2, ... within radius) where the channel sum
// of the frame before or of the frame itself is 0, or the two sums differ in sign; else center.
int64_t corva_audio_zero_cross(const uint8_t* data, int64_t frames, int frame_bytes, int channels, int bits,
                               bool is_float, int64_t center, int64_t radius);
