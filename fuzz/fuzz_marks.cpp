// fuzz_marks: feeds any bytes, split at the first form feed into a marks.ini and a bars.ini, to the
// library's readers of loop marks and bar offsets, as a library meets them when its marks path is
// set. Every record kept must name a path that is whole, and a second reading of the same files
// must keep the same records. One thread (the fuzzer's); the library record lives for the run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_library.h"
#include "fuzz_support.h"

namespace {

void check_path(const char* path, size_t cap) {
  const void* end = memchr(path, 0, cap);
  if (!end || end == path) abort();  // terminated and not empty
  if (strpbrk(path, "\r\n")) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CorvaLibrary* lib = new CorvaLibrary();
  static const std::string folder = fuzz_folder("marks");
  static const std::string marks = folder + "/marks.ini";
  const std::string text((const char*)data, size);
  const size_t split = text.find('\f');
  const std::string marks_text = text.substr(0, split);
  const std::string bars_text = split == std::string::npos ? "" : text.substr(split + 1);
  fuzz_write(marks, (const uint8_t*)marks_text.data(), marks_text.size());
  fuzz_write(folder + "/bars.ini", (const uint8_t*)bars_text.data(), bars_text.size());

  corva_library_set_marks_path(lib, "");
  corva_library_set_marks_path(lib, marks.c_str());
  if (lib->mark_count < 0 || lib->bump_count < 0) abort();
  for (int i = 0; i < lib->mark_count; i++) check_path(lib->marks[i].path, sizeof lib->marks[i].path);
  for (int i = 0; i < lib->bump_count; i++) check_path(lib->bumps[i].path, sizeof lib->bumps[i].path);
  const int marks_read = lib->mark_count, bumps_read = lib->bump_count;
  corva_library_set_marks_path(lib, "");
  corva_library_set_marks_path(lib, marks.c_str());
  if (lib->mark_count != marks_read || lib->bump_count != bumps_read) abort();
  corva_library_set_marks_path(lib, "");
  return 0;
}
