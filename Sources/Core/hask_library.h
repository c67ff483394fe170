// hask_library: the take library on disk. The root and its landing rule, the newest-first scan of
// the dated session folders (with a process-wide cache of WAV lengths), reference sessions, the
// open session being recorded (folder, take files, manifest), listings, deletes and joins, split
// registration and the naming of sessions and takes. Main thread only, except hask_library_join,
// which workers run; the library owns the scan cache and whatever records its callers hand it.
#pragma once

#include <atomic>
#include <cstdint>

#include "hask_engine.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Constants
// [SECTION] Records
// [SECTION] Root, landing and scan                     (hask_library.cpp)
// [SECTION] Reference sessions                         (hask_library.cpp)
// [SECTION] Open session                               (hask_library_session.cpp)
// [SECTION] Queries and edits                          (hask_library_edit.cpp)
// [SECTION] Split registration and naming              (hask_library_names.cpp)
// [SECTION] Helpers shared by the library's files

// ---------------------------------------------------------------------------------------------
// [SECTION] Constants
// ---------------------------------------------------------------------------------------------

constexpr int kLibrarySessions = 512;     // session rows a scan keeps
constexpr int kRefRanges = 512;           // ranges a source.ref holds
constexpr int kSessionTakes = 4096;       // takes one open session writes
constexpr int kTakeNameBytes = 64;        // a take file name with its NUL
constexpr int kListTakes = 512;           // takes a session listing, outline, join or load reads
constexpr double kRefDefaultRate = 48000.0;
constexpr int kTakePrefixBytes = 48;      // the prefix buffer a spill derives
constexpr int kTakePrefixCopy = 40;       // bytes of a folder name the prefix keeps
constexpr int kSessionNameBytes = 80;     // bytes a session name keeps
constexpr int64_t kJoinMaxBytes = 0xF0000000LL;

// ---------------------------------------------------------------------------------------------
// [SECTION] Records
// ---------------------------------------------------------------------------------------------

struct HaskSessionEntry {
  char name[96];      // "<day> <session>", e.g. "2026-03-14 101500"
  char path[128];     // "<day>/<session>" relative to write_dir
  double seconds;     // total length of the takes
  int32_t takes;      // WAV files, or ranges of a reference session
  uint64_t modified;  // folder modification time, file-time units
  int64_t when;       // start, seconds since 1970 (from the names, else the folder's creation)
  double span;        // seconds from when to modified, or 0
  int32_t is_ref;     // 1 for a reference session
  char source[64];    // reference session: file name of the source
};

struct HaskLibrary {
  char root[1024];
  char write_dir[1024];
  char landing[1024];  // as read from pennfold.ini, "hask" when none; empty after the last resort
  HaskSessionEntry sessions[kLibrarySessions];
  int32_t count;
  char live[128];  // path (relative to write_dir) of the session being recorded, or empty
};

// The contents of a source.ref.
struct HaskRef {
  char path[1024];    // resolved, absolute
  char stored[1024];  // the "source=" value as written
  int32_t rate;
  int64_t frames;
  int64_t starts[kRefRanges];
  int64_t ends[kRefRanges];
  int32_t count;
};

struct HaskOpenSession {
  char dir[1024];  // full path of the open folder; empty when none is open
  char files[kSessionTakes][kTakeNameBytes];
  char ids[kSessionTakes][8];
  int32_t count;  // takes written
};

struct HaskTakeEntry {
  char name[kTakeNameBytes];  // file name; "take-%03d" for a range of a reference session
  double seconds;
  int64_t size;      // bytes (0 for a range)
  int64_t modified;  // file-time units; for a range its index from 0
  int64_t start;     // range only: first source frame
  int64_t end;       // range only: end source frame (exclusive)
  int32_t rate;
};

// One rename done by the naming of a folder's takes.
struct HaskRename {
  char old_name[kTakeNameBytes];
  char new_name[kTakeNameBytes];
  char id[8];  // ID the manifest gains with this rename, or empty
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Root, landing and scan
// ---------------------------------------------------------------------------------------------

// Zeroes the record and sets the root: the given folder, else the Music folder (not in portable
// mode), else the resource folder with write_dir ROOT/hask. Returns 0.
int hask_library_init(HaskLibrary* lib, const char* folder);
// Sets the root, reads its landing rule, makes the write folder (one level) and scans. 0 or -1
// (record untouched, logged). The write folder must lie inside the root once every link on its
// way is resolved: a landing that leads out (by "..", an absolute path or a link) is unusable.
int hask_library_set_dir(HaskLibrary* lib, const char* folder);
// Rewrites the landing line of ROOT/pennfold.ini (other lines kept) and sets the root again. 0;
// -2 when the landing leads out of the root (nothing written or made), -1 for any other refusal.
int hask_library_set_landing(HaskLibrary* lib, const char* landing);
// Rebuilds the session rows from write_dir, newest first.
void hask_library_scan(HaskLibrary* lib);

// ---------------------------------------------------------------------------------------------
// [SECTION] Reference sessions
// ---------------------------------------------------------------------------------------------

// Makes a session folder named by the local time now holding a source.ref of the first
// min(n, 512) ranges; writes "<day>/<session>" to out when given; rescans. 0 or -1.
int hask_library_ref_create(HaskLibrary* lib, const char* source, int rate, int64_t frames,
                            const int64_t* starts, const int64_t* ends, int n, char* out, int out_size);
// For a reference session row: the resolved source path, rate and frames (each optional). 1 or 0.
int hask_library_ref_source(const HaskLibrary* lib, int row, char* out, int out_size, int* rate_out,
                            int64_t* frames_out);
// Reads "<folder>/source.ref" into a zeroed record: 1 only when a source path results.
int ref_read(const char* folder, HaskRef* ref);
// Writes "<folder>/source.ref" whole (through a temporary name). 0 or -1.
int ref_write(const char* folder, const HaskRef* ref);

// ---------------------------------------------------------------------------------------------
// [SECTION] Open session
// ---------------------------------------------------------------------------------------------

// Zeroes the record and makes WRITE/YYYY-MM-DD/HHMMSS (or HHMMSS-2, -3, ...) for the start time.
int hask_session_open(HaskOpenSession* s, const HaskLibrary* lib, int64_t start_time);
// The take file prefix derived from a session folder's name; "hask" when it gives none.
void hask_session_take_prefix(const char* dir, char* out, int out_size);
// Writes frames [start, end) of the engine's tape as "<prefix>-<id>.wav". 0 or -1.
int hask_session_spill(HaskOpenSession* s, const HaskEngine* engine, int64_t start_time, int64_t start,
                       int64_t end);
// Rewrites session.json from the written takes and the take table's frames (stamps unused).
void hask_session_manifest(const HaskOpenSession* s, const HaskEngine* engine, const HaskTakeSeg* segs,
                           const int64_t* stamps);
// Deletes the last written take's file.
void hask_session_drop_last(HaskOpenSession* s);
// Forgets the folder; it stays on disk.
void hask_session_close(HaskOpenSession* s);
// Removes the folder (and an emptied day folder) when it holds no WAV file. 0 or -1.
int hask_session_remove_if_empty(HaskOpenSession* s);
// Start-up: a take whose write was cut short (the process ended mid-write) is left in its session
// folder under the writer's temporary name "<take>.wav.tmp-<thread>". Each is made whole (header
// fixed to the frames present, hask_wav_repair), put on its take name, or on a new take ID of its
// session when that name is taken (never over a take), and added to the session's manifest; one
// without audio is removed. Every step is logged; the library is rescanned when anything changed.
// Returns the takes recovered.
int hask_library_recover(HaskLibrary* lib);

// ---------------------------------------------------------------------------------------------
// [SECTION] Queries and edits
// ---------------------------------------------------------------------------------------------

int hask_library_takes(const HaskLibrary* lib, int row, HaskTakeEntry* out, int capacity);
void hask_library_session_path(const HaskLibrary* lib, int row, char* out, int out_size);
void hask_library_take_path(const HaskLibrary* lib, int row, const char* take, char* out, int out_size);
void hask_library_delete(HaskLibrary* lib, int row);
// The session's row after the rescan, -1 when the session went with its last take, -2 on failure.
int hask_library_delete_take(HaskLibrary* lib, int row, const char* take);
int hask_library_take_peaks(const char* wav_path, float* out, int n);
int hask_library_session_peaks(const char* session_dir, float* out, int n);
// Joins the session's takes into one 32-bit float stereo WAV at destination. Any thread.
int hask_library_join(const char* session_dir, const char* destination, const std::atomic<int32_t>* cancel,
                      std::atomic<int32_t>* progress);
// Reads up to 512 takes in time order as one interleaved stereo buffer (free() it). 0 or -1.
int hask_library_load(const HaskLibrary* lib, int row, float** out_samples, int64_t* out_frames, int* out_rate);
// The WAV files of a folder (first `capacity` in directory order), oldest first.
int takes_in_dir(const char* dir, HaskTakeEntry* out, int capacity);

// Deleting a session also deletes its cut copies through the cuts module, which registers its
// clear-session function here; until then, cut format folders are left in place.
void hask_library_set_clear_cuts(void (*clear_session)(const char* session_dir));

// ---------------------------------------------------------------------------------------------
// [SECTION] Split registration and naming
// ---------------------------------------------------------------------------------------------

int hask_session_register_splits(const char* dir, const char* split_path, const char* new_path);
// Registers the folder, then renames its files to "<prefix>-<id>". Returns the number renamed;
// *renames (free() it) gets that many records, *failures the files that would not move.
int hask_session_name_takes(const char* dir, HaskRename** renames, int* failures);
void hask_session_take_renamed(const char* dir, const char* old_name, const char* new_name);
// 0, -1 (bad row, empty name, name taken) or -2 (no day folder in the path, move failed).
int hask_library_name_session(HaskLibrary* lib, int row, const char* name, char* out, int out_size);
// Offset of a HHMMSS time stamp at the end of a name (an "-n" suffix after it ignored), -1 for none.
int stamp_at(const char* name, int* label_length);

// JSON member editor: values are found by scanning, every byte outside the edit is kept.
const char* reg_end(const char* text);
const char* reg_field(const char* object, const char* key, const char** value_end);
int reg_set(char** object, const char* key, const char* value);
char* reg_dup(const char* begin, const char* end);

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers shared by the library's files
// ---------------------------------------------------------------------------------------------

// Length in seconds from a WAV header (0 when unreadable); *rate_out gets the rate when given.
double wav_seconds(const char* path, int32_t* rate_out);
