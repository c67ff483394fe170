// corva_glyph: the kit's text renderer. Lines of UTF-8 text in a few face kinds, with per-code-point
// fallback through a chain of faces, are shaped (HarfBuzz), rasterised once into an alpha bitmap
// (FreeType), cached as white textures and drawn as one tinted quad through the drawer. Main thread
// only (the thread the drawer's GL context is current on); no locks. A CorvaGlyphs owns its FreeType
// library, its fonts, its cached runs and their textures.
#pragma once

#include <cstdint>

struct CorvaDraw;
struct CorvaGlyphs;

// Face kinds callers choose (any other value means symbols).
enum : int {
  kCorvaGlyphSymbols = 0,  // symbols; also the chain corva_glyph_has asks
  kCorvaGlyphMono = 1,     // monospaced text
  kCorvaGlyphPixel = 2,    // pixel-style text
  kCorvaGlyphUi = 3        // the interface's text face
};

// Where the two faces the application carries (Finlandica-Regular.ttf, Micro5-Regular.ttf) lie.
// Process-wide; the application sets it at start, before the first corva_glyphs_create. False
// (the folder stays as it was) for a null or over-long path. Without it those faces are unavailable.
bool corva_glyphs_font_dir(const char* path);

// A renderer for `draw` (its scale is followed); null without a drawer or memory.
CorvaGlyphs* corva_glyphs_create(CorvaDraw* draw);
// Frees runs, textures, fonts and scratch (the drawer's context must still be current).
void corva_glyphs_destroy(CorvaGlyphs* glyphs);
// Drops every cached run and its texture (after a GPU device change); fonts stay.
void corva_glyphs_device_reset(CorvaGlyphs* glyphs);
// Once per frame after drawing: advances the frame counter and frees runs unused for more than
// 120 frames.
void corva_glyphs_frame_end(CorvaGlyphs* glyphs);

// Draws one line with its top at y; alignment 0 left, 1 centre, 2 right of x; size in points;
// weight 100..900 (below 100 means 400), 600 and over bold. Returns the width in points, the same
// whether or not the line was visible (0 for null or empty text or a run that can't be made).
float corva_glyph_draw(CorvaGlyphs* glyphs, CorvaDraw* draw, int kind, const char* text, int weight, int align,
                       float x, float y, float size, const float* color);
// Width and line height (ascent + descent) in points, without drawing; both 0 when the run can't
// be made. Either out pointer may be null.
void corva_glyph_measure(CorvaGlyphs* glyphs, CorvaDraw* draw, int kind, const char* text, int weight, float* width,
                         float size, float* height);
// Draws left-aligned within `max_width` points: a text that does not fit is cut after the last
// whole character that leaves room for "…", trailing spaces dropped, and "…" appended. Returns the
// drawn width in points.
float corva_glyph_draw_fit(CorvaGlyphs* glyphs, CorvaDraw* draw, int kind, const char* text, int weight, float x,
                           float y, float max_width, float size, const float* color);
// 1 and the inked bounds in points relative to the (x, y) of a left-aligned draw; 0 (outs
// untouched) when the run has no ink or can't be made. Rasterises the run if it was not.
int corva__glyph_ink(CorvaGlyphs* glyphs, CorvaDraw* draw, int kind, const char* text, int weight, float* x0,
                     float size, float* y0, float* x1, float* y1);
// Whether some face of the symbols chain has a glyph for the code point.
bool corva_glyph_has(CorvaGlyphs* glyphs, uint32_t cp);
// True when the text has a code point other than U+FE0E and U+FE0F and every such code point
// passes corva_glyph_has.
bool corva_glyph_has_utf8(CorvaGlyphs* glyphs, const char* text);

// --- for the kit's tests ------------------------------------------------------------------------

// Faces, by index: 0 and 1 monospace, 2 symbols, 3 Japanese, 4 maths, 5 the system face,
// 6 Finlandica, 7 Micro 5, 8 the second symbols face.
constexpr int kCorvaGlyphFaces = 9;

// Like corva_glyphs_create, with only the faces whose bit is set in `allow` (bit i = face i)
// counted as available, so a test can build the chains a machine without those faces gets.
CorvaGlyphs* corva__glyphs_create_faces(CorvaDraw* draw, uint32_t allow);
// Whether face 0..8 is available.
bool corva__glyph_face_available(const CorvaGlyphs* glyphs, int face);
// The face a code point is drawn in for a kind: -1 invisible, -2 no face has it.
int corva__glyph_face_for(CorvaGlyphs* glyphs, int kind, uint32_t cp);
// Counters: runs laid out since creation, runs cached now, fonts open in the font cache now.
struct CorvaGlyphStats {
  long layouts;
  int runs;
  int fonts;
};
CorvaGlyphStats corva__glyph_stats(const CorvaGlyphs* glyphs);
