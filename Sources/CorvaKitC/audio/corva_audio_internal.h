// corva_audio_internal: the decoder's streaming side for the kit's own modules (the peak scans)
// and the decoder's tests: where a decode goes, and the decode itself. Same threads as corva_audio.
#pragma once

#include "corva_audio.h"

// Where a decode goes; lives on the caller's stack for one decode. With `audio` set the samples
// land there; otherwise `calls` is used and `conv` is the conversion buffer, which the caller
// frees (free()) after the decode.
struct CorvaDecodeSink {
  CorvaAudio* audio;
  int64_t capacity;  // frames the target's buffer holds
  CorvaDecodeCalls* calls;
  float* conv;
  int64_t conv_len;  // values `conv` holds
};

// The decode for both kinds of sink; results and texts as corva_audio_decode. The caller zeroes
// an `audio` target first and empties it after a failure.
int decode_into(const char* path, CorvaDecodeSink* sink, const CorvaCancelWord* cancel, char* err,
                size_t err_size);
