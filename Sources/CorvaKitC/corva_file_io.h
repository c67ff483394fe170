// corva_file_io: whole-file reads and complete writes with the retries every reader and writer of
// the kit needs. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads a regular file whole into out when it holds at most max_bytes; false (out emptied) for a
// missing or unreadable file, anything but a regular file, a larger file or a short read.
bool corva_read_file(const char* path, uint64_t max_bytes, std::string* out);
// Writes every byte to fd, going on after interruptions; false on an error.
bool corva_write_all(int fd, const void* data, size_t n);

// The user's private scratch folder, "$XDG_CACHE_HOME/PennFold/scratch" (an absolute
// XDG_CACHE_HOME, else "$HOME/.cache"), made when missing; used only when it is a real folder of
// this user that nobody else may enter (0700). Its length, with the path in out; 0 (out empty)
// when there is none.
int corva_scratch_dir(char* out, int size);
// True while path is still a folder of this user that nobody else may enter: the one check a
// caller that keeps the scratch folder's path needs before it uses it again.
bool corva_folder_private(const char* path);
