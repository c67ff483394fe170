// corva_window_stall: the stall watchdog (see corva_window_stall.h). Placeholder until the watchdog
// thread lands: frames are counted, nothing is watched. Main thread only.
#include "corva_window_stall.h"

#include "corva_window.h"

CorvaStall* corva__stall_start(const char*, bool (*)(void*), void*, float) { return nullptr; }
void corva__stall_bump(CorvaStall*) {}
void corva__stall_stop(CorvaStall*) {}
uint64_t corva__stall_count(const CorvaStall*) { return 0; }
bool corva_window_stall_watch(CorvaWindow*, const char*, float) { return false; }
uint64_t corva_window_stalls(const CorvaWindow*) { return 0; }
