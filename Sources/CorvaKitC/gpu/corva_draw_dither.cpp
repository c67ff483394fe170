// corva_draw_dither: the dissolve pass of the drawer: erases the cells of a render target that
// are hidden at a dissolve level, multiplying the target by a repeating 32 × 32 cell mask on the
// GPU. Main thread only. The mask textures (one per level) are made on first use and belong to
// the drawer (released by corva_draw_destroy).
#include <epoxy/gl.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "corva_anim.h"
#include "corva_draw_internal.h"
#include "corva_thread.h"

namespace {

constexpr int kTile = 32;

// The mask of a level: opaque white where the cell shows, transparent white where it is hidden.
unsigned mask_for(CorvaDraw* draw, int level) {
  unsigned& tex = draw->state.tile[level];
  if (tex) return tex;
  static uint32_t pixels[kTile * kTile];  // staged here, uploaded at once
  const int shown = corva_dither_shown(level);
  for (int cell = 0; cell < kTile * kTile; cell++) {
    pixels[cell] = corva_dither_rank(cell) < shown ? 0xFFFFFFFFu : 0x00FFFFFFu;  // BGRA bytes, little-endian
  }
  tex = cd_make_texture(kTile, kTile, reinterpret_cast<const uint8_t*>(pixels));
  return tex;
}

}  // namespace

void corva_target_dither(CorvaDraw* draw, const CorvaTarget* target, int level, float cell) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw || level > 11 || !target || !target->tex || !target->fbo || target->w < 1 || target->h < 1) return;
  if (!draw->state.frame_fbo && !draw->state.frame_window) return;
  corva_draw_flush(draw);
  cd_end_encoder(draw);
  // The pass is the target's own: bind it as the current target with no clip for the one draw.
  const bool clip_on = draw->clip_on;
  draw->clip_on = false;
  CdTargetEntry entry{};
  entry.tex = target->tex;
  entry.fbo = target->fbo;
  entry.w = target->w;
  entry.h = target->h;
  // The target goes on the stack for the pass only: into the free entry above the top, or, with
  // four open, over the top entry; either is put back after.
  const int depth = draw->target_depth;
  CdTargetEntry* slot = depth < kCdMaxTargets ? &draw->targets[depth] : &draw->targets[kCdMaxTargets - 1];
  const CdTargetEntry top_before = *slot;
  *slot = entry;
  const int depth_before = draw->target_depth;
  draw->target_depth = (int)(slot - draw->targets) + 1;
  if (level <= 0) {
    const float clear[4] = {0, 0, 0, 0};
    cd_open_encoder(draw, true, clear);
  } else {
    const unsigned mask = mask_for(draw, level);
    long k = (long)std::floor((double)cell * draw->scale + 0.5);
    if (!(k >= 1)) k = 1;
    const float span = (float)(kTile * k);
    const float w = (float)target->w, h = (float)target->h;
    const float white[4] = {1, 1, 1, 1};
    if (cd_open_encoder(draw, false, nullptr)) {
      cd_tex_quad(draw, kCdPipeMask, mask, 0, 0, w, h, 0, 0, w / span, h / span, white);
    }
  }
  cd_end_encoder(draw);
  *slot = top_before;
  draw->target_depth = depth_before;
  draw->clip_on = clip_on;
}
