// Benchmarks of the capture engine's audio callback: the cost of one 256-frame stereo block at
// 48 kHz with the gate closed, with every trigger filter on (on the cut banks' AVX2 build where
// the processor has it, and on the four-lane build every processor runs), and with the gate open
// writing the tape, and with the gate closed running the input rack the app makes on a first start
// (the effects bank's bus rack, shown) in the callback's effects hook, as the app always does;
// reported as ns per block and as real-time factor (block duration / cost).
// The benchmark thread plays the device; the tape is backed before timing starts.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench_input.h"
#include "corva_fxbank.h"
#include "hask_engine.h"
#include "hask_wav.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kBlocksBeforeClear = 4096;  // about 22 s: stays inside the backed start of the tape

enum class Mode { GateClosed, GateClosedAllFilters, GateClosedAllFiltersFourLanes, GateOpenWriting, GateClosedDefaultRack };

// The app's input rack: a bank restored from a fresh settings folder, whose bus rack the engine's
// effects hook runs on every block (as the app's chain glue does).
struct DefaultRack {
  char dir[32] = "/tmp/bench-engine-XXXXXX";
  std::unique_ptr<CorvaFxBank> bank = std::make_unique<CorvaFxBank>();
  bool ok = false;
  DefaultRack() {
    if (!mkdtemp(dir)) return;
    corva_fxbank_init(bank.get(), kBlock, kRate);
    corva_fxbank_restore(bank.get(), dir, "hask");
    corva_fxbank_tick(bank.get(), 0.0);
    hask_engine_set_in_fx(
        [](void* user, float* left, float* right, int frames, double rate) {
          corva_fxbank_process_bus(static_cast<CorvaFxBank*>(user), left, right, frames, rate);
        },
        bank.get());
    ok = true;
  }
  ~DefaultRack() {
    if (!ok) return;
    hask_engine_set_in_fx(nullptr, nullptr);
    corva_fxbank_shutdown(bank.get());
    const std::string rm = std::string("rm -rf ") + dir;
    if (system(rm.c_str()) != 0) fprintf(stderr, "left %s behind\n", dir);
  }
};

// Runs the first blocks of an engine outside the timing: the fade of a gate opened on the first
// block takes some 40 blocks to rest at full level, and a short run would mostly time those.
// Kept out of line, so a profile tells its calls from the timed ones by their caller.
[[gnu::noinline]] int64_t settle(HaskEngine* e, const float* in, float* out) {
  constexpr int64_t kSettleBlocks = 128;
  for (int64_t b = 0; b < kSettleBlocks; b++) pa_callback(&in[2 * kBlock * (b % 64)], out, kBlock, nullptr, 0, e);
  return kSettleBlocks;
}

void run(benchmark::State& state, Mode mode) {
  static BenchInput input(kRate);
  auto e = std::make_unique<HaskEngine>();
  if (hask_engine_init(e.get(), kBlock, nullptr, 0, 0, 60.0, kRate) != 0) {
    state.SkipWithError("engine init failed");
    return;
  }
  hask_tape_grow_ahead(&e->tape, 0, 3);
  e->running.store(1);
  e->armed.store(1);
  e->monitor.store(1);
  e->look_back.store((int32_t)kRate);
  const bool wide = hask_engine_internal::g_cascade_wide.load();
  if (mode == Mode::GateClosedAllFiltersFourLanes) hask_engine_internal::g_cascade_wide.store(false);
  if (mode == Mode::GateClosedAllFilters || mode == Mode::GateClosedAllFiltersFourLanes) {
    e->low_cut.store(80.0f);
    e->high_cut.store(8000.0f);
    e->focus.store(1000.0f);
  }
  if (mode == Mode::GateOpenWriting) e->force_open.store(1);
  std::unique_ptr<DefaultRack> rack;
  if (mode == Mode::GateClosedDefaultRack) {
    rack = std::make_unique<DefaultRack>();
    if (!rack->ok) {
      state.SkipWithError("no temporary folder");
      hask_engine_destroy(e.get());
      return;
    }
  }

  // A quiet tone stays under the default threshold; the open gate records a louder one.
  const float amp = mode == Mode::GateOpenWriting ? 0.3f : 0.005f;
  std::vector<float> in(2 * kBlock * 64), out(2 * kBlock);
  for (size_t k = 0; k < in.size() / 2; k++) {
    const float v = amp * (float)std::sin(6.283185307179586 * 440.0 * (double)k / kRate);
    in[2 * k] = v;
    in[2 * k + 1] = -v;
  }

  // The blocks before timing starts: an opened gate's fade has settled by their end.
  int64_t blocks = settle(e.get(), in.data(), out.data());
  int64_t timed = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const float* block = &in[2 * kBlock * (blocks % 64)];
    pa_callback(block, out.data(), kBlock, nullptr, 0, e.get());
    benchmark::DoNotOptimize(out.data());
    timed++;
    if (++blocks % kBlocksBeforeClear == 0) hask_engine_clear(e.get());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  if (timed > 0 && seconds > 0) {
    const double cost = seconds / (double)timed;
    state.counters["ns_per_block"] = cost * 1e9;
    state.counters["rt_factor"] = (kBlock / kRate) / cost;  // block duration / cost
  }
  if (mode == Mode::GateOpenWriting && e->write_position.load() == 0) state.SkipWithError("nothing was written");
  hask_engine_destroy(e.get());
  rack.reset();
  hask_engine_internal::g_cascade_wide.store(wide);
}

void BM_CallbackGateClosed(benchmark::State& state) { run(state, Mode::GateClosed); }
void BM_CallbackGateClosedAllFilters(benchmark::State& state) { run(state, Mode::GateClosedAllFilters); }
void BM_CallbackGateClosedAllFiltersFourLanes(benchmark::State& state) {
  run(state, Mode::GateClosedAllFiltersFourLanes);
}
void BM_CallbackGateOpenWriting(benchmark::State& state) { run(state, Mode::GateOpenWriting); }
void BM_CallbackGateClosedDefaultRack(benchmark::State& state) { run(state, Mode::GateClosedDefaultRack); }

BENCHMARK(BM_CallbackGateClosed);
BENCHMARK(BM_CallbackGateClosedAllFilters);
BENCHMARK(BM_CallbackGateClosedAllFiltersFourLanes);
BENCHMARK(BM_CallbackGateOpenWriting);
BENCHMARK(BM_CallbackGateClosedDefaultRack);

}  // namespace
