// corva_file_io: whole-file reads and complete writes with the retries every reader and writer of
// the kit needs. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

// The one regular-file opener: opens a file to read without waiting on a pipe or device named
// like it (non-blocking, no controlling terminal) and keeps it only when it is a regular file; the
// descriptor then reads blocking (a slow disk is not a failure). -1 otherwise: errno is open's, or
// EINVAL for a node that is no regular file. When st is given it holds what fstat said whenever
// the open itself worked, so the caller can say what stood there.
int corva_open_regular(const char* path, struct stat* st);
// Reads at most max_bytes from the start of a regular file into out, so a 1 GB file costs no more
// than a small one. False, with out empty, when the file can't be opened or is no regular file.
// Callers that must tell a file over their bound pass one byte more than they keep.
bool corva_read_head(const char* path, size_t max_bytes, std::string* out);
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

// Renames without ever replacing what has the new name (false, errno EEXIST, when something has
// it). Where the file system has no exclusive rename (some FUSE mounts), a file moves by a hard
// link and an unlink, which can't replace a name either; a folder, or a file where links are
// refused too, moves only when nothing has the new name just before. Directory descriptors as
// for renameat (AT_FDCWD for plain paths).
bool corva_renameat_no_replace(int from_dir, const char* from, int to_dir, const char* to);
bool corva_rename_no_replace(const char* from, const char* to);
// Tests: behave as on a file system without the exclusive rename.
void corva__rename_pretend_no_flag(bool on);
