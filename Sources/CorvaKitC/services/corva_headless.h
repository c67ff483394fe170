// corva_headless: the kit's headless services — the process-wide headless flag, the quit flag that
// console signals and the remote `app.quit` feed, the paced wait of a headless loop, the
// one-instance lock, the state wrapper and the generic headless runner. Main thread, plus signal
// handlers that only exchange the quit flag. Owns the two flags, the wait's clock and the lock file.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct CorvaCtl;
struct CorvaCtlCall;

// ---------------------------------------------------------------------------------------------
// Flags
// ---------------------------------------------------------------------------------------------

// Sets the headless flag when an argument is "--headless" or PENNFOLD_HEADLESS holds 1, true, on
// or yes (any letter case); returns whether the flag is set. Never clears it.
bool corva_headless_args(int argc, char** argv);
bool corva_headless(void);
void corva_headless_set(bool on);

// The quit flag: set by a console signal or corva_headless_quit, cleared by corva_headless_rearm.
bool corva_headless_quit(void);  // returns the previous value
bool corva_headless_quitting(void);
bool corva_headless_rearm(void);  // returns the previous value; also forgets the last wait

// True when `value` is one of the accepted spellings of PENNFOLD_HEADLESS.
bool corva_headless_word(const char* value);

// ---------------------------------------------------------------------------------------------
// Signals and pacing
// ---------------------------------------------------------------------------------------------

// Once per process: SIGINT, SIGTERM and SIGHUP set the quit flag; SIGPIPE is ignored.
void corva_headless_console(void);
// The absolute path of the program `name` into out: the first runnable regular file of that name in
// /opt/homebrew/bin, /usr/local/bin, the absolute folders of PATH in order, then `last` (may be
// null). Relative PATH entries never count, so the current folder is never searched. 0 when none
// is found or its path does not fit; out is then empty.
int corva_find_program(const char* name, const char* last, char* out, int capacity);
// Starts the program at the absolute path with the argument vector (argv[0] first, null last; no
// shell) with only the three standard descriptors, stdin from /dev/null, and hands the child to a
// detached reaper thread so no zombie is left. Without a thread to spare it waits for the child
// here when `wait_without_thread` is set, else leaves it to end with this process. False when the
// start failed.
bool corva_spawn_detached(const char* program, const char* const* argv, bool wait_without_thread);
// Ends a child of this process: SIGTERM, up to 2 s for it to go, then SIGKILL; always reaped.
// Nothing for a pid of 0 or less.
void corva_child_end(pid_t pid);
// Waits until one period (1/hz for 1..1000 Hz, else 1/60 s) has passed since the last return, in
// slices of at most 50 ms, or in one sleep once the console handlers are in (a console signal on
// any thread then ends it). False at once, or as soon as it is noticed, when the quit flag is set.
bool corva_headless_wait(double hz);
// The same wait, sleeping in poll() on up to 8 descriptors (those of 0 or below are left out): it
// also returns as soon as one of them has something to read (or an error to collect), so a loop
// serves what arrives without waiting out its period. The next period counts from that return.
bool corva_headless_wait_fds(double hz, const int* fds, int count);

// ---------------------------------------------------------------------------------------------
// One-instance lock
// ---------------------------------------------------------------------------------------------

// The per-user runtime folder of the application named `app` (one plain path component):
// $XDG_RUNTIME_DIR when it is a folder of ours that only we may enter, else /tmp/<app>-<uid>
// (made 0700 and checked the same way). Its length, or 0 (and an empty text) when neither is
// usable, the name is not a plain component, or it does not fit.
int corva_headless_runtime_dir(const char* app, char* out, int size);
// Takes the lock "pennfold-<name>.lock" in the runtime folder. True when this process holds it or
// may run without it (no name, no usable folder or file); false when another process holds it.
bool corva_headless_one(const char* name);
// The same, and the holder writes "<pid> <what>" into the lock file (what: one word naming how it
// runs, such as "window" or "headless"), so that a process refused the lock can say who holds it.
bool corva_headless_one_as(const char* name, const char* what);
// Who holds `name`'s lock as its holder wrote it: the process ID, with its word in `what` (empty
// when it gave none), or 0 when the file names no living process (nobody holds the lock, or the
// holder has not written its line yet).
int corva_headless_one_holder(const char* name, char* what, int size);
void corva_headless_one_release(void);

// ---------------------------------------------------------------------------------------------
// State wrapper and generic runner
// ---------------------------------------------------------------------------------------------

// Writes the JSON object `json` (null or not an object: "{}") with a leading "headless":true
// member unless it already has a top-level "headless" member. Its length, or 0 with an empty
// buffer when it does not fit.
int corva_headless_state(char* buffer, int size, const char* json);

struct CorvaHeadlessApp {
  const char* name;  // one-instance lock name; null for none
  double rate;       // Hz; not above 0 means 60
  CorvaCtl* ctl;     // remote-control endpoint; null for none
  uint8_t wide;      // handed to corva_ctl_tick as its bind choice
  bool (*start)(void* user);
  void (*tick)(void* user, double now);
  const char* (*call)(const CorvaCtlCall* call, const char* args, void* user);
  const char* (*state)(void* user);
  void (*stop)(void* user);
  void* user;
};

constexpr int kCorvaHeadlessStateBytes = 32768;

// 0 after a normal end, 1 for null options or a refused start, 2 when the lock is held elsewhere.
int corva_headless_run(const CorvaHeadlessApp* app);
