// corva_file_io: whole-file reads and complete writes with the retries every reader and writer of
// the kit needs, exclusive renames, making and telling folders, and the folder walks that never
// follow a symbolic link. The one unit for these jobs in the kit and the layers above it. Any
// thread but the audio thread; no state.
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
// than a small one; a file that grows while read is read on to the bound. False, with out empty
// and errno saying why, when the file can't be opened (open's errno), is no regular file (EINVAL),
// memory is short (ENOMEM) or a read fails (read's errno). Callers that must tell a file over
// their bound pass one byte more than they keep. st as for corva_open_regular.
bool corva_read_head(const char* path, size_t max_bytes, std::string* out, struct stat* st = nullptr);
// Reads a regular file whole, to its end, into out when it holds at most max_bytes. False, with out
// emptied and errno saying why, as corva_read_head, and EFBIG for a larger file. st as for
// corva_open_regular: its size is what the file held when opened, so a caller that must have the
// very file it stamped compares it with out's.
bool corva_read_file(const char* path, uint64_t max_bytes, std::string* out, struct stat* st = nullptr);
// Writes every byte to fd, going on after interruptions; false on an error (errno is write's; EIO
// for a write that took nothing).
bool corva_write_all(int fd, const void* data, size_t n);
// Reads into data until n bytes, the end of the file or an error, going on after interruptions;
// the count of bytes read.
size_t corva_read_all(int fd, void* data, size_t n);
// Reads exactly n bytes at offset with pread (the descriptor's own offset is left alone), going
// on after interruptions and short reads; false when the file ends first or a read fails.
bool corva_pread_all(int fd, void* data, size_t n, uint64_t offset);

// True when path names a folder, or a link to one.
bool corva_is_folder(const char* path);
// Makes a folder with every missing parent, each new one with mode. True when path is a folder
// afterwards (an existing one counts); false with errno otherwise: the failing mkdir's, ENOTDIR
// when something else stands there, ENOENT for an empty path, ENAMETOOLONG.
bool corva_make_folders(const char* path, unsigned mode);

// Folders walked without following links: what a delete or a write inside a folder tree opens.
// A link met on the way is removed or refused as itself, never followed to what it names.
//
// Opens the folder `name` inside dirfd (AT_FDCWD for a path) for reading its entries and for the
// *at calls: O_DIRECTORY | O_NOFOLLOW, so a symbolic link as the last part fails (ELOOP or
// ENOTDIR) rather than leading elsewhere. -1 on failure.
int corva_folder_open_at(int dirfd, const char* name);
// What corva_folder_empty removes.
enum : uint32_t {
  CORVA_EMPTY_FOLDERS = 1,      // sub-folders too, with everything in them (else only other entries)
  CORVA_EMPTY_KEEP_HIDDEN = 2,  // entries whose name begins with "." stay
};
// Removes the entries of an open folder (takes over dirfd and closes it): every entry that is not
// a folder (a link is unlinked itself) and, with CORVA_EMPTY_FOLDERS, every real sub-folder with
// all it holds. True when every entry it meant to remove went.
bool corva_folder_empty(int dirfd, uint32_t what);
// Removes a path: a file or a link is unlinked, a real folder emptied and removed. True when it
// is gone (a missing path counts).
bool corva_remove_tree(const char* path);

// The user's private scratch folder, "$XDG_CACHE_HOME/PennFold/scratch" (an absolute
// XDG_CACHE_HOME, else "$HOME/.cache"), made when missing; used only when it is a real folder of
// this user that nobody else may enter (0700). Its length, with the path in out; 0 (out empty)
// when there is none.
int corva_scratch_dir(char* out, int size);
// True while path is still a folder of this user that nobody else may enter: the one check a
// caller that keeps the scratch folder's path needs before it uses it again.
bool corva_folder_private(const char* path);

// Renames without ever replacing what has the new name (false, errno EEXIST, when something has
// it). Atomic where the file system has the exclusive rename; where it has none (some FUSE
// mounts), a file moves by a hard link and an unlink, which can't replace a name either, and where
// links are refused too (FAT), or for a folder, the new name is first claimed (an exclusive create,
// an empty folder) and the rename goes over that claim. A new name that differs from the old only in
// letter case and names the very same entry (a file system that ignores case) is a plain rename:
// what it replaces is the file itself. Directory descriptors as for renameat (AT_FDCWD for plain
// paths).
bool corva_renameat_no_replace(int from_dir, const char* from, int to_dir, const char* to);
bool corva_rename_no_replace(const char* from, const char* to);
// Tests: behave as on a file system without the exclusive rename, and then also without hard links.
void corva__rename_pretend_no_flag(bool on);
void corva__rename_pretend_no_links(bool on);
