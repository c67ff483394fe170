// corva_library_strip: the player strip drawn on its own: the
// previewed take's outline with the played part lit, the play head, the title, the times and, in
// bars mode, the row of bar blocks under the waveform. Main thread, with the drawer's context
// current.
#include "corva_library.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_library_fmt.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_theme.h"

namespace {

// Lays the strip out from top to bottom: ground, title, waveform columns, play head, optional bar
// blocks, then the times, with each part's y worked out from the part above. With no previewed
// item it draws one status text in the middle and stops. A single fraction asked from the player
// drives the lit columns, the head, the current block and the elapsed time, so they agree within a
// frame. Drawing also writes the block row's rectangle into the library record.
void copy4(float* dst, const float* src, float alpha = -1) {
  memcpy(dst, src, sizeof(float) * 4);
  if (alpha >= 0) dst[3] = alpha;
}

// The fallback scales in whole steps: size 17 gives floor(1.89) = 1, size 18 gives 2, and sizes
// under 9 are held at 1.
void text_at(CorvaDraw* draw, CorvaGlyphs* glyphs, const char* text, float x, float y, float width, float size,
             const float* colour) {
  if (glyphs)
    corva_glyph_draw_fit(glyphs, draw, 3, text, 400, x, y, width, size, colour);
  else
    corva_pixtext(draw, text, 0, x, y + 3, std::fmax(1.0f, std::floor(size / 9.0f)), colour);
}

}  // namespace

void corva_library_draw_player(CorvaDraw* draw, CorvaGlyphs* glyphs, CorvaLibrary* lib, const CorvaLibraryStyle* style,
                               float x, float y, float w, float h, double now) {
  (void)now;
  if (!draw || !lib || w <= 0 || h <= 0) return;
  // Declared at function level because style may point at it until the last draw call.
  CorvaLibraryStyle own;
  if (!style) {
    corva_library_style_default(&own);
    style = &own;
  }
  corva_fill_rect(draw, x, y, w, h, style->ground);
  const CorvaLibraryItem* item = corva_library_previewing(lib);
  if (!item) {
    const char* what = corva_library_splitting(lib) ? "SPLITTING..." : lib->loading ? "READING THE TAKE..." : "NO TAKE";
    corva_pixtext(draw, what, 1, x + w * 0.5f, y + h * 0.5f - 3.5f, 1, style->dim);
    return;
  }

  const float pad = std::fmax(8.0f, w * 0.04f);
  const float title_size = std::fmax(10.0f, h * 0.06f);
  const char* title = item->title;
  // The separate strip title counts only while its path matches the previewed item, so a title
  // kept for another take is not shown here.
  if (lib->strip_title[0] && strcmp(lib->strip_title_path, item->path) == 0) title = lib->strip_title;
  text_at(draw, glyphs, title, x + pad, y + pad, w - 2 * pad, title_size, style->text);

  // The waveform: one column per bin of the overview, lit up to the play head.
  const float wave_y = y + pad * 2 + title_size;
  const float wave_h = h * 0.45f;
  const float wave_x = x + pad, wave_w = w - 2 * pad;
  // Without a player the fraction is 0: no column is lit and the head stands at the left edge.
  const float frac = lib->player ? corva_player_frac(lib->player) : 0.0f;
  float lit[4], unlit[4];
  copy4(lit, style->accent);
  copy4(unlit, style->text, 0.35f);
  // About one column per 3 units, held within 16 to 256: a width of 300 gives 100 columns, 30
  // gives 16 and 900 gives 256.
  const int columns = (int)std::fmin(256.0f, std::fmax(16.0f, wave_w / 3.0f));
  const float col_w = wave_w / (float)columns;
  const float mid = wave_y + wave_h * 0.5f;
  for (int c = 0; c < columns; c++) {
    float peak = 0;
    if (lib->overview_ready) {
      // One column's b1 is the next one's b0, so no bin is skipped or counted twice; 1000 bins
      // over 100 columns would give column 3 the bins 30 to 39.
      const int b0 = c * kCorvaLibOverview / columns, b1 = (c + 1) * kCorvaLibOverview / columns;
      for (int b = b0; b < b1 && b < kCorvaLibOverview; b++) peak = std::fmax(peak, lib->overview[b]);
    } else {
      // Until the overview is ready, one of the item's own bins stands for the column; c stays
      // below columns, so the index stays below kCorvaLibBins.
      peak = item->bins[c * kCorvaLibBins / columns];
    }
    const float half = std::fmax(0.5f, peak * wave_h * 0.5f);
    // Judged at the column's centre: with 100 columns and frac 0.25, column 24 (0.245) is lit and
    // column 25 (0.255) is not.
    const bool played = (c + 0.5f) / (float)columns <= frac;
    corva_fill_rect(draw, wave_x + c * col_w, mid - half, std::fmax(1.0f, col_w - 1), half * 2, played ? lit : unlit);
  }
  corva_fill_rect(draw, wave_x + frac * wave_w - 1, wave_y, 2, wave_h, style->text);

  // Bar blocks under the waveform.
  float blocks_y = wave_y + wave_h + pad;
  const float blocks_h = std::fmax(10.0f, h * 0.08f);
  lib->blocks_rect[0] = wave_x;
  lib->blocks_rect[1] = blocks_y;
  lib->blocks_rect[2] = wave_w;
  lib->blocks_rect[3] = blocks_h;
  CorvaLibraryBarGeo geo;
  // The duration test comes after bars_geo has filled geo and guards the divisions in the loop.
  if (lib->bars && bars_geo(lib, &geo) && geo.duration > 0) {
    const double at = frac * geo.duration;
    const int current = blk_at(&geo, at);
    for (int b = 0; b < geo.block_count; b++) {
      const double s = blk_s(&geo, b), e = blk_e(&geo, b);
      // Place and width are shares of the duration: a block from 2 s to 4 s of an 8 s take, on a
      // 300 wide row, starts at 75 and is 75 wide.
      const float bx = wave_x + (float)(s / geo.duration) * wave_w;
      const float bw = (float)((e - s) / geo.duration) * wave_w;
      float fill[4];
      copy4(fill, b == current ? style->accent : style->raised, b == current ? 0.8f : 0.9f);
      corva_fill_rect(draw, bx + 1, blocks_y, std::fmax(1.0f, bw - 2), blocks_h, fill);
    }
    // Only a drawn row pushes the times down; otherwise they take its place.
    blocks_y += blocks_h + pad;
  }

  // Times: where the head is and how long the take lasts.
  char at_text[16], len_text[16], line[40];
  const double seconds = lib->player ? corva_player_duration(lib->player) : item->seconds;
  corva_library_fmt_mss(at_text, sizeof at_text, frac * seconds);
  corva_library_fmt_mss(len_text, sizeof len_text, seconds);
  snprintf(line, sizeof line, "%s / %s", at_text[0] ? at_text : "0:00", len_text[0] ? len_text : "0:00");
  const float small = std::fmax(8.0f, h * 0.05f);
  text_at(draw, glyphs, line, x + pad, blocks_y, w * 0.5f - pad, small, style->dim);
  if (lib->bars && lib->tempo_found && lib->bpm > 0) {
    char bpm[32];
    snprintf(bpm, sizeof bpm, "%.1f BPM", lib->bpm);
    if (glyphs)
      corva_glyph_draw(glyphs, draw, 3, bpm, 400, 2, x + w - pad, blocks_y, small, style->dim);
    else
      corva_pixtext(draw, bpm, 2, x + w - pad, blocks_y + 3, 1, style->dim);
  }
}
