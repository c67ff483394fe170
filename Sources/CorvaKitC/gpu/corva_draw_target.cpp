// corva_draw_target: the drawer's render targets (textures drawn into and then blitted or
// meshed onto the frame, holding premultiplied colour), its stack of open targets, and immutable
// textures uploaded from BGRA pixels (text bitmaps, pictures). Main thread only. Targets belong
// to their callers; a CorvaTexture belongs to whoever made it.
#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "corva_draw_internal.h"
#include "corva_thread.h"

namespace {

// Largest side accepted for a target or an uploaded texture. Larger requests are refused, not
// clamped.
constexpr int kMaxTargetSide = 16384;
// Must stay a multiple of 3 so no triangle is split between two draw calls; 768 vertices are 256
// triangles.
constexpr int kMeshRun = 768;  // vertices per draw call of a mesh

// Both checks also reject a zeroed record, so a target that was freed or never ensured draws
// nothing.
bool texture_ok(const CorvaTexture* tex) { return tex && tex->tex && tex->w > 0 && tex->h > 0; }
bool target_ok(const CorvaTarget* t) { return t && t->tex && t->fbo && t->w > 0 && t->h > 0; }

// Halves go up for negative values too (2.5 gives 3, -0.5 gives 0), so moving something by whole
// pixels never changes how it rounds.
float round_px(float v) { return std::floor(v + 0.5f); }

}  // namespace

// Returns 0 on failure, which callers test for. With null pixels only storage is allocated and its
// contents are undefined until something is drawn into it.
unsigned cd_make_texture(int w, int h, const uint8_t* bgra) {
  GLint was = 0;
  // The previous 2D binding is put back below, so making a texture in the middle of a frame does
  // not change what later draws sample.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &was);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // Filtering and wrapping come from the drawer's sampler objects; these only make the texture
  // complete without mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  if (bgra) {
    // Unpack state outlives this call, so it is set for tightly packed rows of w * 4 bytes. With a
    // pixel unpack buffer bound, GL would read the pointer as an offset into that buffer.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
  glBindTexture(GL_TEXTURE_2D, (GLuint)was);
  // glTexImage2D returns nothing, so a failed allocation shows only in the error flag.
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &tex);
    return 0;
  }
  return tex;
}

void cd_tex_quad(CorvaDraw* draw, int pipe, unsigned texture, float l, float t, float r, float b, float u0, float v0,
                 float u1, float v1, const float* color) {
  const CdGpuVert corner[4] = {
      {{color[0], color[1], color[2], color[3]}, {l, t}, {u0, v0}},
      {{color[0], color[1], color[2], color[3]}, {r, t}, {u1, v0}},
      {{color[0], color[1], color[2], color[3]}, {r, b}, {u1, v1}},
      {{color[0], color[1], color[2], color[3]}, {l, b}, {u0, v1}},
  };
  // Two triangles, 0-1-2 and 0-2-3, share the diagonal from top left to bottom right.
  const CdGpuVert v[6] = {corner[0], corner[1], corner[2], corner[0], corner[2], corner[3]};
  cd_encode(draw, pipe, v, 6, texture);
}

// Each pass lowers either the call count or the depth, so the loop finishes even when some of the
// begins were ignored.
void cd_targets_end_all(CorvaDraw* draw) {
  while (draw->target_calls > 0 || draw->target_depth > 0) corva_target_end(draw);
}

// --- targets ------------------------------------------------------------------------------------

int corva_target_ensure(CorvaDraw* draw, CorvaTarget* target, int width, int height) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // A refusal here leaves the existing target as it was; a failure further down leaves it empty,
  // because the old one has been freed by then.
  if (!draw || !target || width > kMaxTargetSide || height > kMaxTargetSide) return -1;
  const int w = width < 1 ? 1 : width, h = height < 1 ? 1 : height;
  // An unchanged size keeps the texture and its contents, so this can be called every frame. Any
  // other size discards what was drawn.
  if (target->tex && target->w == w && target->h == h) return 0;
  corva_target_free(target);
  const GLuint tex = (GLuint)cd_make_texture(w, h, nullptr);
  if (!tex) return -1;
  GLint was_fbo = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &was_fbo);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)was_fbo);  // an open encoder keeps drawing where it was
  if (!complete) {
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    return -1;
  }
  *target = CorvaTarget{tex, fbo, w, h};
  return 0;
}

// The record is zeroed after deletion, so freeing it twice does nothing the second time.
void corva_target_free(CorvaTarget* target) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!target) return;
  if (target->fbo) glDeleteFramebuffers(1, &target->fbo);
  if (target->tex) glDeleteTextures(1, &target->tex);
  *target = CorvaTarget{};
}

int corva_target_begin(CorvaDraw* draw, CorvaTarget* target, const float* clear_color) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw) return -1;
  const int call = draw->target_calls;
  // The mask has 64 bits, one per nested begin, so deeper calls are refused.
  const bool push = target_ok(target) && draw->target_depth < kCdMaxTargets && call < 64;
  // An ignored begin is still counted, so that its end pops nothing: the caller's drawing then
  // stays in the target that was open instead of its end closing that target early.
  draw->target_calls++;
  if (!push) {
    // An earlier begin at this same nesting level may have left the bit set, and the matching end
    // would then pop a target it did not open.
    if (call < 64) draw->target_pushed &= ~(1ull << call);
    return -1;
  }
  draw->target_pushed |= 1ull << call;
  // Queued geometry belongs to the target open until now, so it goes out before the encoder closes
  // and the origin and clip change.
  corva_draw_flush(draw);
  cd_end_encoder(draw);
  CdTargetEntry& e = draw->targets[draw->target_depth++];
  e.tex = target->tex;
  e.fbo = target->fbo;
  e.w = target->w;
  e.h = target->h;
  // The outer origin and clip are kept in the entry until the matching end. Inside the target
  // drawing starts at 0, 0 with no clip.
  e.origin_x = draw->origin_x;
  e.origin_y = draw->origin_y;
  e.clip_on = draw->clip_on;
  memcpy(e.clip, draw->clip, sizeof e.clip);
  draw->origin_x = 0;
  draw->origin_y = 0;
  draw->clip_on = false;
  cd_update_cull(draw);
  float c[4] = {0, 0, 0, 0};
  if (clear_color) {
    for (int i = 0; i < 4; i++) c[i] = cd_unit(clear_color[i]);
    // Targets hold premultiplied colour, so a clear of 1, 0.5, 0, 0.5 becomes 0.5, 0.25, 0, 0.5. A
    // null colour clears to transparent.
    for (int i = 0; i < 3; i++) c[i] *= c[3];
  }
  cd_open_encoder(draw, true, c);
  return 0;
}

void corva_target_end(CorvaDraw* draw) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw) return;
  if (draw->target_calls > 0) {
    // After an accepted begin and an ignored one, the count is 2. The first end finds bit 1 clear
    // and returns; the second finds bit 0 set and pops.
    const int call = --draw->target_calls;
    if (call >= 64 || !(draw->target_pushed & (1ull << call))) return;  // its begin was ignored
  }
  if (draw->target_depth <= 0) return;
  // Flushed while this target is still the top entry, so its last shapes land in it and not in the
  // one below.
  corva_draw_flush(draw);
  cd_end_encoder(draw);
  const CdTargetEntry& e = draw->targets[--draw->target_depth];
  draw->origin_x = e.origin_x;
  draw->origin_y = e.origin_y;
  draw->clip_on = e.clip_on;
  memcpy(draw->clip, e.clip, sizeof draw->clip);
  // The cull box must be recomputed once the outer origin and clip are back.
  cd_update_cull(draw);
}

void corva_target_blit(CorvaDraw* draw, const CorvaTarget* target, float x, float y) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  // The tap comes before the validity checks, so an operation can be reported even if it would
  // draw nothing. When it returns true, drawing is skipped.
  if (target) {
    const float v[4] = {x, y, (float)target->w, (float)target->h};
    if (cd_tap(draw, CORVA_OP_BLIT, v, 4, nullptr, nullptr, nullptr, nullptr, 0)) return;
  }
  if (!draw || !target_ok(target)) return;
  // The quad bypasses the queue, so earlier queued shapes go first to keep the painting order.
  corva_draw_flush(draw);
  // Only the position is scaled; the size is already in pixels. At scale 2 and origin 0, x = 10.3
  // gives 20.6, then 21, and texels map one to one.
  const float l = round_px(x * draw->scale + draw->origin_x);
  const float t = round_px(y * draw->scale + draw->origin_y);
  const float a = cd_unit(draw->alpha);
  // Premultiplied pixels fade by scaling all four channels, not alpha alone.
  const float color[4] = {a, a, a, a};
  cd_tex_quad(draw, kCdPipePremul, target->tex, l, t, l + (float)target->w, t + (float)target->h, 0, 0, 1, 1,
              color);
}

void corva_target_mesh(CorvaDraw* draw, const CorvaTarget* target, const float* pos, const float* uv, int count,
                       float alpha) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (pos && count >= 3) {
    const float v[1] = {alpha};
    if (cd_tap(draw, CORVA_OP_MESH, v, 1, nullptr, nullptr, pos, pos + 1, count - count % 3)) return;
  }
  if (!draw || !target_ok(target) || !pos || !uv || count < 3) return;
  // Leftover vertices that make no whole triangle are dropped: 1000 becomes 999, drawn as runs of
  // 768 and 231.
  count -= count % 3;
  corva_draw_flush(draw);
  // Both alphas apply, so 0.5 under a drawer alpha of 0.5 gives 0.25.
  const float a = cd_unit(cd_unit(alpha) * draw->alpha);
  CdGpuVert run[kMeshRun];
  for (int first = 0; first < count; first += kMeshRun) {
    const int n = count - first < kMeshRun ? count - first : kMeshRun;
    for (int i = 0; i < n; i++) {
      const int k = first + i;
      // Positions and texture coordinates are interleaved x, y pairs. Mesh positions are not
      // rounded, unlike those of blits.
      run[i] = CdGpuVert{{a, a, a, a},
                         {pos[2 * k] * draw->scale + draw->origin_x, pos[2 * k + 1] * draw->scale + draw->origin_y},
                         {uv[2 * k], uv[2 * k + 1]}};
    }
    cd_encode(draw, kCdPipePremulLin, run, n, target->tex);
  }
}

// --- textures -----------------------------------------------------------------------------------

CorvaTexture* corva__tex_create_bgra(CorvaDraw* draw, int width, int height, const uint8_t* bgra) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw || !bgra || width < 1 || height < 1 || width > kMaxTargetSide || height > kMaxTargetSide) return nullptr;
  auto* t = static_cast<CorvaTexture*>(calloc(1, sizeof(CorvaTexture)));
  if (!t) return nullptr;
  // A texture name freed earlier may come back for other pixels: the pixels are part of the frame.
  const int size[2] = {width, height};
  // The size is mixed in as well, so the same bytes in another shape count as a different picture.
  cd_mix(draw, size, sizeof size);
  cd_mix(draw, bgra, (size_t)width * (size_t)height * 4);
  t->tex = cd_make_texture(width, height, bgra);
  // The record is released with free because it came from calloc; a caller never sees one without
  // a texture.
  if (!t->tex) {
    free(t);
    return nullptr;
  }
  t->w = width;
  t->h = height;
  return t;
}

void corva__tex_destroy(CorvaTexture* tex) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!tex) return;
  // GL keeps a texture that queued draws still sample until they have run.
  if (tex->tex) glDeleteTextures(1, &tex->tex);
  free(tex);
}

int corva__tex_width(const CorvaTexture* tex) { return tex ? tex->w : 0; }
int corva__tex_height(const CorvaTexture* tex) { return tex ? tex->h : 0; }

void corva__draw_texture(CorvaDraw* draw, const CorvaTexture* tex, int sx, int sy, int sw, int sh, float dx,
                         float dy, const float* color) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  {
    const float v[6] = {(float)sx, (float)sy, (float)sw, (float)sh, dx, dy};
    if (cd_tap(draw, CORVA_OP_TEXTURE, v, 6, color, nullptr, nullptr, nullptr, 0)) return;
  }
  if (!draw || !texture_ok(tex) || !color || sw <= 0 || sh <= 0) return;
  const float l = round_px(dx * draw->scale + draw->origin_x);
  const float t = round_px(dy * draw->scale + draw->origin_y);
  // The right and bottom edges add the source size to a rounded corner, so text bitmaps are drawn
  // at one texel per pixel whatever the scale.
  const float r = l + (float)sw, b = t + (float)sh;
  // A quad that only touches the cull box is skipped. Written as a negated test, it also skips NaN
  // positions.
  if (draw->cull_on && !(r > draw->cull[0] && l < draw->cull[2] && b > draw->cull[1] && t < draw->cull[3])) {
    draw->culled++;
    return;
  }
  corva_draw_flush(draw);
  // The colour stays unpremultiplied here, so only its alpha takes the drawer's alpha.
  const float c[4] = {cd_unit(color[0]), cd_unit(color[1]), cd_unit(color[2]), cd_unit(cd_unit(color[3]) * draw->alpha)};
  const float tw = (float)tex->w, th = (float)tex->h;
  // Source pixels become fractions of the texture: sx 64 and sw 32 in a 256 wide texture give 0.25
  // to 0.375.
  cd_tex_quad(draw, draw->additive ? kCdPipeTexAdd : kCdPipeTex, tex->tex, l, t, r, b, (float)sx / tw,
              (float)sy / th, (float)(sx + sw) / tw, (float)(sy + sh) / th, c);
}

void corva__draw_picture(CorvaDraw* draw, const CorvaTexture* tex, bool linear, float x, float y, float w, float h) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  {
    const float v[4] = {x, y, w, h};
    if (cd_tap(draw, CORVA_OP_PICTURE, v, 4, nullptr, nullptr, nullptr, nullptr, 0)) return;
  }
  // The negated comparisons reject NaN sizes as well as zero and negative ones.
  if (!draw || !texture_ok(tex) || !(w > 0) || !(h > 0)) return;
  corva_draw_flush(draw);
  const float s = draw->scale;
  const float l = round_px(x * s + draw->origin_x), t = round_px(y * s + draw->origin_y);
  // Each edge is rounded by itself, so neighbours meet without a gap. At scale 1.5 and origin 0, a
  // picture from 0 to 3 ends at 4.5, rounded to 5, and one starting at 3 begins at 5.
  const float r = round_px((x + w) * s + draw->origin_x), b = round_px((y + h) * s + draw->origin_y);
  const float a = cd_unit(draw->alpha);
  const float c[4] = {a, a, a, a};
  cd_tex_quad(draw, linear ? kCdPipePremulLin : kCdPipePremul, tex->tex, l, t, r, b, 0, 0, 1, 1, c);
}
