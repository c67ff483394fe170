// The confirm prompt: where it lands inside its bounds, the message's cut, which keys and clicks
// say yes, close or are swallowed, the order of closing and the callback, the hover zones of its
// buttons and, on the offscreen GPU, the box, outline and message colours.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corva_ask.h"
#include "corva_draw.h"
#include "corva_hover.h"
#include "corva_theme.h"
#include "corva_ui.h"
#include "kit/draw_fixture.h"

namespace {

// The tags of the confirmed prompts, in call order. Its address goes in as the prompt's user
// pointer, so an empty list means the callback did not run.
struct Calls {
  std::vector<int32_t> tags;
  CorvaAsk* reopen = nullptr;  // when set, the callback opens this prompt again
};

// The tag is recorded before the reopen, and the reopened prompt gets tag + 1, so a test that
// opened with 7 can tell the second prompt by its 8.
void on_yes(int32_t tag, void* user) {
  Calls* c = static_cast<Calls*>(user);
  c->tags.push_back(tag);
  if (c->reopen) corva_ask_open(c->reopen, "AGAIN?", tag + 1, on_yes, user, 10, 10);
}

// Also builds events that carry no key, such as scroll, motion and text, with code 0. The zeroed
// event leaves button and position fields at 0.
CorvaEvent key(int32_t type, int32_t code) {
  CorvaEvent e{};
  e.type = type;
  e.key = code;
  return e;
}

// The event has no position set here; corva_ask_event takes the pointer position as separate
// arguments.
CorvaEvent press(int32_t button) {
  CorvaEvent e{};
  e.type = CORVA_EV_DOWN;
  e.button = button;
  e.clicks = 1;
  return e;
}

// Letter codes run on from CORVA_KEY_A in alphabet order, so Y is CORVA_KEY_A + 24.
constexpr int32_t kKeyY = CORVA_KEY_A + ('Y' - 'A');
constexpr int32_t kKeyN = CORVA_KEY_A + ('N' - 'A');
constexpr int32_t kKeyR = CORVA_KEY_A + ('R' - 'A');

// The hover state is global and not part of the prompt, so it is reset on both sides of each test
// to keep zones from leaking into the next.
class Ask : public ::testing::Test {
 protected:
  void SetUp() override { corva_hover_reset(); }
  void TearDown() override { corva_hover_reset(); }
  // Opens "DELETE?" at (100, 100) and lays it out in 400 × 300 bounds.
  void OpenLaidOut() {
    // Opening only stores the message, tag, callback and anchor. The rectangles come from the
    // layout call, so presses aimed at a button need both steps in this order.
    corva_ask_open(&ask_, "DELETE?", 7, on_yes, &calls_, 100, 100);
    corva_ask_layout(&ask_, nullptr, 0, 0, 400, 300);
  }
  // Value-initialised, which counts as closed: a prompt that was never opened takes no events.
  CorvaAsk ask_{};
  Calls calls_;
};

// --- layout ---------------------------------------------------------------------------------------

TEST_F(Ask, BoxStaysFourPointsInsideItsBoundsAndGoesAboveNearTheBottom) {
  const char* msg = "DELETE 3 TAKES?";
  // The 80 points around the text are 8 before it, 12 after it, two buttons of 26, 4 between them
  // and 4 at the right edge.
  const float w = corva_pixtext_width(nullptr, msg, 1) + 80;
  // The box starts 12 right of and below the anchor, so 100 gives 112. At anchor y 270 the bottom
  // would be 270 + 12 + 28 = 310, past 296, so it flips to 270 - 12 - 28 = 230. In bounds 40 high
  // the flip gives 20 - 40 = -20, which the top margin lifts to 4.
  struct Case {
    const char* what;
    float ax, ay, bx, by, bw, bh;
    float x, y;
  } cases[] = {
      {"beside the anchor", 100, 100, 0, 0, 400, 300, 112, 112},
      {"near the right edge", 390, 100, 0, 0, 400, 300, 396 - w, 112},
      {"near the bottom: above the anchor", 100, 270, 0, 0, 400, 300, 112, 230},
      {"bottom right corner", 395, 295, 0, 0, 400, 300, 396 - w, 255},
      {"bounds offset", 60, 30, 50, 20, 400, 300, 72, 42},
      {"left of the bounds", -50, 100, 0, 0, 400, 300, 4, 112},
      {"too low and too short: top margin wins", 100, 20, 0, 0, 400, 40, 112, 4},
      {"wider than the bounds: left margin wins", 100, 100, 0, 0, 50, 300, 4, 112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    corva_ask_open(&ask_, msg, 0, nullptr, nullptr, c.ax, c.ay);
    corva_ask_layout(&ask_, nullptr, c.bx, c.by, c.bw, c.bh);
    EXPECT_FLOAT_EQ(c.x, ask_.box[0]);
    EXPECT_FLOAT_EQ(c.y, ask_.box[1]);
    EXPECT_FLOAT_EQ(w, ask_.box[2]);
    EXPECT_FLOAT_EQ(28, ask_.box[3]);
    // Both buttons are 20 high in the 28 high box, leaving 4 above and below. N ends 4 before the
    // right edge, and Y ends 4 before N starts.
    const float yes[4] = {c.x + w - 60, c.y + 4, 26, 20}, no[4] = {c.x + w - 30, c.y + 4, 26, 20};
    for (int i = 0; i < 4; i++) {
      EXPECT_FLOAT_EQ(yes[i], ask_.yes_rect[i]) << i;
      EXPECT_FLOAT_EQ(no[i], ask_.no_rect[i]) << i;
    }
  }
}

TEST_F(Ask, OpenKeepsTheFirst95BytesAndReplacesAnEarlierPrompt) {
  const std::string longer(200, 'X');
  corva_ask_open(&ask_, longer.c_str(), 1, on_yes, &calls_, 5, 5);
  EXPECT_EQ(std::string(95, 'X'), ask_.message);
  corva_ask_layout(&ask_, nullptr, 0, 0, 400, 300);
  // Checks that there is a width to lose; without it the zero width expected after the second open
  // would prove nothing.
  EXPECT_GT(ask_.box[2], 0);
  // A null message is accepted and stored as the empty string, and the null callback replaces the
  // earlier one instead of leaving it armed.
  corva_ask_open(&ask_, nullptr, 2, nullptr, nullptr, 9, 9);
  EXPECT_TRUE(corva_ask_shown(&ask_));
  EXPECT_STREQ("", ask_.message);
  EXPECT_EQ(2, ask_.tag);
  EXPECT_EQ(nullptr, ask_.on_yes);
  EXPECT_FLOAT_EQ(0, ask_.box[2]) << "a reopened prompt waits for its own layout";
  EXPECT_FALSE(corva_ask_shown(nullptr));
}

// --- input ----------------------------------------------------------------------------------------

TEST_F(Ask, KeysSayYesCloseOrAreSwallowed) {
  // taken is the return value, which tells the caller not to pass the event on. A row can be taken
  // and still leave the prompt open: that is what swallowed means here.
  struct Case {
    const char* what;
    CorvaEvent ev;
    bool taken, yes, open_after;
  } cases[] = {
      {"Y", key(CORVA_EV_KEY_DOWN, kKeyY), true, true, false},
      {"Return", key(CORVA_EV_KEY_DOWN, CORVA_KEY_RETURN), true, true, false},
      {"keypad Enter", key(CORVA_EV_KEY_DOWN, CORVA_KEY_ENTER), true, true, false},
      {"N", key(CORVA_EV_KEY_DOWN, kKeyN), true, false, false},
      {"Escape", key(CORVA_EV_KEY_DOWN, CORVA_KEY_ESCAPE), true, false, false},
      {"R is swallowed", key(CORVA_EV_KEY_DOWN, kKeyR), true, false, true},
      {"Space is swallowed", key(CORVA_EV_KEY_DOWN, CORVA_KEY_SPACE), true, false, true},
      {"key up", key(CORVA_EV_KEY_UP, kKeyY), true, false, true},
      {"text", key(CORVA_EV_TEXT, 0), true, false, true},
      {"scroll", key(CORVA_EV_SCROLL, 0), true, false, true},
      {"release", key(CORVA_EV_UP, 0), true, false, true},
      {"motion reaches other widgets", key(CORVA_EV_MOVE, 0), false, false, true},
      {"pointer enters", key(CORVA_EV_ENTER, 0), false, false, true},
      {"focus lost", key(CORVA_EV_BLUR, 0), false, false, true},
      {"file drop", key(CORVA_EV_DROP, 0), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls_.tags.clear();
    // Reopened for each row, because the row before may have closed the prompt.
    OpenLaidOut();
    // The point (0, 0) lies outside the box at (112, 112), so the scroll and release rows also
    // show that only a press out there closes the prompt.
    EXPECT_EQ(c.taken, corva_ask_event(&ask_, &c.ev, 0, 0));
    EXPECT_EQ(c.yes ? 1u : 0u, calls_.tags.size());
    EXPECT_EQ(c.open_after, corva_ask_shown(&ask_));
  }
}

TEST_F(Ask, PressesByPlaceAndButton) {
  OpenLaidOut();
  // These point into ask_, but the table below copies the coordinates once. They hold for each row
  // because the loop reopens at the same anchor in the same bounds.
  const float* y = ask_.yes_rect;
  const float* n = ask_.no_rect;
  const float* b = ask_.box;
  // Rectangles include their left and top edges and exclude the right one: x = Y's left + 26
  // misses Y and falls in the 4 point gap before N, where a left press is taken but changes
  // nothing.
  struct Case {
    const char* what;
    int32_t button;
    float x, y;
    bool yes, open_after;
  } cases[] = {
      {"left on Y", 1, y[0] + 1, y[1] + 1, true, false},
      {"left on Y's top-left corner", 1, y[0], y[1], true, false},
      {"left just past Y's right edge, still in the box", 1, y[0] + y[2], y[1] + 19, false, true},
      {"left on N", 1, n[0] + 5, n[1] + 5, false, false},
      {"left on the message", 1, b[0] + 10, b[1] + 12, false, true},
      {"left outside", 1, b[0] - 1, b[1], false, false},
      {"right on Y closes without yes", 2, y[0] + 1, y[1] + 1, false, false},
      {"right on the message closes", 2, b[0] + 10, b[1] + 12, false, false},
      {"other button", 3, y[0] + 1, y[1] + 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls_.tags.clear();
    OpenLaidOut();
    const CorvaEvent ev = press(c.button);
    EXPECT_TRUE(corva_ask_event(&ask_, &ev, c.x, c.y));
    // Comparing the whole list checks both that the callback ran exactly once and that it got the
    // tag 7.
    EXPECT_EQ(c.yes ? std::vector<int32_t>{7} : std::vector<int32_t>{}, calls_.tags);
    EXPECT_EQ(c.open_after, corva_ask_shown(&ask_));
  }
}

TEST_F(Ask, PressBeforeTheFirstLayoutOnlyCloses) {
  corva_ask_open(&ask_, "DELETE?", 7, on_yes, &calls_, 100, 100);
  // Where Y will be once laid out; the box is not there yet.
  CorvaAsk later = ask_;
  // Only the copy is laid out, which yields the future position of Y while ask_ keeps its empty
  // box. A press there counts as outside, so it closes without a yes.
  corva_ask_layout(&later, nullptr, 0, 0, 400, 300);
  const CorvaEvent ev = press(1);
  EXPECT_TRUE(corva_ask_event(&ask_, &ev, later.yes_rect[0] + 2, later.yes_rect[1] + 2));
  EXPECT_FALSE(corva_ask_shown(&ask_));
  EXPECT_TRUE(calls_.tags.empty());
}

TEST_F(Ask, ClosedOrMissingPromptTakesNothing) {
  const CorvaEvent ev = key(CORVA_EV_KEY_DOWN, CORVA_KEY_RETURN);
  EXPECT_FALSE(corva_ask_event(&ask_, &ev, 0, 0));
  EXPECT_FALSE(corva_ask_event(nullptr, &ev, 0, 0));
  OpenLaidOut();
  EXPECT_FALSE(corva_ask_event(&ask_, nullptr, 0, 0));
  corva_ask_close(&ask_);
  EXPECT_FALSE(corva_ask_event(&ask_, &ev, 0, 0));
  // The prompt still came from OpenLaidOut with on_yes wired to calls_, so a yes that ignored the
  // closed state would leave a tag behind.
  corva_ask_yes(&ask_);
  EXPECT_TRUE(calls_.tags.empty());
}

TEST_F(Ask, YesClosesBeforeTheCallbackSoAReopenedPromptStaysOpen) {
  // Makes the callback open the same prompt that is being answered. Were the close to come after
  // the callback, it would shut the new prompt again.
  calls_.reopen = &ask_;
  OpenLaidOut();
  const CorvaEvent ret = key(CORVA_EV_KEY_DOWN, CORVA_KEY_RETURN);
  EXPECT_TRUE(corva_ask_event(&ask_, &ret, 0, 0));
  // One tag only: the Return that confirmed the first prompt must not also confirm the one opened
  // during its callback.
  EXPECT_EQ(std::vector<int32_t>{7}, calls_.tags);
  EXPECT_TRUE(corva_ask_shown(&ask_));
  EXPECT_STREQ("AGAIN?", ask_.message);
  EXPECT_EQ(8, ask_.tag);
  // A yes without a callback only closes.
  corva_ask_open(&ask_, "Q", 1, nullptr, nullptr, 0, 0);
  corva_ask_yes(&ask_);
  EXPECT_FALSE(corva_ask_shown(&ask_));
}

// --- drawing --------------------------------------------------------------------------------------

TEST_F(Ask, ButtonsRegisterClickZonesUnderTheirIds) {
  CorvaCtrls ctrls;
  corva_ctrls_init(&ctrls);
  OpenLaidOut();
  corva_hover_begin(1, 400, 300, 0);
  // The draw pointer is null, so this pass only registers hover zones and needs no GPU. It has to
  // sit between corva_hover_begin and corva_hover_end, and the zones are queried after the end.
  corva_ask_draw(&ask_, nullptr, &ctrls, true, false, true, 0, 0, 400, 300, 0, 0, 0.016f);
  corva_hover_end();
  struct Case {
    const float* r;
    uint32_t id;
  } cases[] = {{ask_.yes_rect, corva_ctrl_id("corva_ask Y", 1445)}, {ask_.no_rect, corva_ctrl_id("corva_ask N", 1446)}};
  for (const Case& c : cases) {
    EXPECT_EQ(CORVA_HOVER_CLICK, corva_hover_resolve(nullptr, c.r[0] + 1, c.r[1] + 1));
    // The target holds the control id in its low 32 bits, with bits 32 and 48 set above it.
    EXPECT_EQ((uint64_t)c.id | (1ull << 32) | (1ull << 48), corva_hover_target_at(c.r[0] + 1, c.r[1] + 1));
  }
  // A closed prompt draws and registers nothing.
  corva_ask_close(&ask_);
  corva_hover_begin(1, 400, 300, 0);
  corva_ask_draw(&ask_, nullptr, &ctrls, true, false, true, 0, 0, 400, 300, 0, 0, 0.016f);
  corva_hover_end();
  EXPECT_EQ(0, corva_hover_count());
}

class AskPixels : public DrawFixture {};

TEST_F(AskPixels, BoxOutlineAndMessageInTheirThemeSlots) {
  // This fixture does not derive from Ask, so it has to reset the global hover state itself.
  corva_hover_reset();
  CorvaCtrls ctrls;
  corva_ctrls_init(&ctrls);
  CorvaAsk ask{};
  corva_ask_open(&ask, "I", 0, nullptr, nullptr, 20, 20);
  const CorvaGpuFbo& f = MakeFbo(200, 100);
  const float black[4] = {0, 0, 0, 1};
  // Clearing to black is what lets the last check read a sum of 0 as untouched.
  corva_draw_frame(draw_, f.fbo, f.w, f.h, true, black);
  corva_draw_begin(draw_, 0, 0, 1);
  // There is no layout call before this one: drawing lays the prompt out in the bounds it is
  // given, which is why ask.box can be read afterwards.
  corva_ask_draw(&ask, draw_, &ctrls, false, false, true, 0, 0, 200, 100, 0, 0, 0.016f);
  corva_draw_end(draw_);
  const std::vector<uint8_t> px = ReadBack(f);
  const int w = f.w;
  // Four bytes per pixel in rows of w pixels; fractional coordinates are cut to the pixel they
  // fall in.
  auto at = [&](float x, float y) { return &px[((size_t)y * w + (size_t)x) * 4]; };
  auto expect = [&](float x, float y, int slot, const char* what) {
    const float* c = corva_theme()->c[slot];
    const uint8_t* p = at(x, y);
    // The colour is stored in 8 bits, so a tolerance of 1.5 steps absorbs rounding on the way to
    // the target.
    EXPECT_NEAR(p[0], c[0] * 255, 1.5) << what;
    EXPECT_NEAR(p[1], c[1] * 255, 1.5) << what;
    EXPECT_NEAR(p[2], c[2] * 255, 1.5) << what;
  };
  const float bx = ask.box[0], by = ask.box[1];
  // Anchor 20 plus the offset of 12. It is an assert because the pixel positions below are all
  // measured from the box.
  ASSERT_FLOAT_EQ(32, bx);
  expect(bx, by + 14, 9, "outline, left edge");
  expect(bx + 3, by + 3, 1, "fill");
  // "I" in the 5x7 font: a full-height stem in its middle column, from (box + 8, box + 10).
  expect(bx + 8 + 2, by + 10 + 3, 7, "message");
  // Row 3 of the letter has ink only in column 2, so column 0 must still show the fill.
  expect(bx + 8 + 0, by + 10 + 3, 1, "beside the message's stem");
  EXPECT_EQ(0, at(0, 0)[0] + at(0, 0)[1] + at(0, 0)[2]) << "nothing outside the box";
}

}  // namespace
