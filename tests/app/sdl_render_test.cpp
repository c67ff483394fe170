// Tests of the SDL2-style renderer on the kit drawer: pixels drawn offscreen through the GPU
// fixture (colour and blend modes, viewport and clip, lines, render targets at the window's
// scale, uploads and copies), plus the failures that need no GPU. Test thread only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "hask_sdl_render.h"
#include "kit/draw_fixture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Without a GPU
// ---------------------------------------------------------------------------------------------

TEST(SdlRenderHandles, NullOrDrawerlessRendererFailsEveryCall) {
  SDL_Renderer bare{};  // no drawer
  // The cast gives both list entries the same type. A bare nullptr next to &bare would leave the
  // loop with no common element type to deduce.
  for (SDL_Renderer* rd : {(SDL_Renderer*)nullptr, &bare}) {
    SCOPED_TRACE(rd ? "no drawer" : "null");
    const SDL_Rect r{0, 0, 4, 4};
    const SDL_Point pts[2] = {{0, 0}, {3, 3}};
    const SDL_Vertex v[3] = {};
    EXPECT_EQ(SDL_SetRenderDrawColor(rd, 1, 2, 3, 4), -1);
    EXPECT_EQ(SDL_GetRenderDrawColor(rd, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(SDL_SetRenderDrawBlendMode(rd, SDL_BLENDMODE_ADD), -1);
    EXPECT_EQ(SDL_RenderClear(rd), -1);
    EXPECT_EQ(SDL_RenderFillRect(rd, nullptr), -1);
    EXPECT_EQ(SDL_RenderFillRects(rd, &r, 1), -1);
    EXPECT_EQ(SDL_RenderDrawRect(rd, &r), -1);
    EXPECT_EQ(SDL_RenderDrawLine(rd, 0, 0, 5, 5), -1);
    EXPECT_EQ(SDL_RenderDrawLines(rd, pts, 2), -1);
    EXPECT_EQ(SDL_RenderDrawPoint(rd, 1, 1), -1);
    EXPECT_EQ(SDL_RenderGeometry(rd, nullptr, v, 3, nullptr, 0), -1);
    EXPECT_EQ(SDL_RenderSetViewport(rd, &r), -1);
    EXPECT_EQ(SDL_RenderSetClipRect(rd, &r), -1);
    EXPECT_EQ(SDL_SetRenderTarget(rd, nullptr), -1);
    EXPECT_EQ(SDL_RenderCopy(rd, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(SDL_CreateTexture(rd, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 4, 4), nullptr);
    EXPECT_EQ(SDL_RenderReadPixels(rd, nullptr, 0, nullptr, 0), -1);
    // Flush is the exception in this list: with nothing to flush it still reports success, so the
    // expected value is 0 and not -1.
    EXPECT_EQ(SDL_RenderFlush(rd), 0);
  }
  // The sizes start at 7, so the zeros checked below prove that the call wrote them rather than
  // leaving its outputs alone.
  int w = 7, h = 7;
  EXPECT_EQ(SDL_GetRendererOutputSize(nullptr, &w, &h), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(SDL_RenderIsClipEnabled(nullptr), SDL_FALSE);
  EXPECT_EQ(hask_sdl_renderer_for(nullptr), nullptr);
  EXPECT_EQ(hask_sdl_draw(nullptr), nullptr);
}

TEST(SdlRenderHandles, NullTextureFailsEveryCall) {
  // Four bytes with a pitch of 4 make one full pixel, so the source itself is well formed and the
  // null texture is the reason for the -1.
  EXPECT_EQ(SDL_UpdateTexture(nullptr, nullptr, "abcd", 4), -1);
  void* p = nullptr;
  int pitch = 0;
  EXPECT_EQ(SDL_LockTexture(nullptr, nullptr, &p, &pitch), -1);
  EXPECT_EQ(SDL_SetTextureBlendMode(nullptr, SDL_BLENDMODE_ADD), -1);
  EXPECT_EQ(SDL_SetTextureAlphaMod(nullptr, 3), -1);
  EXPECT_EQ(SDL_SetTextureColorMod(nullptr, 1, 2, 3), -1);
  EXPECT_EQ(SDL_QueryTexture(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  // These two calls return no status. The check is that a null texture is tolerated and the test
  // carries on to its end.
  SDL_UnlockTexture(nullptr);
  SDL_DestroyTexture(nullptr);
}

TEST(SdlRenderSurface, HoldsZeroedRowsOfFourBytes) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 3, 2, 32, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 3);
  EXPECT_EQ(s->h, 2);
  // The pitch is in bytes: 3 pixels of 4 bytes make 12, with no padding. Two such rows give the 24
  // bytes compared with zero below.
  EXPECT_EQ(s->pitch, 12);
  ASSERT_NE(s->pixels, nullptr);
  const std::vector<uint8_t> zero(24, 0);
  EXPECT_EQ(memcmp(s->pixels, zero.data(), zero.size()), 0);
  SDL_FreeSurface(s);
  SDL_FreeSurface(nullptr);
  // A negative width or height gives null instead of a surface, so a caller has to check the
  // result before it touches pixels.
  EXPECT_EQ(SDL_CreateRGBSurfaceWithFormat(0, -1, 2, 32, 0), nullptr);
  EXPECT_EQ(SDL_CreateRGBSurfaceWithFormat(0, 2, -1, 32, 0), nullptr);
  EXPECT_EQ(SDL_SaveBMP(nullptr, "/dev/null"), -1);
}

// ---------------------------------------------------------------------------------------------
// On the GPU
// ---------------------------------------------------------------------------------------------

struct Rgba {
  // Channels run from 0 to 255 in R, G, B, A order, the order in which At takes them from the
  // bytes read back.
  int r, g, b, a;
};

std::string str(const Rgba& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
         std::to_string(c.a) + ")";
}

// The main renderer over the fixture's drawer; Begin binds a window of w × h points at a scale,
// End reads the frame back.
class SdlRender : public DrawFixture {
 protected:
  // A skip or fatal failure in the base SetUp returns from that function but not from this one.
  // Without the check, the renderer would be made on a drawer that may not have been set up.
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    rd_ = hask_sdl_renderer(draw_);
  }

  // Textures go first, while the drawer and GPU objects they were made on still exist; the base
  // TearDown comes last.
  void TearDown() override {
    for (SDL_Texture* t : textures_) SDL_DestroyTexture(t);
    DrawFixture::TearDown();
  }

  // Sizes are in points and the framebuffer is in pixels: 30 × 20 at scale 2 makes 60 × 40. The
  // clear colour is turned from 0..255 into the 0..1 floats the drawer takes. Each Begin takes a
  // new framebuffer from MakeFbo and needs an End before the pixels can be looked at.
  void Begin(int w, int h, float scale = 1.0f, Rgba clear = {255, 255, 255, 255}) {
    fbo_ = &MakeFbo((int)(w * scale), (int)(h * scale));
    const float c[4] = {clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f};
    corva_draw_frame(draw_, fbo_->fbo, fbo_->w, fbo_->h, true, c);
    // The drawer's frame above was given pixels, while the renderer takes the scale and the size
    // in points. This call also resets the renderer's colour, blend mode and viewport, which
    // several tests count on when they call Begin a second time.
    hask_sdl_frame_begin(rd_, scale, (float)w, (float)h);
    hask_sdl_draw_begin(draw_, 0, 0);
  }

  // Closes the pass that Begin opened, then reads the pixels. At and Mask work on this copy, so
  // they show the last ended frame and have to be called after End.
  void End() {
    corva_draw_end(draw_);
    px_ = ReadBack(*fbo_);
  }

  // Takes pixels, not points, and does no range check. In a frame 8 pixels wide, (5, 1) is pixel 1
  // * 8 + 5 = 13 and starts at byte 52.
  Rgba At(int x, int y) const {
    const uint8_t* p = &px_[((size_t)y * fbo_->w + x) * 4];
    return Rgba{p[0], p[1], p[2], p[3]};
  }

  // The frame as rows of '#' (pixel equal to `c`) and '.', to compare a painted area at once.
  std::string Mask(Rgba c) const {
    // The comparison is exact in the four channels, so it suits solid fills. Blended or rounded
    // colours go through expect_near instead.
    std::string m;
    for (int y = 0; y < fbo_->h; y++) {
      for (int x = 0; x < fbo_->w; x++) {
        const Rgba p = At(x, y);
        m += (p.r == c.r && p.g == c.g && p.b == c.b && p.a == c.a) ? '#' : '.';
      }
      m += '\n';
    }
    return m;
  }

  // The mask of an axis-aligned box [x0, x1) × [y0, y1) in pixels.
  std::string Box(int x0, int y0, int x1, int y1) const {
    // Uses the size of the current framebuffer and the same row layout as Mask, so the two strings
    // can be compared directly and a mismatch prints as two pictures. It needs a Begin first.
    // Box(10, 10, 20, 15) marks 10 columns in 5 rows.
    std::string m;
    for (int y = 0; y < fbo_->h; y++) {
      for (int x = 0; x < fbo_->w; x++) m += (x >= x0 && x < x1 && y >= y0 && y < y1) ? '#' : '.';
      m += '\n';
    }
    return m;
  }

  // Registers the texture for TearDown to destroy. A failed creation is returned as null and not
  // stored, which lets tests use this helper for sizes that must be refused.
  SDL_Texture* Texture(int access, int w, int h) {
    SDL_Texture* t = SDL_CreateTexture(rd_, SDL_PIXELFORMAT_ARGB8888, access, w, h);
    if (t) textures_.push_back(t);
    return t;
  }

  // A test that destroys a registered texture itself has to call this too, or TearDown would
  // destroy the same pointer a second time.
  void Forget(SDL_Texture* t) { std::erase(textures_, t); }

  SDL_Renderer* rd_ = nullptr;
  // Points at the framebuffer MakeFbo returned for the latest Begin; it is null until the first
  // one.
  const CorvaGpuFbo* fbo_ = nullptr;
  std::vector<uint8_t> px_;
  std::vector<SDL_Texture*> textures_;
};

// The tolerance applies to each channel separately. A value of 1 absorbs the rounding of half
// alpha, since 128 of 255 is not exactly one half.
void expect_near(const Rgba& got, const Rgba& want, int tol, const char* what) {
  EXPECT_TRUE(abs(got.r - want.r) <= tol && abs(got.g - want.g) <= tol && abs(got.b - want.b) <= tol &&
              abs(got.a - want.a) <= tol)
      << what << ": got " << str(got) << ", want " << str(want);
}

constexpr Rgba kBlack{0, 0, 0, 255};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

// Draws two frames at each scale: the first one leaves state behind, the second one fills without
// setting anything. A viewport that leaked would limit the black to a 5 by 5 point square, and a
// leaked colour would not be black.
TEST_F(SdlRender, NullFillAfterFrameBeginIsOpaqueBlackOverTheWindow) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    // A colour, blend mode, viewport and clip left from the last frame must not leak in.
    Begin(30, 20, scale);
    SDL_SetRenderDrawColor(rd_, 9, 9, 9, 9);
    SDL_SetRenderDrawBlendMode(rd_, SDL_BLENDMODE_BLEND);
    const SDL_Rect v{5, 5, 5, 5};
    SDL_RenderSetViewport(rd_, &v);
    End();
    Begin(30, 20, scale);
    ASSERT_EQ(SDL_RenderFillRect(rd_, nullptr), 0);
    End();
    // The box is the whole framebuffer in pixels, so at scale 2 the null rect must have reached 60
    // × 40 and not just 30 × 20.
    EXPECT_EQ(Mask(kBlack), Box(0, 0, fbo_->w, fbo_->h));
  }
}

// Alpha 128 is 128 / 255, about 0.502. Blending gives red 255 * 0.502 = 128 and leaves blue 255 *
// 0.498 = 127. Adding gives the same red but keeps blue at 255. Without blending the source's
// alpha is ignored and the result is opaque red.
TEST_F(SdlRender, BlendModesWithHalfAlpha) {
  struct Case {
    const char* name;
    SDL_BlendMode mode;
    Rgba want;
  };
  // Red at alpha 128 over opaque blue.
  const Case cases[] = {
      {"none draws opaque", SDL_BLENDMODE_NONE, {255, 0, 0, 255}},
      {"blend mixes", SDL_BLENDMODE_BLEND, {128, 0, 127, 255}},
      {"add adds", SDL_BLENDMODE_ADD, {128, 0, 255, 255}},
      {"an unknown mode blends", (SDL_BlendMode)7, {128, 0, 127, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin(8, 4, 1.0f, {0, 0, 255, 255});
    SDL_SetRenderDrawBlendMode(rd_, c.mode);
    SDL_SetRenderDrawColor(rd_, 255, 0, 0, 128);
    const SDL_Rect left{0, 0, 4, 4};
    ASSERT_EQ(SDL_RenderFillRect(rd_, &left), 0);
    // Drawn straight on the drawer after the call: blends, so additive mode was switched off.
    const float half_red[4] = {1, 0, 0, 0.5f};
    // Covers the right half, which the renderer's fill did not touch, so it mixes with the plain
    // blue background. Blue then tells the modes apart: 127 when blended, 255 if additive mode
    // were still on.
    corva_fill_rect(draw_, 4, 0, 4, 4, half_red);
    End();
    expect_near(At(1, 1), c.want, 1, "the renderer's fill");
    expect_near(At(5, 1), {128, 0, 127, 255}, 1, "a drawer fill afterwards");
  }
}

TEST_F(SdlRender, ClearCoversTheWholeWindowOpaqueWhateverTheViewport) {
  Begin(40, 30);
  const SDL_Rect v{10, 10, 10, 5};
  SDL_RenderSetViewport(rd_, &v);
  SDL_SetRenderDrawBlendMode(rd_, SDL_BLENDMODE_ADD);
  // Alpha 0 in additive mode would leave the frame white if the clear obeyed them. The opaque
  // green expected below shows that it takes the colour and ignores alpha, blend mode and
  // viewport.
  SDL_SetRenderDrawColor(rd_, 0, 255, 0, 0);
  ASSERT_EQ(SDL_RenderClear(rd_), 0);
  End();
  EXPECT_EQ(Mask({0, 255, 0, 255}), Box(0, 0, 40, 30));

  // The viewport clips again after the clear.
  Begin(40, 30);
  // The second Begin has reset the draw colour, so the clear that follows uses the default black
  // and not the green from before.
  SDL_RenderSetViewport(rd_, &v);
  SDL_RenderClear(rd_);  // opaque black
  SDL_SetRenderDrawColor(rd_, 255, 0, 0, 255);
  // Much larger than the viewport on each side, so the edges of the red area come from the
  // viewport: x from 10 to 20 and y from 10 to 15.
  const SDL_Rect everywhere{-100, -100, 1000, 1000};
  SDL_RenderFillRect(rd_, &everywhere);
  End();
  EXPECT_EQ(Mask(kRed), Box(10, 10, 20, 15));
}

TEST_F(SdlRender, ViewportMovesTheOriginAndClipsWithTheClipRect) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    const int s = (int)scale;
    Begin(400, 200, scale);
    SDL_SetRenderDrawColor(rd_, 255, 0, 0, 255);
    const SDL_Rect v{100, 50, 200, 100};
    SDL_RenderSetViewport(rd_, &v);
    // The dot is one point at the viewport's origin. At scale 2 it lands on pixels 200 to 201
    // across and 100 to 101 down.
    const SDL_Rect dot{0, 0, 1, 1};
    SDL_RenderFillRect(rd_, &dot);
    End();
    EXPECT_EQ(Mask(kRed), Box(100 * s, 50 * s, 101 * s, 51 * s)) << "(0, 0) is the viewport's corner";

    Begin(400, 200, scale);
    SDL_SetRenderDrawColor(rd_, 255, 0, 0, 255);
    SDL_RenderSetViewport(rd_, &v);
    // The clip is relative to the viewport, so its corner lies at (100 + 10, 50 + 10) = (110, 60).
    // Its 500 points run past the viewport, which cuts them off at 300 and 150.
    const SDL_Rect clip{10, 10, 500, 500};
    SDL_RenderSetClipRect(rd_, &clip);
    // Shifted by the viewport's origin, this covers the window from (0, 0) to (400, 200), so what
    // is missing from the result was clipped.
    const SDL_Rect everywhere{-100, -50, 400, 200};
    SDL_RenderFillRect(rd_, &everywhere);
    End();
    EXPECT_EQ(Mask(kRed), Box(110 * s, 60 * s, 300 * s, 150 * s));
  }
}

TEST_F(SdlRender, CoordinatesStayAbsoluteInsideAnOffsetPass) {
  Begin(40, 30);
  // If this pass's origin were added, the first rect would land at (15, 11) instead of (3, 4). The
  // pass is closed by its own corva_draw_end before End closes the outer one.
  corva_draw_begin(draw_, 12, 7, 1);  // a nested pass with its own origin
  SDL_SetRenderDrawColor(rd_, 255, 0, 0, 255);
  const SDL_Rect r{3, 4, 5, 2};
  SDL_RenderFillRect(rd_, &r);
  // Set after the first rect, so it affects the second one alone and cuts its 40 points down to 6.
  const SDL_Rect clip{0, 0, 6, 30};
  SDL_RenderSetClipRect(rd_, &clip);
  const SDL_Rect wide{0, 20, 40, 1};
  SDL_RenderFillRect(rd_, &wide);
  corva_draw_end(draw_);
  End();
  std::string want = Box(3, 4, 8, 6);
  const std::string clipped = Box(0, 20, 6, 21);
  // Joins the two boxes into one picture. Both strings have the same size and the same line
  // breaks, so an index means the same pixel in each.
  for (size_t i = 0; i < want.size(); i++)
    if (clipped[i] == '#') want[i] = '#';
  EXPECT_EQ(Mask(kRed), want);
}

TEST_F(SdlRender, ViewportAfterClipDropsTheClip) {
  Begin(40, 30);
  SDL_SetRenderDrawColor(rd_, 255, 0, 0, 255);
  const SDL_Rect clip{0, 0, 3, 3};
  SDL_RenderSetClipRect(rd_, &clip);
  EXPECT_EQ(SDL_RenderIsClipEnabled(rd_), SDL_TRUE);
  const SDL_Rect v{10, 10, 20, 10};
  SDL_RenderSetViewport(rd_, &v);
  EXPECT_EQ(SDL_RenderIsClipEnabled(rd_), SDL_FALSE);
  // Filled with ones so that the zero width, which stands for no clip, must have come from the
  // call.
  SDL_Rect got{1, 1, 1, 1};
  SDL_RenderGetClipRect(rd_, &got);
  EXPECT_EQ(got.w, 0);
  // A null rect fills the current viewport. Had the clip survived, no more than 3 by 3 pixels
  // could be red.
  SDL_RenderFillRect(rd_, nullptr);
  End();
  EXPECT_EQ(Mask(kRed), Box(10, 10, 30, 20));

  // A null viewport goes back to the full window, reported in points as the size given to Begin.
  SDL_RenderSetViewport(rd_, nullptr);
  SDL_RenderGetViewport(rd_, &got);
  EXPECT_EQ(got.x, 0);
  EXPECT_EQ(got.y, 0);
  EXPECT_EQ(got.w, 40);
  EXPECT_EQ(got.h, 30);
}

TEST_F(SdlRender, StraightLinesCoverBothEndPixels) {
  struct Case {
    int x1, y1, x2, y2;
    int bx0, by0, bx1, by1;  // the box filled, end exclusive
  };
  // Both end points belong to the line, so from 10 to 20 is 11 pixels and the exclusive end of the
  // box is 21. The second case swaps the ends and must fill the same pixels.
  const Case cases[] = {
      {10, 5, 20, 5, 10, 5, 21, 6},  // horizontal: the rect (10, 5, 11, 1)
      {20, 5, 10, 5, 10, 5, 21, 6},  // drawn backwards
      {3, 2, 3, 8, 3, 2, 4, 9},      // vertical
      {4, 4, 4, 4, 4, 4, 5, 5},      // a point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    Begin(24, 12);
    SDL_SetRenderDrawColor(rd_, 255, 0, 0, 255);
    ASSERT_EQ(SDL_RenderDrawLine(rd_, c.x1, c.y1, c.x2, c.y2), 0);
    End();
    EXPECT_EQ(Mask(kRed), Box(c.bx0, c.by0, c.bx1, c.by1));
  }
}

TEST_F(SdlRender, DiagonalLineRunsThroughPixelCentres) {
  Begin(12, 12);
  SDL_SetRenderDrawColor(rd_, 255, 0, 0, 255);
  ASSERT_EQ(SDL_RenderDrawLine(rd_, 1, 1, 9, 9), 0);
  End();
  // The end pixels 1 and 9 are left out, so the test does not fix how the line's caps look. On
  // white, green falls from 255 towards 0 as red covers the pixel; below 100 means that more than
  // about 60% is covered.
  for (int i = 2; i <= 8; i++) EXPECT_LT(At(i, i).g, 100) << "on the line at " << i;
  // Corners well away from the diagonal must stay untouched white.
  EXPECT_EQ(At(9, 1).g, 255);
  EXPECT_EQ(At(1, 9).g, 255);
}

TEST_F(SdlRender, GeometryUsesTheFirstCornersColourAndRefusesBadIndices) {
  Begin(20, 20);
  // Corners of three colours: the colour is the first corner's, not interpolated.
  const SDL_Vertex v[4] = {
      {{0, 0}, {255, 0, 0, 255}, {0, 0}},
      {{12, 0}, {0, 255, 0, 255}, {0, 0}},
      {{0, 12}, {0, 0, 255, 255}, {0, 0}},
      {{19, 19}, {0, 0, 255, 255}, {0, 0}},
  };
  // Picks three of the four vertices, which form the triangle where x + y is below 12.
  const int tri[3] = {0, 1, 2};
  ASSERT_EQ(SDL_RenderGeometry(rd_, nullptr, v, 4, tri, 3), 0);
  // Indices outside the vertex array are refused before anything is drawn.
  const int bad[6] = {1, 3, 2, 0, 1, 4};
  // The first triple is valid and the second one holds 4, one past the last vertex. The whole list
  // has to be checked before drawing, or the first triangle would be painted over (9, 9), which is
  // expected to stay white.
  const int negative[3] = {3, -1, 2};
  EXPECT_EQ(SDL_RenderGeometry(rd_, nullptr, v, 4, bad, 6), -1);
  EXPECT_EQ(SDL_RenderGeometry(rd_, nullptr, v, 4, negative, 3), -1);
  EXPECT_EQ(SDL_RenderGeometry(rd_, nullptr, nullptr, 4, nullptr, 0), -1);
  End();
  // A tolerance of 0 rules out interpolation: any green or blue mixed in from the other corners
  // would fail at points such as (5, 4).
  for (const SDL_Point& p : std::initializer_list<SDL_Point>{{1, 1}, {9, 1}, {1, 9}, {5, 4}})
    expect_near(At(p.x, p.y), kRed, 0, (std::to_string(p.x) + "," + std::to_string(p.y)).c_str());
  for (const SDL_Point& p : std::initializer_list<SDL_Point>{{9, 9}, {15, 16}, {18, 18}, {14, 2}})
    expect_near(At(p.x, p.y), kWhite, 0, (std::to_string(p.x) + "," + std::to_string(p.y)).c_str());
}

TEST_F(SdlRender, UpdateTextureRefusesTargetsAndRectsOutsideAndCopiesNothing) {
  SDL_Texture* target = Texture(SDL_TEXTUREACCESS_TARGET, 4, 4);
  SDL_Texture* t = Texture(SDL_TEXTUREACCESS_STREAMING, 4, 3);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(t, nullptr);
  // Bytes of 0xFF, so even one byte copied by a refused call would show up in the zero check
  // below.
  const std::vector<uint8_t> src(4 * 4 * 4, 0xFF);
  EXPECT_EQ(SDL_UpdateTexture(target, nullptr, src.data(), 16), -1);
  // A target texture lives on the GPU and has no pixel memory on the CPU side that an update could
  // write into.
  EXPECT_EQ(target->pixels, nullptr);

  struct Case {
    const char* name;
    SDL_Rect rect;
  };
  // The texture is 4 × 3, so 1 + 4 passes the right edge and 1 + 3 the bottom one. The negative
  // sizes end inside the texture (2 - 2 = 0), so the edges alone would not catch them. In the last
  // case x + w overflows a 32-bit int, so a plain sum cannot be relied on to reject it.
  const Case bad[] = {
      {"one past the right edge", {1, 0, 4, 1}},
      {"one past the bottom edge", {0, 1, 1, 3}},
      {"negative x", {-1, 0, 1, 1}},
      {"negative y", {0, -1, 1, 1}},
      {"negative width", {2, 0, -2, 1}},
      {"negative height", {0, 2, 1, -2}},
      {"a width that wraps", {1, 0, 0x7FFFFFFF, 1}},
  };
  for (const Case& c : bad) {
    EXPECT_EQ(SDL_UpdateTexture(t, &c.rect, src.data(), 16), -1) << c.name;
    void* p = nullptr;
    EXPECT_EQ(SDL_LockTexture(t, &c.rect, &p, nullptr), -1) << c.name;
  }
  EXPECT_EQ(SDL_UpdateTexture(t, nullptr, nullptr, 16), -1);
  // The 48 bytes of the texture must still hold the zeros they were created with. The assertion
  // stops at the first changed byte instead of reporting many.
  for (int i = 0; i < 4 * 3 * 4; i++) ASSERT_EQ(t->pixels[i], 0) << "byte " << i;

  // Nothing reached the GPU either: a copy of it shows nothing over the frame.
  Begin(4, 3, 1.0f, kWhite);
  ASSERT_EQ(SDL_RenderCopy(rd_, t, nullptr, nullptr), 0);
  End();
  EXPECT_EQ(Mask(kWhite), Box(0, 0, 4, 3));
}

TEST_F(SdlRender, TargetTextureHasTheWindowsPixelDensity) {
  Begin(100, 50, 2.0f, kWhite);
  // Made inside a frame at scale 2, so 100 × 50 points get 200 × 100 pixels of storage, while
  // SDL_QueryTexture goes on reporting the size in points.
  SDL_Texture* t = Texture(SDL_TEXTUREACCESS_TARGET, 100, 50);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->target.w, 200);
  EXPECT_EQ(t->target.h, 100);
  uint32_t format = 0;
  int access = -1, w = 0, h = 0;
  ASSERT_EQ(SDL_QueryTexture(t, &format, &access, &w, &h), 0);
  EXPECT_EQ(format, SDL_PIXELFORMAT_ARGB8888);
  EXPECT_EQ(access, (int)SDL_TEXTUREACCESS_TARGET);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);

  // Drawn into and copied back, it covers the window pixel for pixel.
  ASSERT_EQ(SDL_SetRenderTarget(rd_, t), 0);
  SDL_SetRenderDrawColor(rd_, 255, 0, 0, 255);
  ASSERT_EQ(SDL_RenderFillRect(rd_, nullptr), 0);
  SDL_SetRenderDrawColor(rd_, 0, 0, 0, 255);
  // The last point of the texture. It covers pixels 198 to 199 across and 98 to 99 down, so an
  // error in scale or offset would move it or cut it off.
  const SDL_Rect dot{99, 49, 1, 1};
  SDL_RenderFillRect(rd_, &dot);
  // Drawing has to go back to the frame before the copy, since the texture would otherwise still
  // be the place being drawn into.
  ASSERT_EQ(SDL_SetRenderTarget(rd_, nullptr), 0);
  ASSERT_EQ(SDL_RenderCopy(rd_, t, nullptr, nullptr), 0);
  End();
  std::string want = Box(0, 0, 200, 100);
  const std::string dot_box = Box(198, 98, 200, 100);
  // Takes the black dot out of the expected red area.
  for (size_t i = 0; i < want.size(); i++)
    if (dot_box[i] == '#') want[i] = '.';
  EXPECT_EQ(Mask(kRed), want);
  expect_near(At(199, 99), kBlack, 0, "the corner dot, two pixels a side");

  // Sizes of zero and below are refused for target and static textures alike.
  EXPECT_EQ(Texture(SDL_TEXTUREACCESS_TARGET, 0, 5), nullptr);
  EXPECT_EQ(Texture(SDL_TEXTUREACCESS_STATIC, 5, -1), nullptr);
}

TEST_F(SdlRender, SetRenderTargetRefusesATextureNotMadeForIt) {
  SDL_Texture* t = Texture(SDL_TEXTUREACCESS_STATIC, 4, 4);
  ASSERT_NE(t, nullptr);
  Begin(8, 8);
  EXPECT_EQ(SDL_SetRenderTarget(rd_, t), -1);
  // The refused call must leave the renderer on its frame and not half switched to the texture.
  // Passing null is accepted even when no target was set.
  EXPECT_EQ(rd_->target, nullptr);
  EXPECT_EQ(SDL_SetRenderTarget(rd_, nullptr), 0);
  End();
}

// Four columns and two rows of distinct colours, to see where each texel lands.
const uint8_t kTexel[2][4][4] = {
    {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {255, 255, 255, 255}},  // B, G, R, A
    {{0, 0, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}, {255, 255, 0, 255}},
};

// Turns the B, G, R, A bytes into an Rgba for comparing with the frame. The arguments are column
// then row, the reverse of the array's index order.
Rgba texel(int col, int row) {
  const uint8_t* p = kTexel[row][col];
  return Rgba{p[2], p[1], p[0], p[3]};
}

TEST_F(SdlRender, CopyExFlipsButDoesNotRotate) {
  SDL_Texture* t = Texture(SDL_TEXTUREACCESS_STATIC, 4, 2);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(SDL_UpdateTexture(t, nullptr, kTexel, 16), 0);
  struct Case {
    const char* name;
    SDL_RendererFlip flip;
    double angle;
    bool mirror_x, mirror_y;
  };
  const Case cases[] = {
      {"plain", SDL_FLIP_NONE, 0, false, false},
      {"flip 1 mirrors left-right", SDL_FLIP_HORIZONTAL, 0, true, false},
      {"flip 2 mirrors top-bottom", SDL_FLIP_VERTICAL, 0, false, true},
      {"both", (SDL_RendererFlip)3, 0, true, true},
      {"90 degrees draws unrotated", SDL_FLIP_NONE, 90, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin(8, 4, 1.0f, kBlack);
    // The same 4 × 2 size as the texture at scale 1, so one texel fills one pixel and the offset
    // (2, 1) is all that separates them.
    const SDL_Rect dst{2, 1, 4, 2};
    ASSERT_EQ(SDL_RenderCopyEx(rd_, t, nullptr, &dst, c.angle, nullptr, c.flip), 0);
    End();
    for (int row = 0; row < 2; row++) {
      for (int col = 0; col < 4; col++) {
        // With a left-right mirror, column 0 of the frame must show texel 3 and column 3 texel 0.
        // The top-bottom mirror swaps rows 0 and 1 in the same way.
        const Rgba want = texel(c.mirror_x ? 3 - col : col, c.mirror_y ? 1 - row : row);
        expect_near(At(2 + col, 1 + row), want, 1, (std::to_string(col) + "," + std::to_string(row)).c_str());
      }
    }
  }
}

TEST_F(SdlRender, CopyShowsUploadedPixelsPremultiplied) {
  SDL_Texture* t = Texture(SDL_TEXTUREACCESS_STREAMING, 3, 1);
  ASSERT_NE(t, nullptr);
  // B, G, R, A as ARGB8888 lies in memory.
  const uint8_t px[3][4] = {{255, 128, 0, 128}, {10, 200, 90, 255}, {255, 255, 255, 0}};
  ASSERT_EQ(SDL_UpdateTexture(t, nullptr, px, 12), 0);
  Begin(3, 1, 1.0f, {0, 0, 0, 0});  // transparent: the frame then holds the texel as drawn
  ASSERT_EQ(SDL_RenderCopy(rd_, t, nullptr, nullptr), 0);
  End();
  // Colours are multiplied by alpha 128 / 255: blue 255 becomes 128, green 128 becomes 64 and red
  // stays 0.
  expect_near(At(0, 0), {0, 64, 128, 128}, 1, "half alpha");
  expect_near(At(1, 0), {90, 200, 10, 255}, 1, "opaque");
  expect_near(At(2, 0), {0, 0, 0, 0}, 1, "clear white adds nothing");

  // A region update and a locked write each reach the GPU; the rest stays.
  const uint8_t green[4] = {0, 255, 0, 255};
  const SDL_Rect first{0, 0, 1, 1};
  // The pitch of 4 describes the one-pixel source, not the texture's own 12-byte rows.
  ASSERT_EQ(SDL_UpdateTexture(t, &first, green, 4), 0);
  void* p = nullptr;
  int pitch = 0;
  const SDL_Rect last{2, 0, 1, 1};
  ASSERT_EQ(SDL_LockTexture(t, &last, &p, &pitch), 0);
  // The pitch is that of the whole texture, 3 * 4 bytes, although the locked region is one pixel
  // wide. Code that writes several rows has to step by it.
  EXPECT_EQ(pitch, 12);
  memcpy(p, green, 4);
  SDL_UnlockTexture(t);
  // The modulation scales colour and alpha together, as premultiplied pixels need. For the middle
  // texel, (90, 200, 10, 255) times 128 / 255 gives (45, 100, 5, 128).
  SDL_SetTextureAlphaMod(t, 128);
  Begin(3, 1, 1.0f, {0, 0, 0, 0});
  SDL_RenderCopy(rd_, t, nullptr, nullptr);
  End();
  expect_near(At(0, 0), {0, 128, 0, 128}, 1, "updated, at half alpha");
  expect_near(At(1, 0), {45, 100, 5, 128}, 1, "kept, at half alpha");
  expect_near(At(2, 0), {0, 128, 0, 128}, 1, "locked and written, at half alpha");
}

// The drawer's mesh has one blend (premultiplied "over"), so an additive texture is drawn over;
// what must hold is that the additive switch it sets is off again after the copy.
TEST_F(SdlRender, AdditiveTextureLeavesAdditiveOff) {
  SDL_Texture* t = Texture(SDL_TEXTUREACCESS_STATIC, 1, 1);
  ASSERT_NE(t, nullptr);
  // In B, G, R, A order, so this is opaque red.
  const uint8_t red[4] = {0, 0, 255, 255};
  ASSERT_EQ(SDL_UpdateTexture(t, nullptr, red, 4), 0);
  ASSERT_EQ(SDL_SetTextureBlendMode(t, SDL_BLENDMODE_ADD), 0);
  Begin(2, 1, 1.0f, {0, 0, 255, 255});
  const SDL_Rect at{0, 0, 1, 1};
  ASSERT_EQ(SDL_RenderCopy(rd_, t, nullptr, &at), 0);
  const float half_red[4] = {1, 0, 0, 0.5f};
  corva_fill_rect(draw_, 1, 0, 1, 1, half_red);
  End();
  EXPECT_EQ(At(0, 0).r, 255) << "the copy is drawn";
  // Blue would be 255 here, not 127, if the copy had left the drawer adding.
  expect_near(At(1, 0), {128, 0, 127, 255}, 1, "a drawer fill afterwards blends");
}

TEST_F(SdlRender, DestroyingTheCurrentTargetReturnsDrawingToTheFrame) {
  SDL_Texture* t = Texture(SDL_TEXTUREACCESS_TARGET, 4, 4);
  ASSERT_NE(t, nullptr);
  Begin(8, 8, 1.0f, kWhite);
  ASSERT_EQ(SDL_SetRenderTarget(rd_, t), 0);
  // Taken off the list first because this test destroys the texture itself.
  Forget(t);
  SDL_DestroyTexture(t);
  EXPECT_EQ(rd_->target, nullptr);
  SDL_SetRenderDrawColor(rd_, 255, 0, 0, 255);
  // Had the destroyed texture stayed the target, this fill would not have reached the frame that
  // the mask reads.
  const SDL_Rect r{1, 2, 3, 4};
  ASSERT_EQ(SDL_RenderFillRect(rd_, &r), 0);
  End();
  EXPECT_EQ(Mask(kRed), Box(1, 2, 4, 6));
}

TEST_F(SdlRender, PenOfAnotherDrawerKeepsItsScale) {
  // A second drawer on the same GPU, owned by this test and destroyed at its end, before the
  // fixture is torn down.
  CorvaDraw* other = corva_draw_create(&gpu_, kCorvaPixelBGRA);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(hask_sdl_renderer_for(draw_), rd_);
  SDL_Renderer* pen = hask_sdl_renderer_for(other);
  ASSERT_NE(pen, nullptr);
  EXPECT_NE(pen, rd_);
  // Asking again for the same drawer returns the same pen, so state set on it, such as the scale
  // below, carries over between lookups.
  EXPECT_EQ(hask_sdl_renderer_for(other), pen);
  EXPECT_EQ(hask_sdl_draw(pen), other);
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(pen, &w, &h);
  EXPECT_EQ(w, 4096);
  EXPECT_EQ(h, 4096);
  // No hask_sdl_frame_begin is called for this pen, so the scale set here is what
  // hask_sdl_draw_begin hands to the drawer. The origin of (1, 1) point then becomes (3, 3)
  // pixels.
  pen->scale = 3;
  const CorvaGpuFbo& f = MakeFbo(6, 6);
  corva_draw_frame(other, f.fbo, f.w, f.h, true, nullptr);
  hask_sdl_draw_begin(other, 1, 1);
  EXPECT_EQ(corva_draw_scale(other), 3.0f);
  float ox = 0, oy = 0;
  corva_draw_origin_get(other, &ox, &oy);
  EXPECT_EQ(ox, 3.0f);
  EXPECT_EQ(oy, 3.0f);
  // A texture the pen is drawing into can be destroyed: the pen goes back to its frame.
  SDL_Texture* t = SDL_CreateTexture(pen, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 2, 2);
  // Created directly and not through the Texture helper, which makes textures on rd_ and would
  // leave this one for TearDown, after its drawer is gone.
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(SDL_SetRenderTarget(pen, t), 0);
  SDL_DestroyTexture(t);
  EXPECT_EQ(pen->target, nullptr);
  EXPECT_EQ(SDL_RenderClear(pen), 0);
  corva_draw_end(other);
  corva_draw_destroy(other);
}

}  // namespace
