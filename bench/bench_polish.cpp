// The polish processors' cost on the audio thread: the voice polish (with and without its gate at
// the head) and the vocal polish, each alone on one 256-frame stereo block at 48 kHz, settled and
// running on a voice-like signal. Reports "realtime_x": seconds of 48 kHz audio processed per
// second of one core's time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "corva_vocal.h"
#include "corva_voice.h"

namespace {

constexpr int kFrames = 256;
constexpr double kRate = 48000;
constexpr int kWarmBlocks = 400;  // about 2 s: past the fades, glides and learning

// A voice-like signal (two partials with a slow swell), 2 s of it precomputed; each call copies its
// next block into the working planes, so the timed loop pays only a 2 KB copy besides the work.
struct Source {
  static constexpr int kBlocks = 375;
  std::vector<float> tape_l = std::vector<float>(kBlocks * kFrames), tape_r = tape_l;
  std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
  int block = 0;
  Source() {
    for (int i = 0; i < kBlocks * kFrames; ++i) {
      const double t = (double)i / kRate, w = 2 * 3.14159265358979;
      const double swell = 0.5 + 0.5 * std::sin(w * 3 * t);
      tape_l[i] = (float)(swell * (0.2 * std::sin(w * 220 * t) + 0.05 * std::sin(w * 3300 * t)));
      tape_r[i] = 0.8f * tape_l[i];
    }
  }
  void next() {
    std::memcpy(left.data(), tape_l.data() + block * kFrames, sizeof(float) * kFrames);
    std::memcpy(right.data(), tape_r.data() + block * kFrames, sizeof(float) * kFrames);
    block = (block + 1) % kBlocks;
  }
};

void report(benchmark::State& state) {
  state.counters["realtime_x"] =
      benchmark::Counter(kFrames / kRate * (double)state.iterations(), benchmark::Counter::kIsRate);
}

// range(0): 0 polish alone, 1 gate at the head of the chain.
void BM_VoicePolishBlock(benchmark::State& state) {
  const bool gated = state.range(0) != 0;
  auto v = std::make_unique<CorvaVoice>();
  corva_voice_init(v.get(), kRate);
  corva_voice_set(v.get(), 1, 0.7f);
  corva_voice_set_tone(v.get(), 0.3f);
  corva_voice_set_gate(v.get(), gated ? 1 : 0, -50.0f);
  Source src;
  auto run = [&] {
    src.next();
    if (gated)
      corva_voice_process(v.get(), src.left.data(), src.right.data(), kFrames, kRate);
    else
      corva_voice_polish(v.get(), src.left.data(), src.right.data(), kFrames, kRate);
  };
  for (int i = 0; i < kWarmBlocks; ++i) run();
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(src.left.data());
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(BM_VoicePolishBlock)->ArgName("gate")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_VocalPolishBlock(benchmark::State& state) {
  auto v = std::make_unique<CorvaVocal>();
  corva_vocal_init(v.get(), kRate);
  corva_vocal_set(v.get(), 1, 0.0f);
  corva_vocal_prepare(v.get(), kRate);
  Source src;
  for (int i = 0; i < kWarmBlocks; ++i) {
    src.next();
    corva_vocal_process(v.get(), src.left.data(), src.right.data(), kFrames, kRate);
  }
  for (auto _ : state) {
    src.next();
    corva_vocal_process(v.get(), src.left.data(), src.right.data(), kFrames, kRate);
    benchmark::DoNotOptimize(src.left.data());
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(BM_VocalPolishBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
