// hask_sdl_render: the drawing half of the SDL2-style layer (the window-free half is
// Sources/Compat/hask_sdl.h): the renderer, textures and surfaces the recorder core draws its
// main view with, each call mapped onto the kit drawer in the same frame as the kit's widgets.
// Main thread only, no locks. Owns the main renderer, the eight pens, every SDL_Texture's GPU
// texture and CPU copy, and the one upload scratch buffer.
#pragma once

#include <cstdint>

#include "corva_draw.h"
#include "hask_sdl.h"  // SDL_Rect

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Codes
// [SECTION] Records
// [SECTION] Layer functions
// [SECTION] Renderer
// [SECTION] Textures and surfaces

// ---------------------------------------------------------------------------------------------
// [SECTION] Codes (SDL2's published values)
// ---------------------------------------------------------------------------------------------

enum SDL_BlendMode : int32_t {
  SDL_BLENDMODE_NONE = 0,
  SDL_BLENDMODE_BLEND = 1,
  SDL_BLENDMODE_ADD = 2,
  SDL_BLENDMODE_MOD = 4,  // drawn as BLEND here
};

enum SDL_RendererFlip : int32_t {
  SDL_FLIP_NONE = 0,
  SDL_FLIP_HORIZONTAL = 1,
  SDL_FLIP_VERTICAL = 2,
};

enum SDL_TextureAccess : int32_t {
  SDL_TEXTUREACCESS_STATIC = 0,
  SDL_TEXTUREACCESS_STREAMING = 1,
  SDL_TEXTUREACCESS_TARGET = 2,
};

enum SDL_ScaleMode : int32_t { SDL_ScaleModeNearest = 0, SDL_ScaleModeLinear = 1, SDL_ScaleModeBest = 2 };

enum SDL_bool : int32_t { SDL_FALSE = 0, SDL_TRUE = 1 };

constexpr uint32_t SDL_PIXELFORMAT_ARGB8888 = 0x16362004;

// ---------------------------------------------------------------------------------------------
// [SECTION] Records
// ---------------------------------------------------------------------------------------------

struct SDL_Point {
  int32_t x, y;
};

struct SDL_FPoint {
  float x, y;
};

struct SDL_Color {
  uint8_t r, g, b, a;
};

struct SDL_Vertex {
  SDL_FPoint position;
  SDL_Color color;
  SDL_FPoint tex_coord;
};

struct SDL_PixelFormat;  // never made here: surfaces carry a null format
struct SDL_BlitMap;

// SDL2's published layout; this layer fills w, h, pitch (w × 4) and pixels (zeroed) only.
struct SDL_Surface {
  uint32_t flags;
  SDL_PixelFormat* format;
  int w, h;
  int pitch;
  void* pixels;
  void* userdata;
  int locked;
  void* list_blitmap;
  SDL_Rect clip_rect;
  SDL_BlitMap* map;
  int refcount;
};

struct SDL_Texture;

// A renderer over one kit drawer. Coordinates are window points; the drawer's scale makes pixels.
struct SDL_Renderer {
  CorvaDraw* draw;  // not owned
  uint8_t r, g, b, a;
  int32_t blend;  // 0 none (draws opaque), 1 blend, 2 add; any other value blends
  SDL_Rect viewport;
  bool viewport_on;
  SDL_Rect clip;  // relative to the viewport's origin while a viewport is set
  bool clip_on;
  SDL_Texture* target;  // null: drawing goes to the frame
  float scale;          // pixels per point; not above 0 counts as 1
  float out_w, out_h;   // output size in points
};

// A texture: a render target drawn at full pixel resolution, or an image kept as a CPU copy
// (ARGB8888, bytes B, G, R, A) and uploaded premultiplied into its GPU texture.
struct SDL_Texture {
  CorvaTarget target;  // owned
  int32_t w, h;        // size as created (points for render targets)
  int32_t access;      // SDL_TextureAccess
  int32_t blend;       // only SDL_BLENDMODE_ADD changes how it is drawn
  uint8_t alpha_mod;
  uint8_t color_mod_r, color_mod_g, color_mod_b;  // kept for the getter's sake, never applied
  uint8_t* pixels;  // w × h × 4, owned; null for render targets
  bool is_target;
  CorvaDraw* owner;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Layer functions (application side)
// ---------------------------------------------------------------------------------------------

// Makes the main renderer wrap the drawer (opaque colour, scale 1) and returns it.
SDL_Renderer* hask_sdl_renderer(CorvaDraw* draw);
// The renderer of a drawer: the main one for its own drawer, else that drawer's pen, taking the
// first free of eight (slot 0 when all are taken). Null for null.
SDL_Renderer* hask_sdl_renderer_for(CorvaDraw* draw);
CorvaDraw* hask_sdl_draw(const SDL_Renderer* renderer);
float hask_sdl_scale(void);  // the main renderer's scale, 1 when not above 0
// Starts a frame: scale and output size (points); viewport, clip and target off; opaque black;
// blend none. Nothing set in one frame leaks into the next.
void hask_sdl_frame_begin(SDL_Renderer* renderer, float scale, float width, float height);
// Opens a drawer pass at (x, y) points with the scale of the drawer's renderer.
void hask_sdl_draw_begin(CorvaDraw* draw, float x, float y);

// ---------------------------------------------------------------------------------------------
// [SECTION] Renderer (0 on success, -1 on failure, as SDL2)
// ---------------------------------------------------------------------------------------------

int SDL_SetRenderDrawColor(SDL_Renderer* renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
int SDL_GetRenderDrawColor(SDL_Renderer* renderer, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a);
int SDL_SetRenderDrawBlendMode(SDL_Renderer* renderer, SDL_BlendMode blend);
int SDL_GetRenderDrawBlendMode(SDL_Renderer* renderer, SDL_BlendMode* blend);
// The whole target texture, or the whole output whatever the viewport, at full opacity.
int SDL_RenderClear(SDL_Renderer* renderer);
int SDL_RenderFillRect(SDL_Renderer* renderer, const SDL_Rect* rect);  // null: target, viewport or output
int SDL_RenderFillRects(SDL_Renderer* renderer, const SDL_Rect* rects, int count);
int SDL_RenderDrawRect(SDL_Renderer* renderer, const SDL_Rect* rect);
int SDL_RenderDrawLine(SDL_Renderer* renderer, int x1, int y1, int x2, int y2);
int SDL_RenderDrawLines(SDL_Renderer* renderer, const SDL_Point* points, int count);
int SDL_RenderDrawPoint(SDL_Renderer* renderer, int x, int y);
// Triangles of corners (indices when given, else the vertices in order), each in its first
// corner's colour; a texture with a GPU texture is mapped on instead.
int SDL_RenderGeometry(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Vertex* vertices, int num_vertices,
                       const int* indices, int num_indices);
int SDL_RenderSetViewport(SDL_Renderer* renderer, const SDL_Rect* rect);  // drops the clip rect
void SDL_RenderGetViewport(SDL_Renderer* renderer, SDL_Rect* rect);
int SDL_RenderSetClipRect(SDL_Renderer* renderer, const SDL_Rect* rect);
void SDL_RenderGetClipRect(SDL_Renderer* renderer, SDL_Rect* rect);
SDL_bool SDL_RenderIsClipEnabled(SDL_Renderer* renderer);
int SDL_GetRendererOutputSize(SDL_Renderer* renderer, int* w, int* h);
int SDL_SetRenderTarget(SDL_Renderer* renderer, SDL_Texture* texture);
int SDL_RenderCopy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst);
// Angle and centre are ignored; flip bit 1 mirrors left-right, bit 2 top-bottom.
int SDL_RenderCopyEx(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst,
                     double angle, const SDL_Point* center, SDL_RendererFlip flip);
void SDL_RenderPresent(SDL_Renderer* renderer);    // the kit window presents
void SDL_DestroyRenderer(SDL_Renderer* renderer);  // renderers live as long as the process
int SDL_RenderFlush(SDL_Renderer* renderer);
int SDL_RenderReadPixels(SDL_Renderer* renderer, const SDL_Rect* rect, uint32_t format, void* pixels, int pitch);

// ---------------------------------------------------------------------------------------------
// [SECTION] Textures and surfaces
// ---------------------------------------------------------------------------------------------

// Null for a renderer without a drawer or a size not above 0; the format is ignored (ARGB8888).
SDL_Texture* SDL_CreateTexture(SDL_Renderer* renderer, uint32_t format, int access, int w, int h);
void SDL_DestroyTexture(SDL_Texture* texture);
// Copies rows (pitch bytes apart) into the CPU copy and uploads them. Fails for render targets
// and for a rect not wholly inside the texture; nothing is copied then.
int SDL_UpdateTexture(SDL_Texture* texture, const SDL_Rect* rect, const void* pixels, int pitch);
int SDL_LockTexture(SDL_Texture* texture, const SDL_Rect* rect, void** pixels, int* pitch);
void SDL_UnlockTexture(SDL_Texture* texture);  // uploads the whole texture
int SDL_SetTextureBlendMode(SDL_Texture* texture, SDL_BlendMode blend);
int SDL_SetTextureAlphaMod(SDL_Texture* texture, uint8_t alpha);
int SDL_SetTextureColorMod(SDL_Texture* texture, uint8_t r, uint8_t g, uint8_t b);
int SDL_SetTextureScaleMode(SDL_Texture* texture, SDL_ScaleMode mode);  // does nothing
int SDL_QueryTexture(SDL_Texture* texture, uint32_t* format, int* access, int* w, int* h);
SDL_Surface* SDL_CreateRGBSurfaceWithFormat(uint32_t flags, int w, int h, int depth, uint32_t format);
void SDL_FreeSurface(SDL_Surface* surface);
int SDL_SaveBMP(SDL_Surface* surface, const char* file);  // no capture through this layer: -1
