// fuzz_layers: feeds any bytes, as the library's layers.ref, to the link reader, then builds the
// layer group around every file it names and follows a move of each. One thread (the fuzzer's);
// the write folder lives in the scratch folder and each input is written over the same layers.ref.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "hask_layers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = fuzz_folder("layers");
  static HaskLayers layers;  // keeps its link array between inputs, as the application does

  fuzz_write(folder + "/layers.ref", data, size);
  hask_layers_load(&layers, folder.c_str());
  if (layers.count < 0 || layers.count > kLayerLinksMax || (layers.count > 0 && !layers.links)) abort();

  HaskLayerMember group[kLayerGroupMax];
  const int probes = layers.count < 8 ? layers.count : 8;
  for (int i = 0; i < probes; i++) {
    const HaskLayerLink& link = layers.links[i];
    if (!memchr(link.layer, '\0', sizeof link.layer) || !memchr(link.base, '\0', sizeof link.base)) abort();
    for (const char* path : {link.layer, link.base}) {
      const std::string kept = path;  // the group reads the links a move below may change
      const int n = hask_layers_group(&layers, kept.c_str(), group, kLayerGroupMax);
      if (n < 0 || n > kLayerGroupMax) abort();
    }
  }
  // A move rewrites layers.ref from the links; the next input overwrites it anyway.
  if (probes > 0) {
    const std::string from = layers.links[0].base;
    hask_layers_moved(&layers, from.c_str(), "/moved/elsewhere");
  }
  return 0;
}
