// fuzz_chain: feeds any bytes, as a ".chain" file beside two small sound files, to the chain
// reader and the mixdown (through the decoder, as the library reads a chain): a mix is refused or
// stays within its bounds, and a chain that loads saves to a file that loads back to the same
// links. One thread (the fuzzer's); the chain file is written over for each input.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corva_audio.h"
#include "corva_chain.h"
#include "fuzz_support.h"

namespace {

void tone(const std::string& path, int channels, double rate, int64_t frames) {
  std::vector<float> s((size_t)(frames * channels));
  for (size_t i = 0; i < s.size(); i++) s[i] = (float)std::sin((double)i * 0.05) * 0.5f;
  if (!corva_audio_write_wav(path.c_str(), s.data(), channels, frames, rate)) abort();
}

bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    const std::string f = fuzz_folder("chain");
    tone(f + "/a.wav", 1, 8000, 400);
    tone(f + "/b.wav", 2, 11025, 300);
    return f;
  }();
  static const std::string path = folder + "/mix.chain";
  fuzz_write(path, data, size);

  CorvaAudio out{};
  char err[96];
  const int rc = corva_audio_decode(path.c_str(), &out, nullptr, err, sizeof err);
  if (rc == kCorvaDecodeOk) {
    if (out.channels != 2 || out.frames <= 0 || out.frames > kCorvaChainMaxMixFrames || !out.samples ||
        !(out.rate > 0))
      abort();
    volatile float edge = out.samples[0] + out.samples[out.frames * 2 - 1];
    (void)edge;
  } else if (out.samples || !err[0]) {
    abort();
  }
  corva_audio_free(&out);

  CorvaChain c;
  const char* why = nullptr;
  if (corva_chain_load(&c, path.c_str(), &why)) {
    if (c.count < 0 || c.count > kCorvaChainMaxLinks) abort();
    std::vector<double> durations((size_t)c.count + 1, 1.5), starts(durations), kept(durations), slides(durations);
    double total = -1;
    corva_chain_layout(&c, durations.data(), starts.data(), kept.data(), slides.data(), &total);
    if (!std::isfinite(total) || total < 0 || total > c.count * (1.5 + kCorvaChainMaxGapSeconds)) abort();
    // What it saves loads back to the same links.
    CorvaChain again;
    if (corva_chain_save(&c)) {
      if (!corva_chain_load(&again, path.c_str(), &why) || again.count != c.count) abort();
      for (int i = 0; i < c.count; i++) {
        const CorvaChainLink &x = c.links[i], &y = again.links[i];
        if (strcmp(x.file, y.file) != 0 || !same_number(x.in, y.in) || !same_number(x.out, y.out) ||
            !same_number(x.slide, y.slide))
          abort();
      }
      corva_chain_free(&again);
    }
  } else if (c.count != 0 || c.links) {
    abort();
  }
  corva_chain_free(&c);
  return 0;
}
