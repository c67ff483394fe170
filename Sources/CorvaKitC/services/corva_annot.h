// corva_annot: short notes on files, kept per folder in one JSON file ".annotations" beside the
// files they describe, so they travel with the folder. Reads go through a small cache of 16
// folders; every edit rewrites the folder's notes file whole (temporary file, flush, rename) and
// keeps whatever else the file holds. Any thread may call; one module mutex orders all calls.
#pragma once

#include <cstdint>

// Size of a folder or name buffer for corva_annot_where, and the longest note and author kept.
constexpr int32_t kCorvaAnnotPathBytes = 1024;
constexpr int32_t kCorvaAnnotNoteBytes = 4096;    // a note is at most 4095 bytes
constexpr int32_t kCorvaAnnotAuthorBytes = 64;   // an author is at most 63 bytes

// The folder and file name of a path. False for a null or empty path, a path without a "/" or
// with nothing after its last "/" (trailing slashes are removed first), or buffers too small.
// A file directly under "/" has the folder "/".
bool corva_annot_where(const char* path, char* folder, int32_t folder_cap, char* name,
                       int32_t name_cap);

// The length in bytes of the file's note (0 when there is none); the note is written into out
// (cut at a character boundary) when out is given.
int32_t corva_annot_get(const char* path, char* out, int32_t capacity);

// Sets the file's note; a null or blank text removes it. author may be null ("corvakit" is
// written then). True when the notes file now says so; otherwise false with an upper-case
// message (message may be null).
bool corva_annot_set(const char* path, const char* text, const char* author, char* message,
                     int32_t message_cap);

// Moves the note of a renamed or moved file to its new name and folder; true when one moved.
bool corva_annot_relocate(const char* old_path, const char* new_path);
// Copies the note of a file to its copy; true when one was copied.
bool corva_annot_copy(const char* source_path, const char* copy_path);

// Empties the read cache.
void corva_annot_forget();

// True when two file names name the same file in a notes file: byte-equal, equal ignoring ASCII
// case when both are ASCII, or (both holding non-ASCII) equal ignoring case and canonical
// composition. Exposed for the tests.
bool corva_annot_names_match(const char* a, int32_t a_len, const char* b, int32_t b_len);
