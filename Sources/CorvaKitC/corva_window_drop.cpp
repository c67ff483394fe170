// corva_window_drop: files dragged in and out (see corva_window_drop.h). Placeholder until the
// drag-and-drop protocol lands: drops are refused and no drag-out starts. Main thread only.
#include "corva_window_drop.h"

#include "corva_window.h"

// Answers the drop and drag calls with fixed values: -1, 0, false or null, while the void
// functions do nothing. No argument is read and no state is kept, so null is accepted and calls
// may come in any order. Output buffers are left as the caller passed them.
void corva__window_drop_pump(CorvaWindow*) {}
int corva__window_drop_fd(const CorvaWindow*) { return -1; }
void corva__window_drop_free(CorvaWindow*) {}

int corva_drag_files_begin(void*, const char* const*, int, const CorvaDragImage*) { return -1; }
bool corva_window_drag_files(CorvaWindow*, const char* const*, int) { return false; }
bool corva_drag_busy() { return false; }
int corva_drag_result() { return 0; }
bool corva_drag_pointer_outside(void*) { return false; }
int corva_drag_files(void*, const char* const*, int) { return -1; }
void corva_drag_set_move(bool) {}
void corva__drag_out_pretend(bool) {}
bool corva_drag_loops_dir(char*, int) { return false; }
bool corva_window_drop_over(CorvaWindow*, int, float, float) { return false; }
bool corva_window_drop_files(CorvaWindow*, const char* const*, int, float, float) { return false; }
void corva_window_drop_out(CorvaWindow*) {}
void corva_window_set_drops(CorvaWindow*, bool) {}
int corva_window_take_drops(CorvaWindow*) { return 0; }
// Null for every index, in step with the zero count from corva_window_take_drops.
const char* corva_window_drop_path(CorvaWindow*, int) { return nullptr; }
bool corva_window_drop_hover(CorvaWindow*, float*, float*) { return false; }
