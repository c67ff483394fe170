// Bands of the main view still to come; each draws nothing.
#include "hask_main.h"

void render_scope(HaskAppState*) {}
void render_side(HaskAppState*) {}
#include "hask_view_pending.h"
HaskSideHit side_hit(const HaskAppState*, float, float, int*) { return HASK_SIDE_NONE; }
void fader_set_from_x(HaskAppState*, int, float) {}
bool scope_hit(const HaskAppState*, float, float) { return false; }
void hud_drag(HaskAppState*, float, float) {}
