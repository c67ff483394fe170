// corva_glyph_font: the text renderer's faces and fonts: which faces this machine has (fontconfig,
// or the application's fonts folder for the two carried faces), the fallback chains of the four
// face kinds, the cache of fonts by face, pixel size and weight, and the glyph-presence cache.
// Main thread only. Owns the process-wide fonts folder; each CorvaGlyphs owns its faces and fonts.
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_glyph_internal.h"
#include "corva_text.h"
#include "corva_thread.h"

// [SECTION] faces and chains
// [SECTION] fonts
// [SECTION] presence

namespace {

// The faces the kit's chains are built from were first chosen on another desktop; these are their
// Linux stand-ins, the one place that says which family stands in for which face
// (docs/platform.md lists them for users).
struct GlFaceSpec {
  const char* family;  // the family fontconfig must answer with (or the file must carry); null: none
  const char* query;   // what fontconfig is asked for, when not the family itself
  const char* file;    // a file of the fonts folder rather than a system face
};

// Face 8 is a second symbols face: no single installed family covers the symbols the original
// symbols face has, so the chains ask DejaVu Sans first and Noto Sans Symbols 2 after it.
constexpr GlFaceSpec kFaceSpecs[kCorvaGlyphFaces] = {
    {"DejaVu Sans Mono", nullptr, nullptr},
    {"Noto Sans Mono", nullptr, nullptr},
    {"DejaVu Sans", nullptr, nullptr},
    {"IPAexGothic", nullptr, nullptr},
    {"DejaVu Math TeX Gyre", nullptr, nullptr},
    {nullptr, "sans-serif", nullptr},  // the system face: whatever the desktop's sans-serif is
    {"Finlandica", nullptr, "Finlandica-Regular.ttf"},
    {"Micro 5", nullptr, "Micro5-Regular.ttf"},
    {"Noto Sans Symbols2", nullptr, nullptr},
};

constexpr int kSymbolChain[] = {2, 8, 3, 0, 4, 5};
constexpr int kMonoHead[] = {0, 1};
constexpr int kFacePixel = 7;
constexpr int kFaceUi = 6;
constexpr int kBoldWeight = 600;

char g_font_dir[1024];  // the carried faces' folder, set once by the application

// Asks fontconfig for a family (or a generic name) at regular or bold weight. With `family`, the
// answer counts only when fontconfig returned that family itself: it otherwise answers with a
// substitute, which is not the face. A bold answer counts only when it is a real bold style, not
// the regular file fontconfig offers to embolden.
bool fc_find(const char* ask, const char* family, bool bold, char* path, size_t cap, int* index) {
  FcPattern* pat = FcPatternCreate();
  if (!pat) return false;
  FcPatternAddString(pat, FC_FAMILY, (const FcChar8*)ask);
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddInteger(pat, FC_WIDTH, FC_WIDTH_NORMAL);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res = FcResultNoMatch;
  FcPattern* m = FcFontMatch(nullptr, pat, &res);
  FcPatternDestroy(pat);
  if (!m) return false;
  bool ok = true;
  if (family) {
    ok = false;
    FcChar8* s = nullptr;
    for (int i = 0; FcPatternGetString(m, FC_FAMILY, i, &s) == FcResultMatch; i++)
      if (strcasecmp((const char*)s, family) == 0) ok = true;
  }
  if (ok && bold) {
    FcBool embolden = FcFalse;
    int weight = 0;
    if (FcPatternGetBool(m, FC_EMBOLDEN, 0, &embolden) == FcResultMatch && embolden) ok = false;
    if (FcPatternGetInteger(m, FC_WEIGHT, 0, &weight) == FcResultMatch && weight < FC_WEIGHT_DEMIBOLD) ok = false;
  }
  FcChar8* file = nullptr;
  if (ok && FcPatternGetString(m, FC_FILE, 0, &file) != FcResultMatch) ok = false;
  if (ok && !corva_text_copy(path, cap, (const char*)file)) ok = false;
  if (ok && FcPatternGetInteger(m, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
  FcPatternDestroy(m);
  return ok;
}

// Finds face i's files; false when this machine lacks it.
bool face_locate(int i, GlFace* f) {
  const GlFaceSpec& s = kFaceSpecs[i];
  f->path[0] = f->bold_path[0] = 0;
  f->index = f->bold_index = 0;
  if (s.file) {
    if (!g_font_dir[0]) return false;
    if (!corva_text_printf(f->path, sizeof f->path, "%s/%s", g_font_dir, s.file)) return false;
    struct stat st;
    return stat(f->path, &st) == 0 && S_ISREG(st.st_mode);
  }
  const char* ask = s.query ? s.query : s.family;
  if (!ask) return false;
  if (!fc_find(ask, s.family, false, f->path, sizeof f->path, &f->index)) return false;
  char bold[1024];
  int bold_index = 0;
  if (fc_find(ask, s.family, true, bold, sizeof bold, &bold_index) &&
      (strcmp(bold, f->path) != 0 || bold_index != f->index)) {
    memcpy(f->bold_path, bold, sizeof bold);
    f->bold_index = bold_index;
  }
  return true;
}

// Opens a face's file at a pixel size; null when FreeType can't.
FT_Face face_open(FT_Library ft, const char* path, int index, int px) {
  FT_Face face = nullptr;
  if (FT_New_Face(ft, path, index, &face) != 0) return nullptr;
  if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)px) != 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  return face;
}

void chain_add(CorvaGlyphs* g, int kind, int face) {
  if (!g->faces[face].available) return;
  for (int i = 0; i < g->chain_len[kind]; i++)
    if (g->chain[kind][i] == face) return;
  g->chain[kind][g->chain_len[kind]++] = face;
}

}  // namespace

// [SECTION] faces and chains

bool corva_glyphs_font_dir(const char* path) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!path) return false;
  return corva_text_copy(g_font_dir, sizeof g_font_dir, path);
}

int gl_kind(int kind) { return kind >= 0 && kind < kGlChains ? kind : 0; }

bool gl_faces_open(CorvaGlyphs* g, uint32_t allow) {
  if (FT_Init_FreeType(&g->ft) != 0) {
    g->ft = nullptr;
    return false;
  }
  if (!FcInit()) return false;
  for (int i = 0; i < kCorvaGlyphFaces; i++) {
    GlFace* f = &g->faces[i];
    if (!(allow & (1u << i)) || !face_locate(i, f)) continue;
    f->base = face_open(g->ft, f->path, f->index, kGlBaseSize);
    if (!f->base) continue;
    // A carried file must hold the family it is carried for; a stray file of the same name is not
    // the face.
    if (kFaceSpecs[i].file && (!f->base->family_name || strcasecmp(f->base->family_name, kFaceSpecs[i].family))) {
      FT_Done_Face(f->base);
      f->base = nullptr;
      continue;
    }
    f->available = true;
  }
  for (int face : kSymbolChain) chain_add(g, kCorvaGlyphSymbols, face);
  for (int face : kMonoHead) chain_add(g, kCorvaGlyphMono, face);
  for (int face : kSymbolChain) chain_add(g, kCorvaGlyphMono, face);
  chain_add(g, kCorvaGlyphPixel, kFacePixel);
  for (int face : kMonoHead) chain_add(g, kCorvaGlyphPixel, face);
  for (int face : kSymbolChain) chain_add(g, kCorvaGlyphPixel, face);
  chain_add(g, kCorvaGlyphUi, kFaceUi);
  for (int face : kSymbolChain) chain_add(g, kCorvaGlyphUi, face);
  return true;
}

void gl_faces_close(CorvaGlyphs* g) {
  gl_fonts_drop(g);
  for (GlFace& f : g->faces)
    if (f.base) FT_Done_Face(f.base);
  if (g->ft) FT_Done_FreeType(g->ft);
  g->ft = nullptr;
}

// [SECTION] fonts

namespace {

void font_free(GlFont* f) {
  if (f->hb) hb_font_destroy(f->hb);  // releases its reference to the FreeType face
  if (f->ft) FT_Done_Face(f->ft);
  *f = GlFont{};
}

// Makes a face's font at a pixel size; bold (weight 600 and over) takes the family's bold style
// where it has one. Shaping and rasterising share the face, so the advances a run is measured with
// are the ones it is drawn with.
bool font_create(CorvaGlyphs* g, int face, int px, int weight, GlFont* out) {
  const GlFace& f = g->faces[face];
  if (!f.available) return false;
  const bool bold = weight >= kBoldWeight && f.bold_path[0];
  FT_Face ft = face_open(g->ft, bold ? f.bold_path : f.path, bold ? f.bold_index : f.index, px);
  if (!ft) return false;
  hb_font_t* hb = hb_ft_font_create_referenced(ft);
  if (!hb || hb == hb_font_get_empty()) {
    FT_Done_Face(ft);
    return false;
  }
  // Unhinted advances: the positions of the glyphs do not depend on how they are rasterised.
  hb_ft_font_set_load_flags(hb, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING);
  out->used = true;
  out->face = face;
  out->px = px;
  out->weight = weight;
  out->ft = ft;
  out->hb = hb;
  const FT_Size_Metrics& m = ft->size->metrics;
  out->ascent = (int)((m.ascender + 63) >> 6);
  out->descent = (int)((-m.descender + 63) >> 6);
  if (out->ascent <= 0) out->ascent = px;
  if (out->descent < 0) out->descent = px / 4;
  return true;
}

}  // namespace

GlFont* gl_font_get(CorvaGlyphs* g, int face, int px, int weight) {
  const uint64_t stamp = ++g->font_stamp;
  GlFont* empty = nullptr;
  GlFont* oldest = nullptr;
  for (GlFont& f : g->fonts) {
    if (f.used && f.face == face && f.px == px && f.weight == weight) {
      f.stamp = stamp;
      return &f;
    }
    if (!f.used && !empty) empty = &f;
    if (f.used && (!oldest || f.stamp < oldest->stamp)) oldest = &f;
  }
  GlFont* slot = empty ? empty : oldest;
  GlFont made{};
  if (!font_create(g, face, px, weight, &made)) return nullptr;
  if (slot->used) font_free(slot);
  *slot = made;
  slot->stamp = stamp;
  return slot;
}

void gl_fonts_drop(CorvaGlyphs* g) {
  for (GlFont& f : g->fonts)
    if (f.used) font_free(&f);
}

// [SECTION] presence

bool gl_face_has(CorvaGlyphs* g, int face, uint32_t cp) {
  if (face < 0 || face >= kCorvaGlyphFaces || !g->faces[face].available) return false;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
  const uint16_t bit = (uint16_t)(1u << face);
  const uint32_t start = (cp * 433u) % kGlPresenceSlots;
  GlPresence* slot = nullptr;
  for (int i = 0; i < kGlPresenceSlots; i++) {
    GlPresence* p = &g->presence[(start + (uint32_t)i) % kGlPresenceSlots];
    if (!p->used) {
      if (g->presence_used < kGlPresenceMax) slot = p;
      break;
    }
    if (p->cp == (int32_t)cp) {
      if (p->tested & bit) return (p->has & bit) != 0;
      slot = p;
      break;
    }
  }
  const bool has = FT_Get_Char_Index(g->faces[face].base, cp) != 0;
  if (slot) {
    if (!slot->used) {
      *slot = GlPresence{(int32_t)cp, 0, 0, true};
      g->presence_used++;
    }
    slot->tested |= bit;
    if (has) slot->has |= bit;
  }
  return has;
}

int gl_face_for(CorvaGlyphs* g, int kind, uint32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) ||
      (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF)
    return kGlFaceInvisible;
  kind = gl_kind(kind);
  if (cp == ' ') return g->chain_len[kind] ? g->chain[kind][0] : kGlFaceNone;
  for (int i = 0; i < g->chain_len[kind]; i++)
    if (gl_face_has(g, g->chain[kind][i], cp)) return g->chain[kind][i];
  return kGlFaceNone;
}

// GCC says it builds with the address sanitizer by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define CORVA_GLYPH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVA_GLYPH_ASAN 1
#endif
#endif

#if defined(CORVA_GLYPH_ASAN)
// fontconfig's configuration reader loses one small block when it first loads the configuration
// (once per process, in its XML parser); the leak checker would fail every program that draws
// text. The library has no frame pointers, so the checker's stacks end inside it and only the
// library as a whole can be named: blocks fontconfig allocates are let pass, ours still show.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

bool gl_grow(void** p, long* cap, long need, long elem) {
  if (need <= *cap) return true;
  long n = *cap > 0 ? *cap : 64;
  while (n < need) n *= 2;
  void* q = realloc(*p, (size_t)n * (size_t)elem);
  if (!q) return false;
  *p = q;
  *cap = n;
  return true;
}
