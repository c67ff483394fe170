// fuzz_annot: feeds any bytes, as a folder's .annotations file, to the folder notes: a read, an
// edit and a carry to another folder. An edit that succeeds must leave a JSON object that reads the
// note back; a refused edit must leave the bytes as they were. One thread (the fuzzer's).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_annot.h"
#include "corva_json.h"
#include "fuzz_support.h"

namespace {

std::string slurp(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = fuzz_scratch() + "/notes";
  static const std::string other = fuzz_scratch() + "/other";
  static const bool made = mkdir(folder.c_str(), 0700) == 0 && mkdir(other.c_str(), 0700) == 0;
  (void)made;
  const std::string notes = folder + "/.annotations";
  fuzz_write(notes, data, size);
  unlink((other + "/.annotations").c_str());
  corva_annot_forget();
  const std::string file = folder + "/A.wav";
  char note[kCorvaAnnotNoteBytes];
  corva_annot_get(file.c_str(), note, sizeof note);
  char msg[64];
  if (corva_annot_set(file.c_str(), "fuzz note", "fuzzer", msg, sizeof msg)) {
    const std::string after = slurp(notes);
    CjValue root;
    if (!cj_parse(after.data(), after.size(), &root, nullptr, 0) || root.type != CJ_OBJECT) abort();
    corva_annot_forget();
    if (corva_annot_get((folder + "/a.wav").c_str(), note, sizeof note) != 9 || strcmp(note, "fuzz note") != 0)
      abort();
    if (!corva_annot_relocate(file.c_str(), (other + "/b.wav").c_str())) abort();
    if (corva_annot_get((other + "/b.wav").c_str(), note, sizeof note) != 9) abort();
  } else if (slurp(notes) != std::string((const char*)data, size)) {
    abort();
  }
  return 0;
}
