// fuzz_ref: feeds any bytes, as a reference session's source.ref, to its reader, and checks that
// what it accepts writes out and reads back the same. One thread (the fuzzer's); the session folder
// lives in the scratch folder and each input is written over the same source.ref.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "hask_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = fuzz_folder("ref");
  static const std::string copy_folder = fuzz_folder("ref-copy");
  static HaskRef ref, back;

  fuzz_write(folder + "/source.ref", data, size);
  if (!ref_read(folder.c_str(), &ref)) return 0;
  if (ref.count < 0 || ref.count > kRefRanges || !memchr(ref.path, '\0', sizeof ref.path) ||
      !memchr(ref.stored, '\0', sizeof ref.stored))
    abort();
  for (int i = 0; i < ref.count; i++)
    if (ref.starts[i] >= ref.ends[i]) abort();

  // A record the reader gave must survive its own writer.
  if (ref_write(copy_folder.c_str(), &ref) != 0) return 0;
  if (!ref_read(copy_folder.c_str(), &back)) abort();
  if (strcmp(back.stored, ref.stored) != 0 || back.rate != ref.rate || back.frames != ref.frames ||
      back.count != ref.count ||
      memcmp(back.starts, ref.starts, sizeof(int64_t) * (size_t)ref.count) != 0 ||
      memcmp(back.ends, ref.ends, sizeof(int64_t) * (size_t)ref.count) != 0)
    abort();
  return 0;
}
