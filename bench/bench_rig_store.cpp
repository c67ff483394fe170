// The rig store's cost per save: a full rig (64 strips, four scenes, labels and ids filled) queued
// on the store and waited for until its answer arrives, which includes the lock, the read and
// merge of the file on disk, the encode, the fsync and the rename; and the encode alone. The files
// go to a temporary folder removed at the end.

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corva_rig_codec.h"
#include "corva_rig_diff.h"
#include "corva_rig_model.h"
#include "corva_rig_store.h"

namespace {

constexpr int kInputs = 64;
constexpr const char kKey[] = "alsa:Bench Interface 64";

// Every field a rig holds filled in: channel names, labels, ids, four differing scenes.
CorvaRigDoc* full_rig() {
  CorvaRigDoc* doc = corva_rig_doc_new();
  if (!doc) abort();
  static char names[kInputs][64];
  for (int i = 0; i < kInputs; i++) snprintf(names[i], sizeof names[i], "Analog In %d", i + 1);
  corva_rig_doc_init(doc, kKey, "alsa", "Bench Interface 64", kInputs, names, 700000000.0, "bench");
  for (int s = 0; s < kCorvaRigScenes; s++) {
    CorvaRigScene* scene = &doc->scenes[s];
    snprintf(scene->name, sizeof scene->name, "Scene for the %d. set", s + 1);
    scene->masterGain = 0.8f + 0.05f * (float)s;
    for (int i = 0; i < kInputs; i++) {
      CorvaRigStrip* strip = &scene->strips[i];
      strip->gain = 0.1f + 0.013f * (float)i;
      strip->pan = -0.5f + 0.015f * (float)i;
      strip->muted = (uint8_t)((i + s) % 7 == 0);
      snprintf(strip->label, sizeof strip->label, "Input %d of scene %d", i + 1, s + 1);
    }
  }
  return doc;
}

void BM_RigStoreSave(benchmark::State& state) {
  char folder[] = "/tmp/bench-rig-store-XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string rigs = std::string(folder) + "/rigs";
  CorvaRigStoreOptions options{};
  options.folder = rigs.c_str();
  options.app = "bench";
  options.no_watch = 1;
  CorvaRigStore* store = corva_rig_store_open(&options);
  if (!store || !corva_rig_store_flush(store, 5000)) abort();
  CorvaRigDoc* doc = full_rig();
  CorvaRigDirty dirty;
  corva_rig_dirty_clear(&dirty);
  int step = 0;
  for (auto _ : state) {
    // One strip edited per save, as a fader move would.
    const int strip = step++ % kInputs;
    doc->scenes[0].strips[strip].gain = 0.2f + 0.001f * (float)(step % 500);
    dirty.strip[0][strip] = kCorvaRigDirtyGain;
    dirty.anything = 1;
    if (corva_rig_store_save(store, doc, &dirty) == 0) abort();
    dirty.strip[0][strip] = 0;
    CorvaRigStoreMsg msg;
    while (!corva_rig_store_poll(store, &msg)) std::this_thread::sleep_for(std::chrono::microseconds(20));
    if (msg.kind != kCorvaRigMsgSaved) {
      state.SkipWithError(msg.text);
      corva_rig_store_msg_free(&msg);
      break;
    }
    corva_rig_store_msg_free(&msg);
  }
  corva_rig_doc_free(doc);
  corva_rig_store_close(store, 5000);
  const std::string cmd = "rm -rf '" + std::string(folder) + "'";
  if (system(cmd.c_str()) != 0) state.SkipWithError("could not remove the temporary folder");
}
BENCHMARK(BM_RigStoreSave)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RigEncodeFull(benchmark::State& state) {
  CorvaRigDoc* doc = full_rig();
  std::vector<char> out(corva_rig_encode(doc, nullptr, 0) + 4096);
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = corva_rig_encode(doc, out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = (double)bytes;
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
  corva_rig_doc_free(doc);
}
BENCHMARK(BM_RigEncodeFull)->Unit(benchmark::kMicrosecond);

}  // namespace
