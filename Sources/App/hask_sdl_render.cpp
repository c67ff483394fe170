// hask_sdl_render: the SDL2-style renderer and textures on the kit drawer (see
// hask_sdl_render.h). Every call becomes a few drawer primitives, render targets or textured
// meshes. Main thread only (the GL context's thread). Owns the main renderer, the pens, the
// textures' GPU textures and CPU copies, and the process-wide upload scratch buffer.
#include "hask_sdl_render.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] State and helpers
// [SECTION] Layer functions
// [SECTION] Colour, blend and viewport
// [SECTION] Drawing
// [SECTION] Render targets and copies
// [SECTION] Textures and surfaces

// ---------------------------------------------------------------------------------------------
// [SECTION] State and helpers
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kPens = 8;
constexpr float kPenOutput = 4096.0f;      // a pen's output size: larger than any pane
constexpr int64_t kOpenClip = 1000000;     // a clip without a viewport lies within ±this
constexpr float kTransparent[4] = {0, 0, 0, 0};

SDL_Renderer g_main;
SDL_Renderer g_pens[kPens];
// Premultiplied pixels on their way to the GPU: grows to the largest region, never shrinks, so
// a streaming texture updated every frame allocates only once.
uint8_t* g_scratch;
size_t g_scratch_size;

bool usable(const SDL_Renderer* rd) { return rd && rd->draw; }

float positive_or_one(float s) { return s > 0.0f ? s : 1.0f; }

// What to add to a window-point position to place it in the drawer's current pass: the pass
// origin is taken out, so the core's coordinates stay absolute whatever pass is open.
void pen_offset(const SDL_Renderer* rd, float* px, float* py) {
  float ox = 0, oy = 0;
  corva_draw_origin_get(rd->draw, &ox, &oy);
  const float s = corva_draw_scale(rd->draw);
  float bx = 0, by = 0;
  if (rd->viewport_on && !rd->target) {
    bx = (float)rd->viewport.x;
    by = (float)rd->viewport.y;
  }
  *px = bx - ox / s;
  *py = by - oy / s;
}

// The draw colour as the drawer takes it; blend mode none draws opaque.
void draw_color(const SDL_Renderer* rd, float* c) {
  c[0] = rd->r / 255.0f;
  c[1] = rd->g / 255.0f;
  c[2] = rd->b / 255.0f;
  c[3] = rd->blend == SDL_BLENDMODE_NONE ? 1.0f : rd->a / 255.0f;
}

// Additive mode around one call of a renderer in blend mode add.
void additive_begin(const SDL_Renderer* rd) {
  if (rd->blend == SDL_BLENDMODE_ADD) corva_draw_additive(rd->draw, true);
}
void additive_end(const SDL_Renderer* rd) {
  if (rd->blend == SDL_BLENDMODE_ADD) corva_draw_additive(rd->draw, false);
}

// Intersection of two rects in 64 bits (a clip may be as large as an int allows); empty gives
// a width or height of 0 at the later corner.
SDL_Rect intersect(int64_t ax, int64_t ay, int64_t aw, int64_t ah, int64_t bx, int64_t by, int64_t bw,
                   int64_t bh) {
  const int64_t x0 = ax > bx ? ax : bx;
  const int64_t y0 = ay > by ? ay : by;
  const int64_t x1 = ax + aw < bx + bw ? ax + aw : bx + bw;
  const int64_t y1 = ay + ah < by + bh ? ay + ah : by + bh;
  return SDL_Rect{(int32_t)x0, (int32_t)y0, (int32_t)(x1 > x0 ? x1 - x0 : 0), (int32_t)(y1 > y0 ? y1 - y0 : 0)};
}

// Hands the renderer's viewport and clip to the drawer, in the current pass's coordinates.
// Inside a render target the target owns the clip (begun without one), so nothing is done.
void apply_clip(SDL_Renderer* rd) {
  if (rd->target) return;
  SDL_Rect r;
  const SDL_Rect& c = rd->clip;
  if (rd->viewport_on) {
    const SDL_Rect& v = rd->viewport;
    r = rd->clip_on ? intersect((int64_t)c.x + v.x, (int64_t)c.y + v.y, c.w, c.h, v.x, v.y, v.w, v.h) : v;
  } else if (rd->clip_on) {
    r = intersect(c.x, c.y, c.w, c.h, -kOpenClip, -kOpenClip, 2 * kOpenClip, 2 * kOpenClip);
  } else {
    corva_draw_clip(rd->draw, nullptr);
    return;
  }
  float ox = 0, oy = 0;
  corva_draw_origin_get(rd->draw, &ox, &oy);
  const float s = corva_draw_scale(rd->draw);
  const float rect[4] = {r.x - ox / s, r.y - oy / s, (float)r.w, (float)r.h};
  corva_draw_clip(rd->draw, rect);
}

// The size a null rect fills: the target's, the viewport's, or the output's.
void whole_size(const SDL_Renderer* rd, float* w, float* h) {
  if (rd->target) {
    *w = (float)rd->target->w;
    *h = (float)rd->target->h;
  } else if (rd->viewport_on) {
    *w = (float)rd->viewport.w;
    *h = (float)rd->viewport.h;
  } else {
    *w = rd->out_w;
    *h = rd->out_h;
  }
}

// A rect of the texture wholly inside it; null stands for the whole texture.
bool texture_region(const SDL_Texture* t, const SDL_Rect* rect, SDL_Rect* out) {
  *out = rect ? *rect : SDL_Rect{0, 0, t->w, t->h};
  if (out->x < 0 || out->y < 0 || out->w < 0 || out->h < 0) return false;
  return (int64_t)out->x + out->w <= t->w && (int64_t)out->y + out->h <= t->h;
}

// Uploads a region of the CPU copy into the GPU texture, premultiplied as the drawer's
// textured pipelines expect. The unit's binding is put back, as the kit's own uploads do.
void upload(SDL_Texture* t, const SDL_Rect& r) {
  if (!t->pixels || !t->target.tex || r.w <= 0 || r.h <= 0) return;
  const size_t need = (size_t)r.w * (size_t)r.h * 4;
  if (need > g_scratch_size) {
    uint8_t* grown = (uint8_t*)realloc(g_scratch, need);
    if (!grown) return;
    g_scratch = grown;
    g_scratch_size = need;
  }
  uint8_t* out = g_scratch;
  for (int row = 0; row < r.h; row++) {
    const uint8_t* in = t->pixels + (((size_t)(r.y + row) * (size_t)t->w + (size_t)r.x) * 4);
    for (int i = 0; i < r.w; i++, in += 4, out += 4) {
      const unsigned a = in[3];
      out[0] = (uint8_t)((in[0] * a + 127) / 255);
      out[1] = (uint8_t)((in[1] * a + 127) / 255);
      out[2] = (uint8_t)((in[2] * a + 127) / 255);
      out[3] = (uint8_t)a;
    }
  }
  const int where[5] = {(int)t->target.tex, r.x, r.y, r.w, r.h};
  corva_draw_note(g_main.draw, where, sizeof where);
  corva_draw_note(g_main.draw, g_scratch, need);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, t->target.tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);  // the scratch rows are packed
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y, r.w, r.h, GL_BGRA, GL_UNSIGNED_BYTE, g_scratch);
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
}

// Sends two triangles over (x0, y0)-(x1, y1) points with the texture corners given.
void textured_quad(CorvaDraw* draw, const CorvaTarget* target, float x0, float y0, float x1, float y1, float u0,
                   float v0, float u1, float v1, float alpha) {
  const float pos[12] = {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1};
  const float uv[12] = {u0, v0, u1, v0, u1, v1, u0, v0, u1, v1, u0, v1};
  corva_target_mesh(draw, target, pos, uv, 6, alpha);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Layer functions
// ---------------------------------------------------------------------------------------------

SDL_Renderer* hask_sdl_renderer(CorvaDraw* draw) {
  g_main = SDL_Renderer{};
  g_main.draw = draw;
  g_main.a = 255;
  g_main.scale = 1.0f;
  return &g_main;
}

SDL_Renderer* hask_sdl_renderer_for(CorvaDraw* draw) {
  if (!draw) return nullptr;
  if (draw == g_main.draw) return &g_main;
  int slot = -1;
  for (int i = 0; i < kPens; i++) {
    if (g_pens[i].draw == draw) return &g_pens[i];
    if (slot < 0 && !g_pens[i].draw) slot = i;
  }
  if (slot < 0) slot = 0;
  SDL_Renderer& p = g_pens[slot];
  p = SDL_Renderer{};
  p.draw = draw;
  p.a = 255;
  p.scale = positive_or_one(corva_draw_scale(draw));
  p.out_w = kPenOutput;
  p.out_h = kPenOutput;
  return &p;
}

CorvaDraw* hask_sdl_draw(const SDL_Renderer* renderer) { return renderer ? renderer->draw : nullptr; }

float hask_sdl_scale(void) { return positive_or_one(g_main.scale); }

void hask_sdl_frame_begin(SDL_Renderer* renderer, float scale, float width, float height) {
  if (!renderer) return;
  renderer->scale = positive_or_one(scale);
  renderer->out_w = width;
  renderer->out_h = height;
  renderer->viewport_on = false;
  renderer->clip_on = false;
  renderer->r = renderer->g = renderer->b = 0;
  renderer->a = 255;
  renderer->blend = SDL_BLENDMODE_NONE;
  renderer->target = nullptr;
}

void hask_sdl_draw_begin(CorvaDraw* draw, float x, float y) {
  float s = hask_sdl_scale();
  if (draw && draw != g_main.draw) {
    for (const SDL_Renderer& p : g_pens)
      if (p.draw == draw) s = positive_or_one(p.scale);
  }
  corva_draw_begin(draw, x * s, y * s, s);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Colour, blend and viewport
// ---------------------------------------------------------------------------------------------

int SDL_SetRenderDrawColor(SDL_Renderer* renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (!usable(renderer)) return -1;
  renderer->r = r;
  renderer->g = g;
  renderer->b = b;
  renderer->a = a;
  return 0;
}

int SDL_GetRenderDrawColor(SDL_Renderer* renderer, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a) {
  if (!usable(renderer)) return -1;
  if (r) *r = renderer->r;
  if (g) *g = renderer->g;
  if (b) *b = renderer->b;
  if (a) *a = renderer->a;
  return 0;
}

int SDL_SetRenderDrawBlendMode(SDL_Renderer* renderer, SDL_BlendMode blend) {
  if (!usable(renderer)) return -1;
  renderer->blend = blend;
  return 0;
}

int SDL_GetRenderDrawBlendMode(SDL_Renderer* renderer, SDL_BlendMode* blend) {
  if (!usable(renderer)) return -1;
  if (blend) *blend = (SDL_BlendMode)renderer->blend;
  return 0;
}

int SDL_RenderSetViewport(SDL_Renderer* renderer, const SDL_Rect* rect) {
  if (!usable(renderer)) return -1;
  renderer->viewport_on = rect != nullptr;
  if (rect) renderer->viewport = *rect;
  renderer->clip_on = false;
  apply_clip(renderer);
  return 0;
}

void SDL_RenderGetViewport(SDL_Renderer* renderer, SDL_Rect* rect) {
  if (!renderer || !rect) return;
  *rect = renderer->viewport_on ? renderer->viewport
                                : SDL_Rect{0, 0, (int32_t)renderer->out_w, (int32_t)renderer->out_h};
}

int SDL_RenderSetClipRect(SDL_Renderer* renderer, const SDL_Rect* rect) {
  if (!usable(renderer)) return -1;
  renderer->clip_on = rect != nullptr;
  if (rect) renderer->clip = *rect;
  apply_clip(renderer);
  return 0;
}

void SDL_RenderGetClipRect(SDL_Renderer* renderer, SDL_Rect* rect) {
  if (!renderer || !rect) return;
  *rect = renderer->clip_on ? renderer->clip : SDL_Rect{};
}

SDL_bool SDL_RenderIsClipEnabled(SDL_Renderer* renderer) {
  return renderer && renderer->clip_on ? SDL_TRUE : SDL_FALSE;
}

int SDL_GetRendererOutputSize(SDL_Renderer* renderer, int* w, int* h) {
  if (w) *w = renderer ? (int)renderer->out_w : 0;
  if (h) *h = renderer ? (int)renderer->out_h : 0;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

int SDL_RenderClear(SDL_Renderer* renderer) {
  if (!usable(renderer)) return -1;
  CorvaDraw* draw = renderer->draw;
  // The clear covers the whole window, so the viewport's clip must not cut it.
  if (!renderer->target) corva_draw_clip(draw, nullptr);
  float ox = 0, oy = 0;
  corva_draw_origin_get(draw, &ox, &oy);
  const float s = corva_draw_scale(draw);
  const float w = renderer->target ? (float)renderer->target->w : renderer->out_w;
  const float h = renderer->target ? (float)renderer->target->h : renderer->out_h;
  float c[4];
  draw_color(renderer, c);
  c[3] = 1.0f;
  corva_fill_rect(draw, -ox / s, -oy / s, w, h, c);
  apply_clip(renderer);
  return 0;
}

int SDL_RenderFillRects(SDL_Renderer* renderer, const SDL_Rect* rects, int count) {
  if (!usable(renderer) || !rects) return -1;
  float px, py, c[4];
  pen_offset(renderer, &px, &py);
  draw_color(renderer, c);
  additive_begin(renderer);
  for (int i = 0; i < count; i++)
    corva_fill_rect(renderer->draw, rects[i].x + px, rects[i].y + py, (float)rects[i].w, (float)rects[i].h, c);
  additive_end(renderer);
  return 0;
}

int SDL_RenderFillRect(SDL_Renderer* renderer, const SDL_Rect* rect) {
  if (!usable(renderer)) return -1;
  if (rect) return SDL_RenderFillRects(renderer, rect, 1);
  float px, py, w, h, c[4];
  pen_offset(renderer, &px, &py);
  whole_size(renderer, &w, &h);
  draw_color(renderer, c);
  additive_begin(renderer);
  corva_fill_rect(renderer->draw, px, py, w, h, c);
  additive_end(renderer);
  return 0;
}

int SDL_RenderDrawRect(SDL_Renderer* renderer, const SDL_Rect* rect) {
  if (!usable(renderer) || !rect) return -1;
  float px, py, c[4];
  pen_offset(renderer, &px, &py);
  draw_color(renderer, c);
  additive_begin(renderer);
  corva_frame_rect(renderer->draw, rect->x + px, rect->y + py, (float)rect->w, (float)rect->h, 1.0f, c);
  additive_end(renderer);
  return 0;
}

namespace {

// One segment: straight ones as a rect covering both end pixels, slanted ones through pixel
// centres. Positions already carry the pen offset.
void segment(CorvaDraw* draw, float x1, float y1, float x2, float y2, const float* c) {
  if (x1 == x2 || y1 == y2) {
    corva_fill_rect(draw, fminf(x1, x2), fminf(y1, y2), fabsf(x2 - x1) + 1.0f, fabsf(y2 - y1) + 1.0f, c);
  } else {
    corva_line(draw, x1 + 0.5f, y1 + 0.5f, x2 + 0.5f, y2 + 0.5f, 1.0f, c);
  }
}

}  // namespace

int SDL_RenderDrawLine(SDL_Renderer* renderer, int x1, int y1, int x2, int y2) {
  const SDL_Point pts[2] = {{x1, y1}, {x2, y2}};
  return SDL_RenderDrawLines(renderer, pts, 2);
}

int SDL_RenderDrawLines(SDL_Renderer* renderer, const SDL_Point* points, int count) {
  if (!usable(renderer) || !points) return -1;
  float px, py, c[4];
  pen_offset(renderer, &px, &py);
  draw_color(renderer, c);
  additive_begin(renderer);
  for (int i = 0; i + 1 < count; i++)
    segment(renderer->draw, points[i].x + px, points[i].y + py, points[i + 1].x + px, points[i + 1].y + py, c);
  additive_end(renderer);
  return 0;
}

int SDL_RenderDrawPoint(SDL_Renderer* renderer, int x, int y) {
  const SDL_Rect r{x, y, 1, 1};
  return SDL_RenderFillRects(renderer, &r, 1);
}

int SDL_RenderGeometry(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Vertex* vertices, int num_vertices,
                       const int* indices, int num_indices) {
  if (!usable(renderer) || !vertices) return -1;
  const int corners = indices ? num_indices : num_vertices;
  // An index outside the vertex array would read past it: refuse the call before drawing.
  if (indices) {
    for (int i = 0; i < num_indices; i++)
      if (indices[i] < 0 || indices[i] >= num_vertices) return -1;
  }
  CorvaDraw* draw = renderer->draw;
  const bool mapped = texture && texture->target.tex;
  const bool add = mapped ? texture->blend == SDL_BLENDMODE_ADD : renderer->blend == SDL_BLENDMODE_ADD;
  float px, py;
  pen_offset(renderer, &px, &py);
  if (add) corva_draw_additive(draw, true);
  for (int t = 0; t + 3 <= corners; t += 3) {
    const SDL_Vertex* v[3];
    for (int k = 0; k < 3; k++) v[k] = &vertices[indices ? indices[t + k] : t + k];
    if (mapped) {
      float pos[6], uv[6];
      for (int k = 0; k < 3; k++) {
        pos[2 * k] = v[k]->position.x + px;
        pos[2 * k + 1] = v[k]->position.y + py;
        uv[2 * k] = v[k]->tex_coord.x;
        uv[2 * k + 1] = v[k]->tex_coord.y;
      }
      corva_target_mesh(draw, &texture->target, pos, uv, 3, v[0]->color.a / 255.0f);
    } else {
      const SDL_Color& col = v[0]->color;
      const float c[4] = {col.r / 255.0f, col.g / 255.0f, col.b / 255.0f, col.a / 255.0f};
      corva_fill_tri(draw, v[0]->position.x + px, v[0]->position.y + py, v[1]->position.x + px,
                     v[1]->position.y + py, v[2]->position.x + px, v[2]->position.y + py, c);
    }
  }
  if (add) corva_draw_additive(draw, false);
  return 0;
}

void SDL_RenderPresent(SDL_Renderer*) {}
void SDL_DestroyRenderer(SDL_Renderer*) {}
int SDL_RenderFlush(SDL_Renderer*) { return 0; }
int SDL_RenderReadPixels(SDL_Renderer*, const SDL_Rect*, uint32_t, void*, int) { return -1; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Render targets and copies
// ---------------------------------------------------------------------------------------------

int SDL_SetRenderTarget(SDL_Renderer* renderer, SDL_Texture* texture) {
  if (!usable(renderer)) return -1;
  if (renderer->target) {
    corva_target_end(renderer->draw);
    renderer->target = nullptr;
    apply_clip(renderer);
  }
  if (!texture) return 0;
  if (!texture->is_target) return -1;
  corva_target_begin(renderer->draw, &texture->target, kTransparent);
  renderer->target = texture;
  return 0;
}

int SDL_RenderCopy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst) {
  return SDL_RenderCopyEx(renderer, texture, src, dst, 0.0, nullptr, SDL_FLIP_NONE);
}

int SDL_RenderCopyEx(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst,
                     double, const SDL_Point*, SDL_RendererFlip flip) {
  if (!usable(renderer) || !texture || !texture->target.tex) return -1;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  if (src) {
    u0 = (float)src->x / texture->w;
    v0 = (float)src->y / texture->h;
    u1 = (float)(src->x + src->w) / texture->w;
    v1 = (float)(src->y + src->h) / texture->h;
  }
  if (flip & SDL_FLIP_HORIZONTAL) std::swap(u0, u1);
  if (flip & SDL_FLIP_VERTICAL) std::swap(v0, v1);
  float x0 = 0, y0 = 0, x1, y1;
  if (dst) {
    x0 = (float)dst->x;
    y0 = (float)dst->y;
    x1 = x0 + dst->w;
    y1 = y0 + dst->h;
  } else if (renderer->viewport_on) {
    x1 = (float)renderer->viewport.w;
    y1 = (float)renderer->viewport.h;
  } else {
    x1 = renderer->out_w;
    y1 = renderer->out_h;
  }
  float px, py;
  pen_offset(renderer, &px, &py);
  CorvaDraw* draw = renderer->draw;
  const bool add = texture->blend == SDL_BLENDMODE_ADD;
  if (add) corva_draw_additive(draw, true);
  textured_quad(draw, &texture->target, x0 + px, y0 + py, x1 + px, y1 + py, u0, v0, u1, v1,
                texture->alpha_mod / 255.0f);
  if (add) corva_draw_additive(draw, false);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Textures and surfaces
// ---------------------------------------------------------------------------------------------

SDL_Texture* SDL_CreateTexture(SDL_Renderer* renderer, uint32_t, int access, int w, int h) {
  if (!usable(renderer) || w <= 0 || h <= 0) return nullptr;
  SDL_Texture* t = (SDL_Texture*)calloc(1, sizeof(SDL_Texture));
  if (!t) return nullptr;
  t->w = w;
  t->h = h;
  t->access = access;
  t->alpha_mod = t->color_mod_r = t->color_mod_g = t->color_mod_b = 255;
  t->is_target = access == SDL_TEXTUREACCESS_TARGET;
  t->owner = renderer->draw;
  int pw = w, ph = h;
  if (t->is_target) {
    // Drawn into at the window's pixel density, so it shows as sharp as the frame around it.
    const double s = hask_sdl_scale();
    pw = (int)fmin(std::ceil(w * s), 2147483647.0);
    ph = (int)fmin(std::ceil(h * s), 2147483647.0);
  }
  bool ok = corva_target_ensure(renderer->draw, &t->target, pw, ph) == 0;
  if (ok && !t->is_target) {
    t->pixels = (uint8_t*)calloc((size_t)w * (size_t)h, 4);
    ok = t->pixels != nullptr;
  }
  if (!ok) {
    corva_target_free(&t->target);
    free(t->pixels);
    free(t);
    return nullptr;
  }
  return t;
}

void SDL_DestroyTexture(SDL_Texture* texture) {
  if (!texture) return;
  // A renderer still drawing into it would later end a target whose texture is gone.
  if (g_main.target == texture) SDL_SetRenderTarget(&g_main, nullptr);
  for (SDL_Renderer& p : g_pens)
    if (p.target == texture) SDL_SetRenderTarget(&p, nullptr);
  corva_target_free(&texture->target);
  free(texture->pixels);
  free(texture);
}

int SDL_UpdateTexture(SDL_Texture* texture, const SDL_Rect* rect, const void* pixels, int pitch) {
  SDL_Rect r;
  if (!texture || !texture->pixels || !pixels || !texture_region(texture, rect, &r)) return -1;
  const uint8_t* src = (const uint8_t*)pixels;
  for (int row = 0; row < r.h; row++) {
    memcpy(texture->pixels + (((size_t)(r.y + row) * (size_t)texture->w + (size_t)r.x) * 4),
           src + (ptrdiff_t)row * pitch, (size_t)r.w * 4);
  }
  upload(texture, r);
  return 0;
}

int SDL_LockTexture(SDL_Texture* texture, const SDL_Rect* rect, void** pixels, int* pitch) {
  SDL_Rect r;
  // A rect outside the copy would hand out a pointer past its end.
  if (!texture || !texture->pixels || !texture_region(texture, rect, &r)) return -1;
  if (pixels) *pixels = texture->pixels + (((size_t)r.y * (size_t)texture->w + (size_t)r.x) * 4);
  if (pitch) *pitch = texture->w * 4;
  return 0;
}

void SDL_UnlockTexture(SDL_Texture* texture) {
  if (!texture) return;
  upload(texture, SDL_Rect{0, 0, texture->w, texture->h});
}

int SDL_SetTextureBlendMode(SDL_Texture* texture, SDL_BlendMode blend) {
  if (!texture) return -1;
  texture->blend = blend;
  return 0;
}

int SDL_SetTextureAlphaMod(SDL_Texture* texture, uint8_t alpha) {
  if (!texture) return -1;
  texture->alpha_mod = alpha;
  return 0;
}

int SDL_SetTextureColorMod(SDL_Texture* texture, uint8_t r, uint8_t g, uint8_t b) {
  if (!texture) return -1;
  texture->color_mod_r = r;
  texture->color_mod_g = g;
  texture->color_mod_b = b;
  return 0;
}

int SDL_SetTextureScaleMode(SDL_Texture*, SDL_ScaleMode) { return 0; }

int SDL_QueryTexture(SDL_Texture* texture, uint32_t* format, int* access, int* w, int* h) {
  if (!texture) return -1;
  if (format) *format = SDL_PIXELFORMAT_ARGB8888;
  if (access) *access = texture->access;
  if (w) *w = texture->w;
  if (h) *h = texture->h;
  return 0;
}

SDL_Surface* SDL_CreateRGBSurfaceWithFormat(uint32_t, int w, int h, int, uint32_t) {
  // A negative size, or one whose pitch overflows an int, can't describe any buffer.
  if (w < 0 || h < 0 || (int64_t)w * 4 > 2147483647) return nullptr;
  SDL_Surface* s = (SDL_Surface*)calloc(1, sizeof(SDL_Surface));
  if (!s) return nullptr;
  s->w = w;
  s->h = h;
  s->pitch = w * 4;
  s->pixels = calloc((size_t)w * (size_t)h * 4 + 1, 1);  // one spare byte: a 0 × 0 surface has a buffer too
  if (!s->pixels) {
    free(s);
    return nullptr;
  }
  return s;
}

void SDL_FreeSurface(SDL_Surface* surface) {
  if (!surface) return;
  free(surface->pixels);
  free(surface);
}

int SDL_SaveBMP(SDL_Surface*, const char*) { return -1; }
