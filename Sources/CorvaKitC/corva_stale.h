// corva_stale: the leftovers of writers that were killed mid-write. A file replaced whole is first
// written under a temporary name that carries the writer's process id; when that process is gone
// nobody will finish or rename the file, so the next start (or the next job in that folder)
// removes it. Any thread; keeps nothing.
#pragma once

// True when no process of this machine has that id (signal 0 answers "no such process"). False
// for an id that is not positive, for this process, and for an id some live process holds,
// whoever it is: a reused id keeps a leftover until its age gives it away.
bool corva_pid_gone(long pid);

// The writer's id in a temporary name shaped prefix + [any text + "."] + pid + "." + unique +
// suffix, where pid is decimal digits and unique is non-empty and holds no dot. False (and *pid
// untouched) for any other name.
bool corva_stale_writer(const char* name, const char* prefix, const char* suffix, long* pid);

// Removes from the folder every regular file (links are never followed) named as above whose
// writer is gone. With max_age_s > 0 it also removes the regular files that start with prefix and
// end with suffix, name no live writer and were last changed at least max_age_s seconds ago: the
// temporaries of writers that put no id in the name, or whose id another process took since.
// Returns how many files went.
int corva_stale_sweep(const char* dir, const char* prefix, const char* suffix, double max_age_s);

// The same sweep while holding the flock on lock_path, tried once without waiting: writers that
// hold that lock from their temporary file to its rename are never caught mid-write, whatever
// process ids say (one in another id namespace looks gone). -1 when the lock is busy or its file
// cannot be opened (nothing swept: try again later); else how many files went.
int corva_stale_sweep_locked(const char* lock_path, const char* dir, const char* prefix, const char* suffix,
                             double max_age_s);
