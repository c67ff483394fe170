// corva_thread: thread roles and the checks that a function runs on the thread its comment names.
// Every thread sets its own role once where it starts (corva_thread_set_role); a checked function
// then names the roles it allows (CORVA_ASSERT_THREAD). Any thread, the audio callback included:
// the passing check reads one thread_local word. Owns only that word, one per thread.
#pragma once

// Roles are bits so one check can allow more than one thread (main | worker).
enum CorvaThreadRole : unsigned {
  CORVA_THREAD_UNNAMED = 0,       // a thread that never set its role
  CORVA_THREAD_MAIN = 1u << 0,    // start-up, the loop or frame, remote control, settings, library
  CORVA_THREAD_AUDIO = 1u << 1,   // a stream's device I/O thread, which runs the stream callback
  CORVA_THREAD_WORKER = 1u << 2,  // a job worker behind a queue: words, cuts, joins
  CORVA_THREAD_GROW = 1u << 3,    // backs the tape's memory ahead of the audio thread
  CORVA_THREAD_REAPER = 1u << 4,  // waits for one child process to end
};

// The calling thread's role from now on. Set once, first thing in the thread's start routine.
void corva_thread_set_role(CorvaThreadRole role);

// "main", "audio", "worker", "grow", "reaper", or "unnamed" (also for anything unknown).
const char* corva_thread_role_name(unsigned role);

// Reports a failed check on stderr (where, which function, the roles allowed, the role found) and
// aborts. Only the macro below calls it.
[[noreturn]] void corva_thread_check_failed(const char* file, int line, const char* function,
                                            unsigned expected, unsigned actual);

// The calling thread's role word. constinit: read directly, no initialisation guard or call.
extern thread_local constinit unsigned corva_thread_current;

// Checks are built when CORVA_THREAD_CHECKS is 1 (the sanitizer and Debug builds) and cost
// nothing otherwise. `roles` is one role or several joined with |.
#if defined(CORVA_THREAD_CHECKS) && CORVA_THREAD_CHECKS
#define CORVA_ASSERT_THREAD(roles)                                                                   \
  do {                                                                                               \
    if (__builtin_expect((corva_thread_current & (unsigned)(roles)) == 0, 0))                         \
      corva_thread_check_failed(__FILE__, __LINE__, __func__, (unsigned)(roles), corva_thread_current); \
  } while (0)
#else
#define CORVA_ASSERT_THREAD(roles) ((void)0)
#endif
