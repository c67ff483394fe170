// corva_spawn: the one way the family starts another program. An argument vector, never a shell
// or a command line; only the three standard descriptors reach the child; its signal mask is empty
// and SIGPIPE is back to its default. A child the program waits for (ffmpeg, the transcriber, a
// picker) ends with the thread that started it, so a killed recorder leaves no ffmpeg writing on
// for seconds; a program handed to the desktop (a link, a folder) outlives it. Any thread.
#pragma once

#include <sys/types.h>

struct CorvaSpawnPlan {
  const char* program;     // absolute path of the program
  const char* const* argv;  // argv[0] first, null-terminated
  int std_fds[3];          // the child's 0, 1 and 2: a descriptor of ours (/dev/null when it is
                           // closed), or -1 for /dev/null
  const char* folder;      // the child's working folder; null or empty keeps ours
  // Killed (SIGKILL) as soon as the thread that started it ends, however that thread's process
  // ends. Leave it false for a program that must live on after us (links, file managers).
  bool ends_with_parent;
};

// Starts the program. Its pid, or -1 with errno when it could not be started (the program missing
// or not executable included: the answer comes back from the child before this returns). The
// caller reaps the child.
pid_t corva_spawn(const CorvaSpawnPlan* plan);
