// fuzz_preferences: feeds any bytes, as the family's corvakit.ini, to the preferences reader, sets
// one key, and checks that what was written back is only well-formed entries that read back to the
// same file. One thread (the fuzzer's); each input is written over the same scratch corvakit.ini.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_preferences.h"
#include "fuzz_support.h"

namespace {

std::string read_all(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) abort();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

// Every line an entry the reader keeps: a usable key, "=", a value without a line break.
void check_entries(const std::string& text) {
  int lines = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) abort();  // every entry ends with a line feed
    const std::string line = text.substr(at, end - at);
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0 || eq >= (size_t)kCorvaPrefKeyBytes) abort();
    if (line[0] == '#' || line[0] == ';' || line.find('\r') != std::string::npos) abort();
    if (line.size() - eq - 1 >= (size_t)kCorvaPrefValueBytes) abort();
    if (++lines > kCorvaPrefMaxEntries) abort();
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    const std::string f = fuzz_folder("prefs");
    if (corva_preferences_set_dir(f.c_str()) != (int)f.size()) abort();
    return f;
  }();
  static const std::string ini = folder + "/corvakit.ini";
  fuzz_write(ini, data, size);

  static char value[kCorvaPrefValueBytes];
  corva_preferences_get("hask.training_done", "", value, sizeof value);
  if (strlen(value) >= sizeof value) abort();
  if (!corva_preferences_set("fuzz.mark", "1.4.0")) return 0;  // the file already held 256 keys
  const std::string written = read_all(ini);
  check_entries(written);
  corva_preferences_get("fuzz.mark", "", value, sizeof value);
  if (strcmp(value, "1.4.0") != 0) abort();
  // The written file reads back whole: writing it again changes nothing.
  if (!corva_preferences_set("fuzz.mark", "1.4.0")) abort();
  if (read_all(ini) != written) abort();
  return 0;
}
