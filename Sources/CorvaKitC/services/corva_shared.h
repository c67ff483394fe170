// corva_shared: the family's shared folder and the favourites and colour tags every application of
// the family shares through it ("favs.ini", "tags.ini", changes serialised by flock on
// "shared.lock"). Main thread only; no mutex guards the module state. Owns the folder choice, the
// in-memory lists, their file stamps, and while a change runs the lock file's descriptor.
#pragma once

#include <cstdint>

constexpr int kCorvaSharedPathBytes = 520;  // a stored path with its terminator
constexpr int kCorvaSharedMaxFavs = 64;
constexpr int kCorvaSharedMaxTags = 2048;

// ---------------------------------------------------------------------------------------------
// The shared folder
// ---------------------------------------------------------------------------------------------

// The family's shared folder, the one place every family file shared between the applications
// lives. The folder given to corva_shared_set_dir while one is set; otherwise $XDG_CONFIG_HOME/PennFold
// when XDG_CONFIG_HOME is absolute, else <home>/.config/PennFold, where <home> is $HOME when
// absolute, else the account's home from the password entry, formed afresh from the environment on
// each call. Never null; the buffer lives as long as the process. Empty when there is no usable
// home, the path does not fit, or the folder was set to "": callers then keep what they would store
// in memory only. It only names the folder; a writer makes it. Any thread that does not race
// corva_shared_set_dir.
const char* corva_shared_dir(void);
// A path: the folder becomes it (made with mode 0755 when not empty; "" means no folder, changes
// stay in memory). Null: back to the environment's folder. Either way the store forgets what it
// read, revision and generation grow by one, and the next access reads the new folder's files.
void corva_shared_set_dir(const char* path);
// Grows by one whenever the store's folder changes (set, or the environment names another one).
uint32_t corva_shared_dir_gen(void);
// Grows by one whenever favourites or tags change in memory.
uint32_t corva_shared_rev(void);

// Takes over what other applications wrote, examining the files at most every 500 ms. True when
// something was read again.
bool corva_shared_poll(void);

// ---------------------------------------------------------------------------------------------
// Favourite folders (in the rail's order)
// ---------------------------------------------------------------------------------------------

int corva_shared_favs_count(void);
// The path of favourite i, or null; valid until the next change, poll or folder switch.
const char* corva_shared_fav(int i);
// The index of the path, or -1 (also for an empty path). See "Comparing paths" below.
int corva_shared_fav_find(const char* path);
// True when the list was read from favs.ini (false while it holds the built-in defaults).
bool corva_shared_favs_from_disk(void);

// Every change below takes the lock, reads both files again, applies itself to what it read and
// saves the file it changed. -2 (false, for the toggle) means it was refused: the lock could not be
// had, a file that exists could not be read, or the new file could not be written; memory then
// holds what the files hold.

// Adds the path at the end when absent and the list is not full (true); removes it when present
// (false). Nothing for an empty path, a path that cannot be stored, or a full list (false).
bool corva_shared_fav_toggle(const char* path);
// Moves the favourite shown at `from` to position `to` (the ones between shift by one). The entry
// is named by the path shown at `from` and found again in the list the files hold; when it has
// gone nothing moves, and `to` past the end means the last place. 0, or -2.
int corva_shared_fav_move(int from, int to);
// Removes the favourite shown at index i, found again by its path in the list the files hold
// (nothing when it has gone or i is no index). 0, or -2.
int corva_shared_fav_remove(int i);
// The list becomes the non-empty entries of list (at most 64; paths that cannot be stored are left
// out) and is saved, even when empty. 0, or -2.
int corva_shared_favs_set(const char* const* list, int n);
// The list becomes the built-in defaults (home, its Desktop, Documents, Downloads and Music where
// they exist, then "/") and is saved. 0, or -2.
int corva_shared_favs_defaults(void);

// ---------------------------------------------------------------------------------------------
// Colour tags 1..9
// ---------------------------------------------------------------------------------------------

// 0 for none or an empty path.
int corva_shared_tag_of(const char* path);
// 1..9 sets (appended when new and there is room), 0 clears (the last entry moves into the freed
// slot). 0 when done or there was nothing to do, -1 for a tag outside 0..9, an empty path, a path
// that cannot be stored or a new one when all 2048 entries are taken, -2 when refused.
int corva_shared_tag_set(const char* path, int tag);
int corva_shared_tags_count(void);
// The path of tag entry i and its tag into *tag (may be null), or null.
const char* corva_shared_tag_at(int i, int* tag);

// ---------------------------------------------------------------------------------------------
// Moves and renames
// ---------------------------------------------------------------------------------------------

// Maps a path at or under old_path to the same place under new_path into out (size bytes). False
// when a text is missing or empty, the path does not lie at or under old_path, or the result does
// not fit (out is then empty). out may be the path's own buffer.
bool corva_shared_moved_path(const char* path, const char* old_path, const char* new_path, char* out, int size);
// After a file or folder moved or got a new name: its annotations (through the hook below), the
// favourites and the tags at or under old_path follow it. Returns how many moved (a note counts
// one); when the change is refused only the note's count.
int corva_shared_relocate(const char* old_path, const char* new_path);
// The function that moves a path's note in its folder's annotations file, true when a note moved:
// the folder notes' own move unless another is given (null gives it back).
void corva_shared_set_annot_relocate(bool (*relocate)(const char* old_path, const char* new_path));

// Comparing paths: the family compares stored paths without regard to letter case, as its home
// file systems do. Here two paths match when they are equal byte for byte, or when they differ
// only in letter case and name the same file (same device and inode: a case-blind volume) or both
// name nothing on disk. So on a case-sensitive file system, "a.wav" and "A.wav" that both exist
// keep their own favourites and tags.
