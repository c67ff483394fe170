// corva_collections: the family's collections, named and ordered lists of file paths that every
// application of the family shares. Each is an M3U8 file in the shared folder's "collections"
// folder, their order is "order.ini" beside them, and every change is made under "collections.lock"
// after reading the folder again, so several processes can change collections at once. One
// module-wide state per process, addressed by index; main thread only (no lock inside the process).
#pragma once

#include <cstdint>

constexpr int kCorvaCollectionsMax = 64;
constexpr int kCorvaCollectionItemsMax = 1024;
constexpr int kCorvaCollectionNameBytes = 96;
constexpr int kCorvaCollectionPathBytes = 520;

// The collections folder ("" when there is no shared folder: changes then stay in memory).
const char* corva_collections_dir();
// Grows with every reload and every save; redraw when it changed.
uint32_t corva_collections_rev();
// Looks at the files at most every 500 ms; true when another process changed them and the store
// was read again.
bool corva_collections_poll();

int corva_collections_count();
const char* corva_collections_name(int index);  // null for a bad index
const char* corva_collections_file(int index);  // "" for a bad index
// The collection with that name, ignoring case; -1 when none (or the name is null or empty).
int corva_collections_find(const char* name);
// Writes the cleaned name (no control characters or \ / : * ? " < > |, no leading spaces, at most
// 95 bytes, no trailing dots or spaces); true when it is not empty.
bool corva_collections_name_ok(const char* text, char* out, int size);

// Makes a collection (a null name takes the first free "COLLECTION n"); its index or -1 (full,
// name empty or taken, lock not had).
int corva_collections_new(const char* name);
bool corva_collections_rename(int index, const char* name);
void corva_collections_delete(int index);
void corva_collections_move(int from, int to);

int corva_collections_items(int index);
const char* corva_collections_item(int index, int item);  // null when out of range
int corva_collections_item_find(int index, const char* path);
// Inserts at `at` (the end when negative or past it). The position it took, or -1 when refused
// (empty, already held ignoring case, too long, the collection full, the lock not had).
int corva_collections_add(int index, const char* path, int at);
// Inserts each in turn after the previous one; saves once; how many were added.
int corva_collections_add_many(int index, const char* const* paths, int count, int at);
void corva_collections_remove_item(int index, int item);
void corva_collections_move_item(int index, int from, int to);

// How many collections hold the path (ignoring case); the first `capacity` indexes are written.
int corva_collections_holding(const char* path, int* indexes, int capacity);
// After a file or folder moved: item paths at or under old_path follow it. How many changed.
int corva_collections_relocate(const char* old_path, const char* new_path);
