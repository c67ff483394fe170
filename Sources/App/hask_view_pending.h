// Parts of the main view still to come, as the pointer handling calls them.
#pragma once
#include "hask_main.h"
enum HaskSideHit : int { HASK_SIDE_NONE = 0, HASK_SIDE_PANEL, HASK_SIDE_CHIP, HASK_SIDE_FADER };
HaskSideHit side_hit(const HaskAppState* app, float x, float y, int* id);
void fader_set_from_x(HaskAppState* app, int id, float x);
bool scope_hit(const HaskAppState* app, float x, float y);
void hud_drag(HaskAppState* app, float x, float y);
