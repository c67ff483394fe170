// corva_draw_prim: the drawer's solid primitives (rectangles plain, gradient and outlined,
// triangles, diamonds, quads, convex polygons, ribbons, lines) and text in the 5x7 pixel font.
// Axis-aligned shapes snap to whole pixels; slanted ones get a one-pixel soft edge. Each appends
// indexed triangles to the drawer's staged batch. Main thread only; owns nothing.
#include <cmath>
#include <cstring>

#include "corva_draw_internal.h"
#include "corva_font5x7.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Colours and the pixel quad
// [SECTION] Snapped rectangles and outlines
// [SECTION] Soft-edged polygons, ribbons and lines
// [SECTION] Pixel text

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Colours and the pixel quad
// ---------------------------------------------------------------------------------------------

// The soft edge's miter is cut at this many pixels from the corner, so a needle-sharp corner
// does not throw its feather across the picture.
constexpr double kMiterLimit = 4.0;
// Below this twice-signed area (pixels²) or edge length a shape has no direction to feather.
constexpr double kDegenerate = 0.000001;
// A ribbon whose sides end within this many pixels of each other is closed at its tip.
constexpr float kTipClosed = 0.01f;
// A ribbon fainter than half a step of an 8-bit channel would draw nothing visible.
constexpr float kFaintest = 0.5f / 255.0f;
// The most points a soft outline holds: a ribbon's two sides of 16.
constexpr int kMaxStripPoints = 16;
constexpr int kMaxOutline = 2 * kMaxStripPoints;
constexpr int kMaxConvex = 8;
constexpr int kFontAdvance = kCorvaFont5x7Columns + 1;  // font pixels from one character to the next
// An opaque rectangle of at least this many pixels is cleared rather than blended.
constexpr float kClearRectPixels = 64 * 64;

// A straight colour as staged: components clamped, alpha times the drawer's alpha and `k`
// (a coverage); a NaN product counts as 0.
struct Rgba {
  float r, g, b, a;
};

Rgba stage_color(const CorvaDraw* draw, const float* c, float k) {
  const float a = cd_unit(c[3]) * draw->alpha * k;
  return {cd_unit(c[0]), cd_unit(c[1]), cd_unit(c[2]), a == a ? a : 0.0f};
}

void put_vert(CorvaDraw* draw, float x, float y, const Rgba& c) {
  draw->verts[draw->nverts++] = CdVert{x, y, c.r, c.g, c.b, c.a};
}

void put_tri(CorvaDraw* draw, int a, int b, int c) {
  int* out = draw->idx + draw->nidx;
  out[0] = a;
  out[1] = b;
  out[2] = c;
  draw->nidx += 3;
}

// True (and one more culled) when the pixel box lies wholly outside the cull rect. Written so
// that a NaN corner counts as outside: it could only stage vertices the GPU can't place.
bool cull_box(CorvaDraw* draw, float x0, float y0, float x1, float y1) {
  if (!draw->cull_on) return false;
  const float* c = draw->cull;
  if (x1 > c[0] && x0 < c[2] && y1 > c[1] && y0 < c[3]) return false;
  draw->culled++;
  return true;
}

// A quad in pixels with its corners' colours top-left, top-right, bottom-right, bottom-left.
void quad_px(CorvaDraw* draw, float x0, float y0, float x1, float y1, const Rgba* c) {
  if (!(x1 > x0 && y1 > y0)) return;
  if (cull_box(draw, x0, y0, x1, y1)) return;
  if (!cd_reserve(draw, 4, 6)) return;
  const int n = draw->nverts;
  put_vert(draw, x0, y0, c[0]);
  put_vert(draw, x1, y0, c[1]);
  put_vert(draw, x1, y1, c[2]);
  put_vert(draw, x0, y1, c[3]);
  put_tri(draw, n, n + 1, n + 2);
  put_tri(draw, n, n + 2, n + 3);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Snapped rectangles and outlines
// ---------------------------------------------------------------------------------------------

// One axis of a snapped rectangle: edges in pixels rounded to the grid. A span too thin to reach
// two grid lines becomes the one pixel holding its centre, with its width as the coverage.
// False when the span is empty.
bool snap_axis(float start, float size, float scale, float origin, float* lo_px, float* hi_px, float* coverage) {
  const float a = start * scale + origin;
  const float b = (start + size) * scale + origin;
  const float lo = a < b ? a : b;
  const float hi = a < b ? b : a;
  const float l = std::floor(lo + 0.5f);
  const float r = std::floor(hi + 0.5f);
  if (l < r) {
    *lo_px = l;
    *hi_px = r;
    *coverage = 1.0f;
    return true;
  }
  if (!(hi - lo > 0.0f)) return false;
  *lo_px = std::floor((a + b) * 0.5f);
  *hi_px = *lo_px + 1.0f;
  *coverage = hi - lo < 1.0f ? hi - lo : 1.0f;
  return true;
}

// Both axes snapped; false when either is empty or a size is NaN.
bool snap_rect(const CorvaDraw* draw, float x, float y, float w, float h, float* px, float* coverage) {
  if (std::isnan(w) || std::isnan(h)) return false;
  float cx = 0, cy = 0;
  if (!snap_axis(x, w, draw->scale, draw->origin_x, &px[0], &px[2], &cx)) return false;
  if (!snap_axis(y, h, draw->scale, draw->origin_y, &px[1], &px[3], &cy)) return false;
  *coverage = cx * cy;
  return true;
}

// A snapped rectangle of one opaque colour, blended normally, big enough that the renderer's
// blending of every pixel costs more than a draw of its own: it is cleared instead.
bool opaque_and_large(const CorvaDraw* draw, const float* px, const Rgba* c) {
  if (draw->additive || !((px[2] - px[0]) * (px[3] - px[1]) >= kClearRectPixels)) return false;
  for (int i = 0; i < 4; i++)
    if (c[i].a != 1.0f || c[i].r != c[0].r || c[i].g != c[0].g || c[i].b != c[0].b) return false;
  return true;
}

// A snapped rectangle with a colour at each corner (top-left, top-right, bottom-right,
// bottom-left); a sub-pixel rectangle is one pixel at proportionally lower alpha.
void rect4(CorvaDraw* draw, float x, float y, float w, float h, const float* tl, const float* tr, const float* br,
           const float* bl) {
  if (!draw || !tl || !tr || !br || !bl) return;
  float px[4], coverage = 0;
  if (!snap_rect(draw, x, y, w, h, px, &coverage)) return;
  const Rgba c[4] = {stage_color(draw, tl, coverage), stage_color(draw, tr, coverage),
                     stage_color(draw, br, coverage), stage_color(draw, bl, coverage)};
  if (opaque_and_large(draw, px, c)) {
    const float rgb[3] = {c[0].r, c[0].g, c[0].b};
    cd_clear_rect(draw, px[0], px[1], px[2], px[3], rgb);
    return;
  }
  quad_px(draw, px[0], px[1], px[2], px[3], c);
}

}  // namespace

void corva_fill_rect(CorvaDraw* draw, float x, float y, float w, float h, const float* color) {
  const float v[4] = {x, y, w, h};
  if (cd_tap(draw, CORVA_OP_RECT, v, 4, color, nullptr, nullptr, nullptr, 0)) return;
  rect4(draw, x, y, w, h, color, color, color, color);
}

void corva_fill_rect_vgrad(CorvaDraw* draw, float x, float y, float w, float h, const float* top,
                           const float* bottom) {
  const float v[4] = {x, y, w, h};
  if (cd_tap(draw, CORVA_OP_VGRAD, v, 4, top, bottom, nullptr, nullptr, 0)) return;
  rect4(draw, x, y, w, h, top, top, bottom, bottom);
}

void corva_fill_rect_hgrad(CorvaDraw* draw, float x, float y, float w, float h, const float* left,
                           const float* right) {
  const float v[4] = {x, y, w, h};
  if (cd_tap(draw, CORVA_OP_HGRAD, v, 4, left, right, nullptr, nullptr, 0)) return;
  rect4(draw, x, y, w, h, left, right, right, left);
}

void corva_frame_rect(CorvaDraw* draw, float x, float y, float w, float h, float thickness, const float* color) {
  const float v[5] = {x, y, w, h, thickness};
  if (cd_tap(draw, CORVA_OP_FRAME, v, 5, color, nullptr, nullptr, nullptr, 0)) return;
  if (!draw || !color || !(thickness > 0.0f)) return;
  float px[4], coverage_unused = 0;
  if (!snap_rect(draw, x, y, w, h, px, &coverage_unused)) return;
  const float l = px[0], t_edge = px[1], r = px[2], b = px[3];
  // A hairline thinner than half a pixel stays one pixel wide and fades instead.
  const float want = std::floor(thickness * draw->scale + 0.5f);
  const float t = want < 1.0f ? 1.0f : want;
  const Rgba one = stage_color(draw, color, want < 1.0f ? thickness * draw->scale : 1.0f);
  const Rgba c[4] = {one, one, one, one};
  if (2.0f * t >= r - l || 2.0f * t >= b - t_edge) {
    quad_px(draw, l, t_edge, r, b, c);
    return;
  }
  quad_px(draw, l, t_edge, r, t_edge + t, c);          // top
  quad_px(draw, l, b - t, r, b, c);                    // bottom
  quad_px(draw, l, t_edge + t, l + t, b - t, c);       // left
  quad_px(draw, r - t, t_edge + t, r, b - t, c);       // right
}

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Soft-edged polygons, ribbons and lines
// ---------------------------------------------------------------------------------------------

// Twice the signed area of the closed outline; its sign says which way the points turn.
double outline_area2(const float* x, const float* y, int n) {
  double s = 0;
  for (int i = 0; i < n; i++) {
    const int j = (i + 1) % n;
    s += (double)x[i] * y[j] - (double)y[i] * x[j];
  }
  return s;
}

// The outward unit normal of each edge of the closed outline (edge i runs from point i to point
// i + 1; s is twice its signed area); zero for an edge too short to have a direction.
void outline_normals(const float* x, const float* y, int n, double s, double* nx, double* ny) {
  for (int i = 0; i < n; i++) {
    const int j = (i + 1) % n;
    const double dx = (double)x[j] - x[i], dy = (double)y[j] - y[i];
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len < kDegenerate) {
      nx[i] = ny[i] = 0;
    } else if (s > 0) {
      nx[i] = dy / len;
      ny[i] = -dx / len;
    } else {
      nx[i] = -dy / len;
      ny[i] = dx / len;
    }
  }
}

// The miter at outline point i: the offset that moves the point one pixel out along both of its
// edges' normals, cut to kMiterLimit pixels.
void corner_miter(const double* nx, const double* ny, int n, int i, double* mx, double* my) {
  const int before = (i + n - 1) % n;
  const double px = nx[before], py = ny[before], qx = nx[i], qy = ny[i];
  const double h = 1.0 + px * qx + py * qy;
  *mx = qx;
  *my = qy;
  if (h >= 0.001) {
    *mx = (px + qx) / h;
    *my = (py + qy) / h;
    const double len2 = *mx * *mx + *my * *my;
    if (len2 > kMiterLimit * kMiterLimit) {
      const double k = kMiterLimit / std::sqrt(len2);
      *mx *= k;
      *my *= k;
    }
  }
}

// Stages an inner and an outer vertex per outline point (inner at 2i, outer at 2i + 1 from the
// returned base): each half a pixel either side of the outline along the corner's miter, the
// outer one transparent, so the polygon's edge is a linear one-pixel feather centred on it.
// The caller has reserved 2n vertices.
int stage_feather_verts(CorvaDraw* draw, const float* x, const float* y, int n, double s, const Rgba& color) {
  double nx[kMaxOutline], ny[kMaxOutline];
  outline_normals(x, y, n, s, nx, ny);
  Rgba clear = color;
  clear.a = 0.0f;
  const int base = draw->nverts;
  for (int i = 0; i < n; i++) {
    double mx = 0, my = 0;
    corner_miter(nx, ny, n, i, &mx, &my);
    put_vert(draw, (float)(x[i] - 0.5 * mx), (float)(y[i] - 0.5 * my), color);
    put_vert(draw, (float)(x[i] + 0.5 * mx), (float)(y[i] + 0.5 * my), clear);
  }
  return base;
}

// A soft-edged triangle in pixels as one triangle: its corners moved out half a pixel along their
// miters (the outline the feather of a polygon reaches), each carrying its distances to the three
// edges, from which the solid pipeline works out the same one-pixel feather per pixel. Seven
// triangles' worth of setup and vertices become one.
void soft_tri_px(CorvaDraw* draw, const float* x, const float* y, double s, const Rgba& color) {
  if (!cd_reserve(draw, 3, 3)) return;
  double nx[3], ny[3];
  outline_normals(x, y, 3, s, nx, ny);
  const int base = draw->nverts;
  for (int i = 0; i < 3; i++) {
    double mx = 0, my = 0;
    corner_miter(nx, ny, 3, i, &mx, &my);
    const double ox = x[i] + 0.5 * mx, oy = y[i] + 0.5 * my;
    CdVert v{(float)ox, (float)oy, color.r, color.g, color.b, color.a};
    for (int e = 0; e < 3; e++) {
      const bool has_direction = nx[e] != 0 || ny[e] != 0;
      v.edge[e] = has_direction ? (float)-((ox - x[e]) * nx[e] + (oy - y[e]) * ny[e]) : kCdNoEdge;
    }
    draw->verts[draw->nverts++] = v;
  }
  put_tri(draw, base, base + 1, base + 2);
}

// The feather's two triangles per edge, around the whole outline.
void stage_feather_idx(CorvaDraw* draw, int base, int n) {
  for (int i = 0; i < n; i++) {
    const int j = (i + 1) % n;
    const int in_i = base + 2 * i, out_i = in_i + 1, in_j = base + 2 * j, out_j = in_j + 1;
    put_tri(draw, in_i, out_i, out_j);
    put_tri(draw, in_i, out_j, in_j);
  }
}

// True (and one more culled) when every point lies on one outer side of the cull rect. The cull
// rect already reaches a pixel past the target, so the half-pixel feather can't be lost.
bool cull_points(CorvaDraw* draw, const float* x, const float* y, int n) {
  float x0 = x[0], x1 = x[0], y0 = y[0], y1 = y[0];
  for (int i = 1; i < n; i++) {
    x0 = x[i] < x0 ? x[i] : x0;
    x1 = x[i] > x1 ? x[i] : x1;
    y0 = y[i] < y0 ? y[i] : y0;
    y1 = y[i] > y1 ? y[i] : y1;
  }
  return cull_box(draw, x0, y0, x1, y1);
}

// A soft-edged convex polygon of n points in pixels (3..8), either winding.
void convex_px(CorvaDraw* draw, const float* x, const float* y, int n, const Rgba& color) {
  const double s = outline_area2(x, y, n);
  if (!(std::fabs(s) >= kDegenerate)) return;  // also refuses a NaN point
  if (cull_points(draw, x, y, n)) return;
  if (n == 3) {
    soft_tri_px(draw, x, y, s, color);
    return;
  }
  if (!cd_reserve(draw, 2 * n, 9 * n - 6)) return;
  const int base = stage_feather_verts(draw, x, y, n, s, color);
  for (int k = 1; k + 1 < n; k++) put_tri(draw, base, base + 2 * k, base + 2 * (k + 1));
  stage_feather_idx(draw, base, n);
}

// Points to pixels under the drawer's origin and scale.
void to_px(const CorvaDraw* draw, const float* x, const float* y, int n, float* px, float* py) {
  for (int i = 0; i < n; i++) {
    px[i] = x[i] * draw->scale + draw->origin_x;
    py[i] = y[i] * draw->scale + draw->origin_y;
  }
}

}  // namespace

void corva_fill_tri(CorvaDraw* draw, float x0, float y0, float x1, float y1, float x2, float y2, const float* color) {
  const float v[6] = {x0, y0, x1, y1, x2, y2};
  if (cd_tap(draw, CORVA_OP_TRI, v, 6, color, nullptr, nullptr, nullptr, 0)) return;
  if (!draw || !color) return;
  const float x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  float px[3], py[3];
  to_px(draw, x, y, 3, px, py);
  convex_px(draw, px, py, 3, stage_color(draw, color, 1.0f));
}

void corva_fill_diamond(CorvaDraw* draw, float cx, float cy, float half_w, float half_h, const float* color) {
  const float v[4] = {cx, cy, half_w, half_h};
  if (cd_tap(draw, CORVA_OP_DIAMOND, v, 4, color, nullptr, nullptr, nullptr, 0)) return;
  if (!draw || !color || !(half_w > 0.0f && half_h > 0.0f)) return;
  const float x[4] = {cx, cx + half_w, cx, cx - half_w};  // top, right, bottom, left
  const float y[4] = {cy - half_h, cy, cy + half_h, cy};
  float px[4], py[4];
  to_px(draw, x, y, 4, px, py);
  convex_px(draw, px, py, 4, stage_color(draw, color, 1.0f));
}

void corva_fill_quad(CorvaDraw* draw, const float* x, const float* y, const float (*colors)[4]) {
  if (cd_tap(draw, CORVA_OP_QUAD, nullptr, 0, colors ? colors[0] : nullptr, nullptr, x, y, 4)) return;
  if (!draw || !x || !y || !colors) return;
  float px[4], py[4];
  to_px(draw, x, y, 4, px, py);
  if (!cd_reserve(draw, 4, 6)) return;
  const int n = draw->nverts;
  for (int i = 0; i < 4; i++) put_vert(draw, px[i], py[i], stage_color(draw, colors[i], 1.0f));
  put_tri(draw, n, n + 1, n + 2);
  put_tri(draw, n, n + 2, n + 3);
}

void corva_fill_convex(CorvaDraw* draw, const float* x, const float* y, int count, const float* color) {
  if (cd_tap(draw, CORVA_OP_CONVEX, nullptr, 0, color, nullptr, x, y, count)) return;
  if (!draw || !x || !y || !color || count < 3 || count > kMaxConvex) return;
  float px[kMaxConvex], py[kMaxConvex];
  to_px(draw, x, y, count, px, py);
  convex_px(draw, px, py, count, stage_color(draw, color, 1.0f));
}

void corva_fill_strip(CorvaDraw* draw, const float* ax, const float* ay, const float* bx, const float* by,
                      int count, const float* color) {
  if (cd_tap(draw, CORVA_OP_STRIP, nullptr, 0, color, nullptr, ax, ay, count, bx, by, count)) return;
  if (!draw || !ax || !ay || !bx || !by || !color || count < 2 || count > kMaxStripPoints) return;
  const int n = count;
  float pax[kMaxStripPoints], pay[kMaxStripPoints], pbx[kMaxStripPoints], pby[kMaxStripPoints];
  to_px(draw, ax, ay, n, pax, pay);
  to_px(draw, bx, by, n, pbx, pby);
  // Sides that meet at their ends share the tip's point: a second point there would make an
  // edge of no length whose feather shows as a sliver.
  const bool closed =
      std::fabs(pax[n - 1] - pbx[n - 1]) <= kTipClosed && std::fabs(pay[n - 1] - pby[n - 1]) <= kTipClosed;
  // The outline runs down side A and back up side B; bpos maps B's points to outline positions.
  float ox[kMaxOutline], oy[kMaxOutline];
  int bpos[kMaxStripPoints];
  int m = 0;
  for (int i = 0; i < n; i++) {
    ox[m] = pax[i];
    oy[m++] = pay[i];
  }
  for (int j = n - 1; j >= 0; j--) {
    if (closed && j == n - 1) {
      bpos[j] = n - 1;
      continue;
    }
    bpos[j] = m;
    ox[m] = pbx[j];
    oy[m++] = pby[j];
  }
  for (int i = 0; i < m; i++) {
    if (std::isnan(ox[i]) || std::isnan(oy[i])) return;
  }
  const double s = outline_area2(ox, oy, m);
  if (!(std::fabs(s) >= kDegenerate)) return;
  const Rgba c = stage_color(draw, color, 1.0f);
  if (c.a < kFaintest) return;
  if (cull_points(draw, ox, oy, m)) return;
  if (!cd_reserve(draw, 2 * m, 6 * (n - 1) + 6 * m)) return;
  const int base = stage_feather_verts(draw, ox, oy, m, s, c);
  auto inner = [base](int pos) { return base + 2 * pos; };
  for (int k = 0; k + 1 < n; k++) {
    if (bpos[k + 1] != k + 1) put_tri(draw, inner(k), inner(k + 1), inner(bpos[k + 1]));
    put_tri(draw, inner(k), inner(bpos[k + 1]), inner(bpos[k]));
  }
  stage_feather_idx(draw, base, m);
}

void corva_line(CorvaDraw* draw, float x0, float y0, float x1, float y1, float thickness, const float* color) {
  const float v[5] = {x0, y0, x1, y1, thickness};
  if (cd_tap(draw, CORVA_OP_LINE, v, 5, color, nullptr, nullptr, nullptr, 0)) return;
  if (!draw || !color || !(thickness > 0.0f)) return;
  if (x0 == x1) {
    corva_fill_rect(draw, x0 - thickness / 2, y0 < y1 ? y0 : y1, thickness, std::fabs(y1 - y0), color);
    return;
  }
  if (y0 == y1) {
    corva_fill_rect(draw, x0 < x1 ? x0 : x1, y0 - thickness / 2, std::fabs(x1 - x0), thickness, color);
    return;
  }
  const float ends_x[2] = {x0, x1}, ends_y[2] = {y0, y1};
  float px[2], py[2];
  to_px(draw, ends_x, ends_y, 2, px, py);
  const float dx = px[1] - px[0], dy = py[1] - py[0];
  const float len = std::sqrt(dx * dx + dy * dy);
  if (!(len >= 0.0001f)) return;
  // A line thinner than a pixel is drawn one pixel wide and fainter, so it never breaks up.
  const float w = thickness * draw->scale;
  const float half = (w > 1.0f ? w : 1.0f) * 0.5f;
  const float nx = -dy / len * half, ny = dx / len * half;
  const float x[4] = {px[0] + nx, px[1] + nx, px[1] - nx, px[0] - nx};
  const float y[4] = {py[0] + ny, py[1] + ny, py[1] - ny, py[0] - ny};
  convex_px(draw, x, y, 4, stage_color(draw, color, w < 1.0f ? w : 1.0f));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pixel text
// ---------------------------------------------------------------------------------------------

namespace {

// Font pixels in whole screen pixels, never below one.
float font_pixel(float size, float scale) {
  const float g = std::floor(size * scale + 0.5f);
  return g < 1.0f ? 1.0f : g;
}

// The text's width in pixels: a character is five font pixels and a gap, the last gap left off.
float text_width_px(size_t len, float g) { return g * (float)(kFontAdvance * len - 1); }

}  // namespace

float corva_pixtext(CorvaDraw* draw, const char* text, int align, float x, float y, float size, const float* color) {
  if (!draw || !text || !text[0] || !(size > 0.0f)) return 0.0f;
  const size_t len = strlen(text);
  const float g = font_pixel(size, draw->scale);
  const float width = text_width_px(len, g);
  if (color) {
    const float v[4] = {x, y, size, (float)align};
    if (cd_tap(draw, CORVA_OP_TEXT, v, 4, color, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, text))
      return width / draw->scale;
  }
  float left = x * draw->scale + draw->origin_x;
  if (align == 2) left -= width;
  if (align == 1) left -= width * 0.5f;
  left = std::floor(left + 0.5f);
  const float top = std::floor(y * draw->scale + draw->origin_y + 0.5f);
  const float result = width / draw->scale;
  if (!color) return result;
  if (cull_box(draw, left, top, left + width, top + kCorvaFont5x7Rows * g)) return result;
  const Rgba one = stage_color(draw, color, 1.0f);
  const Rgba c[4] = {one, one, one, one};
  float cx = left;
  for (size_t i = 0; i < len; i++, cx += kFontAdvance * g) {
    int code = (unsigned char)text[i];
    if (code < kCorvaFont5x7First || code > kCorvaFont5x7Last) code = '?';
    const uint8_t* glyph = corva_font5x7 + (code - kCorvaFont5x7First) * kCorvaFont5x7Columns;
    for (int r = 0; r < kCorvaFont5x7Rows; r++) {
      // Each run of lit columns in a row is one quad.
      for (int k = 0; k < kCorvaFont5x7Columns;) {
        if (!(glyph[k] >> r & 1)) {
          k++;
          continue;
        }
        int k1 = k;
        while (k1 + 1 < kCorvaFont5x7Columns && (glyph[k1 + 1] >> r & 1)) k1++;
        quad_px(draw, cx + g * k, top + g * r, cx + g * (k1 + 1), top + g * (r + 1), c);
        k = k1 + 1;
      }
    }
  }
  return result;
}

float corva_pixtext_width(const CorvaDraw* draw, const char* text, float size) {
  if (!text || !text[0] || !(size > 0.0f)) return 0.0f;
  const float scale = draw ? draw->scale : 1.0f;
  return text_width_px(strlen(text), font_pixel(size, scale)) / scale;
}
