// Drawer core on the offscreen GPU: frame clearing, passes and their saved state, clip and
// scissor, staging and flushing across batch limits, the blend and additive pipelines, render
// targets (nesting, blits, meshes) and textures. Geometry is staged straight into the batch here,
// so these tests stand on the core alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "corva_anim.h"
#include "corva_draw.h"
#include "corva_draw_internal.h"
#include "kit/draw_fixture.h"

namespace {

// Channels are 0..255 in R, G, B, A order, the order in which `At` takes them from the read-back
// bytes.
struct Px {
  int r, g, b, a;
};

class DrawCore : public DrawFixture {
 protected:
  // Binds a w × h frame cleared to `clear` and opens the outermost pass at scale `scale`.
  void Frame(int w, int h, const float* clear, float scale = 1) {
    // Only the address is kept, so the object must stay put until the test's last `At`, which
    // takes the row width from it.
    fbo_ = &MakeFbo(w, h);
    corva_draw_frame(draw_, fbo_->fbo, w, h, true, clear);
    corva_draw_begin(draw_, 0, 0, scale);
  }
  void End() {
    corva_draw_end(draw_);
    px_ = ReadBack(*fbo_);
  }
  // Valid after `End`, which fills `px_`. Row 0 is the top. On a 16-wide frame, (2, 3) starts at
  // byte (3 × 16 + 2) × 4 = 200. Coordinates are not range-checked.
  Px At(int x, int y) const {
    const uint8_t* p = &px_[((size_t)y * fbo_->w + x) * 4];
    return Px{p[0], p[1], p[2], p[3]};
  }

  // Stages a pixel-space rectangle in one colour, as a primitive would.
  void Stage(float x0, float y0, float x1, float y1, const float* c) {
    // Reserving can flush a full batch and send `nverts` back to 0, so the base index `n` must be
    // read after it.
    ASSERT_TRUE(cd_reserve(draw_, 4, 6));
    const int n = draw_->nverts;
    const float xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; i++) {
      // Colour stays straight here and the blending multiplies by alpha: red at alpha 0.5 over
      // black reads back 128. The drawer's alpha has to be folded in by hand because no primitive
      // does it for this vertex.
      draw_->verts[n + i] = CdVert{xs[i], ys[i], c[0], c[1], c[2], c[3] * draw_->alpha};
    }
    const int order[6] = {0, 1, 2, 0, 2, 3};
    // Indices count from the start of the batch, not of the rectangle, hence the offset: with `n`
    // = 4 the triangles are 4, 5, 6 and 4, 6, 7, sharing one diagonal.
    for (int i = 0; i < 6; i++) draw_->idx[draw_->nidx + i] = n + order[i];
    draw_->nverts += 4;
    draw_->nidx += 6;
  }

  const CorvaGpuFbo* fbo_ = nullptr;
  std::vector<uint8_t> px_;
};

const float kBlack[4] = {0, 0, 0, 1};
const float kClear[4] = {0, 0, 0, 0};
const float kRed[4] = {1, 0, 0, 1};
const float kGreen[4] = {0, 1, 0, 1};

// `step` is the rounding allowed in each channel: 0 where the colours are whole 0s and 1s, 1 where
// a fraction such as 0.5 × 255 = 127.5 may be stored either way.
void ExpectNear(const Px& got, const Px& want, int step, const char* what) {
  EXPECT_NEAR(got.r, want.r, step) << what;
  EXPECT_NEAR(got.g, want.g, step) << what;
  EXPECT_NEAR(got.b, want.b, step) << what;
  EXPECT_NEAR(got.a, want.a, step) << what;
}

TEST_F(DrawCore, AFrameWithNothingDrawnIsStillClearedToItsColour) {
  const float teal[4] = {0, 0.5f, 0.5f, 1};
  Frame(8, 4, teal);
  End();
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 8; x++) ExpectNear(At(x, y), Px{0, 128, 128, 255}, 1, "cleared");
  }
}

TEST_F(DrawCore, OpaqueRectanglesLandOnExactPixelsTopDown) {
  Frame(16, 12, kBlack);
  // Whole-number edges lie between pixel centres, so 2..5 takes the centres 2.5, 3.5 and 4.5 and
  // nothing partially. Rows 3..6 are off-centre in a height of 12: drawn upside down they would
  // land on 5..8 and fail.
  Stage(2, 3, 5, 7, kRed);  // pixels 2..4 × 3..6
  End();
  for (int y = 0; y < 12; y++) {
    for (int x = 0; x < 16; x++) {
      const bool in = x >= 2 && x < 5 && y >= 3 && y < 7;
      const Px want = in ? Px{255, 0, 0, 255} : Px{0, 0, 0, 255};
      ExpectNear(At(x, y), want, 0, "rect pixel");
    }
  }
}

TEST_F(DrawCore, BlendAndAdditiveSplitTheBatchInDrawOrder) {
  Frame(4, 1, kBlack);
  const float half_red[4] = {1, 0, 0, 0.5f};
  const float half_green[4] = {0, 1, 0, 0.5f};
  // The counter is not assumed to start at 0, so the test compares a difference.
  const long calls0 = corva__draw_calls(draw_);
  Stage(0, 0, 2, 1, half_red);  // blend
  corva_draw_additive(draw_, true);
  Stage(1, 0, 3, 1, half_green);  // additive over the red at pixel 1
  corva_draw_additive(draw_, false);
  Stage(2, 0, 4, 1, half_red);  // blend over the added green at pixel 2
  End();
  // Each change of pipeline has to send what was staged under the old one, and `End` sends the
  // last rectangle. Merging the two red rectangles into one draw would break the order at pixel 2,
  // where green 128 must be halved to 64 by the red on top.
  EXPECT_EQ(corva__draw_calls(draw_) - calls0, 3);
  ExpectNear(At(0, 0), Px{128, 0, 0, 255}, 1, "red over black");
  ExpectNear(At(1, 0), Px{128, 128, 0, 255}, 1, "green added to red");
  ExpectNear(At(2, 0), Px{128, 64, 0, 255}, 1, "red over added green");
  ExpectNear(At(3, 0), Px{128, 0, 0, 255}, 1, "red over black");
}

TEST_F(DrawCore, BatchesBeyondTheStagingLimitsSplitWithoutLosingARectangle) {
  // 3,000 one-pixel rectangles: 12,000 vertices, more than one batch holds.
  Frame(60, 50, kBlack);
  const long calls0 = corva__draw_calls(draw_);
  for (int i = 0; i < 3000; i++) {
    // Rectangle 61 goes to column 1, row 1. No two share a pixel, so every lost rectangle leaves
    // one black pixel and lowers `lit` by one.
    const float x = (float)(i % 60), y = (float)(i / 60);
    Stage(x, y, x + 1, y + 1, kGreen);
  }
  End();
  // A lower bound rather than an exact count, so the staging limits can change without breaking
  // the test.
  EXPECT_GE(corva__draw_calls(draw_) - calls0, 2);
  int lit = 0;
  for (int y = 0; y < 50; y++) {
    for (int x = 0; x < 60; x++) lit += At(x, y).g == 255 && At(x, y).r == 0;
  }
  EXPECT_EQ(lit, 3000);
}

TEST_F(DrawCore, ReserveRefusesAPrimitiveThatCouldNeverFit) {
  Frame(4, 4, kBlack);
  Stage(0, 0, 1, 1, kRed);
  // Each limit is passed by one while the other count stays small, so both checks are tested
  // separately. Flushing could not make room for such a request, so it has to be refused before
  // the staged rectangle is touched.
  EXPECT_FALSE(cd_reserve(draw_, kCdMaxVerts + 1, 6));
  EXPECT_FALSE(cd_reserve(draw_, 4, kCdMaxIdx + 1));
  EXPECT_EQ(draw_->nverts, 4) << "a refused request flushes nothing";
  End();
  ExpectNear(At(0, 0), Px{255, 0, 0, 255}, 0, "the staged rect still drew");
}

TEST_F(DrawCore, GeometryStagedBeforeANewFrameIsDropped) {
  Frame(4, 4, kBlack);
  Stage(0, 0, 4, 4, kRed);
  corva_draw_frame(draw_, fbo_->fbo, 4, 4, true, kBlack);
  // Checked before `End`, because ending the pass flushes the batch and leaves the count at 0 in
  // either case.
  EXPECT_EQ(draw_->nverts, 0);
  End();
  ExpectNear(At(1, 1), Px{0, 0, 0, 255}, 0, "nothing from the dropped batch");
}

TEST_F(DrawCore, ClipScissorsDrawingAndAClipOutsideTheTargetDropsIt) {
  Frame(20, 10, kBlack, 2);  // scale 2: the clip is in points
  const float clip[4] = {2, 1, 3, 2};  // pixels 4..9 × 2..5
  // The clip is x, y, width, height in points: x runs from 2 × 2 = 4 to (2 + 3) × 2 = 10 and y
  // from 2 to 6. `Stage` takes pixels, so the red rectangle covers the whole frame and only the
  // scissor trims it.
  corva_draw_clip(draw_, clip);
  Stage(0, 0, 20, 10, kRed);
  const float outside[4] = {50, 50, 5, 5};
  // The red must be drawn under the old scissor before this one replaces it. The new clip starts
  // at pixel 100 and leaves an empty area; if empty were taken for "no clip", green would cover
  // the frame.
  corva_draw_clip(draw_, outside);
  Stage(0, 0, 20, 10, kGreen);
  End();
  for (int y = 0; y < 10; y++) {
    for (int x = 0; x < 20; x++) {
      const bool in = x >= 4 && x < 10 && y >= 2 && y < 6;
      ExpectNear(At(x, y), in ? Px{255, 0, 0, 255} : Px{0, 0, 0, 255}, 0, "clipped");
    }
  }
}

TEST_F(DrawCore, NestedPassesStartCleanAndGiveTheParentItsStateBack) {
  Frame(10, 10, kBlack);
  const float clip[4] = {1, 1, 2, 2};
  corva_draw_clip(draw_, clip);
  corva_draw_alpha(draw_, 0.5f);
  corva_draw_origin(draw_, 3, 4);
  // Opening a pass saves the parent's clip, alpha and origin, then starts with no clip and alpha
  // 1. The origin and scale given here differ from the parent's, so a missed restore would show
  // below.
  corva_draw_begin(draw_, 7, 8, -2);
  EXPECT_FALSE(corva_draw_clip_get(draw_, nullptr));
  EXPECT_EQ(corva__draw_alpha_get(draw_), 1.0f);
  EXPECT_EQ(corva_draw_scale(draw_), 1.0f) << "a scale not above 0 means 1";
  corva_draw_end(draw_);
  float rect[4], ox, oy;
  ASSERT_TRUE(corva_draw_clip_get(draw_, rect));
  // Bytes can be compared because the clip comes back as it was given, with no arithmetic that
  // could round it.
  EXPECT_EQ(memcmp(rect, clip, sizeof rect), 0);
  EXPECT_EQ(corva__draw_alpha_get(draw_), 0.5f);
  corva_draw_origin_get(draw_, &ox, &oy);
  EXPECT_EQ(ox, 3.0f);
  EXPECT_EQ(oy, 4.0f);
  End();
}

TEST_F(DrawCore, ASixthNestedPassCountsButRestoresNothing) {
  Frame(4, 4, kBlack);
  // Each pass uses its own level as its x origin, so reading the origin back tells which level's
  // state is in force. `Frame` already opened level 1.
  for (int level = 2; level <= 5; level++) corva_draw_begin(draw_, (float)level, 0, 1);
  corva_draw_begin(draw_, 6, 0, 1);  // level 6
  corva_draw_end(draw_);              // back to 5 with level 6's state left in force
  float ox;
  corva_draw_origin_get(draw_, &ox, nullptr);
  EXPECT_EQ(ox, 6.0f);
  corva_draw_end(draw_);  // back to 4: restores what level 5 saved
  corva_draw_origin_get(draw_, &ox, nullptr);
  EXPECT_EQ(ox, 4.0f);
  for (int level = 4; level >= 2; level--) corva_draw_end(draw_);
  EXPECT_EQ(draw_->depth, 1);
  End();
  corva_draw_end(draw_);  // no pass open: nothing happens
  EXPECT_EQ(draw_->depth, 0);
}

TEST_F(DrawCore, SettersClampAndNullDrawersAnswerTheirDefaults) {
  struct Case {
    float in, want;
  } alphas[] = {{NAN, 1}, {2, 1}, {-1, 0}, {0.25f, 0.25f}};
  // No frame is open here: the alpha setter and the pass calls below work on the drawer's state
  // alone. NaN is the odd case, giving full alpha rather than 0.
  for (const Case& c : alphas) {
    corva_draw_alpha(draw_, c.in);
    EXPECT_EQ(corva__draw_alpha_get(draw_), c.want) << c.in;
  }
  corva_draw_begin(draw_, 0, 0, 2);
  // Snapping rounds in pixels and converts back: 1.3 × 2 = 2.6 rounds to 3, which is 1.5 points,
  // while 1.2 × 2 = 2.4 rounds to 2, which is 1.
  EXPECT_FLOAT_EQ(corva_draw_snap(draw_, 1.3f), 1.5f) << "scale 2 snaps to half points";
  EXPECT_FLOAT_EQ(corva_draw_snap(draw_, 1.2f), 1.0f);
  corva_draw_end(draw_);

  EXPECT_EQ(corva_draw_scale(nullptr), 1.0f);
  EXPECT_EQ(corva__draw_alpha_get(nullptr), 1.0f);
  // Without a drawer the scale is 1, and 2.5 going to 3 shows that halves are not rounded to even.
  EXPECT_EQ(corva_draw_snap(nullptr, 2.5f), 3.0f);
  EXPECT_EQ(corva__draw_culled(nullptr), 0);
  EXPECT_EQ(corva_draw_create(nullptr, kCorvaPixelBGRA), nullptr);
  EXPECT_EQ(corva_draw_create(&gpu_, 81), nullptr);
  // Starting from 7 proves that the call writes zeros and does not merely leave the outputs alone.
  int w = 7, h = 7;
  corva__draw_frame_size(nullptr, &w, &h);
  EXPECT_EQ(w + h, 0);
  corva_draw_begin(nullptr, 0, 0, 1);
  corva_draw_end(nullptr);
  corva_draw_flush(nullptr);
}

TEST_F(DrawCore, VisibilityCullsAgainstTheTargetAndClipWithAOnePixelMargin) {
  Frame(100, 50, kBlack);
  const int culled0 = corva__draw_culled(draw_);
  EXPECT_TRUE(corva__draw_visible(draw_, 10, 10, 5, 5));
  EXPECT_TRUE(corva__draw_visible(draw_, 100.5f, 0, 5, 5)) << "inside the one-pixel margin";
  // The target ends at 100 and the margin at 101, so 100.5 is kept and 102 is not. With the clip
  // ending at 20, the shape at 30 goes too. A refusal raises the culled count by one and an
  // acceptance leaves it alone, which gives the 2 below.
  EXPECT_FALSE(corva__draw_visible(draw_, 102, 0, 5, 5));
  const float clip[4] = {0, 0, 20, 20};
  corva_draw_clip(draw_, clip);
  EXPECT_FALSE(corva__draw_visible(draw_, 30, 5, 5, 5));
  EXPECT_EQ(corva__draw_culled(draw_) - culled0, 2);
  End();
}

// --- targets and textures -------------------------------------------------------------------------

TEST_F(DrawCore, AShapeDrawnThroughATargetEqualsTheSameShapeDrawnDirect) {
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  const float shape[4] = {0.2f, 0.6f, 1.0f, 0.6f};
  CorvaTarget t{};
  ASSERT_EQ(corva_target_ensure(draw_, &t, 10, 10), 0);
  Frame(30, 10, grey);
  Stage(2, 2, 8, 8, shape);  // direct, at x 0..9
  // Switching targets in mid-frame must first send the direct shape to the frame, and ending the
  // target must bring the frame back for the blit.
  ASSERT_EQ(corva_target_begin(draw_, &t, kClear), 0);
  Stage(2, 2, 8, 8, shape);
  corva_target_end(draw_);
  corva_target_blit(draw_, &t, 10, 0);  // the same shape at x 10..19 through the target
  End();
  for (int y = 0; y < 10; y++) {
    for (int x = 0; x < 10; x++) ExpectNear(At(x + 10, y), At(x, y), 1, "target vs direct");
  }
  // Red is 0.6 × 0.2 + 0.4 × 0.5 = 0.32, which is 82. The target already holds colour times alpha,
  // so the blit must not multiply by alpha again: that would give 0.072 + 0.2 = 0.272, or 69.
  ExpectNear(At(5, 5), Px{82, 143, 204, 255}, 1, "shape over grey");
  corva_target_free(&t);
  EXPECT_EQ(t.tex, 0u);
}

TEST_F(DrawCore, ABlitRoundsItsCornerToTheNearestPixel) {
  CorvaTarget t{};
  ASSERT_EQ(corva_target_ensure(draw_, &t, 2, 2), 0);
  Frame(16, 4, kBlack);
  corva_target_begin(draw_, &t, kRed);  // cleared to opaque red
  corva_target_end(draw_);
  // The corner at 10.5 rounds to 11, so the two-pixel target fills 11 and 12. The pixels on either
  // side are checked as well, since an unrounded blit would spill into them.
  corva_target_blit(draw_, &t, 10.5f, 0);
  End();
  EXPECT_EQ(At(10, 0).r, 0);
  EXPECT_EQ(At(11, 0).r, 255);
  EXPECT_EQ(At(12, 0).r, 255);
  EXPECT_EQ(At(13, 0).r, 0);
  corva_target_free(&t);
}

TEST_F(DrawCore, EnsureClampsSizesRefusesHugeOnesAndKeepsAMatchingTarget) {
  CorvaTarget t{};
  // A texture without area can't be rendered to, so the 0 becomes 1 and the good side stays 5. The
  // next call asks for the clamped size and must find it matching.
  EXPECT_EQ(corva_target_ensure(draw_, &t, 0, 5), 0);
  EXPECT_EQ(t.w, 1);
  EXPECT_EQ(t.h, 5);
  const unsigned tex = t.tex;
  EXPECT_EQ(corva_target_ensure(draw_, &t, 1, 5), 0);
  EXPECT_EQ(t.tex, tex) << "same size keeps the texture";
  EXPECT_EQ(corva_target_ensure(draw_, &t, 16385, 5), -1);
  EXPECT_EQ(corva_target_ensure(nullptr, &t, 4, 4), -1);
  corva_target_free(&t);
  corva_target_free(nullptr);
}

TEST_F(DrawCore, AFifthNestedTargetIsIgnoredAndItsEndLeavesTheFourthOpen) {
  CorvaTarget t[5] = {};
  for (CorvaTarget& x : t) ASSERT_EQ(corva_target_ensure(draw_, &x, 4, 4), 0);
  Frame(4, 4, kBlack);
  for (int i = 0; i < 4; i++) ASSERT_EQ(corva_target_begin(draw_, &t[i], kClear), 0);
  // A refused begin still counts as one to be ended, so callers can pair begin and end without
  // looking at the result. If it weren't counted, the first end below would close the fourth
  // target and the green would go into the third.
  EXPECT_EQ(corva_target_begin(draw_, &t[4], kClear), -1);
  corva_target_end(draw_);  // ends the ignored fifth: the fourth stays open
  Stage(0, 0, 4, 4, kGreen);
  EXPECT_EQ(draw_->target_depth, 4);
  corva_target_end(draw_);  // now the fourth ends, with the green in it
  EXPECT_EQ(draw_->target_depth, 3);
  for (int i = 0; i < 3; i++) corva_target_end(draw_);
  corva_target_blit(draw_, &t[3], 0, 0);
  End();
  ExpectNear(At(2, 2), Px{0, 255, 0, 255}, 0, "the green went into the fourth target");
  for (CorvaTarget& x : t) corva_target_free(&x);
}

TEST_F(DrawCore, AMeshOfSevenVerticesDrawsTwoTriangles) {
  CorvaTarget t{};
  ASSERT_EQ(corva_target_ensure(draw_, &t, 4, 4), 0);
  Frame(30, 10, kBlack);
  corva_target_begin(draw_, &t, kRed);
  corva_target_end(draw_);
  // Two triangles making the square 0..10 × 0..10, and a third at 20..30 that is cut off.
  const float pos[14] = {0, 0, 10, 0, 10, 10, 0, 0, 10, 10, 0, 10, 20, 0};
  const float uv[14] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 0};
  // Seven vertices make 7 / 3 = 2 whole triangles and the leftover is dropped. Both arrays hold
  // just seven pairs, so a third triangle would read past their ends.
  corva_target_mesh(draw_, &t, pos, uv, 7, 1);
  End();
  ExpectNear(At(2, 7), Px{255, 0, 0, 255}, 0, "lower-left triangle");
  ExpectNear(At(7, 2), Px{255, 0, 0, 255}, 0, "upper-right triangle");
  ExpectNear(At(25, 1), Px{0, 0, 0, 255}, 0, "the seventh vertex draws nothing");
  corva_target_free(&t);
}

TEST_F(DrawCore, TexturesDrawOneToOneTintedAndPicturesFillTheirRect) {
  // 2 × 1 texture: an opaque white pixel and a half-transparent white one (straight alpha).
  const uint8_t bgra[8] = {255, 255, 255, 255, 255, 255, 255, 128};
  CorvaTexture* tex = corva__tex_create_bgra(draw_, 2, 1, bgra);
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(corva__tex_width(tex), 2);
  Frame(20, 8, kBlack);
  const float blue[4] = {0, 0, 1, 1};
  // The position 3.4 rounds to 3, which puts the two texels exactly on pixels 3 and 4 without
  // mixing them. Alpha is straight here, so the second gives blue × 128 / 255.
  corva__draw_texture(draw_, tex, 0, 0, 2, 1, 3.4f, 2, blue);
  const int culled0 = corva__draw_culled(draw_);
  // At x = 40 the texture lies wholly beyond the 20-pixel frame, so it is counted as culled.
  corva__draw_texture(draw_, tex, 0, 0, 2, 1, 40, 2, blue);
  EXPECT_EQ(corva__draw_culled(draw_) - culled0, 1);
  corva__draw_picture(draw_, tex, false, 10, 4, 8, 2);  // scaled to 8 × 2: 4 px per source pixel
  End();
  ExpectNear(At(3, 2), Px{0, 0, 255, 255}, 0, "opaque texel tinted blue");
  ExpectNear(At(4, 2), Px{0, 0, 128, 255}, 1, "half texel over black");
  ExpectNear(At(13, 5), Px{255, 255, 255, 255}, 0, "picture left half");
  // The picture pipeline takes premultiplied colour: white at alpha 128 adds fully over black.
  ExpectNear(At(15, 4), Px{255, 255, 255, 255}, 0, "picture right half, premultiplied");
  corva__tex_destroy(tex);
  EXPECT_EQ(corva__tex_create_bgra(draw_, 0, 1, bgra), nullptr);
  EXPECT_EQ(corva__tex_create_bgra(draw_, 1, 1, nullptr), nullptr);
}

// --- dissolve ------------------------------------------------------------------------------------

// A 64 × 64 target filled opaque red, dithered at `level` with cells of `cell` points at `scale`,
// blitted onto a black frame; the frame's pixels are read back.
class DrawDither : public DrawCore {
 protected:
  // The order matters: the target is filled and ended first, then dithered, then blitted, and the
  // frame is read back before the target is freed. A test may call this repeatedly, as each run
  // makes the target anew.
  void Dither(int level, float cell, float scale) {
    ASSERT_EQ(corva_target_ensure(draw_, &t_, 64, 64), 0);
    Frame(64, 64, kBlack, scale);
    corva_target_begin(draw_, &t_, kRed);
    corva_target_end(draw_);
    corva_target_dither(draw_, &t_, level, cell);
    corva_draw_origin(draw_, 0, 0);
    corva_target_blit(draw_, &t_, 0, 0);
    End();
    corva_target_free(&t_);
  }
  int Lit() const {
    int lit = 0;
    // A cell is either kept whole or removed, so lit pixels are counted by an exact 255.
    for (size_t i = 0; i < px_.size(); i += 4) lit += px_[i] == 255;
    return lit;
  }
  CorvaTarget t_{};
};

TEST_F(DrawDither, LevelTwelveKeepsTheTargetWholeAndLevelZeroClearsIt) {
  Dither(12, 1, 1);
  EXPECT_EQ(Lit(), 64 * 64);
  Dither(0, 1, 1);
  EXPECT_EQ(Lit(), 0);
}

TEST_F(DrawDither, EachLevelShowsExactlyTheCellsRankedBelowItsCount) {
  // One-pixel cells: the 64 × 64 target holds the 32 × 32 tile four times.
  for (int level : {1, 6, 11}) {
    Dither(level, 1, 1);
    EXPECT_EQ(Lit(), 4 * corva_dither_shown(level)) << "level " << level;
    for (int y = 0; y < 64; y++) {
      for (int x = 0; x < 64; x++) {
        // A cell's index is row × 32 + column within the tile, so pixel (33, 2) is cell 65. It
        // shows when its rank is below the level's count; level 6 shows 512 of 1,024 cells, half
        // the tile.
        const bool shown = corva_dither_rank((y % 32) * 32 + x % 32) < corva_dither_shown(level);
        ASSERT_EQ(At(x, y).r == 255, shown) << "level " << level << " pixel " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(corva_dither_shown(6), 512);
}

TEST_F(DrawDither, CellsAreTheirSizeInPointsTimesTheScale) {
  // Cells of 1 point at scale 2: each covers 2 × 2 pixels and the tile repeats every 64 pixels.
  Dither(6, 1, 2);
  // The tile now spans 32 × 2 = 64 pixels and fits once: 512 cells of 4 pixels each.
  EXPECT_EQ(Lit(), 4 * 512);
  for (int y = 0; y < 64; y += 2) {
    for (int x = 0; x < 64; x += 2) {
      const bool shown = corva_dither_rank((y / 2) * 32 + x / 2) < 512;
      // The bottom-right pixel of each 2 × 2 block is read, which would belong to another cell if
      // cells were still one pixel wide.
      ASSERT_EQ(At(x + 1, y + 1).r == 255, shown) << x << "," << y;
    }
  }
}

}  // namespace
