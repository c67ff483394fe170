// corva_glyph_internal: the CorvaGlyphs record and the operations its two units share (faces,
// fonts and glyph presence in corva_glyph_font.cpp; layout, rasterising, the run cache and the
// drawing calls in corva_glyph.cpp). Not for callers outside the text renderer. Main thread only.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdint>

#include "corva_draw.h"
#include "corva_glyph.h"

constexpr int kGlChains = 4;             // face kinds
constexpr int kGlPresenceSlots = 2048;   // presence cache slots
constexpr int kGlPresenceMax = 1536;     // at most this many used, so probes stay short
constexpr int kGlFontSlots = 32;         // font cache
constexpr int kGlRuns = 256;             // cached runs
constexpr int kGlBuckets = 512;          // run hash buckets
constexpr int kGlEvictFrames = 120;      // a run unused for longer is freed
constexpr int kGlBaseSize = 32;          // pixel size of the base fonts that answer presence
constexpr int kGlMaxPixelSize = 400;
constexpr int kGlMaxBitmapW = 16384;
constexpr int kGlMaxBitmapH = 4096;
constexpr int kGlFaceInvisible = -1;     // a cluster's face: zero width, not drawn
constexpr int kGlFaceNone = -2;          // a cluster's face: no face has it (hollow diamond)

// One face as found: the file and face index fontconfig (or the fonts folder) gave, for the
// regular style and, where the family has one, the bold style (path empty: none).
struct GlFace {
  bool available;
  char path[1024];
  int index;
  char bold_path[1024];
  int bold_index;
  FT_Face base;  // kGlBaseSize pixels, weight 400: answers glyph presence
};

struct GlPresence {
  int32_t cp;
  uint16_t tested;  // bit per face
  uint16_t has;
  bool used;
};

struct GlFont {
  bool used;
  int face, px, weight;
  FT_Face ft;
  hb_font_t* hb;
  uint64_t stamp;
  int ascent, descent;  // pixels
};

// One code point of a laid-out run. Kept with the run: rasterising reshapes the segments from
// them, and fitting cuts at their edges.
struct GlCluster {
  uint32_t cp;
  int32_t byte_end;
  int32_t face;
  int32_t x0, x1;  // pixels from the run's origin
};

struct GlRun {
  bool used;
  uint32_t hash;
  int len;
  char* text;           // private copy; the same allocation holds the clusters
  GlCluster* clusters;
  int nclusters;
  int kind, px, weight;
  int next;             // next run in the bucket, -1 ends
  int width, ascent, descent;
  int bw, bh, mx, my;   // bitmap size and margins
  bool rasterised, has_ink;
  int ink[4];           // x0, y0, x1, y1 in pixels from the run's origin
  CorvaTexture* tex;
  long last_use;
};

struct CorvaGlyphs {
  CorvaDraw* drawer;
  float scale;
  FT_Library ft;
  GlFace faces[kCorvaGlyphFaces];
  int chain[kGlChains][kCorvaGlyphFaces];
  int chain_len[kGlChains];
  GlPresence presence[kGlPresenceSlots];
  int presence_used;
  GlFont fonts[kGlFontSlots];
  uint64_t font_stamp;
  GlRun runs[kGlRuns];
  int buckets[kGlBuckets];
  int run_count;
  long frame;
  long layouts;
  hb_buffer_t* shaper;
  // scratch, grown by doubling from 64 and kept
  GlCluster* clusters;
  long clusters_cap;
  uint32_t* cps;
  long cps_cap;
  int32_t* edges;  // 26.6 pen positions per code point of a segment
  long edges_cap;
  uint8_t* alpha;
  long alpha_cap;
  uint8_t* bgra;
  long bgra_cap;
};

// Faces (corva_glyph_font.cpp).
bool gl_faces_open(CorvaGlyphs* g, uint32_t allow);  // finds faces, opens base fonts, builds chains
void gl_faces_close(CorvaGlyphs* g);                 // base fonts and cached fonts
void gl_fonts_drop(CorvaGlyphs* g);                  // empties the font cache
// The cached font of a face at a pixel size and weight; null when it can't be made.
GlFont* gl_font_get(CorvaGlyphs* g, int face, int px, int weight);
bool gl_face_has(CorvaGlyphs* g, int face, uint32_t cp);
int gl_face_for(CorvaGlyphs* g, int kind, uint32_t cp);
int gl_kind(int kind);  // 0..3

// Grows a scratch array to hold `need` elements (doubling from 64); false without memory.
bool gl_grow(void** p, long* cap, long need, long elem);
