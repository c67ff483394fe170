// The kit's smaller interface pieces: the gem's geometry, spring and feel; the tooltip's timing and
// placement; the pull-out card's slide, nudge and click; the marquee's life, touch test, auto-scroll
// and drawing; and the XY pad's sound (measured tones at the centre and the edges), its stick and
// its drawings — timings stepped by hand, drawings read through the drawer's tap.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_gem.h"
#include "corva_tip.h"
#include "corva_xy.h"
#include "kit/alloc_count.h"
#include "kit/tap_fixture.h"
#include "kit/kit_events.h"
#include "corva_audio.h"
#include "corva_png.h"
#include "test_support.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Gem motion
// [SECTION] Tooltip
// [SECTION] Pull-out card
// [SECTION] Marquee
// [SECTION] XY pad sound
// [SECTION] XY pad through the program
// [SECTION] XY pad stick

namespace {

using kit_test::Pointer;

using Tapped = TapFixture;

// ---------------------------------------------------------------------------------------------
// [SECTION] Gem motion
// ---------------------------------------------------------------------------------------------

TEST(GemMotion, GeometryClampsSquashAndTakesSizeOne) {
  // Squash is held to 0.5 to 1.4 before it scales the gem, so 0.2 gives the same width as 0.5 and
  // 3 the same as 1.4; NaN counts as 1.
  EXPECT_EQ(corva_gem_width(20, 0.2f), corva_gem_width(20, 0.5f));
  EXPECT_EQ(corva_gem_width(20, 3), corva_gem_width(20, 1.4f));
  EXPECT_EQ(corva_gem_room(20, 3), corva_gem_room(20, 1.4f));
  EXPECT_EQ(corva_gem_width(20, NAN), corva_gem_width(20, 1));
  // A size of 0 is taken as 1: the width is 1 / 2.109 × 0.8, about 0.379, and the room about
  // 0.071, so neither collapses to nothing.
  EXPECT_FLOAT_EQ(corva_gem_width(0, 1), (float)(1 / 2.1091856622465848 * 0.8));
  EXPECT_FLOAT_EQ(corva_gem_room(0, 1), (float)(1 / 2.1091856622465848 * 0.05 / 0.335));
  bool moved = true;
  // The wait position stays 11 units inside either end, the margin of 10 plus 1: -5 becomes 11 and
  // 150 becomes 89. The flag starts out true here to show that an unclamped call writes false
  // rather than leaving it alone.
  EXPECT_EQ(corva_gem_wait_x(&moved, 0, 100, 50, 10), 50);
  EXPECT_FALSE(moved);
  EXPECT_EQ(corva_gem_wait_x(&moved, 0, 100, -5, 10), 11);
  EXPECT_TRUE(moved);
  EXPECT_EQ(corva_gem_wait_x(&moved, 0, 100, 150, 10), 89);
}

TEST(GemMotion, SpringsResetOnNanAndDampAsTheyShould) {
  // A NaN position cannot be integrated away, so the step drops the state onto the target and
  // discards the velocity of 3 as well.
  CorvaGemSpring s{NAN, 3};
  corva_gem_spring_step(&s, 2, 0.01f, 10, 0.7f);
  EXPECT_EQ(s.pos, 2);
  EXPECT_EQ(s.vel, 0);
  // Highest position reached in 300 steps of 1/60 s, five seconds, on the way from 0 to 1. A
  // textbook spring with damping 0.7 overshoots by about 4.6 percent, which clears the 1.01 limit
  // below, while damping of 1 or more must not pass the target.
  auto peak = [](float zeta) {
    CorvaGemSpring k{0, 0};
    float most = 0;
    for (int i = 0; i < 300; i++) {
      corva_gem_spring_step(&k, 1, 1.0f / 60, 16, zeta);
      most = std::fmax(most, k.pos);
    }
    return most;
  };
  EXPECT_LE(peak(1), 1.0f);
  EXPECT_GT(peak(0.7f), 1.01f);
  EXPECT_LE(peak(2), 1.0f);
}

TEST(GemMotion, FeelCapsGapsAndHoldsStill) {
  CorvaGemFeel a, b;
  corva_gem_feel_init(&a);
  corva_gem_feel_init(&b);
  corva_gem_feel_step(&a, true, false, 1, 0.5f);
  corva_gem_feel_step(&b, true, false, 1, 0.5f);
  // Both feels start out the same, so equal angles and squash after gaps of 2 s and 0.1 s mean
  // that the time step is capped at 0.1 s or less. Without a cap, a stalled frame would make the
  // gem jump.
  corva_gem_feel_step(&a, true, false, 3, 0.5f);    // a 2 s gap
  corva_gem_feel_step(&b, true, false, 1.1, 0.5f);  // 0.1 s
  EXPECT_DOUBLE_EQ(a.angle, b.angle);
  EXPECT_EQ(a.squash.pos, b.squash.pos);
  const double angle = a.angle;
  corva_gem_feel_step(&a, true, true, 3.05, 0.5f);
  EXPECT_EQ(a.angle, angle);
  CorvaGemMotion m;
  // Held still, the motion ignores the accumulated angle and reports a fixed pose of 0.55 with an
  // age of 1e9, so anything timed from the age has long finished.
  corva_gem_feel_motion(&a, true, &m, 3.05);
  EXPECT_EQ(m.angle, 0.55);
  EXPECT_EQ(m.age, 1e9);
  corva_gem_feel_arm(&a, 0);
  corva_gem_feel_motion(&a, false, &m, 5);  // the age restarts at the motion call after arming
  EXPECT_EQ(m.age, 0);
  corva_gem_feel_motion(&a, false, &m, 5.5);
  EXPECT_DOUBLE_EQ(m.age, 0.5);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Tooltip
// ---------------------------------------------------------------------------------------------

TEST(Tooltip, WaitsHalfASecondAndHandsOverAtOnce) {
  CorvaTip tip;
  corva_tip_init(&tip);
  // Id 1 is the hovered control and -1 further down means none. The delay runs from the first step
  // that names the control, so 10.49 is too early and 10.5 is just enough.
  corva_tip_step(&tip, 1, "one", nullptr, 0, 0, 10, 10, 10.0);
  corva_tip_step(&tip, 1, "one", nullptr, 0, 0, 10, 10, 10.49);
  EXPECT_FALSE(tip.shown);
  corva_tip_step(&tip, 1, "one", nullptr, 0, 0, 10, 10, 10.5);
  EXPECT_TRUE(tip.shown);
  corva_tip_step(&tip, 2, "two", "Ctrl\tT", 20, 0, 10, 10, 10.6);  // straight to another control
  EXPECT_TRUE(tip.shown);
  EXPECT_STREQ(tip.text, "two");
  // The new tip's time restarts at the handover even though no delay was applied.
  EXPECT_EQ(tip.shown_t, 10.6);
  // Leaving the control starts a fade of 0.24 s, checked here one millisecond either side of its
  // end.
  corva_tip_step(&tip, -1, nullptr, nullptr, 0, 0, 0, 0, 10.7);
  EXPECT_TRUE(corva_tip_visible(&tip, 10.7 + 0.239));
  EXPECT_FALSE(corva_tip_visible(&tip, 10.7 + 0.241));
  // The gap since leaving is 0.2 s here, so the half-second wait is skipped; the next one is 0.3
  // s, so the wait applies again.
  corva_tip_step(&tip, 3, "three", nullptr, 0, 0, 10, 10, 10.9);  // within 0.25 s
  EXPECT_TRUE(tip.shown);
  corva_tip_step(&tip, -1, nullptr, nullptr, 0, 0, 0, 0, 11.0);
  corva_tip_step(&tip, 4, "four", nullptr, 0, 0, 10, 10, 11.3);  // after 0.25 s
  EXPECT_FALSE(tip.shown);
  // Overlong strings are cut rather than refused: 200 characters become 95 and 40 key characters
  // become 31.
  const std::string long_text(200, 't'), long_keys(40, 'k');
  corva_tip_step(&tip, 5, long_text.c_str(), long_keys.c_str(), 0, 0, 10, 10, 12);
  EXPECT_EQ(std::strlen(tip.text), 95u);
  EXPECT_EQ(std::strlen(tip.keys), 31u);
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the drawing tests need a fixture name
// of their own beside the plain Tooltip suite. The same holds for the other drawing fixtures
// below.
class TooltipDraw : public Tapped {};

TEST_F(TooltipDraw, FlipsAboveAtTheBottomAndKeepsOffTheRightEdge) {
  CorvaTip tip;
  corva_tip_init(&tip);
  // Two steps a second apart get past the hover delay, so the tip is shown before it is drawn.
  corva_tip_step(&tip, 1, "a tip", nullptr, 370, 280, 20, 15, 0);
  corva_tip_step(&tip, 1, "a tip", nullptr, 370, 280, 20, 15, 1);
  Draw([&] { corva_tip_draw(draw_, nullptr, &tip, true, 0, 0, 400, 300, 1); });
  // The control ends at 280 + 15 = 295 in an area 300 high, which leaves no room below, so the tip
  // sits 6 above its top. The right side is likewise held 6 inside the area, at 394.
  EXPECT_FLOAT_EQ(tip.rect[1], 280 - 6 - tip.rect[3]);
  EXPECT_FLOAT_EQ(tip.rect[0] + tip.rect[2], 400 - 6);
  corva_tip_step(&tip, -1, nullptr, nullptr, 0, 0, 0, 0, 2);
  const auto recs = Draw([&] { corva_tip_draw(draw_, nullptr, &tip, true, 0, 0, 400, 300, 2.01); });
  EXPECT_TRUE(recs.empty());  // still: a fading tip is gone at once
  corva_tip_release(&tip);
}

TEST_F(TooltipDraw, DissolvesInThroughTheTargetThenDrawsDirectly) {
  CorvaTip tip;
  corva_tip_init(&tip);
  corva_tip_step(&tip, 1, "a tip", nullptr, 10, 10, 20, 15, 0);
  corva_tip_step(&tip, 1, "a tip", nullptr, 10, 10, 20, 15, 0.5);
  // A tenth of a second after appearing the tip is still dissolving: it is composed in a target
  // and put on screen with a single blit. Once whole, it skips the target and its text goes
  // straight to the screen.
  auto mid = Draw([&] { corva_tip_draw(draw_, nullptr, &tip, false, 0, 0, 400, 300, 0.5 + 0.1); });
  EXPECT_EQ(CountOp(mid, CORVA_OP_BLIT), 1);
  auto whole = Draw([&] { corva_tip_draw(draw_, nullptr, &tip, false, 0, 0, 400, 300, 0.5 + 1); });
  EXPECT_EQ(CountOp(whole, CORVA_OP_BLIT), 0);
  EXPECT_EQ(CountOp(whole, CORVA_OP_TEXT), 1);
  corva_tip_release(&tip);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pull-out card
// ---------------------------------------------------------------------------------------------

void run_card(CorvaPullout* c, double from, double to, bool still = false) {
  // Steps at 60 Hz from the start time up to but not including the end, against a right edge at
  // 500. The spring needs these small steps to move as it would on screen; one long step would not
  // show the slide.
  for (double t = from; t < to; t += 1.0 / 60) corva_pullout_step(c, still, 1.0f / 60, t, 500, 100);
}

TEST(PulloutCard, SlidesOutStaysAndGoesBack) {
  CorvaPullout c;
  corva_pullout_init(&c);
  corva_pullout_show(&c, "new take", "take 3", nullptr, nullptr, 0);
  run_card(&c, 0, 2);
  EXPECT_NEAR(c.slide.pos, 1, 0.01);
  EXPECT_GT(c.rect[2], 0);
  EXPECT_NEAR(c.rect[0] + c.rect[2], 500, 0.5);  // out: its right side on the edge
  corva_pullout_show(&c, "new take", "take 4", nullptr, nullptr, 2);  // again while out: a nudge
  EXPECT_LT(c.nudge.vel, -8);
  // Showing the card again restarts its stay of 4.5 s from the new call: 2 + 4.5 = 6.5. The
  // negative nudge velocity is the only visible kick, since the card is already out.
  EXPECT_EQ(c.until, 6.5);
  run_card(&c, 2, 6.49);
  EXPECT_GT(c.slide.pos, 0.9);
  run_card(&c, 6.5, 9);
  // The slide must land on exactly 0, not merely close to it, because visibility and the emptied
  // rectangle are checked together with it.
  EXPECT_EQ(c.slide.pos, 0);
  EXPECT_FALSE(corva_pullout_visible(&c));
  EXPECT_EQ(c.rect[2], 0);
}

TEST(PulloutCard, OnlyAPressAndReleaseOnTheCardAskOnce) {
  CorvaPullout c;
  corva_pullout_init(&c);
  corva_pullout_show(&c, "t", "x", nullptr, nullptr, 0);
  run_card(&c, 0, 1);
  // The card's rectangle is in points while events carry pixels, so the coordinates are doubled to
  // match the scale of 2 passed with them.
  const float cx = c.rect[0] + 10, cy = c.rect[1] + 10;
  CorvaEvent down = Pointer(CORVA_EV_DOWN, cx * 2, cy * 2);  // pixels at scale 2
  CorvaEvent away = Pointer(CORVA_EV_UP, 0, 0);
  EXPECT_TRUE(corva_pullout_event(&c, &down, 0, 0, 2));
  // A release away from the card is still consumed, because the press began on it, but it leaves
  // no request behind.
  EXPECT_TRUE(corva_pullout_event(&c, &away, 0, 0, 2));
  EXPECT_EQ(corva_pullout_take_request(&c), 0);
  CorvaEvent up = Pointer(CORVA_EV_UP, cx * 2, cy * 2);
  corva_pullout_event(&c, &down, 0, 0, 2);
  corva_pullout_event(&c, &up, 0, 0, 2);
  // Taking the request also clears it, so a caller polling each frame acts once per click. The
  // click sends the card home too, by setting the slide target to 0.
  EXPECT_EQ(corva_pullout_take_request(&c), 1);
  EXPECT_EQ(corva_pullout_take_request(&c), 0);
  EXPECT_EQ(c.slide.target, 0);
}

TEST(PulloutCard, TextsAreCutAndUpperCasedAndStillJumps) {
  CorvaPullout c;
  corva_pullout_init(&c);
  const std::string title = std::string(100, 'a');
  // The bytes C3 A9 are one accented letter in UTF-8. Upper-casing touches the ASCII letters only,
  // so the pair comes through intact.
  corva_pullout_show(&c, title.c_str(), "mix \xC3\xA9 9z", nullptr, nullptr, 0);
  EXPECT_EQ(std::strlen(c.title), 63u);
  EXPECT_EQ(c.title[0], 'A');
  EXPECT_STREQ(c.text, "MIX \xC3\xA9 9Z");
  // With motion off a single step lands on the end position: out at 0.02 s, and back in at 5 s
  // because the 4.5 s stay has run out.
  corva_pullout_step(&c, true, 1.0f / 60, 0.02, 500, 100);
  EXPECT_EQ(c.slide.pos, 1);
  corva_pullout_step(&c, true, 1.0f / 60, 5, 500, 100);
  EXPECT_EQ(c.slide.pos, 0);
}

class PulloutDraw : public Tapped {};

TEST_F(PulloutDraw, EmptyTextKeepsTheRectButDrawsNothing) {
  CorvaPullout c;
  corva_pullout_init(&c);
  corva_pullout_show(&c, "title", "", nullptr, nullptr, 0);
  run_card(&c, 0, 1);
  // The slide and the layout run whatever the text is; only the drawing is skipped when it is
  // empty.
  EXPECT_GT(c.rect[2], 0);
  EXPECT_TRUE(Draw([&] { corva_pullout_draw(draw_, nullptr, &c, true, 1); }).empty());
  corva_pullout_show(&c, "title", "text", nullptr, nullptr, 1);
  run_card(&c, 1, 2);
  const auto recs = Draw([&] { corva_pullout_draw(draw_, nullptr, &c, true, 2); });
  EXPECT_EQ(CountOp(recs, CORVA_OP_CONVEX), 2);  // the notched body
  EXPECT_EQ(CountOp(recs, CORVA_OP_TEXT), 2);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Marquee
// ---------------------------------------------------------------------------------------------

TEST(Marquee, ClicksStayClicksAndTouchesUseThePointer) {
  CorvaMarquee m;
  corva_marquee_init(&m);
  corva_marquee_press(&m, 10, 10, 0);
  // The pointer moved 3.9 on each axis, about 5.5 in a straight line, and this still counts as a
  // click. The release then returns false and nothing is left to fade.
  EXPECT_FALSE(corva_marquee_drag(&m, 13.9f, 13.9f));
  EXPECT_FALSE(corva_marquee_release(&m, nullptr, 0.1));
  EXPECT_FALSE(corva_marquee_visible(&m, 0.1));
  corva_marquee_press(&m, 10, 10, 1);
  EXPECT_TRUE(corva_marquee_drag(&m, 50, 50));
  EXPECT_EQ(m.shown[0], 10);  // the drawn corner lags
  // The item spans 45 to 55 and overlaps the band from 10 to 50. The test uses the pointer's
  // corner, not the lagging drawn one, which is still at 10 and would miss the item.
  EXPECT_TRUE(corva_marquee_touches(&m, 45, 45, 10, 10));
  EXPECT_FALSE(corva_marquee_touches(&m, 50, 10, 10, 10));  // shares an edge only
  corva_marquee_scroll(&m, 0, -30);  // the content moved up under the band
  // The anchor belongs to the content, so it moves with the scroll: 10 - 30 = -20. The pointer
  // stays at 50, which makes the released band 70 high.
  EXPECT_EQ(m.start[1], -20);
  float rect[4];
  EXPECT_TRUE(corva_marquee_release(&m, rect, 2));
  EXPECT_EQ(rect[1], -20);
  EXPECT_EQ(rect[3], 70);
  // After a drag the band lingers to fade out: still visible 0.17 s after the release, gone at
  // 0.18 s.
  EXPECT_TRUE(corva_marquee_visible(&m, 2.17));
  EXPECT_FALSE(corva_marquee_visible(&m, 2.18));
}

TEST(Marquee, AutoScrollSpeedsNearTheEdges) {
  CorvaMarquee m;
  corva_marquee_init(&m);
  corva_marquee_press(&m, 50, 150, 0);
  corva_marquee_drag(&m, 80, 109);
  // The view runs from 100 to 300. Speed ramps up over the 18 units next to an edge: at 109 the
  // pointer is 9 inside, so 600 × (1 - 9 / 18) = 300, negative for upward.
  EXPECT_FLOAT_EQ(corva_marquee_edge(&m, 0, 100, 300, 200), -300);
  corva_marquee_drag(&m, 80, 90);
  // Beyond the edge the speed stays at its full 600 instead of growing with the distance.
  EXPECT_FLOAT_EQ(corva_marquee_edge(&m, 0, 100, 300, 200), -600);
  corva_marquee_drag(&m, 80, 295);
  EXPECT_FLOAT_EQ(corva_marquee_edge(&m, 0, 100, 300, 200), 600 * (1 - 5.0f / 18));
  corva_marquee_drag(&m, 80, 200);
  EXPECT_EQ(corva_marquee_edge(&m, 0, 100, 300, 200), 0);
  // A view 36 high is nothing but its two 18-unit edge zones, so it does not scroll, even though
  // the pointer at 200 lies well below its end at 136.
  EXPECT_EQ(corva_marquee_edge(&m, 0, 100, 300, 36), 0);
}

class MarqueeDraw : public Tapped {};

TEST_F(MarqueeDraw, ZeroWidthBandDrawsItsVerticalSidesAndHandlesOnly) {
  CorvaMarquee m;
  corva_marquee_init(&m);
  corva_marquee_press(&m, 20, 20, 0);
  corva_marquee_drag(&m, 20, 80);
  corva_marquee_step(&m, true, 1.0f / 60);  // still: settled, handles at rest
  const float colour[4] = {0.3f, 0.7f, 1, 1};
  const auto recs = Draw([&] { corva_marquee_draw(draw_, &m, nullptr, true, colour, 0); });
  int fills = 0, sides = 0, handles = 0;
  for (const auto& r : recs) {
    if (r.op != CORVA_OP_RECT) continue;
    // The records carry no names, so pieces are told apart by look: the fill by its 0.07 opacity,
    // side pieces by a width of 1 at 0.95 opacity, and handles by being square.
    if (r.color[3] == 0.07f) fills++;
    else if (r.v[2] == 1 && r.color[3] == 0.95f) sides++;
    else if (r.v[2] == r.v[3]) handles++;
  }
  EXPECT_EQ(fills, 0);
  EXPECT_GT(sides, 0);
  EXPECT_EQ(handles, 4);
  for (const auto& r : recs) {
    if (r.v[2] == r.v[3] && r.op == CORVA_OP_RECT) {
      EXPECT_TRUE(r.v[2] == 5 || r.v[2] == 8);  // 5, and 1.6 × 5
    }
  }
  corva_marquee_release(&m, nullptr, 1);
  // Both draws come 0.05 s after the release, inside the fade; with motion off the band vanishes
  // at once, otherwise it is still drawn.
  EXPECT_TRUE(Draw([&] { corva_marquee_draw(draw_, &m, nullptr, true, colour, 1.05); }).empty());
  const auto fade = Draw([&] { corva_marquee_draw(draw_, &m, nullptr, false, colour, 1.05); });
  EXPECT_FALSE(fade.empty());
}

// ---------------------------------------------------------------------------------------------
// [SECTION] XY pad sound
// ---------------------------------------------------------------------------------------------

// The gain of a steady tone through the treatment, measured as output RMS over input RMS on the
// given channel after the position and the filters settled.
struct Tone {
  double hz;
  // The pad position, -1 to 1 on each axis, with positive x to the right and positive y upward.
  float x, y;
  double rate = 48000;
};

void tone_gains(const Tone& t, double* left, double* right) {
  CorvaXyDsp d;
  corva_xy_dsp_init(&d, t.rate);
  std::vector<float> in(256), l(256), r(256);
  double phase = 0, sin_sum = 0, out_l = 0, out_r = 0;
  for (int block = 0; block < 400; block++) {
    for (int i = 0; i < 256; i++) {
      // The phase carries on from block to block, so the tone has no jumps that would add other
      // frequencies to the measurement.
      in[(size_t)i] = (float)std::sin(phase);
      phase += 2 * M_PI * t.hz / t.rate;
    }
    corva_xy_dsp_process(&d, in.data(), in.data(), l.data(), r.data(), 256, t.x, t.y);
    // The first 300 blocks, 1.6 s at 48 kHz, only let the smoothed position and the filters
    // settle. The remaining 100 are summed, and the sample count cancels in the ratio.
    if (block < 300) continue;
    for (int i = 0; i < 256; i++) {
      sin_sum += in[(size_t)i] * in[(size_t)i];
      out_l += l[(size_t)i] * l[(size_t)i];
      out_r += r[(size_t)i] * r[(size_t)i];
    }
  }
  *left = std::sqrt(out_l / sin_sum);
  *right = std::sqrt(out_r / sin_sum);
}

// |a / (1 - (1 - a) z⁻¹)| at the tone's frequency.
double one_pole(double a, double hz, double rate) {
  // A one-sample delay at this frequency is a point on the unit circle. With a = 1 the formula
  // gives 1, a filter that passes everything.
  const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * hz / rate);
  return std::abs(a / (1.0 - (1 - a) * z1));
}

TEST(XyPadSound, CentrePassesTheInputUnchanged) {
  CorvaXyDsp d;
  corva_xy_dsp_init(&d, 48000);
  std::vector<float> in(512), l(512), r(512);
  for (int i = 0; i < 512; i++) in[(size_t)i] = (float)std::sin(i * 0.3) * 0.7f + (float)((i * 7919) % 13) / 26.0f;
  // This is the first block after init and its very first sample is compared, so the centre must
  // be transparent at once, without a settling stretch.
  corva_xy_dsp_process(&d, in.data(), in.data(), l.data(), r.data(), 512, 0, 0);
  for (int i = 0; i < 512; i++) {
    ASSERT_NEAR(l[(size_t)i], in[(size_t)i], 1e-6) << i;
    ASSERT_NEAR(r[(size_t)i], in[(size_t)i], 1e-6) << i;
  }
}

TEST(XyPadSound, EdgesPanShadeAndFilterAsMeasured) {
  double l, r;
  tone_gains({200, 1, 0}, &l, &r);  // full right
  EXPECT_NEAR(l, 0, 1e-6);
  // At full right the edge shade is 1 - 0.75 = 0.25 and the near side's filter has coefficient 1,
  // so the expected level is a quarter. The left side is panned out completely.
  EXPECT_NEAR(r, 0.25 * one_pole(1, 200, 48000), 1e-3);
  // Halfway left: the far (right) side shades with its own low-pass, the near side does not.
  const float gx = corva_xy_deadzone(-0.5f, 0.1f);
  const double a_far = 1 - 0.6 * std::fabs(gx), edge = 1 - 0.75 * std::fabs(gx);
  tone_gains({8000, -0.5f, 0}, &l, &r);
  EXPECT_NEAR(l, edge, 1e-3);
  // Three factors meet on the far side: the pan gain, which is 1 + gx because gx is negative here,
  // the edge shade that both sides share, and the low-pass that only this side gets.
  EXPECT_NEAR(r, (1 + gx) * edge * one_pole(a_far, 8000, 48000), 2e-3);
  // Full down: silence. Full up: level 2 through the high-pass of coefficient 0.18.
  tone_gains({1000, 0, -1}, &l, &r);
  EXPECT_LT(l, 1e-4);
  // The high-pass is the input minus its own one-pole low-pass of coefficient 0.18. Doubled by the
  // volume, it leaves about 0.07 at 60 Hz and about 1.75 at 6 kHz, hence the loose limits after
  // each comparison.
  const auto high_pass = [](double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * hz / 48000);
    return std::abs(1.0 - 0.18 / (1.0 - 0.82 * z1));
  };
  tone_gains({60, 0, 1}, &l, &r);
  EXPECT_NEAR(l, 2 * high_pass(60), 2e-3);
  EXPECT_LT(l, 0.2);
  tone_gains({6000, 0, 1}, &l, &r);
  EXPECT_NEAR(l, 2 * high_pass(6000), 2e-3);
  EXPECT_GT(l, 1.7);
}

TEST(XyPadSound, RateScalingKeepsTheResponseAndNanTargetsSettleAtTheCentre) {
  CorvaXyDsp d;
  corva_xy_dsp_init(&d, 96000);
  EXPECT_DOUBLE_EQ(d.factor, 0.5);
  // Per-sample coefficients are rescaled by 48000 / rate so that two steps at 96 kHz decay as much
  // as one at 48 kHz: 1 - √0.995 is about 0.0025 in place of 0.005.
  EXPECT_FLOAT_EQ(d.leak, (float)(1 - std::pow(0.995, 0.5)));
  double l48, r48, l96, r96;
  tone_gains({3000, -0.8f, -0.5f, 48000}, &l48, &r48);
  tone_gains({3000, -0.8f, -0.5f, 96000}, &l96, &r96);
  EXPECT_NEAR(r96, r48, 0.02);  // the same treatment at either rate
  corva_xy_dsp_init(&d, 48000);
  d.sx = 0.8f;
  float in[256] = {}, out[256];
  corva_xy_dsp_process(&d, in, in, out, out, 256, NAN, NAN);
  // A NaN target is read as the centre, so one block of 256 frames moves the smoothed x 18 percent
  // of the way there, from 0.8 to 0.656. Were NaN let in, it would stay in the smoothed state.
  EXPECT_NEAR(d.sx, 0.8f * 0.82f, 1e-5);
  // Positions outside the pad are clamped to its edge: volume 5 acts as 1 and gives a gain of 2,
  // and pan 3 acts as full right.
  EXPECT_EQ(corva_xy_volume_gain(5), 2);
  float pl, pr;
  corva_xy_pan_gains(&pl, &pr, 3);
  EXPECT_EQ(pl, 0);
  EXPECT_EQ(pr, 1);
}

TEST(XyPadSound, ABlockAllocatesNothing) {
  if (!alloc_count::kAvailable || !alloc_count::install()) GTEST_SKIP() << "allocation counting needs ASan";
  CorvaXyDsp d;
  corva_xy_dsp_init(&d, 44100);
  std::vector<float> in(512, 0.5f), l(512), r(512);
  EXPECT_EQ(alloc_count::count([&] { corva_xy_dsp_process(&d, in.data(), in.data(), l.data(), r.data(), 512, 0.7f, 0.6f); }),
            0);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] XY pad through the program
// ---------------------------------------------------------------------------------------------

// `corvakit xy` on a two-tone file: the centre hands the file back, full down silences it, and a
// corner halves one side's level while the other falls silent.
TEST(XyPadProgram, TreatsAFileAtAFixedPosition) {
  hask_test::TempDir dir;
  const std::string in = dir.path() + "/tones.wav";
  std::vector<float> samples(48000 * 2);
  for (size_t i = 0; i < 48000; i++) {
    // The channels carry different tones, so swapping or mixing them would fail the sample
    // comparison at the centre.
    samples[2 * i] = 0.5f * (float)std::sin(2 * M_PI * 220 * (double)i / 48000);
    samples[2 * i + 1] = 0.5f * (float)std::sin(2 * M_PI * 330 * (double)i / 48000);
  }
  ASSERT_TRUE(corva_audio_write_wav(in.c_str(), samples.data(), 2, 48000, 48000));
  // ASSERT macros return from the enclosing function, which must be void; here that ends the
  // lambda, not the test, and so the result comes back through a pointer.
  auto treat = [&](const char* x, const char* y, CorvaAudio* out) {
    const std::string path = dir.path() + "/out.wav";
    const hask_test::RunResult r = hask_test::run({CORVAKIT_BINARY, "xy", in, "--out", path, "--x", x, "--y", y});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    char err[128];
    ASSERT_EQ(corva_audio_decode(path.c_str(), out, nullptr, err, sizeof err), kCorvaDecodeOk) << err;
  };
  auto rms = [](const CorvaAudio& a, int ch) {
    double sum = 0;
    // Only the second half is measured, because the treatment glides from the centre to the
    // requested position at the start of the file.
    for (int64_t i = a.frames / 2; i < a.frames; i++) sum += a.samples[i * 2 + ch] * a.samples[i * 2 + ch];
    return std::sqrt(sum / (double)(a.frames - a.frames / 2));
  };
  CorvaAudio centre{}, down{}, left{};
  treat("0", "0", &centre);
  // The tolerance is finer than a 16-bit step of about 3e-5, so it holds only while both the
  // written input and the output keep more precision than that.
  for (int64_t i = 0; i < centre.frames * 2; i++) ASSERT_NEAR(centre.samples[i], samples[(size_t)i], 1e-6) << i;
  treat("0", "-1", &down);
  EXPECT_LT(rms(down, 0), 1e-4);
  treat("-1", "0", &left);
  EXPECT_NEAR(rms(left, 0), 0.25 * 0.5 / std::sqrt(2), 2e-3);  // the near side, shaded to a quarter
  EXPECT_LT(rms(left, 1), 1e-4);
  corva_audio_free(&centre);
  corva_audio_free(&down);
  corva_audio_free(&left);
  // An x of 2 lies off the pad; the command line refuses it with exit code 2 instead of clamping
  // as the sound code does.
  const hask_test::RunResult bad = hask_test::run({CORVAKIT_BINARY, "xy", in, "--out", "x.wav", "--x", "2"});
  EXPECT_EQ(bad.exit_code, 2);
}

// The XY pad exhibit draws in the gallery's snapshot mode, treating its made-up sound (the other
// exhibits' pieces are drawn through the tap above).
TEST(UiExhibits, DrawInTheGallery) {
  hask_test::TempDir dir;
  for (const char* name : {"XY PAD"}) {
    const std::string png = dir.path() + "/shot.png";
    const hask_test::RunResult r = hask_test::run(
        {CORVAKIT_BINARY, "gallery", "--snapshot", png, "--show", name, "--frames", "10", "--size", "800x500"});
    ASSERT_EQ(r.exit_code, 0) << name << r.err;
    CorvaPngImage img{};
    char err[128];
    ASSERT_TRUE(corva_png_read(png.c_str(), &img, err, sizeof err)) << name << err;
    int differ = 0;
    auto px = [&](int x, int y) {
      uint32_t v;
      // Copying the four bytes into one integer lets whole pixels be compared at once, whatever
      // the alignment of the image data.
      std::memcpy(&v, &img.rgba[((size_t)y * (size_t)img.w + (size_t)x) * 4], 4);
      return v;
    };
    // Samples every fourth pixel of the inner area against its top left pixel. An exhibit that
    // drew nothing would leave one flat colour, so more than 20 differences show that something
    // appeared.
    for (int y = 120; y < img.h - 40; y += 4)
      for (int x = 260; x < img.w; x += 4) differ += px(x, y) != px(260, 120);
    EXPECT_GT(differ, 20) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] XY pad stick
// ---------------------------------------------------------------------------------------------

struct Sent {
  bool sent;
  float x, y;
  bool ended;
};

Sent step(CorvaXy* k, double now) {
  // Zeroed first, so the position and the end flag have defined values even when the step has
  // nothing to send.
  Sent s{};
  s.sent = corva_xy_step(k, &s.x, &s.y, &s.ended, now, 1.0f / 60);
  return s;
}

TEST(XyPadStick, ClickSpringsBackDragStays) {
  CorvaXy k;
  corva_xy_init(&k);
  // The second argument is the kind of event: 0 press, 1 move, 2 release. The stick's centre comes
  // next, then the pointer and the time.
  EXPECT_TRUE(corva_xy_pointer(&k, 0, 100, 100, 100, 100, 1));
  EXPECT_TRUE(corva_xy_pointer(&k, 1, 100, 100, 103, 100, 1.05));  // 3 points: still a click
  EXPECT_TRUE(corva_xy_pointer(&k, 2, 100, 100, 103, 100, 1.1));
  EXPECT_TRUE(k.returning);
  Sent s{};
  for (int i = 1; i < 30; i++) s = step(&k, 1.1 + i / 60.0);
  EXPECT_TRUE(k.returning);
  EXPECT_GT(std::fabs(k.off_x), 0);  // still springing home
  // The spring home lasts half a second. The last step at 29 / 60, about 0.483 s, is just short of
  // it; this one ends the gesture and sends exactly 0.
  s = step(&k, 1.1 + 0.5);
  EXPECT_TRUE(s.sent);
  EXPECT_TRUE(s.ended);
  EXPECT_EQ(s.x, 0);
  EXPECT_FALSE(k.returning);

  corva_xy_pointer(&k, 0, 100, 100, 100, 100, 2);
  EXPECT_TRUE(corva_xy_pointer(&k, 1, 100, 100, 150, 100, 2.1));
  corva_xy_pointer(&k, 2, 100, 100, 150, 100, 2.2);
  s = step(&k, 2.2);
  EXPECT_TRUE(s.sent && s.ended);
  // Full deflection is 110 points, so a drag of 50 gives about 0.455. The final value is sent once
  // and the following step stays quiet.
  EXPECT_FLOAT_EQ(s.x, 50.0f / 110);
  EXPECT_EQ(s.y, 0);
  EXPECT_FALSE(step(&k, 2.3).sent);
}

TEST(XyPadStick, EchoesOfASentValueAreAwaited) {
  CorvaXy k;
  corva_xy_init(&k);
  corva_xy_nudge(&k, 0.1f, 0, 1);
  Sent s = step(&k, 1);
  EXPECT_TRUE(s.sent);
  EXPECT_FALSE(s.ended);
  corva_xy_set(&k, 0.7f, 0.2f, 1.1);  // a stale remote value 0.1 s after ours
  // The remote value is dropped while our own change is in progress; taking it would make the
  // stick jump back under the user.
  EXPECT_FLOAT_EQ(k.x, 0.1f);
  s = step(&k, 1.5);  // the nudge ends half a second later
  EXPECT_TRUE(s.sent && s.ended);
  corva_xy_set(&k, 0.7f, 0.2f, 1.5 + 0.3);
  EXPECT_FLOAT_EQ(k.x, 0.7f);
  // The knob's offset follows the accepted value in points: 0.2 × 110 = 22, negative because
  // screen y grows downward while the pad's y grows upward.
  EXPECT_FLOAT_EQ(k.off_y, -22);
}

TEST(XyPadStick, HoverAndGlows) {
  CorvaXy k;
  corva_xy_init(&k);
  EXPECT_FALSE(corva_xy_pointer(&k, 1, 0, 0, 10, 10, 0));
  EXPECT_TRUE(k.hover);
  EXPECT_FALSE(corva_xy_pointer(&k, 0, 0, 0, 50, 0, 0));  // outside 40 points
  corva_xy_pointer(&k, 0, 0, 0, 0, 0, 0);
  step(&k, 0);
  // One frame closes 16.7 / 60 of the way from 0 to full glow, about 0.278.
  EXPECT_NEAR(k.press_glow, 16.7f / 60, 1e-6);
  EXPECT_NEAR(k.press_glow, 0.278f, 1e-3);
  EXPECT_NEAR(corva_xy_pad_travel(&k), 74, 1e-4);
}

class XyPadDraw : public Tapped {
 protected:
  CorvaXyLook Look(float level) {
    CorvaXyLook look{};
    look.accent[0] = 0.3f, look.accent[1] = 0.7f, look.accent[2] = 1;
    look.level = level;
    // With motion off the drawings depend only on the stick's state and the level, so the radii
    // can be compared exactly.
    look.still = 1;
    return look;
  }
  // The radius of the first glow drawn: its first disc quad runs from the centre to the rim at angle 0.
  float GlowRadius(const std::vector<CorvaDrawRecord>& recs) {
    for (const auto& r : recs)
      if (r.op == CORVA_OP_QUAD) return Point(r, 1)[0] - Point(r, 0)[0];
    // No glow was drawn; a negative radius cannot match an expected one, so the comparison fails
    // clearly.
    return -1;
  }
};

TEST_F(XyPadDraw, RestingStickIsJustThePuckAndRadiiFollowY) {
  CorvaXy k;
  corva_xy_init(&k);
  CorvaXyLook quiet = Look(0);
  auto recs = Draw([&] { corva_xy_draw(draw_, &k, &quiet, 100, 100); });
  EXPECT_EQ(CountOp(recs, CORVA_OP_FRAME), 0);
  EXPECT_EQ(CountOp(recs, CORVA_OP_QUAD), 0);  // no glow without a level
  EXPECT_GT(recs.size(), 0u);
  CorvaXyLook loud = Look(0.5f);
  k.y = 1;
  // The glow's radius is 11 at rest height and changes by 18 percent at the ends: 11 × 1.18 =
  // 12.98 at the top and 11 × 0.82 = 9.02 at the bottom.
  EXPECT_NEAR(GlowRadius(Draw([&] { corva_xy_draw(draw_, &k, &loud, 100, 100); })), 12.98f, 1e-3);
  k.y = -1;
  EXPECT_NEAR(GlowRadius(Draw([&] { corva_xy_draw(draw_, &k, &loud, 100, 100); })), 9.02f, 1e-3);
  EXPECT_TRUE(Draw([&] { corva_xy_draw(draw_, &k, &loud, NAN, 100); }).empty());
}

TEST_F(XyPadDraw, PadScalesAndFadesWithItsVisibility) {
  CorvaXy k;
  corva_xy_init(&k);
  CorvaXyLook look = Look(0);
  EXPECT_TRUE(Draw([&] { corva_xy_draw_pad(draw_, &k, &look, 200, 200); }).empty());
  // Sets the visibility spring's position directly to freeze the pad half open. That gives half of
  // its 0.97 opacity and a scale of 0.95, which applies alike to the 240-wide body and to the
  // glow.
  k.vis.pos = 0.5f;
  k.y = 1;
  const auto recs = Draw([&] { corva_xy_draw_pad(draw_, &k, &look, 200, 200); });
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].op, CORVA_OP_RECT);
  EXPECT_NEAR(recs[0].v[2], 240 * 0.95f, 1e-3);
  EXPECT_NEAR(recs[0].color[3], 0.97f * 0.5f, 1e-6);
  EXPECT_NEAR(GlowRadius(recs), 44.16f * 0.95f, 1e-3);
}

}  // namespace
