// Layer mix cost on the audio thread: one 256-frame block of a stack of 8 layers (10 s each, stereo
// 44.1 kHz, resampled to a 48 kHz stream) through 9 session buses in a chain: every bus flat; every
// bus with gain, pan and both shelves; and that with the voice polish on as well. Reports ns per
// block and "x_realtime": seconds of sound mixed per second of wall time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "hask_layers.h"

namespace {

constexpr int kBlock = 256;
constexpr double kStreamRate = 48000.0;
constexpr double kLayerRate = 44100.0;
constexpr int64_t kLayerFrames = static_cast<int64_t>(10 * kLayerRate);

HaskLayerSet* stack(bool busy, float heat) {
  HaskLayerSet* set = hask_layer_set_new();
  set->node_count = kLayerNodes;
  for (int n = 0; n < kLayerNodes; n++) {
    snprintf(set->nodes[n].folder, sizeof set->nodes[n].folder, "/library/2026-03-14/10150%d", n);
    set->nodes[n].parent = n - 1;
    if (busy) set->nodes[n].bus = HaskBus{3.0f, 0.25f, 4.0f, -3.0f, heat, 0.2f, 0};
  }
  set->base_node = 0;
  for (int s = 0; s < kLayerSources; s++) {
    HaskLayerSource& src = set->sources[set->source_count++];
    src.audio.channels = 2;
    src.audio.rate = kLayerRate;
    src.audio.frames = kLayerFrames;
    src.audio.samples = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(kLayerFrames * 2)));
    for (int64_t k = 0; k < kLayerFrames; k++) {
      const float v = static_cast<float>(0.1 * std::sin(2.0 * M_PI * (220.0 + 55.0 * s) * k / kLayerRate));
      src.audio.samples[2 * k] = v;
      src.audio.samples[2 * k + 1] = -v;
    }
    src.start = 0.25 * s;
    src.node = s + 1;
  }
  hask_layer_set_order(set);
  return set;
}

void run(benchmark::State& state, bool busy, float heat) {
  HaskLayerMix mix;
  hask_layer_mix_init(&mix);
  hask_layer_mix_publish(&mix, stack(busy, heat));
  std::vector<float> left(kBlock, 0.2f), right(kBlock, 0.2f);
  double pos = 3.0 * kStreamRate;  // clip at the stream rate: 3 s in, every layer sounding
  for (auto _ : state) {
    pos += kBlock;
    if (pos > 9.0 * kStreamRate) pos = 3.0 * kStreamRate;
    hask_layer_mix_render(&mix, left.data(), right.data(), kBlock, kStreamRate, pos, kStreamRate, 0.8f);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / kStreamRate, benchmark::Counter::kIsRate);
  hask_layer_mix_publish(&mix, nullptr);
}

void BM_LayerMixFlatBuses(benchmark::State& state) { run(state, false, 0.0f); }
BENCHMARK(BM_LayerMixFlatBuses);

void BM_LayerMixShelvedBuses(benchmark::State& state) { run(state, true, 0.0f); }
BENCHMARK(BM_LayerMixShelvedBuses);

void BM_LayerMixPolishedBuses(benchmark::State& state) { run(state, true, 0.6f); }
BENCHMARK(BM_LayerMixPolishedBuses);

}  // namespace
