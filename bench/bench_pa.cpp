// Costs on a stream's I/O thread per block: converting device samples to the callback's float
// and back, and the bridge's resampling drain.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "hask_pa_internal.h"

namespace {

using namespace hask_pa;

void BM_ToFloat(benchmark::State& state) {
  const SampleFormat f = (SampleFormat)state.range(0);
  const int channels = (int)state.range(1), frames = 512;
  std::vector<uint8_t> dev((size_t)frames * channels * sample_bytes(f), 0x11);
  std::vector<float> out((size_t)frames * channels);
  for (auto _ : state) {
    to_float(f, dev.data(), channels, out.data(), channels, frames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_ToFloat)
    ->ArgsProduct({{kFmtF32, kFmtS32, kFmtS24Packed, kFmtS16}, {2, 18}})
    ->ArgNames({"fmt", "ch"});

void BM_FromStereo(benchmark::State& state) {
  const SampleFormat f = (SampleFormat)state.range(0);
  const int frames = 512;
  std::vector<float> in((size_t)frames * 2, 0.25f);
  std::vector<uint8_t> dev((size_t)frames * 2 * sample_bytes(f));
  for (auto _ : state) {
    from_stereo(f, in.data(), dev.data(), 2, frames);
    benchmark::DoNotOptimize(dev.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_FromStereo)->Arg(kFmtF32)->Arg(kFmtS32)->Arg(kFmtS16)->ArgName("fmt");

// One input block in and one output block out of the bridge, 48 kHz to 44.1 kHz.
void BM_BridgeBlock(benchmark::State& state) {
  const int frames = (int)state.range(0);
  Bridge b;
  b.init(48000, 44100, 16384, frames * 2 + 64);
  std::vector<float> in((size_t)frames * 2, 0.1f), out((size_t)frames * 2);
  const int out_frames = frames * 44100 / 48000;
  double t = 0;
  for (int i = 0; i < 4; i++) b.push(in.data(), frames, t);
  for (auto _ : state) {
    t += frames / 48000.0;
    b.push(in.data(), frames, t);
    b.pull(out.data(), out_frames, t);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_BridgeBlock)->Arg(256)->Arg(1024)->ArgName("frames");

}  // namespace
