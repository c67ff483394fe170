// The rig mixer's cost on the audio thread: one block of 64 inputs mixed to stereo at 256 frames,
// planar and interleaved, with settled gains and with every gain ramping; and the main thread's
// targets build for a 64-strip scene. Reports "realtime_x": seconds of 48 kHz audio mixed per
// second of one core's time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "corva_rig_mix.h"
#include "corva_rig_model.h"

namespace {

constexpr int kInputs = 64;
constexpr int kFrames = 256;
constexpr double kRate = 48000;
constexpr uint32_t kTag = 0x5eed;

// A 64-strip scene: pairs on the even strips of the first half, panned singles after.
std::unique_ptr<CorvaRigScene> bench_scene() {
  auto s = std::make_unique<CorvaRigScene>();
  *s = CorvaRigScene{};
  s->masterGain = 0.9f;
  s->strip_count = kInputs;
  for (int i = 0; i < kInputs; ++i) {
    s->strips[i].gain = 0.5f + 0.01f * (float)i;
    s->strips[i].pan = -1.0f + 2.0f * (float)i / (kInputs - 1);
    s->strips[i].link = (i < kInputs / 2 && i % 2 == 0) ? 1 : 0;
  }
  return s;
}

struct MixerBench {
  CorvaRigMixer* mixer = nullptr;
  CorvaRigTargets a{}, b{};
  std::vector<float> planes;        // kInputs planes of kFrames
  std::vector<float> interleaved;   // kFrames frames of kInputs
  std::vector<const float*> ptrs;
  std::vector<float> left, right;

  MixerBench() : planes(kInputs * kFrames), interleaved(kInputs * kFrames), ptrs(kInputs), left(kFrames), right(kFrames) {
    mixer = corva_rig_mixer_create();
    if (!mixer) std::abort();
    auto scene = bench_scene();
    corva_rig_scene_targets(scene.get(), kInputs, &a);
    scene->masterGain = 0.7f;
    for (int i = 0; i < kInputs; ++i) scene->strips[i].gain *= 0.5f;
    corva_rig_scene_targets(scene.get(), kInputs, &b);
    corva_rig_mixer_configure(mixer, kInputs, kTag, &a, kRate);
    for (int i = 0; i < kInputs; ++i) {
      ptrs[i] = planes.data() + i * kFrames;
      for (int k = 0; k < kFrames; ++k) {
        const float v = 0.5f * (float)std::sin(0.01 * (double)(k * (i + 1)));
        planes[i * kFrames + k] = v;
        interleaved[k * kInputs + i] = v;
      }
    }
  }
  ~MixerBench() { corva_rig_mixer_destroy(mixer); }

  void mix(bool inter) {
    if (inter)
      corva_rig_mix_interleaved(mixer, interleaved.data(), kInputs, left.data(), right.data(), kFrames);
    else
      corva_rig_mix_planar(mixer, ptrs.data(), kInputs, left.data(), right.data(), kFrames);
  }
};

// range(0): 0 planar, 1 interleaved. range(1): 0 settled gains, 1 every gain ramping.
void BM_RigMixBlock(benchmark::State& state) {
  const bool inter = state.range(0) != 0;
  const bool ramping = state.range(1) != 0;
  MixerBench bench;
  corva_rig_mixer_set_targets(bench.mixer, &bench.a, kTag, 0.0f);
  for (int i = 0; i < 8; ++i) bench.mix(inter);  // past the first ramp
  bool flip = false;
  for (auto _ : state) {
    if (ramping) {
      // A 10 s ramp never ends here; turning it round each block keeps every gain moving.
      corva_rig_mixer_set_targets(bench.mixer, flip ? &bench.a : &bench.b, kTag, 10.0f);
      flip = !flip;
    }
    bench.mix(inter);
    benchmark::DoNotOptimize(bench.left.data());
    benchmark::DoNotOptimize(bench.right.data());
    benchmark::ClobberMemory();
  }
  state.counters["realtime_x"] =
      benchmark::Counter(kFrames / kRate * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RigMixBlock)
    ->ArgNames({"interleaved", "ramping"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// The main thread's work on a scene change: the targets of a 64-strip scene and the comparison
// with the ones published last.
void BM_RigSceneTargets(benchmark::State& state) {
  auto scene = bench_scene();
  CorvaRigTargets last{}, next{};
  corva_rig_scene_targets(scene.get(), kInputs, &last);
  for (auto _ : state) {
    corva_rig_scene_targets(scene.get(), kInputs, &next);
    benchmark::DoNotOptimize(corva_rig_targets_equal(&last, &next));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RigSceneTargets)->Unit(benchmark::kMicrosecond);

}  // namespace
