// fuzz_vst_elf: feeds any bytes, as a plug-in file, to the VST2 host's ELF reader: the header
// check that says whether a file runs here and the dynamic-symbol walk that looks for the entry
// point. Neither may read outside the file or load it. One thread (the fuzzer's); each input is
// written over the same scratch file.
#include <cstdint>
#include <cstdlib>

#include "corva_vst.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz_folder("vst") + "/plug.so";
  fuzz_write(path, data, size);
  const bool runs = corva_vst2_bundle_runs_here(path.c_str());
  const bool entry = corva_vst2_exports_entry(path.c_str());
  if (entry && !runs) abort();  // an entry point is only ever found in a file that runs here
  return 0;
}
