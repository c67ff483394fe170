// corva_window_stall: the stall watchdog: a thread of its own that notices when the watched (main)
// thread makes no frame for longer than a threshold while its window is on screen, takes a snapshot
// of that thread's call stack and appends a readable report to a log file, and notes when frames
// resume. Start, stop, bump and on-screen changes on the watched thread; the rest on the watchdog's
// own thread (and, for the stack walk, in a signal handler on the watched thread). Owns its
// CorvaStall record and thread.
#pragma once

#include <cstdint>

struct CorvaStall;
struct CorvaWindow;

// Starts a watchdog for the calling thread; null when the path is null, empty or 1,024 bytes or
// longer, the log can't be opened for appending, the stack-walk signal can't be installed or the thread can't be made.
// `on_screen` is whether a stall now would be visible (changed later with corva__stall_on_screen);
// threshold in seconds, 0.7 when not above 0.
CorvaStall* corva__stall_start(const char* path, bool on_screen, float threshold);
// Counts one frame (an atomic add); null is ignored.
void corva__stall_bump(CorvaStall* stall);
// Publishes whether a stall now would be visible (one atomic word the watchdog reads; time while
// it is false never counts). Null is ignored.
void corva__stall_on_screen(CorvaStall* stall, bool on);
// Publishes the window's on-screen state to its watchdog: shown, not hidden and not minimised.
// The window calls it after every change of those three fields (show, hide, minimise, raise,
// measure); a record without a watchdog is ignored.
void corva__window_stall_sync(const CorvaWindow* win);
// Asks the thread to end, waits for it and frees the record; null is ignored.
void corva__stall_stop(CorvaStall* stall);
// Reports written so far; 0 for null.
uint64_t corva__stall_count(const CorvaStall* stall);
