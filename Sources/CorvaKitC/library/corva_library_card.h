// corva_library_card: the small drawing pieces of the library drawer and its player strip — a
// row's ground, the card (a take's peak bins as a waveform, or a placeholder icon without them)
// and the six line icons. The application draws its own take thumbnails with the card functions.
// Main thread only (the drawer's thread); nothing here keeps state.
#pragma once

#include "corva_library.h"

struct CorvaDraw;
struct CorvaTrail;
struct CorvaWaveLook;

// Icon kinds of corva_library_icon.
enum CorvaLibraryIconKind : int32_t {
  CORVA_LIB_ICON_PLAY = 0,
  CORVA_LIB_ICON_PAUSE = 1,
  CORVA_LIB_ICON_CHEVRON = 2,
  CORVA_LIB_ICON_CLOSE = 3,
  CORVA_LIB_ICON_TRASH = 4,
  CORVA_LIB_ICON_WAVEFORM = 5,
};

// One row's ground over (x, y, w, h) points: the base, the raised fill (stronger when hovered or
// selected) and a one-point outline (accent when selected, leaning to it when hovered). A null
// style is the default one.
void corva_library_row_ground(CorvaDraw* draw, const CorvaLibraryStyle* style, bool selected, bool hovered, float x,
                              float y, float w, float h);

// A card over (x, y, w, h): `count` peak bins in the waveform look `look` (its opacity gain held at
// 0.78), or, without bins (null or a count below 1), the waveform icon at alpha 0.45 in the middle.
// `still` stops the look's motion; `head_x` is the play head's x in points, negative for none;
// `time` drives the moving looks.
void corva_card_draw_look(CorvaDraw* draw, const float* bins, int count, int look, const CorvaTrail* trail,
                          bool still, float x, float y, float w, float h, const float colour[4], float head_x,
                          double time);
// The same with the caller's look record used as it is; a null record is look 0 as above.
void corva_card_draw_style(CorvaDraw* draw, const float* bins, int count, const CorvaWaveLook* look,
                           const CorvaTrail* trail, bool still, float x, float y, float w, float h,
                           const float colour[4], float head_x, double time);
// Look 0, moving, at time 0.
void corva_card_draw(CorvaDraw* draw, const float* bins, int count, const CorvaTrail* trail, float x, float y,
                     float w, float h, const float colour[4], float head_x);

// Icon `kind` (CorvaLibraryIconKind) centred on (cx, cy) in a square of `size` points; other kinds
// draw nothing.
void corva_library_icon(CorvaDraw* draw, int kind, float cx, float cy, float size, const float colour[4]);
