// hask_view_bg: the moving pictures behind the scope (the stage, its walls, the waterfall of the
// live spectrum, the idle stage) and the pictures that take the scope area's place (the spectrum
// view with the trigger filter's curve and nodes, the TINY theme's gate meter). Main thread only.
// Owns the waterfall's column accumulators (static: a steady frame allocates nothing); the two
// waterfall pictures live in the application record.
#pragma once

#include <cstdint>

#include "hask_sdl_render.h"

struct HaskAppState;
struct HaskSettings;
struct HaskSpectrum;
struct CorvaStageStyle;

// One streaming waterfall picture: a texture with its own pixel copy. Two live in the application
// record, the scope's and the spectrum view's.
struct HaskFall {
  SDL_Texture* texture;
  uint32_t* pixels;    // width x height, owned; 0xAARRGGBB words
  int32_t width, height;
  int32_t view_size;   // the remembered view size the picture was made for
  int64_t drawn;       // spectrum rows already drawn into it
  int32_t failed;      // making a texture failed: drawn cell by cell from then on
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Scope background
// ---------------------------------------------------------------------------------------------

// The scope's background layers (after the scope's background fill; closes "view.bg" and
// "view.idle"). Coordinates are main-view points; the renderer's viewport is the main view.
void render_scope_bg(HaskAppState* app);

// What decides the background layers.
struct HaskBgInputs {
  bool playing;      // the library player plays (a session or any other file)
  bool has_draw;     // a kit drawer exists
  bool fall_on;      // scope_fall_off is 0
  bool stage_ready;  // the stage's floor history holds enough rows
  int32_t w, h;      // the scope area in points
  int32_t wall_source;
  int32_t filled;    // the live spectrum's valid rows
};
enum HaskBgLayer : uint32_t {
  HASK_BG_STAGE = 1u,      // the reactive stage, and nothing else
  HASK_BG_WALLS = 2u,      // the stage's walls
  HASK_BG_WATERFALL = 4u,  // the waterfall, when the walls drew nothing
  HASK_BG_IDLE = 8u,       // the idle stage over the rest
};
// The layers to draw, HaskBgLayer bits, in drawing order stage, walls, waterfall, idle.
uint32_t scope_bg_choice(const HaskBgInputs& in);

// Makes the picture's texture (static, ARGB) and pixel buffer at width x height with `blend`.
// 1 when a new texture was made; 0 when one of that size exists or making it failed (then both are
// released, the failure is logged and `failed` is set).
int fall_alloc(SDL_Renderer* renderer, HaskFall* fall, int width, int height, SDL_BlendMode blend);
// Releases the texture and the pixel buffer and zeroes the record (the failed flag goes too).
void fall_release(HaskFall* fall);

// The waterfall of the live spectrum over the scope area, newest row at the right: the scope's
// picture updated with the rows that arrived, or cell by cell once no picture can be made.
void scope_fall_raster(HaskAppState* app);

// The kit's default stage style with its eight colours from the visual colour slots.
void stage_style(CorvaStageStyle* out);
// The scope area in pixels (x, y, w, h) for the stage drawing, moved by the screen shake when the
// application's renderer shakes.
void stage_view(const HaskAppState* app, float out[4]);
// The stage's walls over the scope area: 1 when drawn (a kit drawer and at least 4 rows in the
// walls' history), else 0.
int draw_walls(HaskAppState* app);

// The tempo badge's text into out (48 bytes are enough): "%d BPM  %s" with a sensed tempo,
// "-- BPM  %s" with a sensed key alone, "TEMPO %d%%" while the analysis runs; empty otherwise.
// Returns the length.
int tempo_badge_text(char* out, int size, bool sensed, float bpm, const char* key, bool analysing, float progress);

// --- the waterfall's geometry, for the drawing and for tests --------------------------------

// Pixel rows [a0, a1) of bin `bin` (0..199) counted up from the bottom of a scope `height` tall.
void fall_bin_rows(int bin, int height, int* a0, int* a1);
// Rows the scope's waterfall shows: min(filled, 720, width / 3).
int scope_fall_rows_shown(int filled, int width);
// Rows the spectrum view shows in an area `height` tall: min(filled, 720, (height - 6) / 4 + 1),
// none below 6.
int spectrum_view_rows(int filled, int height);

// ---------------------------------------------------------------------------------------------
// [SECTION] Spectrum view and TINY meter
// ---------------------------------------------------------------------------------------------

// The trigger filter's magnitude at `hz` (0 at 0 Hz or below).
float filter_mag(const HaskAppState* app, float hz);
float filter_mag_of(const HaskSettings& settings, float hz);

// The spectrum view over the scope area (instead of the scope, while hud_mode is 1).
void render_spectrum_view(HaskAppState* app);
// The TINY theme's gate meter from the scope top to the tape top (instead of the scope); stores
// the gate bar in app->tiny_gate (zero while the meter is not shown).
void render_tiny(HaskAppState* app);
// A press or drag at main-view x on the TINY gate bar sets the threshold.
void tiny_put(HaskAppState* app, float x);

// The colours or the wall source changed: both waterfall pictures are drawn afresh.
void fall_restart(HaskAppState* app);

// The library player audibly plays a take or a whole session.
bool library_plays(const HaskAppState* app);
