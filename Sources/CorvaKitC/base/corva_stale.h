// corva_stale: telling the leftovers of writers that were killed mid-write. A file replaced whole
// (corva_store_write) or copied (corva_file_move) is first written under a temporary name that
// carries the writer's process id; when that process is gone nobody will finish or rename the
// file, so the sweep of its owner (corva_store_sweep, the copy jobs' own) removes it. Any thread;
// keeps nothing.
#pragma once

// True when no process of this machine has that id (signal 0 answers "no such process"). False
// for an id that is not positive, for this process, and for an id some live process holds,
// whoever it is: a reused id keeps a leftover until its age gives it away.
bool corva_pid_gone(long pid);

// The writer's id in a temporary name shaped prefix + [any text + "."] + pid + "." + unique +
// suffix, where pid is decimal digits and unique is non-empty and holds no dot. False (and *pid
// untouched) for any other name.
bool corva_stale_writer(const char* name, const char* prefix, const char* suffix, long* pid);
