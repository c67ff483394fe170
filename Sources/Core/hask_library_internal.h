// hask_library_internal: small helpers the library's source files share: bounded text copies,
// path pieces, file-time conversions, whole-file reads and the write-then-rename of small files.
// Main thread and the join worker; nothing here keeps state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "corva_text.h"
#include "hask_compat.h"

namespace hask_library_internal {

constexpr int64_t kFileTimeUnix = 11644473600LL;  // seconds from 1601-01-01 to 1970-01-01
constexpr int64_t kFileTimeTicks = 10000000LL;    // file-time units a second


// The name after the last "/" (the whole text without one).
const char* last_part(const char* path);
bool is_absolute(const char* path);
bool exists(const char* path);
bool starts_with(const char* text, const char* prefix);
// Case-insensitive over ASCII letters.
bool starts_with_nocase(const char* text, const char* prefix);

// The path made absolute against the current folder, with "." and ".." parts resolved as text.
// Falls back to the text as given when that fails.
std::string full_path(const char* path);

uint64_t filetime_value(const FILETIME& t);
FILETIME filetime_of(uint64_t value);
// Seconds since 1970 of a file time; 0 when it is not later than 1970-01-01.
int64_t unix_of_filetime(uint64_t value);
double now_unix(void);

// Reads a regular file whole, up to max_bytes (at least one byte). False when it can't be read,
// is empty or is larger.
bool read_all(const char* path, int64_t max_bytes, std::string* out);
// Replaces path whole with the text (hask_replace_file, without a flush to disk).
inline bool replace_file(const char* path, const char* data, size_t size) {
  return hask_replace_file(path, data, size, false);
}

// True when a take name's extension is ".wav" (any letter case).
bool is_wav_name(const char* name);

// Makes a new session folder "<write_dir>/<YYYY-MM-DD>/<HHMMSS>" for the local time `when`, or
// "<HHMMSS>-2", "-3", ... when the name is taken: making the folder is the test for a free name,
// so two openings never share one. The full path goes to folder, "<day>/<name>" to rel (when
// given). 0, or -1 when no folder could be made (folder then holds the last path tried, if any).
int make_session_folder(const char* write_dir, time_t when, char* folder, size_t folder_size, char* rel,
                        size_t rel_size);

// strtod in the C locale, whatever the process locale is.
double parse_double_c(const char* text, char** end);

}  // namespace hask_library_internal
