// fuzz_decode: feeds any bytes, as a sound file of one of the readable kinds, to the decoder's
// general route (the FFmpeg libraries): the first byte picks the extension, the rest is the file.
// Whole decodes must hand back a sound every frame of which can be read, or nothing; a streamed
// decode must never announce more frames than the file could hold. One thread (the fuzzer's); each
// input is written over the same scratch file of each kind.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corva_audio.h"
#include "fuzz_support.h"

namespace {

// The kinds the general route reads (a WAV the RIFF reader leaves to it comes as ".wav").
constexpr const char* kKinds[] = {".mp3", ".m4a", ".aac", ".flac", ".wma", ".ogg",
                                  ".opus", ".aif", ".caf", ".wav"};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];
// As the decoder's bound: no codec is granted more samples a byte of the file than this.
constexpr int64_t kMaxSamplesPerByte = 256;

struct Announced {
  int64_t frames = -2;
  int32_t channels = 0;
  int64_t got = 0;
};

bool on_begin(void* user, int32_t channels, int64_t frames, double rate) {
  auto* a = static_cast<Announced*>(user);
  if (channels < 1 || !(rate > 0)) abort();
  a->channels = channels;
  a->frames = frames;
  return true;
}

bool on_frames(void* user, const float* block, int64_t n) {
  auto* a = static_cast<Announced*>(user);
  if (n <= 0 || !block) abort();
  volatile float sum = 0;
  for (int64_t i = 0; i < n * a->channels; i++) sum = sum + block[i];
  a->got += n;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string folder = fuzz_folder("decode");
  const std::string path = folder + "/sound" + kKinds[data[0] % kKindCount];
  fuzz_write(path, data + 1, size - 1);
  const int64_t file_bytes = (int64_t)size - 1;

  CorvaAudio a{};
  char err[64];
  const int rc = corva_audio_decode(path.c_str(), &a, nullptr, err, sizeof err);
  if (rc == kCorvaDecodeOk) {
    if (a.channels < 1 || a.frames <= 0 || !a.samples || !(a.rate > 0)) abort();
    volatile float sum = 0;
    for (int64_t i = 0; i < a.frames * a.channels; i++) sum = sum + a.samples[i];
  } else if (a.samples || a.frames || a.channels) {
    abort();  // a failure hands back an empty record
  } else if (!err[0]) {
    abort();  // and says why
  }
  corva_audio_free(&a);

  Announced s;
  const CorvaDecodeCalls calls{on_begin, on_frames, &s};
  corva_audio_decode_stream(path.c_str(), &calls, nullptr, err, sizeof err);
  if (s.frames > 0 && s.frames > file_bytes * kMaxSamplesPerByte / s.channels) abort();
  return 0;
}
