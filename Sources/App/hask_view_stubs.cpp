// Bands of the main view still to come; each draws nothing.
#include "hask_main.h"

void render_scope(HaskAppState*) {}
#include "hask_view_pending.h"
bool scope_hit(const HaskAppState*, float, float) { return false; }
void hud_drag(HaskAppState*, float, float) {}
