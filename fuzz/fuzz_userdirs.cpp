// fuzz_userdirs: feeds any bytes, as the desktop's user-dirs.dirs, to the reader of the user's
// folders: a folder it gives is an absolute path without a NUL or a trailing slash, and the music
// folder is that folder or the home's "Music". One thread (the fuzzer's); the file lives in the
// scratch configuration folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corva_user_dirs.h"
#include "fuzz_support.h"

namespace {

void check_folder(const std::string& p) {
  if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos) abort();
  if (p.size() > 1 && p.back() == '/') abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = fuzz_scratch() + "/user-dirs.dirs";  // XDG_CONFIG_HOME is the scratch folder
  fuzz_write(file, data, size);
  for (const char* key : {"XDG_MUSIC_DIR", "XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR"}) {
    std::string out = "unset";
    if (corva_user_dir(key, &out)) check_folder(out);
    else if (out != "unset") abort();  // a refusal leaves the answer alone
  }
  std::string music;
  const std::string folder = corva_music_dir();
  check_folder(folder);
  if (corva_user_dir("XDG_MUSIC_DIR", &music) ? folder != music : folder != corva_home_dir() + "/Music") abort();
  return 0;
}
