// A gtest fixture for tests that read a drawing through the drawer's tap: the drawer of
// DrawFixture with room for many records and points; Draw runs a function inside a pass at a
// scale and returns what it asked to draw. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "corva_draw.h"
#include "kit/draw_fixture.h"

class TapFixture : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    records_.resize(20000);
    points_.resize(200000);
  }
  template <typename Fn>
  std::vector<CorvaDrawRecord> Draw(Fn fn, float scale = 1) {
    CorvaDrawTap tap{records_.data(), (int32_t)records_.size(), 0, 0, points_.data(),
                     (int32_t)(points_.size() / 2), 0};
    corva__draw_tap(draw_, &tap);
    corva_draw_begin(draw_, 0, 0, scale);
    fn();
    corva_draw_end(draw_);
    corva__draw_tap(draw_, nullptr);
    EXPECT_EQ(tap.dropped, 0);
    return std::vector<CorvaDrawRecord>(records_.begin(), records_.begin() + tap.count);
  }
  // The k-th point (x, y) a record kept.
  const float* Point(const CorvaDrawRecord& r, int k) const { return &points_[(size_t)(r.first + k) * 2]; }
  static int CountOp(const std::vector<CorvaDrawRecord>& recs, int op) {
    int n = 0;
    for (const auto& r : recs) n += r.op == op;
    return n;
  }
  std::vector<CorvaDrawRecord> records_;
  std::vector<float> points_;
};
