// The drawer's recording tap: every kind of call lands as one record with its numbers, colours,
// points and the pass state in force, nothing reaches the frame while the tap is set, a full tap
// counts what it could not keep, and removing the tap draws again.
#include <gtest/gtest.h>

#include <vector>

#include "corva_draw.h"
#include "kit/draw_fixture.h"

namespace {

const float kRed[4] = {1, 0, 0, 1};
const float kBlue[4] = {0, 0, 1, 0.5f};

// tap_ holds raw pointers into records_ and points_, so neither vector may be resized once SetUp
// has filled it in.
class DrawTap : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked again here.
    if (IsSkipped() || HasFatalFailure()) return;
    records_.resize(64);
    // A point takes two floats, x then y, so 128 floats hold the 64 points given as the tap's
    // point capacity.
    points_.resize(2 * 64);
    tap_ = CorvaDrawTap{records_.data(), (int32_t)records_.size(), 0, 0, points_.data(), 64, 0};
  }
  std::vector<CorvaDrawRecord> records_;
  std::vector<float> points_;
  CorvaDrawTap tap_{};
};

TEST_F(DrawTap, RecordsEveryCallInsteadOfDrawing) {
  const CorvaGpuFbo& f = MakeFbo(32, 32);
  const float clear[4] = {0, 0, 0, 0};
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
  corva_draw_begin(draw_, 4, 6, 2);
  // Set after the frame is cleared to zero, so the read-back at the end has a known background.
  corva__draw_tap(draw_, &tap_);
  corva_fill_rect(draw_, 1, 2, 3, 4, kRed);
  // State changes make no record of their own. They show only in the shapes that follow, so the
  // first rectangle keeps alpha 1 with no blend or clip flag.
  corva_draw_alpha(draw_, 0.25f);
  corva_draw_additive(draw_, true);
  const float clip[4] = {0, 0, 10, 10};
  corva_draw_clip(draw_, clip);
  corva_fill_tri(draw_, 0, 0, 5, 0, 0, 5, kBlue);
  const float xs[5] = {0, 4, 6, 3, -1}, ys[5] = {0, 0, 3, 6, 3};
  corva_fill_convex(draw_, xs, ys, 5, kRed);
  corva_fill_rect_vgrad(draw_, 0, 0, 8, 8, kRed, kBlue);
  corva_line(draw_, 0, 0, 10, 0, 2, kRed);
  corva_pixtext(draw_, "HI", 1, 5, 5, 2, kBlue);
  const float pos[6] = {0, 0, 1, 0, 0, 1}, uv[6] = {0, 0, 1, 0, 0, 1};
  CorvaTarget target{};
  ASSERT_EQ(corva_target_ensure(draw_, &target, 8, 8), 0);
  corva_target_mesh(draw_, &target, pos, uv, 3, 0.7f);
  corva__draw_tap(draw_, nullptr);
  corva_draw_end(draw_);

  struct Want {
    int32_t op;
    float v0, v1;
    float alpha;
    uint8_t additive, clipped;
    int32_t count;
  };
  // The mesh's own 0.7 lands in v[0] and is not multiplied into the pass alpha, which stays 0.25.
  // Only the convex and the mesh count points; the triangle's count is 0.
  const Want want[] = {
      {CORVA_OP_RECT, 1, 2, 1.0f, 0, 0, 0},     {CORVA_OP_TRI, 0, 0, 0.25f, 1, 1, 0},
      {CORVA_OP_CONVEX, 0, 0, 0.25f, 1, 1, 5},  {CORVA_OP_VGRAD, 0, 0, 0.25f, 1, 1, 0},
      {CORVA_OP_LINE, 0, 0, 0.25f, 1, 1, 0},    {CORVA_OP_TEXT, 5, 5, 0.25f, 1, 1, 0},
      {CORVA_OP_MESH, 0.7f, 0, 0.25f, 1, 1, 3},
  };
  // Fatal on a mismatch, because the loop below indexes want by the tap's count.
  ASSERT_EQ(tap_.count, (int32_t)(sizeof want / sizeof want[0]));
  for (int i = 0; i < tap_.count; i++) {
    const CorvaDrawRecord& r = records_[(size_t)i];
    const Want& w = want[i];
    EXPECT_EQ(r.op, w.op) << "record " << i;
    EXPECT_FLOAT_EQ(r.v[0], w.v0) << "record " << i;
    EXPECT_FLOAT_EQ(r.v[1], w.v1) << "record " << i;
    EXPECT_FLOAT_EQ(r.alpha, w.alpha) << "record " << i;
    EXPECT_EQ(r.additive, w.additive) << "record " << i;
    EXPECT_EQ(r.clipped, w.clipped) << "record " << i;
    EXPECT_EQ(r.count, w.count) << "record " << i;
    // Origin and scale sit beside the coordinates and are not applied to them: the rectangle's
    // v[0] is still the 1 it was called with.
    EXPECT_FLOAT_EQ(r.origin[0], 4.0f);
    EXPECT_FLOAT_EQ(r.scale, 2.0f);
  }
  EXPECT_FLOAT_EQ(records_[0].color[0], 1.0f);
  // The colour's own alpha, not 0.5 times the pass alpha of 0.25.
  EXPECT_FLOAT_EQ(records_[1].color[3], 0.5f);
  EXPECT_FLOAT_EQ(records_[3].color2[2], 1.0f);
  EXPECT_STREQ(records_[5].text, "HI");
  EXPECT_FLOAT_EQ(records_[1].clip[2], 10.0f);
  // The convex's five corners, then the mesh's three positions, in the point pool.
  const CorvaDrawRecord& convex = records_[2];
  // first counts points, not floats. With first at 0, corner 2 has its x at index 4 (6) and corner
  // 4 its y at index 9 (3).
  EXPECT_FLOAT_EQ(points_[(size_t)(2 * (convex.first + 2))], 6.0f);
  EXPECT_FLOAT_EQ(points_[(size_t)(2 * (convex.first + 4) + 1)], 3.0f);
  const CorvaDrawRecord& mesh = records_[6];
  EXPECT_FLOAT_EQ(points_[(size_t)(2 * (mesh.first + 1))], 1.0f);
  EXPECT_FLOAT_EQ(points_[(size_t)(2 * (mesh.first + 2) + 1)], 1.0f);
  EXPECT_EQ(tap_.dropped, 0);

  // Nothing reached the frame.
  const std::vector<uint8_t> px = ReadBack(f);
  for (size_t i = 0; i < px.size(); i++) ASSERT_EQ(px[i], 0) << "byte " << i;
  corva_target_free(&target);
}

TEST_F(DrawTap, AFullTapCountsWhatItDropsAndRemovingItDrawsAgain) {
  // Only the limits shrink; the vectors keep their 64 slots.
  tap_.capacity = 2;
  tap_.point_capacity = 3;
  const CorvaGpuFbo& f = MakeFbo(8, 8);
  const float clear[4] = {0, 0, 0, 0};
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
  corva_draw_begin(draw_, 0, 0, 1);
  corva__draw_tap(draw_, &tap_);
  const float xs[5] = {0, 4, 6, 3, -1}, ys[5] = {0, 0, 3, 6, 3};
  corva_fill_convex(draw_, xs, ys, 5, kRed);  // keeps 3 of its 5 points
  corva_fill_rect(draw_, 0, 0, 1, 1, kRed);
  corva_fill_rect(draw_, 0, 0, 1, 1, kRed);
  corva_fill_rect(draw_, 0, 0, 1, 1, kRed);
  // The convex and the first rectangle fill both slots, and the last two rectangles are dropped.
  // The convex's two lost points do not add to dropped.
  EXPECT_EQ(tap_.count, 2);
  EXPECT_EQ(tap_.dropped, 2);
  EXPECT_EQ(records_[0].count, 3);
  EXPECT_EQ(tap_.point_count, 3);
  corva__draw_tap(draw_, nullptr);
  corva_fill_rect(draw_, 0, 0, 8, 8, kRed);
  corva_draw_end(draw_);
  const std::vector<uint8_t> px = ReadBack(f);
  EXPECT_EQ(px[0], 255);  // RGBA: red
  EXPECT_EQ(px[3], 255);
}

}  // namespace
