// Parts of the main view still to come, as the pointer handling calls them.
#pragma once
#include "hask_main.h"
bool scope_hit(const HaskAppState* app, float x, float y);
void hud_drag(HaskAppState* app, float x, float y);
