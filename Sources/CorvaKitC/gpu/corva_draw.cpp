// corva_draw: the drawer core: the GL programs and pipelines, frame binding, draw passes and
// their state stack, clip and cull, the staged batch and its flush, and the streaming vertex
// buffer every draw call takes its vertices from. Main thread only (the thread the drawer's GL
// context is current on). Owns the drawer record and its GL objects; the staging expansion
// array is one static shared by every drawer (they are all on the main thread).
#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_draw_internal.h"
#include "corva_thread.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Shaders and pipelines
// [SECTION] Programs, samplers and the vertex array
// [SECTION] Vertex space, pipeline switches, scissor and saved state
// [SECTION] Internal operations
// [SECTION] The drawer: life, frames, passes, origin, clip and alpha
// [SECTION] Recording tap

// ---------------------------------------------------------------------------------------------
// [SECTION] Shaders and pipelines
// ---------------------------------------------------------------------------------------------

namespace {

// A flush of a whole batch expands into this many GPU vertices.
CdGpuVert g_expand[kCdMaxIdx];

constexpr long kVertexBufferBytes = 2L << 20;  // one streaming buffer; a whole batch (1056 KiB) fits

// Frames and targets of our own are drawn top-down (row 0 of the framebuffer is the picture's top
// row), so pixel y maps to GL's window y directly; the window's own framebuffer counts rows from
// the bottom, and there u_vp.z = -1 turns the picture over (scissors are turned in step).
const char* kVertexSource = R"(#version 330 core
layout(location = 0) in vec4 a_color;
layout(location = 1) in vec2 a_pos;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec3 a_edge;
uniform vec3 u_vp;
out vec4 v_color;
out vec2 v_uv;
out vec3 v_edge;
void main() {
  vec2 p = a_pos / u_vp.xy * 2.0 - 1.0;
  gl_Position = vec4(p.x, p.y * u_vp.z, 0.0, 1.0);
  v_color = a_color;
  v_uv = a_uv;
  v_edge = a_edge;
}
)";

// A soft-edged triangle is one triangle grown half a pixel past its edges, its coverage worked
// out per pixel from the least of its distances to the three edges: a ramp one pixel wide
// centred on the outline, as the staged feather of a polygon has it (past a corner too, where
// the miter gives the region to the edge farther out). Everything else has its edges far away.
const char* kSolidSource = R"(#version 330 core
in vec4 v_color;
in vec2 v_uv;
in vec3 v_edge;
out vec4 o_color;
void main() {
  float d = min(v_edge.x, min(v_edge.y, v_edge.z));
  o_color = vec4(v_color.rgb, v_color.a * clamp(d + 0.5, 0.0, 1.0));
}
)";

// Nearest, linear or repeating sampling is the sampler object's, bound per pipeline.
const char* kTextureSource = R"(#version 330 core
in vec4 v_color;
in vec2 v_uv;
uniform sampler2D u_tex;
out vec4 o_color;
void main() { o_color = texture(u_tex, v_uv) * v_color; }
)";

enum Sampler { kNearest = 0, kLinear = 1, kRepeat = 2 };

struct Pipe {
  bool textured;
  int sampler;
  GLenum src, dst, src_a, dst_a;
};

// The seven pipelines: fragment stage, sampling, and the blend factors (source colour,
// destination colour, source alpha, destination alpha), all with the add operation.
const Pipe kPipes[kCdPipes] = {
    {false, kNearest, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
    {false, kNearest, GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE},
    {true, kNearest, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
    {true, kNearest, GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE},
    {true, kNearest, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
    {true, kRepeat, GL_ZERO, GL_SRC_ALPHA, GL_ZERO, GL_SRC_ALPHA},
    {true, kLinear, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Programs, samplers and the vertex array
// ---------------------------------------------------------------------------------------------

GLuint compile(GLenum kind, const char* source) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(s);
    return 0;
  }
  return s;
}

GLuint link(GLuint vs, GLuint fs) {
  const GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  glBindAttribLocation(p, 0, "a_color");
  glBindAttribLocation(p, 1, "a_pos");
  glBindAttribLocation(p, 2, "a_uv");
  glBindAttribLocation(p, 3, "a_edge");
  glLinkProgram(p);
  glDetachShader(p, vs);
  glDetachShader(p, fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

bool make_programs(CdState* st) {
  const GLuint vs = compile(GL_VERTEX_SHADER, kVertexSource);
  const GLuint solid = compile(GL_FRAGMENT_SHADER, kSolidSource);
  const GLuint tex = compile(GL_FRAGMENT_SHADER, kTextureSource);
  if (vs && solid) st->prog_solid = link(vs, solid);
  if (vs && tex) st->prog_tex = link(vs, tex);
  glDeleteShader(vs);
  glDeleteShader(solid);
  glDeleteShader(tex);
  if (!st->prog_solid || !st->prog_tex) return false;
  st->vp_solid = glGetUniformLocation(st->prog_solid, "u_vp");
  st->vp_tex = glGetUniformLocation(st->prog_tex, "u_vp");
  glUseProgram(st->prog_tex);
  glUniform1i(glGetUniformLocation(st->prog_tex, "u_tex"), 0);
  glUseProgram(0);
  return st->vp_solid >= 0 && st->vp_tex >= 0;
}

void make_samplers(CdState* st) {
  glGenSamplers(3, st->sampler);
  const GLint filter[3] = {GL_NEAREST, GL_LINEAR, GL_NEAREST};
  const GLint wrap[3] = {GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_REPEAT};
  for (int i = 0; i < 3; i++) {
    glSamplerParameteri(st->sampler[i], GL_TEXTURE_MIN_FILTER, filter[i]);
    glSamplerParameteri(st->sampler[i], GL_TEXTURE_MAG_FILTER, filter[i]);
    glSamplerParameteri(st->sampler[i], GL_TEXTURE_WRAP_S, wrap[i]);
    glSamplerParameteri(st->sampler[i], GL_TEXTURE_WRAP_T, wrap[i]);
  }
}

void make_vertex_array(CdState* st) {
  glGenVertexArrays(1, &st->vao);
  glGenBuffers(1, &st->vbuf);
  glBindVertexArray(st->vao);
  glBindBuffer(GL_ARRAY_BUFFER, st->vbuf);
  glBufferData(GL_ARRAY_BUFFER, kVertexBufferBytes, nullptr, GL_STREAM_DRAW);
  st->vbuf_size = kVertexBufferBytes;
  st->voff = 0;
  const GLsizei stride = sizeof(CdGpuVert);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, (const void*)offsetof(CdGpuVert, color));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, (const void*)offsetof(CdGpuVert, pos));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, (const void*)offsetof(CdGpuVert, uv));
  glEnableVertexAttribArray(3);
  glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, stride, (const void*)offsetof(CdGpuVert, edge));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void release_gl(CdState* st) {
  if (st->prog_solid) glDeleteProgram(st->prog_solid);
  if (st->prog_tex) glDeleteProgram(st->prog_tex);
  if (st->sampler[0]) glDeleteSamplers(3, st->sampler);
  if (st->vao) glDeleteVertexArrays(1, &st->vao);
  if (st->vbuf) glDeleteBuffers(1, &st->vbuf);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Vertex space, pipeline switches, scissor and saved state
// ---------------------------------------------------------------------------------------------

// Where `bytes` of vertices go in the vertex buffer: the next whole vertex (a draw names its
// first vertex by index), or, when the buffer is full, the start of fresh storage (the old
// storage is orphaned: the driver keeps it for the draws still reading it, so nothing waits for
// the GPU).
long vspace(CdState* st, long bytes) {
  constexpr long kStride = (long)sizeof(CdGpuVert);
  long at = (st->voff + kStride - 1) / kStride * kStride;
  if (at + bytes > st->vbuf_size) {
    glBufferData(GL_ARRAY_BUFFER, st->vbuf_size, nullptr, GL_STREAM_DRAW);
    at = 0;
  }
  st->voff = at + bytes;
  return at;
}

void set_pipe(CorvaDraw* draw, int pipe) {
  CdState* st = &draw->state;
  const Pipe& p = kPipes[pipe];
  if (st->cur_pipe == pipe) return;
  const bool was_textured = st->cur_pipe >= 0 && kPipes[st->cur_pipe].textured;
  if (st->cur_pipe < 0 || was_textured != p.textured) {
    glUseProgram(p.textured ? st->prog_tex : st->prog_solid);
    st->cur_vp[0] = st->cur_vp[1] = -1.0f;  // each program holds its own uniform
  }
  glBlendFuncSeparate(p.src, p.dst, p.src_a, p.dst_a);
  if (p.textured) glBindSampler(0, st->sampler[p.sampler]);
  st->cur_pipe = pipe;
}

// The scissor of the clip in force (pixels, top-down, clamped to the target); false when empty.
bool scissor_of(const CorvaDraw* draw, int out[4]) {
  const CdState* st = &draw->state;
  double x0 = 0, y0 = 0, x1 = st->cur_w, y1 = st->cur_h;
  if (draw->clip_on) {
    const double s = draw->scale, ox = draw->origin_x, oy = draw->origin_y;
    const double cx = draw->clip[0], cy = draw->clip[1], cw = draw->clip[2], ch = draw->clip[3];
    const double lx = std::floor(cx * s + ox + 0.5), ly = std::floor(cy * s + oy + 0.5);
    const double ux = std::floor((cx + cw) * s + ox + 0.5), uy = std::floor((cy + ch) * s + oy + 0.5);
    if (!(lx == lx && ly == ly && ux == ux && uy == uy)) return false;  // NaN: nothing passes
    // Lower corner not below 0, upper not beyond the target; both kept inside it so they fit int.
    x0 = std::fmin(std::fmax(lx, 0.0), x1);
    y0 = std::fmin(std::fmax(ly, 0.0), y1);
    x1 = std::fmax(std::fmin(ux, x1), 0.0);
    y1 = std::fmax(std::fmin(uy, y1), 0.0);
  }
  if (!(x1 > x0 && y1 > y0)) return false;
  out[0] = (int)x0;
  out[1] = (int)y0;
  out[2] = (int)(x1 - x0);
  out[3] = (int)(y1 - y0);
  return true;
}

// Sets the GL scissor to a box in the target's top-down pixels, unless it is set already.
void set_scissor(CdState* st, const int* box) {
  if (memcmp(box, st->cur_scissor, sizeof st->cur_scissor) == 0) return;
  glScissor(box[0], st->cur_flipped ? st->cur_h - box[1] - box[3] : box[1], box[2], box[3]);
  memcpy(st->cur_scissor, box, sizeof st->cur_scissor);
}

void save_state(const CorvaDraw* draw, CdSaved* s) {
  s->origin_x = draw->origin_x;
  s->origin_y = draw->origin_y;
  s->scale = draw->scale;
  s->alpha = draw->alpha;
  s->additive = draw->additive;
  s->clip_on = draw->clip_on;
  memcpy(s->clip, draw->clip, sizeof s->clip);
}

void restore_state(CorvaDraw* draw, const CdSaved* s) {
  draw->origin_x = s->origin_x;
  draw->origin_y = s->origin_y;
  draw->scale = s->scale;
  draw->alpha = s->alpha;
  draw->additive = s->additive;
  draw->clip_on = s->clip_on;
  memcpy(draw->clip, s->clip, sizeof draw->clip);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Internal operations
// ---------------------------------------------------------------------------------------------

void cd_update_cull(CorvaDraw* draw) {
  int w = draw->state.frame_w, h = draw->state.frame_h;
  if (draw->target_depth > 0) {
    w = draw->targets[draw->target_depth - 1].w;
    h = draw->targets[draw->target_depth - 1].h;
  }
  draw->cull_on = w > 0 && h > 0;
  float x0 = 0, y0 = 0, x1 = (float)w, y1 = (float)h;
  if (draw->cull_on && draw->clip_on) {
    const float s = draw->scale;
    const float cx0 = draw->clip[0] * s + draw->origin_x;
    const float cy0 = draw->clip[1] * s + draw->origin_y;
    const float cx1 = (draw->clip[0] + draw->clip[2]) * s + draw->origin_x;
    const float cy1 = (draw->clip[1] + draw->clip[3]) * s + draw->origin_y;
    x0 = cx0 > 0 ? cx0 : 0;
    y0 = cy0 > 0 ? cy0 : 0;
    x1 = cx1 < (float)w ? cx1 : (float)w;
    y1 = cy1 < (float)h ? cy1 : (float)h;
  }
  draw->cull[0] = x0 - 1;
  draw->cull[1] = y0 - 1;
  draw->cull[2] = x1 + 1;
  draw->cull[3] = y1 + 1;
}

void cd_end_encoder(CorvaDraw* draw) {
  CdState* st = &draw->state;
  st->enc = false;
  st->cur_fbo = 0;
}

void cd_mix(CorvaDraw* draw, const void* data, size_t bytes) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = draw->print ^ (bytes * kMul);
  const auto* p = static_cast<const uint8_t*>(data);
  for (; bytes >= 8; bytes -= 8, p += 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  for (; bytes > 0; bytes--, p++) h = ((h ^ *p) * kMul) ^ (h >> 31);
  draw->print = h;
}

bool cd_open_encoder(CorvaDraw* draw, bool clear, const float* clear_color) {
  cd_end_encoder(draw);
  CdState* st = &draw->state;
  if (!st->frame_fbo && !st->frame_window) return false;
  float color[4] = {0, 0, 0, 0};
  if (clear && clear_color) memcpy(color, clear_color, sizeof color);
  if (draw->target_depth > 0) {
    const CdTargetEntry& t = draw->targets[draw->target_depth - 1];
    st->cur_fbo = t.fbo;
    st->cur_w = t.w;
    st->cur_h = t.h;
    st->cur_is_frame = false;
    st->cur_flipped = false;
  } else {
    st->cur_fbo = st->frame_fbo;
    st->cur_w = st->frame_w;
    st->cur_h = st->frame_h;
    st->cur_is_frame = true;
    st->cur_flipped = st->frame_window;
    if (st->frame_clear) {  // the frame is cleared once, at its first pass
      clear = true;
      memcpy(color, st->frame_clear_color, sizeof color);
      st->frame_clear = false;
    }
  }
  const float opened[8] = {(float)st->cur_fbo, (float)st->cur_w, (float)st->cur_h, clear ? 1.0f : 0.0f,
                           color[0], color[1], color[2], color[3]};
  cd_mix(draw, opened, sizeof opened);
  st->cur_pipe = -1;
  st->cur_texture = 0;
  st->cur_vp[0] = st->cur_vp[1] = st->cur_vp[2] = 0.0f;
  st->cur_scissor[0] = st->cur_scissor[1] = st->cur_scissor[2] = st->cur_scissor[3] = -1;
  st->enc = true;
  if (draw->dry) return true;
  glBindFramebuffer(GL_FRAMEBUFFER, st->cur_fbo);
  glViewport(0, 0, st->cur_w, st->cur_h);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_STENCIL_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (clear) {
    glDisable(GL_SCISSOR_TEST);
    glClearColor(color[0], color[1], color[2], color[3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(st->vao);
  glBindBuffer(GL_ARRAY_BUFFER, st->vbuf);
  return true;  // the GL state outside an encoder is anyone's: the cached state was reset above
}

bool cd_ensure_encoder(CorvaDraw* draw) {
  return draw->state.enc || cd_open_encoder(draw, false, nullptr);
}

void cd_clear_rect(CorvaDraw* draw, float l, float t, float r, float b, const float* rgb) {
  corva_draw_flush(draw);
  if (!cd_ensure_encoder(draw)) return;
  CdState* st = &draw->state;
  int sc[4];
  if (!scissor_of(draw, sc)) return;
  const double x0 = std::fmax(l, sc[0]), y0 = std::fmax(t, sc[1]);
  const double x1 = std::fmin(r, sc[0] + sc[2]), y1 = std::fmin(b, sc[1] + sc[3]);
  if (!(x1 > x0 && y1 > y0)) return;
  const int box[4] = {(int)x0, (int)y0, (int)(x1 - x0), (int)(y1 - y0)};
  uint32_t rgba = 0xffu;
  for (int c = 2; c >= 0; c--) rgba = rgba << 8 | (uint32_t)(cd_unit(rgb[c]) * 255.0f + 0.5f);
  const uint32_t call[6] = {0xc1ea4u, (uint32_t)box[0], (uint32_t)box[1], (uint32_t)box[2], (uint32_t)box[3], rgba};
  cd_mix(draw, call, sizeof call);
  if (draw->dry) return;
  set_scissor(st, box);
  glClearColor(rgb[0], rgb[1], rgb[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  st->draw_calls++;
}

void cd_encode(CorvaDraw* draw, int pipe, const CdGpuVert* v, int n, unsigned texture) {
  if (n <= 0 || pipe < 0 || pipe >= kCdPipes) return;
  if (!cd_ensure_encoder(draw)) return;
  CdState* st = &draw->state;
  int sc[4];
  if (!scissor_of(draw, sc)) return;
  const long bytes = (long)n * (long)sizeof(CdGpuVert);
  if (bytes > st->vbuf_size) return;
  const int call[6] = {pipe, (int)texture, sc[0], sc[1], sc[2], sc[3]};
  cd_mix(draw, call, sizeof call);
  // Colours count as the 8-bit values the frame holds: a slow fade redraws when a step shows.
  for (int first = 0; first < n; first += 256) {
    struct Quantised {
      uint32_t rgba;
      float pos[2], uv[2], edge[3];
    } q[256];
    const int m = n - first < 256 ? n - first : 256;
    for (int i = 0; i < m; i++) {
      const CdGpuVert& g = v[first + i];
      uint32_t rgba = 0;
      for (int c = 0; c < 4; c++) rgba = rgba << 8 | (uint32_t)(cd_unit(g.color[c]) * 255.0f + 0.5f);
      q[i] = Quantised{rgba, {g.pos[0], g.pos[1]}, {g.uv[0], g.uv[1]}, {g.edge[0], g.edge[1], g.edge[2]}};
    }
    cd_mix(draw, q, sizeof(Quantised) * (size_t)m);
  }
  if (draw->dry) return;
  glBindBuffer(GL_ARRAY_BUFFER, st->vbuf);  // not part of the vertex array's state
  const long at = vspace(st, bytes);
  // The range after the last draw's is read by no draw yet: writing it needs no wait for the draws
  // queued before (an update in place would make the driver finish them first).
  void* dst = glMapBufferRange(GL_ARRAY_BUFFER, at, bytes,
                               GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
  if (!dst) return;
  memcpy(dst, v, (size_t)bytes);
  glUnmapBuffer(GL_ARRAY_BUFFER);
  set_pipe(draw, pipe);
  set_scissor(st, sc);
  const float vw = (float)st->cur_w, vh = (float)st->cur_h, turn = st->cur_flipped ? -1.0f : 1.0f;
  if (st->cur_vp[0] != vw || st->cur_vp[1] != vh || st->cur_vp[2] != turn) {
    glUniform3f(kPipes[pipe].textured ? st->vp_tex : st->vp_solid, vw, vh, turn);
    st->cur_vp[0] = vw;
    st->cur_vp[1] = vh;
    st->cur_vp[2] = turn;
  }
  // Textures are bound on every textured draw: textures made between draws (text runs) move
  // the unit's binding behind the drawer's back.
  if (kPipes[pipe].textured) glBindTexture(GL_TEXTURE_2D, texture);
  glDrawArrays(GL_TRIANGLES, (GLint)(at / (long)sizeof(CdGpuVert)), n);
  st->draw_calls++;
}

bool cd_reserve(CorvaDraw* draw, int nv, int ni) {
  if (nv < 0 || ni < 0 || nv > kCdMaxVerts || ni > kCdMaxIdx) return false;
  const uint8_t pipe = draw->additive ? 1 : 0;
  if (draw->nidx > 0 && draw->batch_pipe != pipe) corva_draw_flush(draw);
  if (draw->nverts + nv > kCdMaxVerts || draw->nidx + ni > kCdMaxIdx) corva_draw_flush(draw);
  draw->batch_pipe = pipe;
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The drawer: life, frames, passes, origin, clip and alpha
// ---------------------------------------------------------------------------------------------

CorvaDraw* corva_draw_create(void* device, uint32_t pixel_format) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!device || (pixel_format != kCorvaPixelBGRA && pixel_format != kCorvaPixelRGBA)) return nullptr;
  auto* draw = static_cast<CorvaDraw*>(calloc(1, sizeof(CorvaDraw)));
  if (!draw) return nullptr;
  draw->state.device = device;
  draw->pixel_format = pixel_format;
  draw->scale = 1;
  draw->alpha = 1;
  draw->state.cur_pipe = -1;
  if (!make_programs(&draw->state)) {
    release_gl(&draw->state);
    free(draw);
    return nullptr;
  }
  make_samplers(&draw->state);
  make_vertex_array(&draw->state);
  return draw;
}

void corva_draw_destroy(CorvaDraw* draw) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw) return;
  cd_end_encoder(draw);
  for (unsigned& t : draw->state.tile) {
    if (t) glDeleteTextures(1, &t);
  }
  release_gl(&draw->state);
  free(draw);
}

void* corva_draw_device(const CorvaDraw* draw) { return draw ? draw->state.device : nullptr; }
uint32_t corva_draw_pixel_format(const CorvaDraw* draw) { return draw ? draw->pixel_format : 0; }
void corva_draw_device_reset(CorvaDraw*) {}

namespace {

void bind_frame(CorvaDraw* draw, unsigned fbo, bool window, int width, int height, bool clear,
                const float* clear_color) {
  CdState* st = &draw->state;
  draw->nverts = 0;
  draw->nidx = 0;
  cd_end_encoder(draw);
  draw->target_depth = 0;
  draw->target_calls = 0;
  draw->target_pushed = 0;
  st->frame_fbo = fbo;
  st->frame_window = window;
  st->frame_w = width > 0 ? width : 1;
  st->frame_h = height > 0 ? height : 1;
  st->frame_clear = clear;
  for (int i = 0; i < 4; i++) st->frame_clear_color[i] = clear_color ? cd_unit(clear_color[i]) : 0.0f;
  cd_update_cull(draw);
  draw->print = 0;
  const float frame[3] = {(float)st->frame_w, (float)st->frame_h, clear ? 1.0f : 0.0f};
  cd_mix(draw, frame, sizeof frame);
}

}  // namespace

void corva_draw_frame(CorvaDraw* draw, unsigned fbo, int width, int height, bool clear, const float* clear_color) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (draw) bind_frame(draw, fbo, false, width, height, clear, clear_color);
}

void corva_draw_frame_window(CorvaDraw* draw, int width, int height, bool clear, const float* clear_color) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (draw) bind_frame(draw, 0, true, width, height, clear, clear_color);
}

void corva_draw_set_dry(CorvaDraw* draw, bool dry) {
  if (draw) draw->dry = dry;
}

bool corva_draw_is_dry(const CorvaDraw* draw) { return draw && draw->dry; }

uint64_t corva_draw_fingerprint(const CorvaDraw* draw) { return draw ? draw->print : 0; }

void corva_draw_note(CorvaDraw* draw, const void* data, size_t bytes) {
  if (draw && data) cd_mix(draw, data, bytes);
}

void corva_draw_begin(CorvaDraw* draw, float origin_x, float origin_y, float scale) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw) return;
  if (draw->depth > 0) {
    corva_draw_flush(draw);
    if (draw->depth < kCdPassLevels) save_state(draw, &draw->saved[draw->depth - 1]);
  } else {
    draw->target_depth = 0;
    draw->target_calls = 0;
    draw->target_pushed = 0;
  }
  draw->depth++;
  draw->origin_x = origin_x;
  draw->origin_y = origin_y;
  draw->scale = scale > 0 ? scale : 1;  // NaN too
  draw->alpha = 1;
  draw->additive = false;
  draw->clip_on = false;
  cd_update_cull(draw);
}

void corva_draw_end(CorvaDraw* draw) {
  CORVA_ASSERT_THREAD(CORVA_THREAD_MAIN);
  if (!draw || draw->depth <= 0) return;
  corva_draw_flush(draw);
  const int closed = draw->depth--;
  if (draw->depth > 0) {
    if (closed <= kCdPassLevels) restore_state(draw, &draw->saved[closed - 2]);
    cd_update_cull(draw);
    return;
  }
  cd_targets_end_all(draw);
  // A frame nothing was drawn on is still cleared.
  if (draw->state.frame_clear && !draw->state.enc) cd_open_encoder(draw, false, nullptr);
  cd_end_encoder(draw);
}

void corva_draw_flush(CorvaDraw* draw) {
  if (!draw) return;
  const int n = draw->nidx;
  if (n > 0) {
    for (int i = 0; i < n; i++) {
      const CdVert& s = draw->verts[draw->idx[i]];
      CdGpuVert& g = g_expand[i];
      g.color[0] = s.r;
      g.color[1] = s.g;
      g.color[2] = s.b;
      g.color[3] = s.a;
      g.pos[0] = s.x;
      g.pos[1] = s.y;
      g.uv[0] = 0;
      g.uv[1] = 0;
      g.edge[0] = s.edge[0];
      g.edge[1] = s.edge[1];
      g.edge[2] = s.edge[2];
    }
    cd_encode(draw, draw->batch_pipe ? kCdPipeSolidAdd : kCdPipeSolid, g_expand, n, 0);
  }
  draw->nverts = 0;
  draw->nidx = 0;
}

float corva_draw_scale(const CorvaDraw* draw) { return draw ? draw->scale : 1.0f; }

void corva_draw_origin_get(const CorvaDraw* draw, float* x, float* y) {
  if (x) *x = draw ? draw->origin_x : 0.0f;
  if (y) *y = draw ? draw->origin_y : 0.0f;
}

void corva_draw_origin(CorvaDraw* draw, float x, float y) {
  if (!draw) return;
  draw->origin_x = x;
  draw->origin_y = y;
  cd_update_cull(draw);
}

float corva_draw_snap(const CorvaDraw* draw, float x) {
  if (!draw) return std::floor(x + 0.5f);
  return (std::floor(x * draw->scale + draw->origin_x + 0.5f) - draw->origin_x) / draw->scale;
}

void corva_draw_clip(CorvaDraw* draw, const float* rect) {
  if (!draw) return;
  corva_draw_flush(draw);
  if (rect) {
    memcpy(draw->clip, rect, sizeof draw->clip);
    draw->clip_on = true;
  } else {
    draw->clip_on = false;
  }
  cd_update_cull(draw);
}

bool corva_draw_clip_get(const CorvaDraw* draw, float* rect) {
  if (!draw || !draw->clip_on) return false;
  if (rect) memcpy(rect, draw->clip, sizeof draw->clip);
  return true;
}

void corva_draw_alpha(CorvaDraw* draw, float a) {
  if (!draw) return;
  draw->alpha = a != a ? 1.0f : cd_unit(a);
}

float corva__draw_alpha_get(const CorvaDraw* draw) { return draw ? draw->alpha : 1.0f; }

void corva_draw_additive(CorvaDraw* draw, bool on) {
  if (draw) draw->additive = on;
}

bool corva__draw_visible(CorvaDraw* draw, float x, float y, float w, float h) {
  if (!draw) return false;
  if (!draw->cull_on) return true;
  const float s = draw->scale;
  const float x0 = x * s + draw->origin_x, y0 = y * s + draw->origin_y;
  const float x1 = (x + w) * s + draw->origin_x, y1 = (y + h) * s + draw->origin_y;
  if (draw->cull[0] < x1 && x0 < draw->cull[2] && draw->cull[1] < y1 && y0 < draw->cull[3]) return true;
  draw->culled++;
  return false;
}

int corva__draw_culled(const CorvaDraw* draw) { return draw ? draw->culled : 0; }

void corva__draw_frame_size(const CorvaDraw* draw, int* width, int* height) {
  if (width) *width = draw ? draw->state.frame_w : 0;
  if (height) *height = draw ? draw->state.frame_h : 0;
}

long corva__draw_calls(const CorvaDraw* draw) { return draw ? draw->state.draw_calls : 0; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Recording tap
// ---------------------------------------------------------------------------------------------

void corva__draw_tap(CorvaDraw* draw, CorvaDrawTap* tap) {
  if (draw) draw->tap = tap;
}

bool cd_tap(CorvaDraw* draw, int op, const float* v, int nv, const float* color, const float* color2,
            const float* ax, const float* ay, int npts, const float* bx, const float* by, int nb,
            const char* text) {
  CorvaDrawTap* tap = draw ? draw->tap : nullptr;
  if (!tap) return false;
  if (!tap->records || tap->count >= tap->capacity) {
    tap->dropped++;
    return true;
  }
  CorvaDrawRecord& r = tap->records[tap->count++];
  memset(&r, 0, sizeof r);
  r.op = op;
  for (int i = 0; i < nv && i < 8; i++) r.v[i] = v[i];
  if (color) memcpy(r.color, color, sizeof r.color);
  if (color2) memcpy(r.color2, color2, sizeof r.color2);
  r.alpha = draw->alpha;
  r.additive = draw->additive ? 1 : 0;
  r.clipped = draw->clip_on ? 1 : 0;
  if (draw->clip_on) memcpy(r.clip, draw->clip, sizeof r.clip);
  r.origin[0] = draw->origin_x;
  r.origin[1] = draw->origin_y;
  r.scale = draw->scale;
  r.first = tap->point_count;
  // A mesh's positions come interleaved (x, y pairs); other shapes give two arrays.
  const int stride = op == CORVA_OP_MESH ? 2 : 1;
  auto keep = [&](const float* xs, const float* ys, int n) {
    for (int i = 0; xs && ys && i < n; i++) {
      if (!tap->points || tap->point_count >= tap->point_capacity) return;
      tap->points[2 * tap->point_count] = xs[i * stride];
      tap->points[2 * tap->point_count + 1] = ys[i * stride];
      tap->point_count++;
      r.count++;
    }
  };
  keep(ax, ay, npts);
  keep(bx, by, nb);
  if (text) snprintf(r.text, sizeof r.text, "%s", text);
  return true;
}
