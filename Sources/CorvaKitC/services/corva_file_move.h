// corva_file_move: moves or copies files and folders into a folder on a background worker, with a
// progress fraction and a status line, and sends single items to the desktop's Trash. The caller
// (main thread) starts, polls and ends a job; the job's worker is a detached thread of its own.
// A job is reference-counted: whichever of caller and worker lets go last frees it.
#pragma once

#include <cstdint>

struct CorvaMoveJob;

// Pre-check codes and their words.
enum : int32_t {
  CORVA_MOVE_OK = 0,
  CORVA_MOVE_HERE = 1,        // "HERE": already in that folder
  CORVA_MOVE_INTO_ITSELF = 2, // "INTO ITSELF": a folder into itself or its own subfolder
  CORVA_MOVE_THERE = 3,       // "THERE ALREADY": the destination already holds that name
  CORVA_MOVE_GONE = 4,        // "GONE": the source or the destination folder is missing
};

// Per-source results of a finished job.
enum : uint8_t { CORVA_MOVE_FAILED = 0, CORVA_MOVE_DONE = 1, CORVA_MOVE_REFUSED = 255 };

// Checks whether source can go into the destination folder; writes the landing path (the
// destination joined with the source's name) when landing is given, and only then refuses an
// existing landing.
int32_t corva_move_check(const char* source, const char* destination, char* landing, int32_t landing_cap);
const char* corva_move_word(int32_t code);  // "" for other codes
// a (links not followed) and b (followed) lie on the same device.
bool corva_move_same_volume(const char* a, const char* b);

// Starts a move or copy of n paths (null entries dropped) into destination; null when no source
// passes the pre-check, on missing arguments, or when memory or a thread can't be had.
CorvaMoveJob* corva_move_begin(const char* const* paths, int32_t n, const char* destination);
CorvaMoveJob* corva_move_begin_copy(const char* const* paths, int32_t n, const char* destination);

bool corva_move_step(const CorvaMoveJob* job);  // still running
// The status line (one buffer shared by all jobs: main thread only); fraction -1 when unknown.
const char* corva_move_what(const CorvaMoveJob* job, float* fraction);
const char* corva_move_current(const CorvaMoveJob* job);  // "" when finished
const char* corva_move_dest(const CorvaMoveJob* job);
int32_t corva_move_count(const CorvaMoveJob* job);
bool corva_move_is_copy(const CorvaMoveJob* job);
// 0 while running; when finished the number that succeeded, the refused count and the first
// failure's message.
int32_t corva_move_done(const CorvaMoveJob* job, int32_t* refused, char* message, int32_t message_cap);
// When finished: source i's result byte with its source and landing paths; 0 while running or for
// a bad index.
uint8_t corva_move_landed(const CorvaMoveJob* job, int32_t i, const char** source, const char** landing);
// Asks the job to stop, waits up to 3 s for it, and drops the caller's reference.
void corva_move_end(CorvaMoveJob* job);

// Moves one item to the Trash and clears its note; false with "GONE", "NO TRASH ON THAT VOLUME"
// or "THE TRASH REFUSED IT".
bool corva_move_recycle(const char* path, char* message, int32_t message_cap);
// The trash call behind it.
bool corva_move__trash(const char* path, char* message, int32_t message_cap);
// Where the last item this process trashed lies in the Trash ("" when unknown).
void corva_move__trashed(char* out, int32_t cap);
