// fuzz_bus: feeds any bytes, as a session folder's bus.json, to the mix settings reader, and checks
// every value it gives is a number inside its range. One thread (the fuzzer's); the session folder
// lives in the scratch folder and each input is written over the same bus.json.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "hask_layers.h"

namespace {

void in_range(float v, float low, float high) {
  if (!std::isfinite(v) || v < low || v > high) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = fuzz_folder("bus");
  fuzz_write(folder + "/bus.json", data, size);
  HaskBus bus;
  if (hask_bus_load(folder.c_str(), &bus) != 1) abort();  // the file is there and regular
  in_range(bus.gain_db, -24, 12);
  in_range(bus.pan, -1, 1);
  in_range(bus.low_db, -12, 12);
  in_range(bus.high_db, -12, 12);
  in_range(bus.heat, 0, 1);
  in_range(bus.tone, -1, 1);
  if (bus.bypass != 0 && bus.bypass != 1) abort();
  return 0;
}
