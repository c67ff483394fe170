// corva_window_stall: the stall watchdog: a thread of its own that notices when the watched (main)
// thread makes no frame for longer than a threshold while its window is on screen, takes a snapshot
// of that thread's call stack and appends a readable report to a log file, and notes when frames
// resume. Start and stop on the watched thread; bump on the watched thread; the rest on the
// watchdog's own thread. Owns its CorvaStall record and thread.
#pragma once

#include <cstdint>

struct CorvaStall;

// Starts a watchdog for the calling thread; null when the path is null or empty, the log can't be
// opened for appending, or the thread can't be made. `on_screen` (may be null) tells whether a
// stall now would be visible; threshold in seconds, 0.7 when not above 0.
CorvaStall* corva__stall_start(const char* path, bool (*on_screen)(void* user), void* user, float threshold);
// Counts one frame (an atomic add); null is ignored.
void corva__stall_bump(CorvaStall* stall);
// Asks the thread to end, waits for it and frees the record; null is ignored.
void corva__stall_stop(CorvaStall* stall);
// Reports written so far; 0 for null.
uint64_t corva__stall_count(const CorvaStall* stall);
