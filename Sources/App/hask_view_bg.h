// hask_view_bg: the moving pictures behind the scope (the stage, its walls, the waterfall of the
// live spectrum, the idle stage) and the pictures that take the scope area's place (the spectrum
// view with the trigger filter's curve and nodes, the TINY theme's gate meter). Main thread only.
#pragma once

#include <cstdint>

#include "hask_sdl_render.h"

struct HaskAppState;
struct CorvaStageStyle;

// One streaming waterfall picture: a texture with its own pixel copy. Two live in the application
// record, the scope's and the spectrum view's.
struct HaskFall {
  SDL_Texture* texture;
  uint32_t* pixels;    // width x height, owned
  int32_t width, height;
  int32_t view_size;   // the remembered view size the picture was made for
  int64_t drawn;       // spectrum rows already drawn into it
  int32_t failed;      // making a texture failed: drawn cell by cell from then on
};

// The scope's background layers (after the scope's background fill; closes "view.bg" and
// "view.idle"). Coordinates are main-view points; the renderer's viewport is the main view.
void render_scope_bg(HaskAppState* app);
