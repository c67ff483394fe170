// hask_compat_internal: what the layer's own source files share and nobody else uses: making and
// checking handle records, polling and reaping children, the uptime clock and a text copy.
// Called from any thread, always on behalf of a public hask_compat function.
#pragma once

#include "corva_text.h"
#include "hask_compat.h"

namespace hask_compat_internal {

// A zeroed record of that kind with its descriptor at -1, its lock and its condition (on the
// monotonic clock) ready; exit code 259. Null when out of memory.
HaskHandle* h_new(uint32_t kind);
// Destroys the lock and condition and frees the record.
void h_free(HaskHandle* h);
// The record behind a handle when it is of that kind; null for null, INVALID_HANDLE_VALUE or another kind.
HaskHandle* h_of(HANDLE handle, uint32_t kind);
// True for a handle that is neither null nor INVALID_HANDLE_VALUE.
bool h_valid(HANDLE handle);

// Polls a child (kind 3): true when it is gone and its exit code is stored. Blocking waits until it
// has ended. Safe to call from several threads on the same handle: only one of them reaps.
bool proc_poll(HaskHandle* h, bool block);
// Reaps a running child in the background so that closing its handle never leaves a zombie.
void proc_reap_detached(int32_t pid);

// Milliseconds of the uptime clock.
uint64_t uptime_ms();

}  // namespace hask_compat_internal
