// The STATE page over a small registry shaped like the application's: layout by section, the rects
// a draw stores, the two-click confirm and its 2 s wait, read-only rows, stepping choices both
// ways, flags, the number fader's ends and step snapping, the wheel, which events pass through,
// and on the offscreen GPU the writer tags fading out (and none for the page's own changes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_png.h"
#include "corva_state.h"
#include "corva_state_tab.h"
#include "corva_theme.h"
#include "corva_ui.h"
#include "kit/draw_fixture.h"

namespace {

// A choice row's value is an index into such a word list, so 0 reads "OFF". The list length is
// passed separately at registration (2 here, 6 for kFade), so a word added or removed means
// changing that count too.
const char* const kOffOn[] = {"OFF", "ON"};
const char* const kFade[] = {"OFF", "5 MS", "10 MS", "20 MS", "50 MS", "100 MS"};

// Row numbers follow the order of registration in the Registry constructor. SetUp compares the
// count alone, so two rows swapped in one place and not the other would pass that check and make
// tests press the wrong row.
enum Row {
  kArmed,
  kGateOpen,
  kHold,
  kThresh,
  kHoldNorm,
  kLowCut,
  kMonitor,
  kFlag,  // no section
  kOutput,
  kLoopFade,
  kRemote,
  kRoot,
  kRows
};

// One call of the registry's change callback, kept so tests can check how many changes were
// reported and which writer each was put down to.
struct Change {
  int32_t row, writer;
};

// The registry and its bound values, as an application would register them.
struct Registry {
  // The registry gets the addresses of this object's members and the object itself as callback
  // data, so a Registry must stay where it was built; the fixtures hold it by unique_ptr. The
  // default member values below are already set when this body runs, so the rows are bound to
  // initialised values.
  Registry() {
    corva_state_init(&s, &Registry::on_change, this);
    // The two flags are read-only, then ask-before-change. "armed", "gate_open" and "root" take
    // the first, "remote" the second.
    corva_state_flags(&s, corva_state_choice(&s, "SESSION", "armed", "ARMED", &armed, kOffOn, 2), true, false);
    corva_state_flags(&s, corva_state_choice(&s, "SESSION", "gate_open", "GATE OPEN", &gate_open, kOffOn, 2), true,
                      false);
    corva_state_choice(&s, "GATE", "hold", "GATE HELD", &hold, kOffOn, 2);
    corva_state_num(&s, "GATE", "threshold_db", "THRESH", &thresh, "dB", -80, 0, 0.5f);
    corva_state_num(&s, "GATE", "hold_norm", "HOLD", &hold_norm, nullptr, 0, 1, 0.01f);
    corva_state_num(&s, "TRIGGER EQ", "hpf_hz", "LOW CUT", &hpf, "Hz", 0, 20000, 1);
    corva_state_choice(&s, "MONITOR", "monitor", "MON", &monitor, kOffOn, 2);
    // A null section puts this row between two MONITOR rows without a heading, which makes the
    // layout test cover a section that is interrupted and then resumes.
    corva_state_bool(&s, nullptr, "flag", "FLAG", &flag);
    corva_state_text(&s, "MONITOR", "output", "OUTPUT", output, sizeof output);
    corva_state_choice(&s, "PLAYER", "loop_fade", "LOOP FADE", &fade, kFade, 6);
    corva_state_flags(&s, corva_state_choice(&s, "SERVICES", "remote", "REMOTE CONTROL", &remote, kOffOn, 2),
                      false, true);
    corva_state_flags(&s, corva_state_text(&s, "LIBRARY", "root", "ROOT", root, sizeof root), true, false);
  }
  static void on_change(int32_t row, int32_t writer, void* user, double) {
    static_cast<Registry*>(user)->changes.push_back({row, writer});
  }
  CorvaState s;
  int32_t armed = 0, gate_open = 0, hold = 0, monitor = 0, fade = 0, remote = 1;
  float thresh = -30, hold_norm = 0.5f, hpf = 80;
  uint8_t flag = 0;
  char output[128] = "default";
  char root[1024] = "/home/user/Music";
  std::vector<Change> changes;
};

// Fields not set here are zero, so a wheel event from this helper has dy 0 and moves nothing until
// the test fills dy in.
CorvaEvent ev_of(int32_t type, int32_t button = 0) {
  CorvaEvent e{};
  e.type = type;
  e.button = button;
  return e;
}

class StateTab : public ::testing::Test {
 protected:
  // Hover zones live outside the fixture, so they are cleared before and after each test to keep
  // one test's zones from answering another's lookups.
  void SetUp() override {
    reg_ = std::make_unique<Registry>();
    ASSERT_EQ(kRows, reg_->s.count);
    corva_state_tab_init(&tab_);
    corva_ctrls_init(&ctrls_);
    corva_hover_reset();
  }
  void TearDown() override { corva_hover_reset(); }

  // One frame without a drawer: layout, rects, the scroll and the "SURE?" wait all run.
  void Frame(double now, float page_h = 800, bool reduce = true) {
    corva_hover_begin(1, 400, 1000, 0);
    corva_state_tab_draw(nullptr, nullptr, &ctrls_, &reg_->s, &tab_, false, 0, 0, 300, page_h, -1, -1, 0.016f,
                         now, reduce);
    corva_hover_end();
  }
  bool Press(int32_t button, float x, float y, double now) {
    const CorvaEvent e = ev_of(CORVA_EV_DOWN, button);
    return corva_state_tab_event(&reg_->s, &tab_, &e, x, y, now);
  }
  // Presses 40 in and 5 down from the row's corner. That is on the row but left of a fader, which
  // starts at 290 - 18 - 116 = 156, so number rows are not grabbed by accident. A row off the page
  // has zero width and is reported as a failure.
  bool PressRow(int row, int32_t button, double now) {
    const CorvaUiRect& r = tab_.rows[row];
    EXPECT_GT(r.w, 0) << "row " << row << " is not shown";
    return Press(button, r.x + 40, r.y + 5, now);
  }
  bool Event(int32_t type, int32_t button, float x, float y, double now = 0) {
    const CorvaEvent e = ev_of(type, button);
    return corva_state_tab_event(&reg_->s, &tab_, &e, x, y, now);
  }
  std::string Text(int row) {
    char buf[256];
    corva_state_value_text(&reg_->s, row, buf, sizeof buf);
    return buf;
  }

  std::unique_ptr<Registry> reg_;
  CorvaStateTab tab_;
  CorvaCtrls ctrls_;
};

// --- layout ---------------------------------------------------------------------------------------

TEST_F(StateTab, OneHeadingPerSectionAndGapsOnlyWhereTheSectionChanges) {
  CorvaStateTabLayout l;
  corva_state_tab_layout(&reg_->s, &l);
  struct Case {
    int row;
    float heading, top;
  } cases[] = {
      {kArmed, 0, 22},        {kGateOpen, -1, 58},     // one heading for both SESSION rows
      {kHold, 114, 136},      {kThresh, -1, 172},      {kHoldNorm, -1, 208},
      {kLowCut, 264, 286},    {kMonitor, 342, 364},
      {kFlag, -1, 420},       // no section: the gap alone
      {kOutput, 476, 498},    // MONITOR again after the unnamed row: a new heading
      {kLoopFade, 554, 576},  {kRemote, 632, 654},     {kRoot, 710, 732},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(c.heading, l.heading_top[c.row]) << c.row;
    EXPECT_FLOAT_EQ(c.top, l.row_top[c.row]) << c.row;
  }
  EXPECT_FLOAT_EQ(768, l.height);
  // The same layout struct is reused, so the height of 0 must be written for an empty registry and
  // cannot be left over from the 768 before.
  CorvaState empty;
  corva_state_init(&empty, nullptr, nullptr);
  corva_state_tab_layout(&empty, &l);
  EXPECT_FLOAT_EQ(0, l.height);
}

// On a 200-high page THRESH spans 172 to 204 and is cut by the edge, while HOLD starts at 208 and
// is wholly below it. Zero width is the mark for "not shown" that the event tests rely on.
TEST_F(StateTab, DrawStoresTheRectsOfShownRowsAndTheirFaders) {
  Frame(0, 200);
  EXPECT_FLOAT_EQ(0, tab_.page.x);
  EXPECT_FLOAT_EQ(200, tab_.page.h);
  const CorvaUiRect& armed = tab_.rows[kArmed];
  EXPECT_FLOAT_EQ(0, armed.x);
  EXPECT_FLOAT_EQ(22, armed.y);
  EXPECT_FLOAT_EQ(290, armed.w);
  EXPECT_FLOAT_EQ(32, armed.h);
  EXPECT_FLOAT_EQ(172, tab_.rows[kThresh].y) << "partly shown rows keep their rect";
  EXPECT_FLOAT_EQ(0, tab_.rows[kHoldNorm].w) << "a row below the page has none";
  // THRESH's fader: min(150, 0.4 × 290) wide, 18 in from the row's right end, 11 down, 10 high.
  const CorvaUiRect& f = tab_.faders[kThresh];
  EXPECT_FLOAT_EQ(290 - 18 - 116, f.x);
  EXPECT_FLOAT_EQ(172 + 11, f.y);
  EXPECT_FLOAT_EQ(116, f.w);
  EXPECT_FLOAT_EQ(10, f.h);
  EXPECT_FLOAT_EQ(0, tab_.faders[kHold].w) << "choice rows have no fader";
  // A read-only row covers its rect with a plain zone; a fader is a horizontal slide.
  EXPECT_EQ(CORVA_HOVER_COVER, corva_hover_resolve(nullptr, 50, 30));
  EXPECT_EQ(CORVA_HOVER_SLIDE_H, corva_hover_resolve(nullptr, f.x + 5, f.y + 5));
  // y 140 lies in the GATE HELD row, 136 to 168, a choice that can be changed, hence a click zone
  // where the read-only row above gives a plain cover.
  EXPECT_EQ(CORVA_HOVER_CLICK, corva_hover_resolve(nullptr, 50, 140));
}

// --- presses --------------------------------------------------------------------------------------

TEST_F(StateTab, DestructiveRowAsksSureFirstAndForgetsAfterTwoSeconds) {
  Frame(10);
  EXPECT_TRUE(PressRow(kRemote, 1, 10));
  EXPECT_EQ(kRemote, tab_.armed);
  EXPECT_EQ(1, reg_->remote) << "the first click changes nothing";
  Frame(11.5);
  EXPECT_EQ(kRemote, tab_.armed) << "still asking within 2 s";
  // 1.9 s after the first click is still inside the wait, so this click confirms and REMOTE
  // CONTROL goes from ON to OFF.
  EXPECT_TRUE(PressRow(kRemote, 1, 11.9));
  EXPECT_EQ(0, reg_->remote);
  EXPECT_EQ(-1, tab_.armed);
  ASSERT_EQ(1u, reg_->changes.size());
  EXPECT_EQ(CORVA_WRITER_PAGE, reg_->changes[0].writer);
  // Armed again, then left alone for more than 2 s: the next click asks again.
  EXPECT_TRUE(PressRow(kRemote, 1, 20));
  // The question lapses during a draw at 2.01 s, so the frame has to run before armed is read.
  Frame(22.01);
  EXPECT_EQ(-1, tab_.armed);
  EXPECT_TRUE(PressRow(kRemote, 1, 22.1));
  EXPECT_EQ(kRemote, tab_.armed);
  // Still 0 from the confirmed click earlier, which shows that the click at 22.1 asked again and
  // did not step the value back to 1.
  EXPECT_EQ(0, reg_->remote);
  // A press on another row disarms and acts on that row.
  EXPECT_TRUE(PressRow(kHold, 1, 22.2));
  EXPECT_EQ(-1, tab_.armed);
  EXPECT_EQ(1, reg_->hold);
}

TEST_F(StateTab, RightClickOnADestructiveRowAsksTooBeforeSteppingBack) {
  Frame(0);
  EXPECT_TRUE(PressRow(kRemote, 2, 0));
  EXPECT_EQ(1, reg_->remote) << "a right click must not skip the confirm";
  EXPECT_EQ(kRemote, tab_.armed);
  EXPECT_TRUE(PressRow(kRemote, 2, 0.5));
  EXPECT_EQ(0, reg_->remote);
}

// A press on a read-only row still returns true, so it does not fall through to whatever lies
// behind the page. Both the callback list and the registry's own change counter must stay at zero.
TEST_F(StateTab, ReadOnlyRowsConsumeThePressAndChangeNothing) {
  Frame(0);
  for (int row : {kArmed, kGateOpen, kRoot}) {
    EXPECT_TRUE(PressRow(row, 1, 0)) << row;
    EXPECT_TRUE(PressRow(row, 2, 0)) << row;
  }
  EXPECT_EQ(0, reg_->armed);
  EXPECT_STREQ("/home/user/Music", reg_->root);
  EXPECT_TRUE(reg_->changes.empty());
  EXPECT_EQ(0, reg_->s.changes);
}

// The cases run in order and each starts from the value the one before left. A flag toggles on the
// left button alone, while a choice steps forward on left and back on right.
TEST_F(StateTab, ChoicesStepBothWaysWithWrapFlagsToggleTextRowsStay) {
  Frame(0);
  struct Case {
    int row;
    int32_t button;
    const char* after;
  } cases[] = {
      {kLoopFade, 2, "100 MS"},  // back from the first word to the last
      {kLoopFade, 2, "50 MS"},   {kLoopFade, 1, "100 MS"}, {kLoopFade, 1, "OFF"},  // forward wraps too
      {kLoopFade, 3, "OFF"},     // another button steps nothing
      {kFlag, 1, "ON"},          {kFlag, 2, "ON"},         {kFlag, 1, "OFF"},
      {kOutput, 1, "default"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(PressRow(c.row, c.button, 0));
    EXPECT_EQ(c.after, Text(c.row)) << c.row << " button " << c.button;
  }
  for (const Change& ch : reg_->changes) EXPECT_EQ(CORVA_WRITER_PAGE, ch.writer);
  // Four steps of LOOP FADE and two toggles of FLAG. The third button, the right click on FLAG and
  // the click on OUTPUT must report nothing.
  EXPECT_EQ(6u, reg_->changes.size());
}

// The fader maps its width onto -80 to 0 dB and rounds to steps of 0.5. At 0.3037 of the way the
// raw value is -80 + 80 × 0.3037 = -55.70, nearest to -55.5; at 0.2999 it is -56.008, which gives
// -56. Positions outside the fader clamp to its ends.
TEST_F(StateTab, ThreshFaderEndsAndStepSnapping) {
  Frame(0);
  const CorvaUiRect f = tab_.faders[kThresh];
  const float mid = f.y + 5;
  struct Case {
    const char* what;
    float x;
    bool grabs;
    float value;
  } cases[] = {
      {"left end", f.x, true, -80},
      {"right end", f.x + f.w, true, 0},
      {"within the 4-unit reach, left of the fader", f.x - 3.9f, true, -80},
      {"past the reach", f.x - 4.1f, false, -30},
      {"0.3037 of the way: -55.70 snaps to -55.5", f.x + f.w * 0.3037f, true, -55.5f},
      {"0.3 of the way less a hair: -56.0 stays", f.x + f.w * 0.2999f, true, -56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written straight into the bound value so that each case starts from -30, which the press
    // past the reach must leave alone.
    reg_->thresh = -30;
    // The press is consumed even when it misses the fader, because it still lands on the row. The
    // release is the page's only if a drag was running, so its result follows c.grabs.
    EXPECT_TRUE(Press(1, c.x, mid, 0));
    EXPECT_EQ(c.grabs ? kThresh : -1, tab_.dragged);
    EXPECT_FLOAT_EQ(c.value, reg_->thresh);
    EXPECT_EQ(c.grabs, Event(CORVA_EV_UP, 1, c.x, mid));
    EXPECT_EQ(-1, tab_.dragged);
  }
  // A drag follows the pointer, even beyond the fader and the row, until the release.
  EXPECT_TRUE(Press(1, f.x + 1, mid, 0));
  // y 0 is far above the row: once grabbed, the fader reads x alone. Half way is -80 + 40 = -40,
  // and x 1000 clamps to 0.
  EXPECT_TRUE(Event(CORVA_EV_MOVE, 0, f.x + f.w * 0.5f, 0));
  EXPECT_FLOAT_EQ(-40, reg_->thresh);
  EXPECT_TRUE(Event(CORVA_EV_MOVE, 0, 1000, 0));
  EXPECT_FLOAT_EQ(0, reg_->thresh);
  EXPECT_TRUE(Event(CORVA_EV_UP, 1, 1000, 0));
  EXPECT_FALSE(Event(CORVA_EV_MOVE, 0, f.x, mid));
  EXPECT_FLOAT_EQ(0, reg_->thresh);
  // A press on the row beside its fader grabs nothing but is the page's.
  EXPECT_TRUE(Press(1, 20, mid, 0));
  EXPECT_EQ(-1, tab_.dragged);
}

TEST_F(StateTab, DraggedFaderScrolledOutOfSightKeepsItsValue) {
  Frame(0, 200);
  // A copy, not a reference: the Frame after the wheel zeroes the stored fader, and the test still
  // needs the old position.
  const CorvaUiRect f = tab_.faders[kThresh];
  EXPECT_TRUE(Press(1, f.x + f.w * 0.25f, f.y + 5, 0));
  EXPECT_FLOAT_EQ(-60, reg_->thresh);
  // The wheel carries the row off the page mid-drag; the next motion has no fader to read.
  EXPECT_TRUE(Event(CORVA_EV_SCROLL, 0, 10, 10));  // dy 0: nothing
  CorvaEvent wheel = ev_of(CORVA_EV_SCROLL);
  wheel.dy = -10;
  // A wheel notch moves 40 units, so dy -10 sets the target to 400, inside the range of 768 - 200
  // = 568. THRESH then sits at 172 - 400 = -228, off the top.
  EXPECT_TRUE(corva_state_tab_event(&reg_->s, &tab_, &wheel, 10, 10, 0));
  Frame(0, 200);
  ASSERT_FLOAT_EQ(400, tab_.scroll);
  ASSERT_FLOAT_EQ(0, tab_.faders[kThresh].w);
  // The drag is still held, so the motion is consumed, but a zero-width fader cannot turn x into a
  // value. Were the old rect still in use, this x would give about -73 dB.
  EXPECT_TRUE(Event(CORVA_EV_MOVE, 0, f.x + 10, 50));
  EXPECT_FLOAT_EQ(-60, reg_->thresh);
  EXPECT_TRUE(Event(CORVA_EV_UP, 1, f.x + 10, 50));
}

// --- scrolling and what passes through --------------------------------------------------------------

TEST_F(StateTab, WheelScrollsLongContentWithinItsRangeAndShortContentNotAtAll) {
  struct Step {
    float dy;
    bool precise;
    float scroll;
  };
  struct Case {
    const char* what;
    float page_h;
    std::vector<Step> steps;
  } cases[] = {
      {"short content", 800, {{-3, false, 0}, {3, false, 0}, {-250, true, 0}}},
      {"long content", 200, {{-1, false, 40}, {-25, true, 65}, {-100, false, 568}, {1, false, 528}, {1000, true, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    corva_state_tab_init(&tab_);
    Frame(0, c.page_h);
    for (const Step& s : c.steps) {
      CorvaEvent e = ev_of(CORVA_EV_SCROLL);
      e.dy = s.dy;
      e.precise = s.precise;
      EXPECT_TRUE(corva_state_tab_event(&reg_->s, &tab_, &e, 150, 100, 0));
      Frame(0, c.page_h);
      EXPECT_FLOAT_EQ(s.scroll, tab_.scroll) << s.dy;
      // The target is clamped along with the position. Otherwise, after the -100 step, the next
      // notch back would have to work off the excess before anything moved, instead of going at
      // once from 568 to 528.
      EXPECT_FLOAT_EQ(s.scroll, tab_.scroll_target) << s.dy;
    }
  }
}

// Each frame covers 18 × dt of the remaining distance, capped at all of it. With a target of 5 ×
// 40 = 200, a frame of 0.02 s covers 0.36 and lands on 72; a frame of 1 s would cover 18 times the
// distance without the cap.
TEST_F(StateTab, ScrollEasesTowardItsTargetUnlessMotionIsReduced) {
  Frame(0, 200);
  CorvaEvent e = ev_of(CORVA_EV_SCROLL);
  e.dy = -5;
  corva_state_tab_event(&reg_->s, &tab_, &e, 150, 100, 0);
  corva_state_tab_draw(nullptr, nullptr, &ctrls_, &reg_->s, &tab_, false, 0, 0, 300, 200, -1, -1, 0.02f, 0, false);
  EXPECT_FLOAT_EQ(200 * 0.36f, tab_.scroll);
  corva_state_tab_draw(nullptr, nullptr, &ctrls_, &reg_->s, &tab_, false, 0, 0, 300, 200, -1, -1, 1.0f, 0, false);
  EXPECT_FLOAT_EQ(200, tab_.scroll) << "a long frame lands on the target, never past it";
}

TEST_F(StateTab, ScrollBarTakesLeftPressesAlongTheRightEdge) {
  Frame(0, 200);
  ASSERT_TRUE(corva_scrollbar_visible(&tab_.bar));
  // x 297 is in the strip right of the rows, which end at 290. A press near the bottom moves the
  // target at once, and the drag to y 10 brings it back to 0. The second release returns false
  // because the bar has already let go.
  EXPECT_TRUE(Press(1, 297, 190, 0));
  EXPECT_GT(tab_.scroll_target, 0);
  EXPECT_TRUE(Event(CORVA_EV_MOVE, 0, 297, 10));
  EXPECT_FLOAT_EQ(0, tab_.scroll_target);
  EXPECT_TRUE(Event(CORVA_EV_UP, 1, 297, 10));
  EXPECT_FALSE(Event(CORVA_EV_UP, 1, 297, 10));
}

// A false result lets the caller offer the event elsewhere. The points sit just outside what the
// page claims: y 120 is in the GATE heading (114 to 136), x 291 is one past the rows, and x 350 is
// beyond the 300-wide page.
TEST_F(StateTab, EventsThatAreNotThePagesPassThrough) {
  Frame(0, 800);  // all rows shown: no scroll bar
  struct Case {
    const char* what;
    int32_t type, button;
    float x, y;
  } cases[] = {
      {"motion without a drag", CORVA_EV_MOVE, 0, 50, 30},
      {"press below the page", CORVA_EV_DOWN, 1, 50, 850},
      {"press in the page between rows (a heading)", CORVA_EV_DOWN, 1, 50, 120},
      {"press right of the rows", CORVA_EV_DOWN, 1, 291, 30},
      {"release without a drag", CORVA_EV_UP, 1, 50, 30},
      {"wheel outside the page", CORVA_EV_SCROLL, 0, 350, 30},
      {"key", CORVA_EV_KEY_DOWN, 0, 50, 30},
      {"text", CORVA_EV_TEXT, 0, 50, 30},
  };
  for (const Case& c : cases) EXPECT_FALSE(Event(c.type, c.button, c.x, c.y)) << c.what;
  EXPECT_FALSE(corva_state_tab_event(&reg_->s, &tab_, nullptr, 0, 0, 0));
  EXPECT_TRUE(reg_->changes.empty());
}

// --- pixels ---------------------------------------------------------------------------------------

class StateTabPixels : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    // A skip or fatal failure in the base SetUp ends that call but not this one, so it is checked
    // here before going on. TearDown runs even then, which is why it touches neither reg_ nor the
    // tab.
    if (IsSkipped() || HasFatalFailure()) return;
    reg_ = std::make_unique<Registry>();
    corva_state_tab_init(&tab_);
    corva_ctrls_init(&ctrls_);
    corva_hover_reset();
  }
  void TearDown() override {
    corva_hover_reset();
    DrawFixture::TearDown();
  }
  // Draws the page 300 × h at the origin and reads it back.
  void Draw(CorvaGlyphs* glyphs, double now, int h = 800, bool button_down = false, float px = -1, float py = -1) {
    const CorvaGpuFbo& f = MakeFbo(300, h);
    // On a black ground a blended pixel is just the tag colour times its strength, which is what
    // the expected values in the tag test rely on.
    const float black[4] = {0, 0, 0, 1};
    corva_hover_begin(1, 300, (float)h, 0);
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, black);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_state_tab_draw(draw_, glyphs, &ctrls_, &reg_->s, &tab_, button_down, 0, 0, 300, (float)h, px, py,
                         0.016f, now, true);
    corva_draw_end(draw_);
    corva_hover_end();
    w_ = f.w;
    h_ = f.h;
    px_ = ReadBack(f);
  }
  // Four bytes a pixel, rows packed without padding. Valid after a Draw, for x below w_ and y
  // below h_.
  const uint8_t* At(int x, int y) const { return &px_[((size_t)y * w_ + x) * 4]; }
  std::unique_ptr<Registry> reg_;
  CorvaStateTab tab_;
  CorvaCtrls ctrls_;
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> px_;
};

// An agent's tag fades evenly over 1.6 s, with the bar painted over the row's tint. Half way the
// tint is 0.18 / 2 = 0.09 and the bar covers half of what is under it, giving 0.5 + 0.5 × 0.09 =
// 0.545 of the colour. Without glyphs no text can disturb the sampled pixels.
TEST_F(StateTabPixels, WriterTagsFadeOverTheirTimeAndThePagesOwnChangesHaveNone) {
  const float* app = corva_theme()->c[2];
  const float* agent = corva_theme()->c[11];
  struct Case {
    const char* what;
    int32_t writer;
    double since;
    float bar, tint;  // fraction of the tag colour at the left bar and inside the row
    const float* colour;
  } cases[] = {
      {"agent at once", CORVA_WRITER_AGENT, 0, 1, 0.18f, agent},
      {"agent half way", CORVA_WRITER_AGENT, 0.8, 0.5f + 0.5f * 0.09f, 0.09f, agent},
      {"agent gone at 1.6 s", CORVA_WRITER_AGENT, 1.6, 0, 0, agent},
      {"application", CORVA_WRITER_APP, 0, 1, 0.08f, app},
      {"the page itself", CORVA_WRITER_PAGE, 0, 0, 0, app},
  };
  double t = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ten seconds between cases is well past the 1.6 s fade, so a tag from the case before cannot
    // add to this one's pixels.
    t += 10;
    // The application changes its variable directly, and corva_state_watch finds the difference
    // and reports it under the application's name. The other writers go through corva_state_set,
    // which is told who is writing.
    if (c.writer == CORVA_WRITER_APP) {
      reg_->monitor = 1 - reg_->monitor;
      corva_state_watch(&reg_->s, t);
    } else {
      ASSERT_TRUE(corva_state_set(&reg_->s, kMonitor, "next", c.writer, t));
    }
    Draw(nullptr, t + c.since);
    const CorvaUiRect& r = tab_.rows[kMonitor];
    const uint8_t* bar = At((int)r.x + 1, (int)r.y + 8);
    const uint8_t* in = At((int)r.x + 150, (int)r.y + 4);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(bar[k], c.colour[k] * c.bar * 255, 2) << k;
      EXPECT_NEAR(in[k], c.colour[k] * c.tint * 255, 2) << k;
    }
  }
}

// A dozen rows of every kind, drawn with text: headings and the tag's word show, and the page can
// be looked at (HASK_STATE_TAB_PNG names a file to write it to).
TEST_F(StateTabPixels, PageOfMixedRowsDrawsHeadingsValuesAndTags) {
  CorvaGlyphs* glyphs = CarriedGlyphs();
  ASSERT_NE(glyphs, nullptr);
  ASSERT_TRUE(corva_state_set(&reg_->s, kLowCut, "120", CORVA_WRITER_AGENT, 5.0));
  reg_->hold = 1;
  corva_state_watch(&reg_->s, 5.2);
  reg_->flag = 1;
  Draw(glyphs, 5.4);
  ASSERT_TRUE(corva_state_tab_event(&reg_->s, &tab_, [] {
    // Static so that the pointer returned by the lambda is still valid when the event call reads
    // it.
    static CorvaEvent e{};
    e.type = CORVA_EV_DOWN;
    e.button = 1;
    return &e;
  }(), 40, tab_.rows[kRemote].y + 5, 5.4));
  ASSERT_EQ(kRemote, tab_.armed);
  // The checks below read this second frame, taken 0.1 s after the press, with REMOTE CONTROL
  // still asking and the pointer over the HOLD row.
  Draw(glyphs, 5.5, 800, false, 40, tab_.rows[kHoldNorm].y + 5);
  // Ink in a box: some pixel brighter than the ground.
  auto ink = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y++) {
      for (int x = x0; x < x1; x++) {
        if (At(x, y)[0] > 100) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(ink(18, 6, 80, 18)) << "the SESSION heading";
  EXPECT_FALSE(ink(0, 6, 17, 18)) << "headings start 18 in";
  const CorvaUiRect& armed = tab_.rows[kArmed];
  EXPECT_TRUE(ink(18, (int)armed.y + 8, 80, (int)armed.y + 24)) << "a label";
  // Values end 18 in from the row's right edge, 290 - 18 = 272, mirroring the 18 by which labels
  // start on the left. On number rows the value ends 10 before the fader instead.
  EXPECT_TRUE(ink(230, (int)armed.y + 8, 272, (int)armed.y + 24)) << "its value at the right";
  const CorvaUiRect& thresh = tab_.rows[kThresh];
  const CorvaUiRect& f = tab_.faders[kThresh];
  EXPECT_TRUE(ink((int)f.x - 80, (int)thresh.y + 10, (int)f.x - 10, (int)thresh.y + 24)) << "-30.0 dB";
  EXPECT_FALSE(ink((int)f.x - 10, (int)thresh.y + 10, (int)f.x - 1, (int)thresh.y + 24)) << "10 clear of the fader";
  if (const char* path = getenv("HASK_STATE_TAB_PNG")) {
    char err[256];
    EXPECT_TRUE(corva_png_write(path, px_.data(), w_, h_, err, sizeof err)) << err;
  }
  corva_glyphs_destroy(glyphs);
}

}  // namespace
