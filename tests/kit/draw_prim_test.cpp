// Tests of the drawer's primitives and pixel text on the offscreen GPU: snapped shapes cover
// exact pixels, soft shapes match a one-pixel feather centred on their outline, the pixel font
// draws its table's masks, culling counts, and batches larger than the staging arrays split
// without losing anything. Test thread only; each test has its own context and drawer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_draw_internal.h"
#include "corva_font5x7.h"
#include "corva_png.h"
#include "kit/draw_fixture.h"

namespace {

const float kWhite[4] = {1, 1, 1, 1};

// Holds its own copy of the pixels, so two pictures can be compared after both were drawn. `at`
// does no range check, and its pointer lasts as long as the picture.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  const uint8_t* at(int x, int y) const { return &px[((size_t)y * w + x) * 4]; }
  int alpha(int x, int y) const { return at(x, y)[3]; }
};

using DrawFn = std::function<void(CorvaDraw*)>;

class DrawPrim : public DrawFixture {
 protected:
  // Draws `body` in one pass into a new w × h frame cleared to transparent black, so a white
  // shape reads back its coverage in every channel.
  Picture Draw(int w, int h, float scale, const DrawFn& body, float origin_x = 0, float origin_y = 0) {
    // Each call takes its own framebuffer and clears it, so the cases of a table can't see each
    // other's pixels.
    const CorvaGpuFbo& f = MakeFbo(w, h);
    const float clear[4] = {0, 0, 0, 0};
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
    corva_draw_begin(draw_, origin_x, origin_y, scale);
    // The body runs with the pass open, so it can look at staged counts before they are flushed.
    // Reading back has to wait for the end of the pass, which sends the last batch.
    body(draw_);
    corva_draw_end(draw_);
    return Picture{f.w, f.h, ReadBack(f)};
  }

};

// Every pixel's alpha within `tol` steps of `want` (0..1); reports how many differ and the first.
void ExpectAlpha(const Picture& p, const std::function<float(int, int)>& want, int tol = 1) {
  // Mismatches are counted, not reported one by one: a shape shifted by a pixel would otherwise
  // print hundreds of failures. The first one's position is usually enough to find the cause.
  int wrong = 0;
  std::string first;
  for (int y = 0; y < p.h; y++) {
    for (int x = 0; x < p.w; x++) {
      // Coverage is rounded to the nearest of 255 steps: 0.4 becomes 102. The default tolerance of
      // one step leaves room for rounding in the blend.
      const int e = (int)std::lround(want(x, y) * 255.0f);
      const int a = p.alpha(x, y);
      if (std::abs(a - e) <= tol) continue;
      if (!wrong) first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " alpha " + std::to_string(a) +
                          ", expected " + std::to_string(e);
      wrong++;
    }
  }
  EXPECT_EQ(wrong, 0) << first;
}

// A box of pixels [l, r) × [t, b) at one alpha, nothing elsewhere.
std::function<float(int, int)> Box(int l, int t, int r, int b, float alpha) {
  // The bounds are captured by value, so the function can outlive this call. When `l` >= `r` or
  // `t` >= `b` no pixel passes, which is how an empty result is written.
  return [=](int x, int y) { return x >= l && x < r && y >= t && y < b ? alpha : 0.0f; };
}

// --- snapped rectangles and lines --------------------------------------------------------------

struct SnapCase {
  // The draw member is a plain function pointer, so the lambdas in the table can't capture and
  // carry their numbers themselves. They draw in points, while the expected box is in pixels.
  const char* name;
  float scale, origin_x, origin_y;
  void (*draw)(CorvaDraw*);
  int l, t, r, b;  // pixels covered, [l, r) × [t, b); l == r for none
  float alpha;
};

// Each edge is rounded separately: 10.4 goes to 10 and 20.6 to 21. The origin is in pixels and is
// added after scaling: 1 + 3.3 × 2 = 7.6 gives left edge 8. Something thinner than a pixel takes
// the pixel holding its centre and fades by its width: 9.8 + 0.4 / 2 = 10 gives pixel 10 at alpha
// 0.4. Lines are centred on their coordinate: y 5 at scale 2 with four rows covers 8..11.
const SnapCase kSnaps[] = {
    {"10.4 to 20.6 covers pixels 10..20", 1, 0, 0, [](CorvaDraw* d) { corva_fill_rect(d, 10.4f, 2, 10.2f, 5, kWhite); },
     10, 2, 21, 7, 1},
    {"0.4 wide is one pixel at 0.4", 1, 0, 0, [](CorvaDraw* d) { corva_fill_rect(d, 5, 2, 0.4f, 5, kWhite); }, 5, 2, 6,
     7, 0.4f},
    {"0.4 wide across a pixel edge is the pixel of its centre", 1, 0, 0,
     [](CorvaDraw* d) { corva_fill_rect(d, 9.8f, 2, 0.4f, 5, kWhite); }, 10, 2, 11, 7, 0.4f},
    {"0.25 by 0.25 multiplies both coverages", 1, 0, 0,
     [](CorvaDraw* d) { corva_fill_rect(d, 5.1f, 5.1f, 0.25f, 0.25f, kWhite); }, 5, 5, 6, 6, 0.0625f},
    {"0 wide draws nothing", 1, 0, 0, [](CorvaDraw* d) { corva_fill_rect(d, 5, 2, 0, 5, kWhite); }, 0, 0, 0, 0, 0},
    {"negative width draws left of x", 1, 0, 0, [](CorvaDraw* d) { corva_fill_rect(d, 20, 2, -5, 5, kWhite); }, 15, 2,
     20, 7, 1},
    {"negative height draws above y", 1, 0, 0, [](CorvaDraw* d) { corva_fill_rect(d, 3, 10, 4, -4, kWhite); }, 3, 6, 7,
     10, 1},
    {"scale 2 with an origin", 2, 1, 3, [](CorvaDraw* d) { corva_fill_rect(d, 3.3f, 1, 2, 2, kWhite); }, 8, 5, 12, 9, 1},
    {"NaN width draws nothing", 1, 0, 0, [](CorvaDraw* d) { corva_fill_rect(d, 3, 2, NAN, 5, kWhite); }, 0, 0, 0, 0, 0},
    {"NaN position draws nothing", 1, 0, 0, [](CorvaDraw* d) { corva_fill_rect(d, NAN, 2, 4, 5, kWhite); }, 0, 0, 0, 0,
     0},
    {"vertical line of thickness 1 is one column", 1, 0, 0,
     [](CorvaDraw* d) { corva_line(d, 10, 20, 10, 3, 1, kWhite); }, 10, 3, 11, 20, 1},
    {"vertical line of thickness 0.25 is one column at a quarter", 1, 0, 0,
     [](CorvaDraw* d) { corva_line(d, 10, 3, 10, 20, 0.25f, kWhite); }, 10, 3, 11, 20, 0.25f},
    {"horizontal line of thickness 2 at scale 2 is four rows", 2, 0, 0,
     [](CorvaDraw* d) { corva_line(d, 15, 5, 2, 5, 2, kWhite); }, 4, 8, 30, 12, 1},
    {"line of thickness 0 draws nothing", 1, 0, 0, [](CorvaDraw* d) { corva_line(d, 10, 3, 10, 20, 0, kWhite); }, 0, 0,
     0, 0, 0},
};

TEST_F(DrawPrim, SnappedRectanglesAndStraightLinesCoverExactPixels) {
  for (const SnapCase& c : kSnaps) {
    SCOPED_TRACE(c.name);
    const Picture p = Draw(40, 24, c.scale, c.draw, c.origin_x, c.origin_y);
    ExpectAlpha(p, Box(c.l, c.t, c.r, c.b, c.alpha));
  }
}

// The colour is half transparent because a pixel drawn twice would read 0.75 instead of 0.5, which
// exposes sides overlapping at the corners.
struct OutlineCase {
  const char* name;
  float scale;
  float x, y, w, h, thickness;
  int l, t, r, b, line;  // the box in pixels and the line's width in pixels
  bool filled;
  float alpha;  // of a colour at alpha 0.5, so a pixel covered twice would show
};

// A line of 0.25 pixel would round to nothing, so it becomes one pixel at 0.5 × 0.25 = 0.125,
// while 0.5 already rounds to a full pixel. Once twice the thickness reaches a side there is no
// hole left: 3 × 2 = 6 equals the height of 6. Unlike a filled rectangle, an outline 0.3 wide
// keeps its full alpha.
const OutlineCase kOutlines[] = {
    {"one point thick", 1, 4, 3, 20, 12, 1, 4, 3, 24, 15, 1, false, 0.5f},
    {"0.25 thick is a one-pixel line at a quarter", 1, 4, 3, 20, 12, 0.25f, 4, 3, 24, 15, 1, false, 0.125f},
    {"0.5 thick is a one-pixel line at full alpha", 1, 4, 3, 20, 12, 0.5f, 4, 3, 24, 15, 1, false, 0.5f},
    {"2 thick at scale 2 is four pixels", 2, 2, 2, 10, 6, 2, 4, 4, 24, 16, 4, false, 0.5f},
    {"doubled thickness reaching the height fills", 1, 4, 3, 20, 6, 3, 4, 3, 24, 9, 3, true, 0.5f},
    {"doubled thickness reaching the width fills", 1, 4, 3, 5, 12, 2.5f, 4, 3, 9, 15, 3, true, 0.5f},
    {"sub-pixel width is one column, not faded", 1, 10.1f, 3, 0.3f, 12, 1, 10, 3, 11, 15, 1, true, 0.5f},
    {"thickness 0 draws nothing", 1, 4, 3, 20, 12, 0, 0, 0, 0, 0, 0, true, 0},
    {"negative thickness draws nothing", 1, 4, 3, 20, 12, -1, 0, 0, 0, 0, 0, true, 0},
    {"NaN thickness draws nothing", 1, 4, 3, 20, 12, NAN, 0, 0, 0, 0, 0, true, 0},
};

TEST_F(DrawPrim, OutlinesCoverExactPixelsOnce) {
  const float half[4] = {1, 1, 1, 0.5f};
  for (const OutlineCase& c : kOutlines) {
    SCOPED_TRACE(c.name);
    const Picture p = Draw(32, 20, c.scale, [&](CorvaDraw* d) { corva_frame_rect(d, c.x, c.y, c.w, c.h, c.thickness, half); });
    const auto outer = Box(c.l, c.t, c.r, c.b, c.alpha);
    // The hole is the outer box moved in by the line width on all sides: for the first case
    // columns 5..22 inside 4..23. Its alpha of 1 only marks membership.
    const auto inner = Box(c.l + c.line, c.t + c.line, c.r - c.line, c.b - c.line, 1);
    // Filled cases skip the hole. Empty ones are marked filled too, and their outer box of no
    // width yields 0 everywhere.
    ExpectAlpha(p, [&](int x, int y) { return c.filled || inner(x, y) == 0 ? outer(x, y) : 0.0f; });
  }
}

TEST_F(DrawPrim, GradientsRunLinearlyAcrossPixelCentres) {
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
  for (const bool vertical : {true, false}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    const int n = 30;
    const Picture p = Draw(n, n, 1, [&](CorvaDraw* d) {
      if (vertical) corva_fill_rect_vgrad(d, 0, 0, n, n, red, blue);
      else corva_fill_rect_hgrad(d, 0, 0, n, n, red, blue);
    });
    int wrong = 0;
    for (int y = 0; y < n; y++) {
      for (int x = 0; x < n; x++) {
        // Colour is sampled at the pixel centre, so neither end colour is reached exactly. In the
        // first of 30 pixels t = 0.5 / 30, giving red 251 and blue 4.
        const float t = ((vertical ? y : x) + 0.5f) / n;
        const uint8_t* px = p.at(x, y);
        if (std::abs(px[0] - (int)std::lround(255 * (1 - t))) > 1 || std::abs(px[2] - (int)std::lround(255 * t)) > 1 ||
            px[1] != 0 || px[3] != 255) {
          if (!wrong) ADD_FAILURE() << "pixel " << x << "," << y << " reads " << (int)px[0] << " " << (int)px[1] << " "
                                    << (int)px[2] << " " << (int)px[3];
          wrong++;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

struct ColourCase {
  const char* name;
  float color[4];
  float draw_alpha;
  uint8_t rgba[4];  // read back over transparent black: colour times alpha, then alpha
};

// Clamping comes before the multiplication by alpha, so 2, -1 and NaN turn into 1, 0 and 0. A NaN
// alpha also counts as 0, which leaves the clear colour.
const ColourCase kColours[] = {
    {"opaque passes through", {0.2f, 0.4f, 0.6f, 1}, 1, {51, 102, 153, 255}},
    {"the drawer's alpha multiplies", {1, 1, 1, 1}, 0.5f, {128, 128, 128, 128}},
    {"components clamp and NaN is 0", {2, -1, NAN, 1}, 1, {255, 0, 0, 255}},
    {"alpha above 1 clamps", {1, 1, 1, 7}, 1, {255, 255, 255, 255}},
    {"NaN alpha draws nothing", {1, 1, 1, NAN}, 1, {0, 0, 0, 0}},
};

TEST_F(DrawPrim, ColoursClampAndTakeTheDrawersAlpha) {
  for (const ColourCase& c : kColours) {
    SCOPED_TRACE(c.name);
    const Picture p = Draw(4, 4, 1, [&](CorvaDraw* d) {
      // Set inside the pass because each pass starts at alpha 1; for the same reason it can't leak
      // into the next case.
      corva_draw_alpha(d, c.draw_alpha);
      corva_fill_rect(d, 1, 1, 2, 2, c.color);
    });
    for (int i = 0; i < 4; i++) EXPECT_NEAR(p.at(2, 2)[i], c.rgba[i], 1) << "channel " << i;
  }
}

// --- pixel text ---------------------------------------------------------------------------------

// The font table's pixel (column k, row r) of a byte, with "?" standing in outside 32..126.
bool FontLit(unsigned char code, int k, int r) {
  // Taking an `unsigned char` matters: bytes such as 0xE9 would be negative in a signed `char`.
  if (code < kCorvaFont5x7First || code > kCorvaFont5x7Last) code = '?';
  // Each table byte is one column of a glyph, with the top row in its lowest bit. "A" is code 65,
  // so with 32 first and five columns a glyph its data starts at (65 - 32) × 5 = 165.
  return corva_font5x7[(code - kCorvaFont5x7First) * kCorvaFont5x7Columns + k] >> r & 1;
}

// Text as the font table draws it, with its top-left at (left, top) and g pixels a font pixel.
std::function<float(int, int)> TextMask(const char* text, int left, int top, int g) {
  // The text is copied into a string that the returned function captures, so the caller's pointer
  // need not last.
  const std::string s = text;
  return [=](int x, int y) {
    // This test must precede the divisions. Integer division rounds towards zero, so one pixel
    // left of the text would give -1 / 2 = 0 and pass for the first column.
    if (x < left || y < top) return 0.0f;
    const int fx = (x - left) / g, fy = (y - top) / g;
    const size_t ch = fx / 6;
    // A character takes six font pixels, five columns and a blank one. With `left` 6 and `g` 2, x
    // = 19 gives `fx` 6, which is character 1, column 0.
    const int k = fx % 6;
    if (ch >= s.size() || k == 5 || fy >= kCorvaFont5x7Rows) return 0.0f;
    return FontLit((unsigned char)s[ch], k, fy) ? 1.0f : 0.0f;
  };
}

struct TextCase {
  const char* name;
  const char* text;
  const char* shown;  // what the font draws
  int align;
  float x, y, size, scale, origin;  // origin in pixels on both axes
  float width;                       // returned, in points
  int left, top, g;
};

// The width is (6n - 1) font pixels, without the last gap: "AB" is 11 × 2 = 22 pixels, or 11
// points at scale 2. Right alignment starts at 60 - 11 = 49. Centring "Hi" starts at 40 - 5.5 =
// 34.5, rounded to 35. A font pixel is size × scale rounded to whole pixels and at least 1. With
// an origin the sum is rounded: 4.4 + 2.3 = 6.7 gives 7.
const TextCase kTexts[] = {
    {"AB at size 1 scale 2 is 22 pixels", "AB", "AB", 0, 3, 2, 1, 2, 0, 11, 6, 4, 2},
    {"bytes outside 32..126 draw ?", "a\xE9\x1F\x7F", "a???", 0, 1, 1, 1, 1, 0, 23, 1, 1, 1},
    {"right aligned ends at x", "Hi", "Hi", 2, 60, 3, 1, 1, 0, 11, 49, 3, 1},
    {"centred on x", "Hey", "Hey", 1, 40, 3, 2, 1, 0, 34, 23, 3, 2},
    {"centred on x, odd width rounds", "Hi", "Hi", 1, 40, 3, 1, 1, 0, 11, 35, 3, 1},
    {"size 1.6 rounds to 2 pixels", "0", "0", 0, 2, 2, 1.6f, 1, 0, 10, 2, 2, 2},
    {"size 0.2 is still one pixel", "1", "1", 0, 2, 2, 0.2f, 1, 0, 5, 2, 2, 1},
    {"origin and half-point position round", ".~", ".~", 0, 2.3f, 1.6f, 1, 1, 4.4f, 11, 7, 6, 1},
};

TEST_F(DrawPrim, PixelTextDrawsTheFontsMasks) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.name);
    float width = -1;
    const Picture p = Draw(72, 24, c.scale, [&](CorvaDraw* d) {
      width = corva_pixtext(d, c.text, c.align, c.x, c.y, c.size, kWhite);
    }, c.origin, c.origin);
    EXPECT_FLOAT_EQ(width, c.width);
    // Measuring must agree with the width that drawing returned, or text laid out from a
    // measurement would not fit.
    EXPECT_FLOAT_EQ(corva_pixtext_width(draw_, c.text, c.size), c.width);
    // No tolerance is needed, because font pixels cover whole pixels and are either fully on or
    // off.
    ExpectAlpha(p, TextMask(c.shown, c.left, c.top, c.g), 0);
  }
}

TEST_F(DrawPrim, PixelTextOfNothingDrawsNothingAndMeasuresZero) {
  const Picture p = Draw(16, 16, 1, [&](CorvaDraw* d) {
    // Empty, null, zero-sized and NaN-sized text returns width 0. These checks run inside the open
    // pass, and the picture is then compared with an empty one.
    EXPECT_EQ(corva_pixtext(d, "", 0, 1, 1, 1, kWhite), 0);
    EXPECT_EQ(corva_pixtext(d, nullptr, 0, 1, 1, 1, kWhite), 0);
    EXPECT_EQ(corva_pixtext(d, "A", 0, 1, 1, 0, kWhite), 0);
    EXPECT_EQ(corva_pixtext(d, "A", 0, 1, 1, NAN, kWhite), 0);
  });
  ExpectAlpha(p, Box(0, 0, 0, 0, 0), 0);
  EXPECT_EQ(corva_pixtext_width(draw_, "", 1), 0);
  EXPECT_EQ(corva_pixtext_width(nullptr, "AB", 2), 22);  // a null drawer measures at scale 1
  // Measuring needs no drawer, but drawing does: without one nothing is drawn and the returned
  // width is 0.
  EXPECT_EQ(corva_pixtext(nullptr, "AB", 0, 0, 0, 1, kWhite), 0);
}

// Each run of lit columns in a font row is one quad, not one per pixel.
TEST_F(DrawPrim, PixelTextStagesOneQuadPerRunOfLitColumns) {
  const CorvaGpuFbo& f = MakeFbo(64, 16);
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, kWhite);
  corva_draw_begin(draw_, 0, 0, 1);
  for (const char* text : {"A", "H", "W#", "?"}) {
    SCOPED_TRACE(text);
    int runs = 0, lit = 0;
    for (const char* c = text; *c; c++) {
      for (int r = 0; r < kCorvaFont5x7Rows; r++) {
        for (int k = 0; k < kCorvaFont5x7Columns; k++) {
          lit += FontLit(*c, k, r);
          // A run starts at a lit column with a dark one to its left. Column 0 is tested first, so
          // the lookup never steps back into the previous glyph's data.
          runs += FontLit(*c, k, r) && (k == 0 || !FontLit(*c, k - 1, r));
        }
      }
    }
    // If no columns could be merged, one quad per pixel would give the same counts and the checks
    // below would prove nothing.
    ASSERT_LT(runs, lit) << "the text shows no run to merge";
    // Flushing brings both counts back to 0, so they then hold only this text's quads.
    corva_draw_flush(draw_);
    corva_pixtext(draw_, text, 0, 1, 1, 1, kWhite);
    EXPECT_EQ(draw_->nverts, 4 * runs);
    EXPECT_EQ(draw_->nidx, 6 * runs);
  }
  corva_draw_end(draw_);
}

// --- soft shapes ----------------------------------------------------------------------------------

// Coverage of a convex polygon (pixels, either winding) with a one-pixel feather centred on its
// outline: 0.5 minus the greatest signed distance of the pixel centre outside any edge, clamped.
std::function<float(int, int)> Feathered(std::vector<float> x, std::vector<float> y, float alpha) {
  const size_t n = x.size();
  double s = 0;
  // Sums to twice the signed area, whose sign gives the winding. For a square listed clockwise on
  // screen, with y pointing down, it is positive.
  for (size_t i = 0; i < n; i++) s += (double)x[i] * y[(i + 1) % n] - (double)y[i] * x[(i + 1) % n];
  return [=](int px, int py) {
    const double cx = px + 0.5, cy = py + 0.5;
    // Starts far below any real distance so the first edge replaces it.
    double out = -1e9;
    for (size_t i = 0; i < n; i++) {
      const size_t j = (i + 1) % n;
      const double dx = x[j] - x[i], dy = y[j] - y[i], len = std::hypot(dx, dy);
      // The normal is turned outwards according to the winding: the top edge of a clockwise square
      // has dx > 0 and dy = 0, giving (0, -1), which is up. Dividing by the length means the
      // outline must not repeat a point.
      const double nx = (s > 0 ? dy : -dy) / len, ny = (s > 0 ? -dx : dx) / len;
      out = std::max(out, (cx - x[i]) * nx + (cy - y[i]) * ny);
    }
    // A centre on the edge gets 0.5, one half a pixel inside gets 1 and one half a pixel outside
    // gets 0. A square starting at x = 10 is therefore sharp, since centre 10.5 is 0.5 inside and
    // 9.5 is 0.5 outside.
    return (float)(alpha * std::clamp(0.5 - out, 0.0, 1.0));
  };
}

struct SoftCase {
  const char* name;
  float scale;
  void (*draw)(CorvaDraw*);
  std::vector<float> x, y;  // the outline in pixels
  float alpha;
};

// The slanted lines run corner to corner of pixels, (4.5, 4.5) to (40.5, 34.5) with a drawn width
// of max(thickness × scale, 1); a line thinner than a pixel fades by its thickness instead.
std::vector<float> LineOutline(bool xs, float width) {
  const double dx = 36, dy = 30, len = std::hypot(dx, dy);
  // The offset is half the width, at right angles to the line. The length is about 46.86, so for
  // width 3 it is (-0.96, 1.15).
  const double nx = -dy / len * width / 2, ny = dx / len * width / 2;
  // Start and end on one side, then end and start on the other, so the corners go round the line
  // without crossing.
  if (xs) return {(float)(4.5 + nx), (float)(40.5 + nx), (float)(40.5 - nx), (float)(4.5 - nx)};
  return {(float)(4.5 + ny), (float)(34.5 + ny), (float)(34.5 - ny), (float)(4.5 - ny)};
}

// Lines under a pixel keep a one-pixel outline and carry their thinness in alpha: 0.25 at scale 1
// is a quarter, while 0.5 at scale 2 is one full pixel and does not fade.
const SoftCase kSofts[] = {
    {"pixel-aligned square is exact", 1,
     [](CorvaDraw* d) {
       const float x[4] = {10, 30, 30, 10}, y[4] = {10, 10, 30, 30};
       corva_fill_convex(d, x, y, 4, kWhite);
     },
     {10, 30, 30, 10}, {10, 10, 30, 30}, 1},
    {"square on pixel centres is half on its edges", 1,
     [](CorvaDraw* d) {
       const float x[4] = {10.5f, 30.5f, 30.5f, 10.5f}, y[4] = {10.5f, 10.5f, 30.5f, 30.5f};
       corva_fill_convex(d, x, y, 4, kWhite);
     },
     {10.5f, 30.5f, 30.5f, 10.5f}, {10.5f, 10.5f, 30.5f, 30.5f}, 1},
    {"triangle clockwise", 1, [](CorvaDraw* d) { corva_fill_tri(d, 5.3f, 4.1f, 37.7f, 12.2f, 14.9f, 30.6f, kWhite); },
     {5.3f, 37.7f, 14.9f}, {4.1f, 12.2f, 30.6f}, 1},
    {"triangle anticlockwise at scale 2", 2,
     [](CorvaDraw* d) { corva_fill_tri(d, 2.65f, 2.05f, 7.45f, 15.3f, 18.85f, 6.1f, kWhite); },
     {5.3f, 14.9f, 37.7f}, {4.1f, 30.6f, 12.2f}, 1},
    {"diamond", 1, [](CorvaDraw* d) { corva_fill_diamond(d, 20, 20, 10, 12, kWhite); }, {20, 30, 20, 10},
     {8, 20, 32, 20}, 1},
    {"hexagon at half alpha", 1,
     [](CorvaDraw* d) {
       const float x[6] = {12, 28, 36, 28, 12, 4}, y[6] = {6, 6, 20, 34, 34, 20};
       const float half[4] = {1, 1, 1, 0.5f};
       corva_fill_convex(d, x, y, 6, half);
     },
     {12, 28, 36, 28, 12, 4}, {6, 6, 20, 34, 34, 20}, 0.5f},
    {"slanted line 0.25 thick is one pixel at a quarter", 1,
     [](CorvaDraw* d) { corva_line(d, 4.5f, 4.5f, 40.5f, 34.5f, 0.25f, kWhite); }, LineOutline(true, 1),
     LineOutline(false, 1), 0.25f},
    {"slanted line 0.5 thick at scale 2 is one pixel", 2,
     [](CorvaDraw* d) { corva_line(d, 2.25f, 2.25f, 20.25f, 17.25f, 0.5f, kWhite); }, LineOutline(true, 1),
     LineOutline(false, 1), 1},
    {"slanted line 3 thick", 1, [](CorvaDraw* d) { corva_line(d, 40.5f, 34.5f, 4.5f, 4.5f, 3, kWhite); },
     LineOutline(true, 3), LineOutline(false, 3), 1},
    {"straight ribbon is its band", 1,
     [](CorvaDraw* d) {
       // Three pairs of points, but a four-cornered expected outline: the middle pair lies on the
       // straight sides and must leave no seam.
       const float ax[3] = {10, 30, 36}, ay[3] = {10, 10, 10}, bx[3] = {10, 30, 36}, by[3] = {20, 20, 20};
       corva_fill_strip(d, ax, ay, bx, by, 3, kWhite);
     },
     {10, 36, 36, 10}, {10, 10, 20, 20}, 1},
    {"ribbon closed at its tip is the triangle", 1,
     [](CorvaDraw* d) {
       // The middle points lie on the triangle's sides: 8 + 14 × 0.3 = 12.2 above and 30 - 14 ×
       // 0.3875 = 24.575 below. The last pair is 0.005 apart, which must still count as one tip.
       const float ax[3] = {6, 20, 38}, ay[3] = {8, 12.2f, 17.6f}, bx[3] = {6, 20, 38.005f}, by[3] = {30, 24.575f, 17.6f};
       corva_fill_strip(d, ax, ay, bx, by, 3, kWhite);
     },
     {6, 38, 6}, {8, 17.6f, 30}, 1},
};

TEST_F(DrawPrim, SoftShapesMatchAFeatherCentredOnTheirOutline) {
  for (const SoftCase& c : kSofts) {
    SCOPED_TRACE(c.name);
    const Picture p = Draw(44, 40, c.scale, c.draw);
    ExpectAlpha(p, Feathered(c.x, c.y, c.alpha));
  }
}

TEST_F(DrawPrim, TriangleDrawsTheSamePixelsEitherWay) {
  const float x[3] = {3.7f, 41.2f, 17.9f}, y[3] = {5.1f, 9.8f, 36.4f};
  const Picture cw = Draw(44, 40, 1, [&](CorvaDraw* d) { corva_fill_tri(d, x[0], y[0], x[1], y[1], x[2], y[2], kWhite); });
  const Picture ccw = Draw(44, 40, 1, [&](CorvaDraw* d) { corva_fill_tri(d, x[0], y[0], x[2], y[2], x[1], y[1], kWhite); });
  // Compared byte for byte, so the winding may not change even a rounding step. The two fixed
  // pixels below rule out a pair of equally blank or equally full pictures.
  EXPECT_EQ(cw.px, ccw.px);
  EXPECT_EQ(cw.alpha(20, 15), 255);
  EXPECT_EQ(cw.alpha(40, 35), 0);
}

// A ribbon whose sides meet at the end stages the tip once, so no zero-length edge feathers
// into a sliver there: it is the same picture as the triangle of its outline (a triangle's
// feather is worked out per pixel, a ribbon's staged as slivers: within a step of each other).
TEST_F(DrawPrim, RibbonClosedAtItsTipIsTheTriangleOfItsOutline) {
  // The ends differ by 0.004 on both axes, close enough to be joined but not equal, so an exact
  // comparison of the points would miss the tip.
  const float ax[2] = {6, 38}, ay[2] = {8, 17.6f}, bx[2] = {6, 38.004f}, by[2] = {30, 17.604f};
  const Picture strip = Draw(44, 40, 1, [&](CorvaDraw* d) { corva_fill_strip(d, ax, ay, bx, by, 2, kWhite); });
  const Picture tri = Draw(44, 40, 1, [&](CorvaDraw* d) { corva_fill_tri(d, 6, 8, 38, 17.6f, 6, 30, kWhite); });
  // The ribbon's alpha serves as the expected value. Dividing by 255 is undone by the rounding in
  // `ExpectAlpha`, so the tolerance applies to the real difference.
  ExpectAlpha(tri, [&](int x, int y) { return (float)strip.alpha(x, y) / 255; });
}

// A large opaque rectangle is cleared rather than blended: it lands in draw order (over what came
// before, under what comes after) and inside the clip, pixel for pixel as the same rectangle
// drawn in pieces too small for that; a dry frame tells its colours apart.
TEST_F(DrawPrim, LargeOpaqueRectanglesDrawTheSamePixelsAsSmallOnes) {
  const float red[4] = {0.8f, 0.1f, 0.3f, 1}, green[4] = {0, 1, 0, 0.5f};
  // Builds the same scene with the rectangle either whole or in 9 × 7 = 63 tiles. The inner
  // function copies what it uses, but the colour is a pointer, so the caller's array has to
  // outlive it.
  auto scene = [&](bool whole, const float* colour) {
    return [=](CorvaDraw* d) {
      corva_fill_tri(d, 2, 2, 150, 20, 40, 110, kWhite);
      // In pixels the clip starts at x = 21, y = 16 and runs past the right and bottom edges, so
      // it cuts only the left and top. An uneven clip shows whether the large rectangle honours
      // it.
      const float clip[4] = {10.5f, 8, 130, 100};  // points at scale 2
      corva_draw_clip(d, clip);
      if (whole) {
        corva_fill_rect(d, 0, 0, 90, 70, colour);
      } else {
        for (int y = 0; y < 70; y += 10)
          for (int x = 0; x < 90; x += 10) corva_fill_rect(d, (float)x, (float)y, 10, 10, colour);
      }
      // The clip is lifted so that the half-transparent green triangle can blend over the
      // rectangle wherever they meet, which would look different in another order.
      corva_draw_clip(d, nullptr);
      corva_fill_tri(d, 60, 30, 170, 60, 90, 130, green);
    };
  };
  const Picture whole = Draw(180, 140, 2, scene(true, red));
  const Picture pieces = Draw(180, 140, 2, scene(false, red));
  // Exact equality is wanted: 0.1 × 255 = 25.5 and 0.3 × 255 = 76.5 fall between two steps, so any
  // difference in rounding between the two ways of drawing would show.
  EXPECT_EQ(whole.px, pieces.px);
  const uint8_t* in = whole.at(30, 30);  // inside the clip, over the white triangle
  // 0.8 × 255 = 204 with no trace of the white underneath, which shows that the rectangle replaced
  // what came before it.
  EXPECT_EQ(in[0], 204);
  EXPECT_EQ(in[1], 26);
  EXPECT_EQ(in[3], 255);
  EXPECT_EQ(whole.at(12, 8)[0], 255) << "the white triangle outside the clip";
  EXPECT_EQ(whole.at(2, 130)[3], 0) << "nothing else outside the clip";

  const CorvaGpuFbo& f = MakeFbo(180, 140);
  auto print = [&](const float* colour) {
    // Dry mode is set before the frame starts and cleared after its pass has ended, so it covers
    // the whole frame and no later one. The fingerprint is read once that frame is complete.
    corva_draw_set_dry(draw_, true);
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, kWhite);
    corva_draw_begin(draw_, 0, 0, 2);
    scene(true, colour)(draw_);
    corva_draw_end(draw_);
    corva_draw_set_dry(draw_, false);
    return corva_draw_fingerprint(draw_);
  };
  const float blue[4] = {0.1f, 0.2f, 0.9f, 1};
  // The first check shows that the print repeats for an equal scene. In the second only the large
  // rectangle's colour differs, so that colour has to enter the print even though the rectangle is
  // not blended like the rest.
  EXPECT_EQ(print(red), print(red));
  EXPECT_NE(print(red), print(blue));
}

// --- staging ------------------------------------------------------------------------------------

struct StageCase {
  const char* name;
  void (*draw)(CorvaDraw*);
  int nverts, nidx;
};

// The first eight points form a convex outline. The ninth gives the call with nine points real
// data, so the arrays are long enough for the count it is told.
const float kX8[9] = {10, 14, 18, 20, 18, 14, 10, 8, 9}, kY8[9] = {4, 4, 6, 10, 14, 16, 14, 10, 5};

// A feathered outline of n points stages an inner and an outer ring, 2n vertices, with 3(n - 2)
// indices for the inside and 6n for the feather: n = 8 gives 16 and 18 + 48 = 66. The open ribbon
// of 3 has six outline points: 12 vertices, 12 + 36 = 48 indices. Closed at its tip it has five:
// 10 vertices, and 6 + 3 + 30 = 39 indices.
const StageCase kStages[] = {
    {"triangle: one triangle grown to its feather's outline",
     [](CorvaDraw* d) { corva_fill_tri(d, 1, 1, 9, 2, 4, 8, kWhite); }, 3, 3},
    {"diamond", [](CorvaDraw* d) { corva_fill_diamond(d, 5, 5, 2, 3, kWhite); }, 8, 30},
    {"convex of 8", [](CorvaDraw* d) { corva_fill_convex(d, kX8, kY8, 8, kWhite); }, 16, 66},
    {"convex of 9 draws nothing", [](CorvaDraw* d) { corva_fill_convex(d, kX8, kY8, 9, kWhite); }, 0, 0},
    {"convex of 2 draws nothing", [](CorvaDraw* d) { corva_fill_convex(d, kX8, kY8, 2, kWhite); }, 0, 0},
    {"convex without points draws nothing", [](CorvaDraw* d) { corva_fill_convex(d, nullptr, kY8, 4, kWhite); }, 0, 0},
    {"collinear triangle draws nothing", [](CorvaDraw* d) { corva_fill_tri(d, 1, 1, 5, 5, 9, 9, kWhite); }, 0, 0},
    {"triangle with a NaN point draws nothing", [](CorvaDraw* d) { corva_fill_tri(d, 1, 1, NAN, 5, 9, 2, kWhite); }, 0,
     0},
    {"diamond of no width draws nothing", [](CorvaDraw* d) { corva_fill_diamond(d, 5, 5, 0, 3, kWhite); }, 0, 0},
    {"quad is staged as given, off the target too",
     [](CorvaDraw* d) {
       const float x[4] = {-50, -40, -40, -50}, y[4] = {1, 1, 5, 5};
       const float c[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
       corva_fill_quad(d, x, y, c);
     },
     4, 6},
    {"outline of four quads", [](CorvaDraw* d) { corva_frame_rect(d, 2, 2, 10, 10, 1, kWhite); }, 16, 24},
    {"open ribbon of 3", [](CorvaDraw* d) {
       const float ax[3] = {1, 5, 9}, ay[3] = {1, 1, 1}, bx[3] = {1, 5, 9}, by[3] = {6, 6, 6};
       corva_fill_strip(d, ax, ay, bx, by, 3, kWhite);
     }, 12, 48},
    {"ribbon of 3 closed at its tip", [](CorvaDraw* d) {
       const float ax[3] = {1, 5, 9}, ay[3] = {1, 2, 4}, bx[3] = {1, 5, 9}, by[3] = {8, 6, 4};
       corva_fill_strip(d, ax, ay, bx, by, 3, kWhite);
     }, 10, 39},
    {"ribbon of 17 draws nothing", [](CorvaDraw* d) {
       float ax[17], ay[17], by[17];
       // Both sides share `ax`, so this is an ordinary upright band and only its number of pairs
       // can be the reason for refusal.
       for (int i = 0; i < 17; i++) ax[i] = (float)i, ay[i] = 1, by[i] = 5;
       corva_fill_strip(d, ax, ay, ax, by, 17, kWhite);
     }, 0, 0},
    {"ribbon fainter than half a step draws nothing", [](CorvaDraw* d) {
       // 0.0015 × 255 is about 0.38, less than half a step, so it could not change an 8-bit pixel.
       const float ax[2] = {1, 9}, ay[2] = {1, 1}, bx[2] = {1, 9}, by[2] = {6, 6}, faint[4] = {1, 1, 1, 0.0015f};
       corva_fill_strip(d, ax, ay, bx, by, 2, faint);
     }, 0, 0},
    {"ribbon with a NaN point draws nothing", [](CorvaDraw* d) {
       const float ax[2] = {1, 9}, ay[2] = {1, NAN}, bx[2] = {1, 9}, by[2] = {6, 6};
       corva_fill_strip(d, ax, ay, bx, by, 2, kWhite);
     }, 0, 0},
    {"slanted line with a NaN end draws nothing", [](CorvaDraw* d) { corva_line(d, 1, 1, NAN, 5, 1, kWhite); }, 0, 0},
    {"no colour draws nothing", [](CorvaDraw* d) {
       // One null colour for each of four kinds of call. The counts are read after the last, so a
       // single one that staged anything would fail the case.
       corva_fill_rect(d, 1, 1, 4, 4, nullptr);
       corva_fill_tri(d, 1, 1, 9, 2, 4, 8, nullptr);
       corva_line(d, 1, 1, 9, 5, 1, nullptr);
       corva_pixtext(d, "A", 0, 1, 1, 1, nullptr);
     }, 0, 0},
};

TEST_F(DrawPrim, PrimitivesStageTheirVerticesOrNothing) {
  const CorvaGpuFbo& f = MakeFbo(32, 32);
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, kWhite);
  corva_draw_begin(draw_, 0, 0, 1);
  for (const StageCase& c : kStages) {
    SCOPED_TRACE(c.name);
    // Clears the counts for this case and also sends the previous case's geometry to the GPU, so
    // it is drawn and not just counted.
    corva_draw_flush(draw_);
    c.draw(draw_);
    EXPECT_EQ(draw_->nverts, c.nverts);
    EXPECT_EQ(draw_->nidx, c.nidx);
    // An index at or beyond the vertex count would make the GPU read vertices that this batch
    // never wrote.
    for (int i = 0; i < draw_->nidx; i++) ASSERT_LT(draw_->idx[i], draw_->nverts);
  }
  corva_draw_end(draw_);
}

TEST_F(DrawPrim, PrimitivesWhollyOutsideTheTargetAreCulledAndCounted) {
  struct Cull {
    const char* name;
    void (*draw)(CorvaDraw*);
    int culled;
  };
  // The 40 × 20 target is grown by one pixel for culling. A rectangle from -1 to 0 meets that
  // grown edge and is kept, while one starting at 45 is gone. An outline is tested strip by strip,
  // hence 4. Culled text still returns its width, 11, so layout does not depend on visibility.
  const Cull cases[] = {
      {"rectangle past the right edge", [](CorvaDraw* d) { corva_fill_rect(d, 45, 5, 4, 4, kWhite); }, 1},
      {"rectangle touching the grown cull rect", [](CorvaDraw* d) { corva_fill_rect(d, -1, 5, 1, 4, kWhite); }, 0},
      {"rectangle above the top", [](CorvaDraw* d) { corva_fill_rect(d, 5, -9, 4, 4, kWhite); }, 1},
      {"partly visible rectangle", [](CorvaDraw* d) { corva_fill_rect(d, 38, 5, 10, 4, kWhite); }, 0},
      {"outline outside: each of its quads", [](CorvaDraw* d) { corva_frame_rect(d, 50, 50, 10, 10, 1, kWhite); }, 4},
      {"triangle outside", [](CorvaDraw* d) { corva_fill_tri(d, -30, 1, -20, 5, -25, 9, kWhite); }, 1},
      {"line outside", [](CorvaDraw* d) { corva_line(d, 1, 60, 30, 70, 1, kWhite); }, 1},
      {"pixel text outside", [](CorvaDraw* d) { EXPECT_EQ(corva_pixtext(d, "AB", 0, 1, 50, 1, kWhite), 11); }, 1},
      {"quad is never culled", [](CorvaDraw* d) {
         const float x[4] = {-50, -40, -40, -50}, y[4] = {1, 1, 5, 5};
         const float c[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
         corva_fill_quad(d, x, y, c);
       }, 0},
  };
  for (const Cull& c : cases) {
    SCOPED_TRACE(c.name);
    int before = 0, staged = 0;
    Draw(40, 20, 1, [&](CorvaDraw* d) {
      before = corva__draw_culled(d);
      c.draw(d);
      // Read while the pass is open, because ending it flushes the batch and resets the count.
      staged = d->nverts;
    });
    EXPECT_EQ(corva__draw_culled(draw_) - before, c.culled);
    // Ties the two results together: a primitive is either counted as culled with nothing staged,
    // or staged and not counted.
    EXPECT_EQ(staged == 0, c.culled > 0) << "staged " << staged;
  }
}

// 3,000 one-pixel rectangles are 12,000 vertices, more than one staging batch holds.
TEST_F(DrawPrim, RectanglesBeyondOneBatchAreAllDrawn) {
  const int w = 60, h = 50;
  const long calls = corva__draw_calls(draw_);
  const Picture p = Draw(w, h, 1, [&](CorvaDraw* d) {
    // Each rectangle owns one pixel, so one lost at a batch boundary appears as a single
    // transparent pixel, and the failure text names where the first gap is.
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) corva_fill_rect(d, (float)x, (float)y, 1, 1, kWhite);
  });
  EXPECT_GE(corva__draw_calls(draw_) - calls, 2);
  ExpectAlpha(p, Box(0, 0, w, h, 1), 0);
}

TEST_F(DrawPrim, PixelTextBeyondOneBatchIsAllDrawn) {
  // "H" is 13 runs: 300 of them stage 15,600 vertices.
  const std::string text(300, 'H');
  // The text starts at x = 1 and is 6 × 300 - 1 = 1,799 pixels wide, so it ends exactly at the
  // right edge and nothing is lost to the frame's size.
  const int w = 6 * 300;
  const Picture p = Draw(w, 9, 1, [&](CorvaDraw* d) { corva_pixtext(d, text.c_str(), 0, 1, 1, 1, kWhite); });
  ExpectAlpha(p, TextMask(text.c_str(), 1, 1, 1), 0);
}

// Every primitive in one picture, written as a PNG when HASK_PRIM_PNG names a file, to look at.
TEST_F(DrawPrim, AllPrimitivesInOnePicture) {
  const float bg[4] = {0.08f, 0.09f, 0.11f, 1};
  const float red[4] = {0.9f, 0.2f, 0.2f, 1}, green[4] = {0.3f, 0.8f, 0.4f, 1}, blue[4] = {0.3f, 0.5f, 1, 1};
  const float yellow[4] = {1, 0.85f, 0.2f, 1}, half[4] = {1, 1, 1, 0.5f};
  const CorvaGpuFbo& f = MakeFbo(480, 360);
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, bg);
  // Scale 3 makes the 480 × 360 frame 160 × 120 points; the coordinates below are in points.
  corva_draw_begin(draw_, 0, 0, 3);
  corva_fill_rect(draw_, 4, 4, 30, 16, red);
  corva_fill_rect(draw_, 38, 4, 0.4f, 16, kWhite);
  corva_fill_rect_vgrad(draw_, 42, 4, 30, 16, red, blue);
  corva_fill_rect_hgrad(draw_, 76, 4, 30, 16, green, yellow);
  corva_frame_rect(draw_, 110, 4, 30, 16, 1, kWhite);
  corva_frame_rect(draw_, 144, 4, 12, 16, 0.25f, kWhite);
  corva_fill_tri(draw_, 4, 30, 34, 36, 12, 56, green);
  corva_fill_diamond(draw_, 50, 43, 10, 13, yellow);
  const float hx[6] = {70, 80, 86, 80, 70, 64}, hy[6] = {30, 30, 43, 56, 56, 43};
  corva_fill_convex(draw_, hx, hy, 6, blue);
  const float qx[4] = {92, 112, 116, 90}, qy[4] = {30, 32, 54, 56};
  const float qc[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
  corva_fill_quad(draw_, qx, qy, qc);
  const float ax[4] = {122, 132, 142, 152}, ay[4] = {34, 30, 36, 44};
  // Both sides end at (152, 44), so this ribbon is drawn with a closed tip.
  const float bx[4] = {122, 132, 142, 152}, by[4] = {52, 50, 48, 44};
  corva_fill_strip(draw_, ax, ay, bx, by, 4, half);
  corva_line(draw_, 4, 64, 60, 90, 1, kWhite);
  corva_line(draw_, 4, 70, 60, 96, 0.25f, kWhite);
  corva_line(draw_, 70, 64, 70, 88, 1, red);
  corva_line(draw_, 76, 80, 150, 80, 3, green);
  corva_pixtext(draw_, "Hask 0123 ?!~ \xE9", 0, 4, 102, 1, kWhite);
  corva_pixtext(draw_, "RIGHT", 2, 156, 102, 1, yellow);
  corva_pixtext(draw_, "centre", 1, 80, 92, 1, blue);
  corva_draw_end(draw_);
  const Picture p{f.w, f.h, ReadBack(f)};
  // Pixel (20, 20) is at about 6.7 points, inside the red rectangle that starts at 4, and (0, 0)
  // is bare background. This keeps the test meaningful when no file is asked for.
  EXPECT_NE(std::memcmp(p.at(20, 20), p.at(0, 0), 4), 0) << "the first rectangle is missing";
  const char* path = getenv("HASK_PRIM_PNG");
  // An unset or empty variable skips the writing, so ordinary runs leave no file behind.
  if (path && path[0]) {
    char err[256];
    EXPECT_TRUE(corva_png_write(path, p.px.data(), p.w, p.h, err, sizeof err)) << err;
  }
}

}  // namespace
