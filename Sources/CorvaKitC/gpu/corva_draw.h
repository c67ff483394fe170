// corva_draw: the kit's immediate-mode 2D drawer on GL 3.3 core. Callers bind a frame (a
// framebuffer object), open a draw pass with an origin and a scale, and call primitives, render
// targets, textures and text; solid geometry is staged as indexed triangles and sent in as few
// draw calls as possible. Main thread only (the thread the GL context is current on); nothing
// here locks. Owns its GL programs, samplers, vertex buffer and dissolve masks.
//
// Coordinates: callers give points; pixel = point × scale + origin on each axis. Pixel (0, 0)
// is the top-left corner of the current target and y grows downwards (targets are drawn
// top-down, see corva_gpu.h). Colours are four floats, straight red, green, blue, alpha 0..1
// (a theme slot passes as is); every component is clamped to 0..1 and a NaN counts as 0.
// Every function accepts a null drawer and then draws nothing and returns its stated default.
#pragma once

#include <cstddef>
#include <cstdint>

struct CorvaDraw;  // the record lives in corva_draw_internal.h, for the drawer's own units

// Pixel formats of the drawer's targets. Both are stored as RGBA8 in GL; the value says in which
// byte order the owner reads pixels back. Every caller uses BGRA.
constexpr uint32_t kCorvaPixelBGRA = 80;
constexpr uint32_t kCorvaPixelRGBA = 70;

// A render target: a texture that widgets draw into and then blit, mesh or dissolve onto the
// frame. Owned by its caller, usually inline in a widget's record; all zero has no texture.
// Holds premultiplied colour. `fbo` is the framebuffer object that draws into `tex`.
struct CorvaTarget {
  unsigned tex;  // GL texture name, 0 for none
  unsigned fbo;  // GL framebuffer name drawing into tex
  int w, h;      // size in pixels
};

// An immutable image uploaded from BGRA pixels (text bitmaps, pictures). Heap record.
struct CorvaTexture {
  unsigned tex;  // GL texture name
  int w, h;      // size in pixels
};

// --- drawer core ----------------------------------------------------------------------------

// Makes a drawer on the GL context current on this thread. `device` is the owner of that
// context (a CorvaGpu or a window), kept only to be handed back; it must not be null.
// `pixel_format` is kCorvaPixelBGRA or kCorvaPixelRGBA. Null when either is wrong, the shaders
// don't compile or link, or memory runs out.
CorvaDraw* corva_draw_create(void* device, uint32_t pixel_format);
// Releases the drawer's GL objects (its context must be current) and frees the record.
void corva_draw_destroy(CorvaDraw* draw);
void* corva_draw_device(const CorvaDraw* draw);
uint32_t corva_draw_pixel_format(const CorvaDraw* draw);
void corva_draw_device_reset(CorvaDraw* draw);  // does nothing

// Binds a frame: every following pass draws into framebuffer `fbo` of width × height pixels
// (each 1 when not above 0); it stays bound until the next call. `fbo` 0 binds no frame: drawing
// is then dropped. Staged geometry is dropped and the target stack emptied. With `clear`, the frame is cleared to `clear_color` (clamped) at its
// first drawing or, when nothing is drawn, at the outermost end.
void corva_draw_frame(CorvaDraw* draw, unsigned fbo, int width, int height, bool clear, const float* clear_color);
// The same with the window's own framebuffer (GL's 0 of the current context) as the frame. Its
// rows count from the bottom: the drawer turns the picture over, so points, clips and the
// picture stay top-down for the caller, and no copy of the frame is needed to show it.
void corva_draw_frame_window(CorvaDraw* draw, int width, int height, bool clear, const float* clear_color);

// Opens a draw pass with an origin in pixels and a scale (1 when not above 0); alpha 1,
// additive off, no clip. Passes nest five deep; a sixth counts but saves nothing.
void corva_draw_begin(CorvaDraw* draw, float origin_x, float origin_y, float scale);
// Closes a pass, restoring the enclosing pass's state; the outermost end ends every open render
// target, clears a frame nothing was drawn on, and finishes the frame.
void corva_draw_end(CorvaDraw* draw);
// Sends the staged batch to the GPU.
void corva_draw_flush(CorvaDraw* draw);

float corva_draw_scale(const CorvaDraw* draw);                          // 1 for null
void corva_draw_origin_get(const CorvaDraw* draw, float* x, float* y);  // either may be null
void corva_draw_origin(CorvaDraw* draw, float x, float y);              // pixels; no flush
// Rounds a point coordinate on the x axis to the pixel grid.
float corva_draw_snap(const CorvaDraw* draw, float x);
// Clip rect in points (x, y, w, h), relative to the origin in force when it is used; null
// clears it. Flushes first.
void corva_draw_clip(CorvaDraw* draw, const float* rect);
bool corva_draw_clip_get(const CorvaDraw* draw, float* rect);  // rect may be null
void corva_draw_alpha(CorvaDraw* draw, float a);              // clamped 0..1, NaN means 1
float corva__draw_alpha_get(const CorvaDraw* draw);           // 1 for null
void corva_draw_additive(CorvaDraw* draw, bool on);
// True when a rect in points may be visible in the current target; when not, counts one culled.
bool corva__draw_visible(CorvaDraw* draw, float x, float y, float w, float h);
int corva__draw_culled(const CorvaDraw* draw);
void corva__draw_frame_size(const CorvaDraw* draw, int* width, int* height);
// GL draw calls issued since the drawer was made (never reset): for tests and benchmarks.
long corva__draw_calls(const CorvaDraw* draw);
// The frame's fingerprint: everything sent since corva_draw_frame (targets bound and cleared,
// pipelines, textures and the pixels of those made or noted, scissors, every vertex) folded into
// one number, so two frames with the same fingerprint draw the same picture. A dry drawer sends
// nothing to the GPU: its frame only computes the fingerprint (textures are still made, so
// their names stay valid for a later frame). Set it before corva_draw_frame; it stays until
// changed. corva_draw_note folds in pixels the caller uploads into a texture of its own.
void corva_draw_set_dry(CorvaDraw* draw, bool dry);
bool corva_draw_is_dry(const CorvaDraw* draw);
uint64_t corva_draw_fingerprint(const CorvaDraw* draw);
void corva_draw_note(CorvaDraw* draw, const void* data, size_t bytes);

// --- primitives -----------------------------------------------------------------------------
// Axis-aligned shapes are snapped to whole pixels; slanted shapes get a one-pixel soft edge.

void corva_fill_rect(CorvaDraw* draw, float x, float y, float w, float h, const float* color);
void corva_fill_rect_vgrad(CorvaDraw* draw, float x, float y, float w, float h, const float* top,
                           const float* bottom);
void corva_fill_rect_hgrad(CorvaDraw* draw, float x, float y, float w, float h, const float* left,
                           const float* right);
void corva_frame_rect(CorvaDraw* draw, float x, float y, float w, float h, float thickness, const float* color);
void corva_fill_tri(CorvaDraw* draw, float x0, float y0, float x1, float y1, float x2, float y2, const float* color);
void corva_fill_diamond(CorvaDraw* draw, float cx, float cy, float half_w, float half_h, const float* color);
// Four corners (x[4], y[4]) with a colour each (colors[4][4]); not soft, not culled.
void corva_fill_quad(CorvaDraw* draw, const float* x, const float* y, const float (*colors)[4]);
void corva_fill_convex(CorvaDraw* draw, const float* x, const float* y, int count, const float* color);
void corva_fill_strip(CorvaDraw* draw, const float* ax, const float* ay, const float* bx, const float* by,
                      int count, const float* color);
void corva_line(CorvaDraw* draw, float x0, float y0, float x1, float y1, float thickness, const float* color);
// Text in the 5x7 pixel font; alignment 0 left, 1 centre, 2 right; y is the top; size is points
// per font pixel. Returns the width in points.
float corva_pixtext(CorvaDraw* draw, const char* text, int align, float x, float y, float size, const float* color);
float corva_pixtext_width(const CorvaDraw* draw, const char* text, float size);

// --- render targets and textures ----------------------------------------------------------------

// 0 when the target has a texture of that size (made or kept), -1 on failure (sizes over 16384;
// sizes below 1 become 1). A kept target keeps its content.
int corva_target_ensure(CorvaDraw* draw, CorvaTarget* target, int width, int height);
void corva_target_free(CorvaTarget* target);
// Starts drawing into the target, cleared to `clear_color` premultiplied. Returns 0 when begun,
// -1 when ignored (no texture, or four targets already open; the ignored begin is counted and
// its end pops nothing, so drawing stays in the target that was open).
int corva_target_begin(CorvaDraw* draw, CorvaTarget* target, const float* clear_color);
void corva_target_end(CorvaDraw* draw);
void corva_target_blit(CorvaDraw* draw, const CorvaTarget* target, float x, float y);
// Triangles (count cut to a multiple of 3) textured from the target: positions in points,
// texture coordinates 0..1, uv pairs; linear filtering.
void corva_target_mesh(CorvaDraw* draw, const CorvaTarget* target, const float* pos, const float* uv, int count,
                       float alpha);
// Erases the cells of the target hidden at dissolve level 0..12 (cell size in points).
void corva_target_dither(CorvaDraw* draw, const CorvaTarget* target, int level, float cell);

// A texture from BGRA pixels (4 bytes a pixel, rows packed); null on failure.
CorvaTexture* corva__tex_create_bgra(CorvaDraw* draw, int width, int height, const uint8_t* bgra);
void corva__tex_destroy(CorvaTexture* tex);
int corva__tex_width(const CorvaTexture* tex);
int corva__tex_height(const CorvaTexture* tex);
// Draws the source rect (texture pixels) 1:1 with its top-left at (dx, dy) points, tinted by
// `color` (straight alpha; text bitmaps).
void corva__draw_texture(CorvaDraw* draw, const CorvaTexture* tex, int sx, int sy, int sw, int sh, float dx,
                         float dy, const float* color);
// Draws the whole texture scaled to fill the rect (premultiplied; pictures).
void corva__draw_picture(CorvaDraw* draw, const CorvaTexture* tex, bool linear, float x, float y, float w, float h);

// --- recording tap (tests) ------------------------------------------------------------------------
// While a tap is set on a drawer, the primitives, text, target blits and meshes and texture draws
// append what they were asked to draw to the tap instead of drawing it: coordinates as the caller
// gave them (points), with the pass state in force. Passes, clips, alpha and additive still
// change the drawer's state as usual.

enum CorvaDrawOp : int32_t {
  CORVA_OP_RECT = 0,     // v: x, y, w, h
  CORVA_OP_VGRAD = 1,    // v: x, y, w, h; color: top, color2: bottom
  CORVA_OP_HGRAD = 2,    // v: x, y, w, h; color: left, color2: right
  CORVA_OP_FRAME = 3,    // v: x, y, w, h, thickness
  CORVA_OP_TRI = 4,      // v: x0, y0, x1, y1, x2, y2
  CORVA_OP_DIAMOND = 5,  // v: cx, cy, half_w, half_h
  CORVA_OP_QUAD = 6,     // points: 4 corners; color: the first corner's
  CORVA_OP_CONVEX = 7,   // points: count corners
  CORVA_OP_STRIP = 8,    // points: count points of side a, then count of side b
  CORVA_OP_LINE = 9,     // v: x0, y0, x1, y1, thickness
  CORVA_OP_TEXT = 10,    // v: x, y, size, align; text
  CORVA_OP_BLIT = 11,    // v: x, y, target w, target h (pixels)
  CORVA_OP_MESH = 12,    // v: alpha; points: count positions
  CORVA_OP_TEXTURE = 13, // v: sx, sy, sw, sh, dx, dy
  CORVA_OP_PICTURE = 14, // v: x, y, w, h
};

struct CorvaDrawRecord {
  int32_t op;         // CorvaDrawOp
  float v[8];         // the call's numbers (see the op)
  float color[4];     // as given (not clamped); zero when the op has none
  float color2[4];    // the second colour of a gradient
  float alpha;        // the pass alpha in force
  uint8_t additive;   // additive blending in force
  uint8_t clipped;    // a clip was in force (clip holds it, in points of its own origin)
  float clip[4];
  float origin[2];    // the pass origin in pixels and its scale
  float scale;
  int32_t first;      // index of the first point (x, y pairs) in the tap's point pool
  int32_t count;      // points kept for this record
  char text[48];      // TEXT: the text, cut to fit
};

struct CorvaDrawTap {
  CorvaDrawRecord* records;  // caller's storage
  int32_t capacity;
  int32_t count;    // records kept
  int32_t dropped;  // records that found no room
  float* points;    // caller's storage for x, y pairs
  int32_t point_capacity;  // pairs
  int32_t point_count;     // pairs kept
};

// Sets (or, with null, removes) the drawer's tap. The caller keeps the tap alive while it is set.
void corva__draw_tap(CorvaDraw* draw, CorvaDrawTap* tap);
