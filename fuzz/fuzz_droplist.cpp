// fuzz_droplist: feeds any bytes, as the text/uri-list a drag source hands the window on a drop,
// to the list reader: every path it gives is absolute, whole (no NUL inside) and one per line at
// most. One thread (the fuzzer's); nothing touches the disk.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corva_xdnd_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> paths = corva__xdnd_uri_paths((const char*)data, size);
  size_t lines = 1;
  for (size_t i = 0; i < size; i++) lines += data[i] == '\n' || data[i] == '\r' || data[i] == '\0';
  if (paths.size() > lines) abort();
  for (const std::string& p : paths)
    if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) abort();
  return 0;
}
