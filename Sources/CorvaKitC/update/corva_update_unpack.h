// corva_update_unpack: a verified release archive (.tar.xz of one install folder) unpacked where
// nothing in it can reach outside that folder, the install folder's manifest (release.json), the
// copy of an install folder without following links, and the swap that puts a new install folder
// in place of the running one. The update thread unpacks; the main thread swaps. No state.
#pragma once

#include <cstdint>

// The manifest every install folder holds at its top.
constexpr const char* kCorvaUpdateManifest = "release.json";

struct CorvaManifest {
  char product[32];
  char channel[32];
  char version[32];
};

// Reads "<folder>/release.json" (a regular file of at most 64 KiB, JSON with string members
// "product", "channel" and "version"); false when it is missing, unreadable or lacks one of them.
bool corva_update_manifest_read(const char* folder, CorvaManifest* out);

// Unpacks the archive open at fd (read from its start) into dest, an empty folder. Every entry must
// lie inside one top folder: no absolute path, no ".." part, only folders, regular files and links,
// no set-id bits, a link's target inside that folder, at most 100,000 entries and 4 GiB in all.
// Every entry is checked before anything is written. True with the top folder's name in top; false
// with *why set (one of the texts below, or kCorvaUpdateUnpackFailed) and dest left empty.
bool corva_update_unpack(int fd, const char* dest, char* top, int top_size, const char** why);

// Copies the folder from into to (which must not exist): folders, regular files with their modes
// and links as links, never following one; anything else fails. A failed copy leaves what it made
// for the caller to remove.
bool corva_update_copy_tree(const char* from, const char* to);

// Puts from in the place of to: to becomes "<to>.corvaold" (an older one there is removed first),
// then from is renamed to to, or copied there when it lies on another file system. A failure puts
// the old folder back. 1 on success; 0 with the reason in message (one of the design's texts).
int corva_update_swap(const char* from, const char* to, char* message, int size);
// Removes "<path>.corvaold" when it exists, without following links; whether it removed it.
bool corva_update_sweep(const char* path);

extern const char* const kCorvaUpdateUnpackFailed;  // "COULD NOT UNPACK"
extern const char* const kCorvaUpdateOutside;       // a path or link that leads out of the folder
extern const char* const kCorvaUpdateSpecial;       // a device, a pipe or a set-id file

// Tests: behave as though every rename between two folders crossed file systems.
void corva_update__pretend_other_volume(bool on);
