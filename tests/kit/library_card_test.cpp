// Tests of the library's small drawing pieces: pixel-font titles fitted into a width, a row's
// ground in its four states, the card with and without bins, the six icons' geometry, and a
// snapshot of them drawn for real (checked by a few pixels; written as library_cards.png into
// HASK_VIEW_PNG_DIR when that is set).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_library.h"
#include "corva_library_card.h"
#include "corva_library_internal.h"
#include "corva_png.h"
#include "corva_wave.h"
#include "kit/draw_fixture.h"

namespace {

const float kWhite[4] = {1, 1, 1, 1};

// A drawer whose calls land in a tap; `Records` runs a drawing and returns what it asked for.
class LibraryCard : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    records_.resize(4096);
    points_.resize(2 * 8192);
  }
  template <typename F>
  std::vector<CorvaDrawRecord> Records(F&& body) {
    CorvaDrawTap tap{records_.data(), (int32_t)records_.size(), 0, 0, points_.data(), 8192, 0};
    const CorvaGpuFbo& f = MakeFbo(64, 64);
    const float clear[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
    corva_draw_begin(draw_, 0, 0, 1);
    corva__draw_tap(draw_, &tap);
    body();
    corva__draw_tap(draw_, nullptr);
    corva_draw_end(draw_);
    EXPECT_EQ(tap.dropped, 0);
    return std::vector<CorvaDrawRecord>(records_.begin(), records_.begin() + tap.count);
  }
  // The one text drawn by a fit, or "<none>".
  std::string Fitted(const char* text, float width) {
    std::vector<CorvaDrawRecord> r = Records([&] { fit_pix(draw_, text, 0, 0, width, kWhite); });
    if (r.size() != 1 || r[0].op != CORVA_OP_TEXT) return "<none>";
    return r[0].text;
  }
  std::vector<CorvaDrawRecord> records_;
  std::vector<float> points_;
};

// Width of n characters of the pixel font at size 1: five pixels and a gap each, the last gap off.
float PixWidth(int n) { return 6.0f * (float)n - 1; }

TEST_F(LibraryCard, PixelFontFitCutsToAPrefixAndOneDot) {
  const struct {
    const char* text;
    float width;
    const char* want;
  } cases[] = {
      {"RECORDING", PixWidth(9), "RECORDING"},  // fits exactly
      {"RECORDING", PixWidth(9) - 0.5f, "RECORDI."},
      {"RECORDING", PixWidth(5), "RECO."},
      {"ABC", PixWidth(2), "A."},
      {"ABC", 1, "A"},  // passes A. and ends on the first character
      {"X", 0, "X"},    // one character is never cut
      {"\xC3\x89\xC3\x89\xC3\x89", 0, "\xC3\x89"},  // whole characters, never a stray byte
      {"\xC3\x89\xC3\x89\xC3\x89", PixWidth(4), "\xC3\x89."},
  };
  for (const auto& c : cases) EXPECT_EQ(Fitted(c.text, c.width), c.want) << c.text << " in " << c.width;
  EXPECT_EQ(Fitted("", 100), "<none>");
}

TEST_F(LibraryCard, TitleWithoutTextRendererUsesThePixelFit) {
  std::vector<CorvaDrawRecord> r =
      Records([&] { title_text(draw_, nullptr, "TAKE ONE", 10, 20, PixWidth(4), 13, kWhite); });
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].op, CORVA_OP_TEXT);
  EXPECT_STREQ(r[0].text, "TAK.");
  EXPECT_FLOAT_EQ(r[0].v[0], 10);
  EXPECT_FLOAT_EQ(r[0].v[1], 23);
  EXPECT_FLOAT_EQ(r[0].v[2], 1) << "the pixel fit draws at size 1 whatever the title size";
}

TEST_F(LibraryCard, RowGroundFillsAndOutlinesByState) {
  CorvaLibraryStyle st;
  corva_library_style_default(&st);
  // Distinct colours so that the mix of hairline and accent is plain to check.
  const float hair[4] = {1, 1, 1, 0.1f}, accent[4] = {0, 0.5f, 1, 1};
  memcpy(st.hairline, hair, sizeof hair);
  memcpy(st.accent, accent, sizeof accent);
  const struct {
    bool selected, hovered;
    float fill_alpha;
    float edge[4];
  } cases[] = {
      {false, false, 0.4f, {1, 1, 1, 0.1f}},
      {true, false, 0.5f, {0, 0.5f, 1, 0.85f}},
      {false, true, 0.54f, {0.4f, 0.7f, 1, 0.1f + 0.6f * (0.45f - 0.1f)}},
      {true, true, 0.64f, {0, 0.5f, 1, 0.85f}},
  };
  for (const auto& c : cases) {
    std::vector<CorvaDrawRecord> r =
        Records([&] { corva_library_row_ground(draw_, &st, c.selected, c.hovered, 5, 6, 100, 30); });
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].op, CORVA_OP_RECT);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(r[0].color[i], st.ground[i]);
    EXPECT_EQ(r[1].op, CORVA_OP_RECT);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(r[1].color[i], st.raised[i]);
    EXPECT_FLOAT_EQ(r[1].color[3], c.fill_alpha) << c.selected << c.hovered;
    EXPECT_EQ(r[2].op, CORVA_OP_FRAME);
    EXPECT_FLOAT_EQ(r[2].v[4], 1);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(r[2].color[i], c.edge[i], 1e-6) << c.selected << c.hovered << i;
  }
  // No style: the default one.
  std::vector<CorvaDrawRecord> r = Records([&] { corva_library_row_ground(draw_, nullptr, false, false, 0, 0, 10, 10); });
  ASSERT_EQ(r.size(), 3u);
  corva_library_style_default(&st);
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(r[0].color[i], st.ground[i]);
}

TEST_F(LibraryCard, IconsKeepTheirGeometry) {
  constexpr float cx = 50, cy = 40, s = 20;
  struct Want {
    int kind;
    std::vector<int32_t> ops;
    float v0, v1;  // first record's first two numbers
  };
  const Want cases[] = {
      {CORVA_LIB_ICON_PLAY, {CORVA_OP_TRI}, cx - 0.32f * s, cy - 0.4f * s},
      {CORVA_LIB_ICON_PAUSE, {CORVA_OP_RECT, CORVA_OP_RECT}, cx - 0.3f * s, cy - 0.38f * s},
      {CORVA_LIB_ICON_CHEVRON, {CORVA_OP_LINE, CORVA_OP_LINE}, cx - 0.11f * s, cy - 0.32f * s},
      {CORVA_LIB_ICON_CLOSE, {CORVA_OP_LINE, CORVA_OP_LINE}, cx - 0.33f * s, cy - 0.33f * s},
      {CORVA_LIB_ICON_TRASH, {CORVA_OP_LINE, CORVA_OP_FRAME, CORVA_OP_FRAME, CORVA_OP_LINE}, cx - 0.38f * s,
       cy - 0.28f * s},
      {CORVA_LIB_ICON_WAVEFORM, std::vector<int32_t>(9, CORVA_OP_RECT), cx - 0.4f * s - 0.55f, cy - 0.08f * s},
      {6, {}, 0, 0},
      {-1, {}, 0, 0},
  };
  for (const Want& c : cases) {
    std::vector<CorvaDrawRecord> r = Records([&] { corva_library_icon(draw_, c.kind, cx, cy, s, kWhite); });
    ASSERT_EQ(r.size(), c.ops.size()) << "kind " << c.kind;
    for (size_t i = 0; i < r.size(); i++) EXPECT_EQ(r[i].op, c.ops[i]) << "kind " << c.kind << " #" << i;
    if (r.empty()) continue;
    EXPECT_NEAR(r[0].v[0], c.v0, 1e-4) << "kind " << c.kind;
    EXPECT_NEAR(r[0].v[1], c.v1, 1e-4) << "kind " << c.kind;
  }
  // Pause: the second bar starts 0.09 s right of the centre, both 0.21 s wide.
  std::vector<CorvaDrawRecord> p = Records([&] { corva_library_icon(draw_, CORVA_LIB_ICON_PAUSE, cx, cy, s, kWhite); });
  EXPECT_NEAR(p[1].v[0], cx + 0.09f * s, 1e-4);
  EXPECT_NEAR(p[1].v[2], 0.21f * s, 1e-4);
  // Waveform: the tallest bar (the fifth) sits on the centre, 0.84 s high; thin icons keep 1 pt bars.
  std::vector<CorvaDrawRecord> w = Records([&] { corva_library_icon(draw_, CORVA_LIB_ICON_WAVEFORM, cx, cy, s, kWhite); });
  EXPECT_NEAR(w[4].v[0] + w[4].v[2] / 2, cx, 1e-4);
  EXPECT_NEAR(w[4].v[3], 0.84f * s, 1e-4);
  std::vector<CorvaDrawRecord> tiny = Records([&] { corva_library_icon(draw_, CORVA_LIB_ICON_WAVEFORM, cx, cy, 6, kWhite); });
  EXPECT_FLOAT_EQ(tiny[0].v[2], 1);
}

TEST_F(LibraryCard, CardWithoutBinsShowsTheFaintIcon) {
  const float colour[4] = {0.2f, 0.9f, 0.4f, 1};
  const float bins[4] = {0.5f, 1, 0.25f, 0.75f};
  // Null bins, and bins with a count of 0: the waveform icon of size 20 in the middle, alpha 0.45.
  for (const float* b : {(const float*)nullptr, bins}) {
    std::vector<CorvaDrawRecord> r =
        Records([&] { corva_card_draw_look(draw_, b, 0, CORVA_WAVE_PEAKS, nullptr, true, 10, 10, 120, 40, colour, -1, 0); });
    ASSERT_EQ(r.size(), 9u);
    EXPECT_NEAR(r[4].v[0] + r[4].v[2] / 2, 70, 1e-4);
    EXPECT_NEAR(r[4].v[3], 0.84f * 20, 1e-4);
    for (const CorvaDrawRecord& rec : r) {
      EXPECT_FLOAT_EQ(rec.color[1], 0.9f);
      EXPECT_FLOAT_EQ(rec.color[3], 0.45f);
    }
  }
  // Nothing for an empty rectangle or no drawer.
  EXPECT_TRUE(Records([&] { corva_card_draw(draw_, bins, 4, nullptr, 0, 0, 0, 40, colour, -1); }).empty());
  EXPECT_TRUE(Records([&] { corva_card_draw(draw_, bins, 4, nullptr, 0, 0, 40, -1, colour, -1); }).empty());
  corva_card_draw(nullptr, bins, 4, nullptr, 0, 0, 40, 40, colour, -1);
}

TEST_F(LibraryCard, CardsHoldTheLookOpacityAt078) {
  // LINES draws at its own full opacity; through the card's look number it is held at 0.78, while
  // a caller's record goes through as it is.
  const float colour[4] = {1, 1, 1, 1};
  std::vector<float> bins(16, 0.6f);
  auto max_alpha = [](const std::vector<CorvaDrawRecord>& r) {
    float a = 0;
    for (const CorvaDrawRecord& rec : r) a = std::fmax(a, rec.color[3]);
    return a;
  };
  std::vector<CorvaDrawRecord> by_look = Records([&] {
    corva_card_draw_look(draw_, bins.data(), 16, CORVA_WAVE_LINES, nullptr, true, 0, 0, 160, 40, colour, -1, 0);
  });
  ASSERT_FALSE(by_look.empty());
  EXPECT_NEAR(max_alpha(by_look), 0.78f, 0.01f);
  CorvaWaveLook lines;
  corva_wave_style(CORVA_WAVE_LINES, &lines);
  std::vector<CorvaDrawRecord> as_given = Records([&] {
    corva_card_draw_style(draw_, bins.data(), 16, &lines, nullptr, true, 0, 0, 160, 40, colour, -1, 0);
  });
  ASSERT_FALSE(as_given.empty());
  EXPECT_NEAR(max_alpha(as_given), 1.0f, 0.01f);
  // The waveform reaches 0.36 of the height up and down from the middle: bins of 1 stay inside.
  std::vector<float> full(16, 1.0f);
  std::vector<CorvaDrawRecord> tall = Records([&] {
    corva_card_draw_style(draw_, full.data(), 16, &lines, nullptr, true, 0, 0, 160, 100, colour, -1, 0);
  });
  float top = 1e9f, bottom = -1e9f;
  for (const CorvaDrawRecord& rec : tall) {
    if (rec.op != CORVA_OP_RECT) continue;
    top = std::fmin(top, rec.v[1]);
    bottom = std::fmax(bottom, rec.v[1] + rec.v[3]);
  }
  ASSERT_LT(top, bottom);
  EXPECT_NEAR(top, 50 - 36, 1.0f);
  EXPECT_NEAR(bottom, 50 + 36, 1.0f);
}

TEST_F(LibraryCard, SnapshotOfRowsCardsAndIcons) {
  constexpr int W = 360, H = 150;
  const CorvaGpuFbo& f = MakeFbo(W, H);
  const float clear[4] = {1, 0, 1, 1};
  CorvaLibraryStyle st;
  corva_library_style_default(&st);
  float bins[kCorvaLibBins];
  for (int i = 0; i < kCorvaLibBins; i++) bins[i] = 0.3f + 0.7f * (float)std::fabs(std::sin(0.19 * i));
  const float green[4] = {0.3f, 0.85f, 0.5f, 1};
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, clear);
  corva_draw_begin(draw_, 0, 0, 1);
  corva_fill_rect(draw_, 0, 0, W, H, st.ground);
  corva_library_row_ground(draw_, &st, true, false, 10, 10, 340, 40);
  corva_card_draw(draw_, bins, kCorvaLibBins, nullptr, 20, 14, 200, 32, green, 120);
  fit_pix(draw_, "A TAKE WITH A LONG NAME", 230, 20, 110, st.text);
  corva_library_row_ground(draw_, &st, false, true, 10, 55, 340, 40);
  corva_card_draw(draw_, nullptr, 0, nullptr, 20, 59, 200, 32, green, -1);
  for (int k = 0; k < 6; k++) corva_library_icon(draw_, k, 30 + 50.0f * k, 125, 24, st.text);
  corva_draw_end(draw_);
  std::vector<uint8_t> px = ReadBack(f);
  const char* dir = getenv("HASK_VIEW_PNG_DIR");
  if (dir && dir[0]) {
    char err[256];
    const std::string path = std::string(dir) + "/library_cards.png";
    EXPECT_TRUE(corva_png_write(path.c_str(), px.data(), W, H, err, sizeof err, true)) << err;
  }
  auto at = [&](int x, int y) { return &px[((size_t)y * W + (size_t)x) * 4]; };
  auto lit = [&](int x, int y) { return at(x, y)[1] > 120; };
  // No magenta anywhere on a coarse grid: everything lies on the ground.
  for (int y = 0; y < H; y += 13)
    for (int x = 0; x < W; x += 17) EXPECT_FALSE(at(x, y)[0] > 200 && at(x, y)[2] > 200 && at(x, y)[1] < 60) << x << "," << y;
  // The first card's waveform crosses its middle; the empty card's icon shows its tall middle bar.
  EXPECT_TRUE(lit(120, 30));
  int icon_green = 0;
  for (int x = 118; x <= 121; x++) icon_green = std::max(icon_green, (int)at(x, 75)[1]);
  EXPECT_GT(icon_green, at(60, 75)[1] + 40) << "the faint icon in the empty card's middle";
  EXPECT_LT(icon_green, 200) << "drawn at alpha 0.45";
  EXPECT_FALSE(lit(60, 75)) << "the empty card holds only the small icon";
  // Icons: the play triangle's middle is lit, the gap between the pause bars is not.
  EXPECT_TRUE(lit(30, 125));
  EXPECT_TRUE(lit(80 - 5, 125));
  EXPECT_FALSE(lit(80, 125));
  EXPECT_TRUE(lit(80 + 4, 125));
}

}  // namespace
