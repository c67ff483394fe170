// corva_preferences: the preferences every application of the family shares, one "key=value" line
// each in corvakit.ini in the family's shared folder; each application keeps its keys under its own
// prefix. Main thread only: the table is a static with no guard within one process. Owns the
// in-memory table and the folder choice; between processes a lock file serialises the writers.
#pragma once

constexpr int kCorvaPrefMaxEntries = 256;   // further new keys are ignored on reading, refused on writing
constexpr int kCorvaPrefKeyBytes = 96;      // a key is shorter than this
constexpr int kCorvaPrefValueBytes = 4096;  // a value is shorter than this
constexpr int kCorvaPrefDirBytes = 1024;    // a folder given to corva_preferences_set_dir is shorter than this

// Reads the file afresh and copies the key's value, or `fallback` (null: empty) when the key is
// null or missing, into `out`, cut at a character boundary to fit `size` bytes. Nothing for a null
// buffer or a size below 1. Never fails: an unreadable file reads as an empty one.
void corva_preferences_get(const char* key, const char* fallback, char* out, int size);

// Stores the value under the key: the file is re-read under the lock, changed and replaced whole,
// so another application's keys written meanwhile are kept. False, with the file and the table as
// they were, for a key that is empty, holds "=", a line break or starts with "#" or ";" (it could
// never be read back), a key of 96 bytes or more, a null value, a value with a line break or of
// 4,096 bytes or more, a 257th key, a lock another process holds for about 2 s, or a failed write.
bool corva_preferences_set(const char* key, const char* value);

// As corva_preferences_set, but only when the key is missing or holds an older version
// (corva_version_cmp); an equal or newer stored version writes nothing and gives true.
bool corva_preferences_stamp_version(const char* key, const char* version);

// True for the value "1" or "true", false for "0" or "false" (exactly); `fallback` otherwise.
bool corva_preferences_bool(const char* key, bool fallback);
// Stores "1" or "0".
bool corva_preferences_set_bool(const char* key, bool flag);

// Uses `folder` instead of the shared folder, or the shared folder again for null, and empties the
// table. An empty folder text keeps the preferences in memory only, for the life of the process.
// The length of the folder text now in use; -1, with nothing changed, for a folder that is too long.
int corva_preferences_set_dir(const char* folder);
