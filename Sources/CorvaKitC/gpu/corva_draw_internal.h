// corva_draw_internal: the drawer's record and the internal operations its units share (the
// core in corva_draw.cpp, primitives in corva_draw_prim.cpp, targets and textures in
// corva_draw_target.cpp, the dissolve pass in corva_draw_dither.cpp). Not for callers outside
// the drawer. Main thread only.
#pragma once

#include <cstdint>

#include "corva_draw.h"

constexpr int kCdMaxVerts = 8192;      // staged vertices per batch
constexpr int kCdMaxIdx = 24576;       // staged indices per batch
constexpr int kCdPassLevels = 5;       // nested passes that save and restore state
constexpr int kCdMaxTargets = 4;       // open render targets
constexpr int kCdPipes = 7;            // pipelines, see kCdPipe*
constexpr int kCdDitherLevels = 12;    // mask textures 1..11 are used

// Pipelines: fragment stage and blend factors.
enum : int {
  kCdPipeSolid = 0,     // solid, straight alpha "over"
  kCdPipeSolidAdd = 1,  // solid, additive
  kCdPipeTex = 2,       // texture (nearest) tinted, straight alpha: text bitmaps
  kCdPipeTexAdd = 3,    // the same, additive
  kCdPipePremul = 4,    // premultiplied texture, nearest: target blits
  kCdPipeMask = 5,      // dissolve mask: multiplies the target by the mask's alpha (repeat)
  kCdPipePremulLin = 6  // premultiplied texture, linear: pictures and meshes
};

// A distance to an edge that no pixel of the primitive comes near: full coverage.
constexpr float kCdNoEdge = 1.0e4f;

// One staged vertex: pixels, a straight colour, and the signed distances in pixels (positive
// inside) from the vertex to the three edges of a soft-edged triangle (kCdNoEdge for the rest).
struct CdVert {
  float x, y;
  float r, g, b, a;
  float edge[3] = {kCdNoEdge, kCdNoEdge, kCdNoEdge};
};

// One vertex as the GPU reads it (44 bytes). The solid pipelines take the colour's alpha times
// the coverage the edge distances give (see kSolidSource); the textured ones ignore them.
struct CdGpuVert {
  float color[4];
  float pos[2];  // pixels
  float uv[2];
  float edge[3] = {kCdNoEdge, kCdNoEdge, kCdNoEdge};
};

// The draw state a nested pass saves.
struct CdSaved {
  float origin_x, origin_y, scale, alpha;
  bool additive, clip_on;
  float clip[4];
};

struct CdTargetEntry {
  unsigned tex, fbo;
  int w, h;
  float origin_x, origin_y;  // of the enclosing level
  bool clip_on;
  float clip[4];
};

// GL objects and the frame binding.
struct CdState {
  void* device;
  unsigned prog_solid, prog_tex;  // programs: colour only; texture times colour
  int vp_solid, vp_tex;           // uniform locations of the viewport size
  unsigned sampler[3];            // nearest clamp, linear clamp, nearest repeat
  unsigned vao;
  unsigned vbuf;                  // vertex buffer being filled
  long vbuf_size;                 // its size in bytes
  long voff;                      // first free byte
  // frame
  unsigned frame_fbo;             // 0: no frame bound (drawing is dropped), unless frame_window
  bool frame_window;              // the frame is the window's own framebuffer: rows from the bottom
  int frame_w, frame_h;
  bool frame_clear;
  float frame_clear_color[4];
  // the open "encoder": the framebuffer bound with the drawer's state
  bool enc;
  unsigned cur_fbo;
  int cur_w, cur_h;
  bool cur_is_frame;
  bool cur_flipped;               // the target counts rows from the bottom (the window's frame)
  // GL state as last set, so unchanged state is not set again
  int cur_pipe;                   // -1 unknown
  unsigned cur_texture;
  float cur_vp[3];                // viewport width, height, and -1 when turned over
  int cur_scissor[4];
  unsigned tile[kCdDitherLevels];  // dissolve mask textures by level (1..11)
  long draw_calls;
};

struct CorvaDraw {
  CdState state;
  uint32_t pixel_format;
  int depth;  // open draw passes
  float origin_x, origin_y;
  float scale;
  float alpha;
  bool additive;
  bool clip_on;
  float clip[4];
  CdSaved saved[kCdPassLevels - 1];  // levels 1..4
  CdTargetEntry targets[kCdMaxTargets];
  int target_depth;
  // Every target begin still open, pushed or ignored (no texture, or the stack full): bit i of
  // target_pushed says whether begin i pushed, so an ignored begin's end pops nothing.
  int target_calls;
  uint64_t target_pushed;
  bool cull_on;
  float cull[4];  // x0, y0, x1, y1 in pixels
  int culled;
  uint8_t batch_pipe;  // 0 blend, 1 additive
  CorvaDrawTap* tap;  // set: calls are recorded instead of drawn
  // What the frame sent so far (targets, clears, pipelines, textures, scissors, vertices) folded
  // into one number; in a dry frame that is all that happens (no GL call draws anything).
  uint64_t print;
  bool dry;
  int nverts, nidx;
  CdVert verts[kCdMaxVerts];
  int idx[kCdMaxIdx];
};

// With a tap set, records one call and returns true (the caller then draws nothing). `pts` holds
// `npts` x, y pairs; `b` and `nb` a second run of pairs (a ribbon's other side).
bool cd_tap(CorvaDraw* draw, int op, const float* v, int nv, const float* color, const float* color2,
            const float* ax, const float* ay, int npts, const float* bx = nullptr, const float* by = nullptr,
            int nb = 0, const char* text = nullptr);

// Folds bytes into the frame's fingerprint.
void cd_mix(CorvaDraw* draw, const void* data, size_t bytes);

// A colour component clamped to 0..1, NaN as 0.
inline float cd_unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Room for a primitive of `nv` vertices and `ni` indices in the staged batch: flushes when the
// blend mode changed or the batch is full; false (nothing flushed) when it could never fit.
bool cd_reserve(CorvaDraw* draw, int nv, int ni);
// Sends `n` GPU vertices as triangles with a pipeline and texture (0 for none) into the current
// target, under the scissor of the clip in force. Dropped without a frame or with an empty clip.
void cd_encode(CorvaDraw* draw, int pipe, const CdGpuVert* v, int n, unsigned texture);
// Fills the pixel rect l, t, r, b (whole pixels) with an opaque colour under the clip in force,
// after everything staged before it: what a blended opaque rect draws, as a clear of that rect
// (the renderer then writes the pixels without reading them back to blend).
void cd_clear_rect(CorvaDraw* draw, float l, float t, float r, float b, const float* rgb);
// Binds the current target (the top render target or the frame) for drawing, clearing it when
// asked or when the frame's clear is still due. False without a frame.
bool cd_open_encoder(CorvaDraw* draw, bool clear, const float* clear_color);
bool cd_ensure_encoder(CorvaDraw* draw);
void cd_end_encoder(CorvaDraw* draw);
// Recomputes the cull rect after a change of origin, clip, pass level or target.
void cd_update_cull(CorvaDraw* draw);
// Ends every open render target (outermost pass end); defined with the targets.
void cd_targets_end_all(CorvaDraw* draw);
// A GL texture of w × h RGBA8 pixels, filled from BGRA bytes when given (rows packed), nearest
// filtering, no mipmaps; 0 on failure. Leaves the unit's binding as it was, so an open encoder
// keeps its texture.
unsigned cd_make_texture(int w, int h, const uint8_t* bgra);
// Sends a textured quad straight to the GPU (no staging): pixel rect l, t, r, b and texture
// rect u0, v0, u1, v1, one colour.
void cd_tex_quad(CorvaDraw* draw, int pipe, unsigned texture, float l, float t, float r, float b, float u0, float v0,
                 float u1, float v1, const float* color);
