// Tests of the rack editor: the rows' layout, grip drags that reorder the rack (and scroll at the
// view's edges), slider and EQ drags that change values and save at the release, double-click
// resets, the plug-in picker, failed loads and RETRY, wheel steps, and an offscreen snapshot of a
// whole editor checked at the places where colours must land.
#include <gtest/gtest.h>


#include <cmath>
#include <memory>
#include <string>

#include "corva_event.h"
#include "corva_fxrack.h"
#include "corva_hover.h"
#include "corva_png.h"
#include "corva_theme.h"
#include "corva_vocal.h"
#include "corva_voice.h"
#include "kit/alloc_count.h"
#include "kit/draw_fixture.h"
#include "kit/fx_fake_host.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

// Voice, vocal and rack sit in one heap block because the rack is handed pointers to the other
// two: their addresses must hold until corva_fxrack_shutdown has run.
struct RackBox {
  CorvaVoice voice;
  CorvaVocal vocal;
  CorvaFxRack rack;
};

// Returns the whole "key=value" line, or "" when the key is absent. The first line has no newline
// before it, so it is tested apart; elsewhere the newline and the "=" keep "gate" from matching
// inside "gate_db=". A last line without a newline works too, as substr stops at the end of the
// text.
std::string line_of(const std::string& text, const std::string& key) {
  size_t from = text.rfind(key + "=", 0) == 0 ? 0 : text.find("\n" + key + "=");
  if (from == std::string::npos) return "";
  if (text[from] == '\n') from++;
  return text.substr(from, text.find('\n', from) - from);
}

// A rack with a voice and a vocal, a rack file in its own folder and a fake plug-in host, drawn
// without a drawer (the layout and the hit rectangles are the same) at (0, 0, W, H).
class FxRackEditor : public ::testing::Test {
 protected:
  static constexpr float W = 300;
  // Not a constant: the scrolling tests set it to 300 so that the rows no longer fit.
  float H = 1000;
  // Default order 0 1 8 2 3 4 5 6 7: the rows' tops in the tall editor.
  static constexpr float kGateTop = 74, kPolishTop = 132, kEqTop = 304, kSlotTop = 392, kSweepTop = 512,
                         kLimitTop = 566;
  // The left edge and width of a row's contents: 24 and 264, which leaves 12 points free at the
  // right.
  static constexpr float CX = 24, CW = W - 36;

  void SetUp() override { Make(true); }
  void TearDown() override {
    if (box) corva_fxrack_shutdown(&box->rack);
  }
  // Builds a new rack on the same folder, so a second call within a test acts like a restart: what
  // the last rack saved is restored. The old rack must be shut down first, since assigning the new
  // box frees the old one.
  void Make(bool with_voice) {
    if (box) corva_fxrack_shutdown(&box->rack);
    box = std::make_unique<RackBox>();
    corva_voice_init(&box->voice, 48000);
    // With a null voice the vocal is neither initialised nor attached, which gives the editor
    // without gate and polish rows.
    corva_fxrack_init(&box->rack, with_voice ? &box->voice : nullptr, 256, 48000);
    if (with_voice) {
      corva_vocal_init(&box->vocal, 48000);
      corva_fxrack_set_vocal(&box->rack, &box->vocal);
    }
    corva_fxrack_restore(&box->rack, tmp.path().c_str(), "t");
    corva_fxrack_set_host(&box->rack, &host.table);
    corva_fxrack_set_title(&box->rack, "bus");
    // Writes the file at once, so that Line() finds the resting values before a test has changed
    // anything.
    corva_fxrack_save(&box->rack);
    box->rack.hidden = 0;
  }
  CorvaFxRack& rack() { return box->rack; }
  // Reads the disk afresh on each call, so a check sees what was really saved and not what the
  // rack holds in memory. The name comes from the "t" given to corva_fxrack_restore.
  std::string File() { return hask_test::read(tmp.path() + "/t-rack.ini"); }
  std::string Line(const char* key) { return line_of(File(), key); }

  // Drawing is what fills the hit rectangles, so a frame has to come before any press that uses
  // them, and again after a change of layout. The pointer is kept for Wheel and Key, whose events
  // carry no position; (-100, -100) means it is away from the editor.
  void Frame(float px, float py, double step = 1.0 / 60) {
    now += step;
    ptr[0] = px;
    ptr[1] = py;
    corva_fxrack_draw(nullptr, &rack(), 0, 0, W, H, px, py, now);
  }
  // Passes on the editor's answer: true when it used the event. It leaves ptr alone, so a press
  // does not move the place where Wheel and Key act.
  bool Send(int type, float x, float y, int clicks = 1, int button = 1) {
    CorvaEvent ev{};
    ev.type = type;
    ev.x = x;
    ev.y = y;
    ev.button = button;
    ev.clicks = clicks;
    return corva_fxrack_event(&rack(), &ev, x, y);
  }
  bool Down(float x, float y, int clicks = 1) { return Send(CORVA_EV_DOWN, x, y, clicks); }
  bool Move(float x, float y) { return Send(CORVA_EV_MOVE, x, y, 0, 0); }
  bool Up(float x, float y) { return Send(CORVA_EV_UP, x, y); }
  // Returns the answer to the press, not to the release. The release is sent in every case, so no
  // drag is left running for the next step.
  bool Click(float x, float y, int clicks = 1) {
    const bool used = Down(x, y, clicks);
    Up(x, y);
    return used;
  }
  // Acts where the last Frame left the pointer: draw a frame over a control first, then turn the
  // wheel.
  bool Wheel(float dy, bool precise) {
    CorvaEvent ev{};
    ev.type = CORVA_EV_SCROLL;
    ev.dy = dy;
    ev.precise = precise;
    return corva_fxrack_event(&rack(), &ev, ptr[0], ptr[1]);
  }
  bool Key(int key) {
    CorvaEvent ev{};
    ev.type = CORVA_EV_KEY_DOWN;
    ev.key = key;
    return corva_fxrack_event(&rack(), &ev, ptr[0], ptr[1]);
  }
  // Hit rectangles are {x, y, width, height}; this is the x at a fraction of the width, 0 being
  // the left edge.
  static float At(const float* hit, float fraction) { return hit[0] + fraction * hit[2]; }
  static float Mid(const float* hit) { return hit[1] + hit[3] / 2; }
  // The EQ graph's x of a frequency and y of a gain, as the editor lays them out.
  float EqX(float hz) {
    const float* g = rack().hit_eq_graph;
    // Three decades, 20 Hz to 20 kHz, share the width evenly: 1000 Hz gives log10(50) / 3 = 0.566
    // of it. Higher frequencies stop at the right edge, while one below 20 Hz would come out left
    // of the graph.
    return g[0] + std::floor(std::fmin(1.0f, std::log10(hz / 20) / 3) * (g[2] - 1));
  }
  float EqY(float db) {
    const float* g = rack().hit_eq_graph;
    // 12 dB takes half the height less a margin of 3, and gains go upwards from the middle. In a
    // graph 60 high, +6 dB is 30 - floor(0.5 * 27 + 0.5) = 16 points below its top.
    return g[1] + std::floor(g[3] / 2) - std::floor(db / 12 * (g[3] / 2 - 3) + 0.5f);
  }

  // The folder and the host are declared before the box, so they outlive it: the rack holds a
  // pointer to the host's table.
  TempDir tmp;
  FakeHost host;
  std::unique_ptr<RackBox> box;
  double now = 5;
  float ptr[2] = {-100, -100};
};

TEST_F(FxRackEditor, RowsFollowTheOrder) {
  Frame(-100, -100);
  // Indexed by node number, not by place on the screen: node 8, the EQ, is drawn third but comes
  // last here. Nodes 2 to 5 are the plug-in slots, 30 points apart.
  const float tops[kCorvaFxNodes] = {kGateTop, kPolishTop, kSlotTop, kSlotTop + 30, kSlotTop + 60, kSlotTop + 90,
                                     kSweepTop, kLimitTop, kEqTop};
  for (int node = 0; node < kCorvaFxNodes; node++) {
    EXPECT_EQ(rack().hit_row[node][1], tops[node]) << "node " << node;
    EXPECT_EQ(rack().hit_row[node][3], corva_fxrack_node_h(&rack(), node)) << "node " << node;
    EXPECT_EQ(rack().hit_grip[node][2], 14);
  }
  EXPECT_EQ(rack().hit_tuner[1], 28);
  // The rows need 526 points and the view from 74 to 1000 has more, so there is nothing to scroll.
  EXPECT_EQ(rack().scroll_max, 0);

  // Without a voice there is no gate and no polish row; the others close up in their order.
  Make(false);
  Frame(-100, -100);
  EXPECT_EQ(corva_fxrack_node_h(&rack(), 0), 0);
  EXPECT_EQ(corva_fxrack_node_h(&rack(), 1), 0);
  // 9 is one past the last node: an index out of range has no height.
  EXPECT_EQ(corva_fxrack_node_h(&rack(), 9), 0);
  EXPECT_EQ(rack().hit_row[0][3], 0);
  EXPECT_EQ(rack().hit_row[1][3], 0);
  EXPECT_EQ(rack().hit_row[8][1], 74) << "the EQ comes first";
  EXPECT_EQ(rack().hit_row[2][1], 74 + 88);
  EXPECT_EQ(rack().hit_heat[2], 0) << "no polish controls";
  EXPECT_TRUE(Click(CX + 10, 60)) << "a press inside is used even when nothing acts";
}

TEST_F(FxRackEditor, GripDragReordersAndSavesAtTheRelease) {
  Frame(-100, -100);
  const std::string before = Line("order");
  ASSERT_EQ(before, "order=0 1 8 2 3 4 5 6 7");
  // x = 10 lies on the grip. The press is 40 below the row's top, and the row keeps that distance
  // to the pointer while it moves.
  ASSERT_TRUE(Down(10, kEqTop + 40));
  EXPECT_EQ(rack().dragged, 8);
  // The EQ's centre (pointer + 2) passes slot 1's centre and stops before slot 2's.
  EXPECT_TRUE(Move(10, 360));
  Frame(10, 360);
  const int want[kCorvaFxNodes] = {0, 1, 2, 3, 8, 4, 5, 6, 7};
  // At 360 the EQ's centre is 362. With the EQ lifted out, the slots close up to tops of 304, 334
  // and 364, so 362 is below the middle of slot 1 and above that of slot 2: the EQ lands between
  // them.
  EXPECT_EQ(std::vector<int>(rack().order, rack().order + 9), std::vector<int>(want, want + 9));
  // The order is packed at four bits a place, the first place lowest, so a shift by 16 reads place
  // 4, where the EQ now stands.
  EXPECT_EQ((rack().packed_order.load() >> 16) & 15u, 8u) << "the audio thread hears it at once";
  EXPECT_EQ(Line("order"), before) << "nothing saved before the release";
  EXPECT_TRUE(Up(10, 360));
  EXPECT_EQ(rack().dragged, -1);
  EXPECT_EQ(Line("order"), "order=0 1 2 3 8 4 5 6 7");
  // Dragged to the very top it goes first; the rows without height keep their places.
  Make(false);
  // This rack has restored the order saved just above, and the frame gives the limiter's new place
  // for the press.
  Frame(-100, -100);
  ASSERT_TRUE(Down(10, rack().hit_row[7][1] + 5));  // the limiter, last
  Move(10, 60);
  Up(10, 60);
  // Gate and polish have no height here, so the top of what can be seen is place 2, behind them.
  const int first[kCorvaFxNodes] = {0, 1, 7, 2, 3, 8, 4, 5, 6};  // the order saved above
  EXPECT_EQ(std::vector<int>(rack().order, rack().order + 9), std::vector<int>(first, first + 9));
}

// No MOVE event is sent in this test: drawing alone scrolls and reorders, from the pointer and the
// clock it is given.
TEST_F(FxRackEditor, DraggingAtTheViewEdgeScrollsAtMost512PointsASecond) {
  H = 300;  // view 74..300, content 526: 300 points to scroll
  Frame(-100, -100);
  EXPECT_EQ(rack().scroll_max, 300);
  ASSERT_TRUE(Down(10, kGateTop + 10));
  Frame(10, 280, 0.1);  // 280 - (300 - 32) = 12 points into the bottom zone
  // The speed is 16 points a second for each point of depth in the 32-point zone: 12 deep for 0.1
  // s gives 19.2 points.
  EXPECT_NEAR(rack().scroll, 12 * 16 * 0.1, 1e-3);
  const float was = rack().scroll;
  Frame(10, 2000, 0.5);  // far below: the distance stops at 32, the step at 0.1 s
  // Both limits bite here: 32 * 16 * 0.1 = 51.2 points, where half a second unchecked would give
  // 256.
  EXPECT_NEAR(rack().scroll - was, 32 * 16 * 0.1, 1e-3);
  // Ten more frames at 51.2 points would carry the scroll far beyond 300, so the check below is of
  // the stop at the end.
  for (int i = 0; i < 10; i++) Frame(10, 2000, 0.1);
  EXPECT_EQ(rack().scroll, 300) << "never past the end";
  EXPECT_TRUE(Wheel(5, false)) << "the wheel is swallowed while a row moves";
  EXPECT_EQ(rack().scroll, 300);
  Up(10, 2000);
  EXPECT_EQ(rack().order[8], 0) << "the gate dropped last";
  EXPECT_EQ(Line("order"), "order=1 8 2 3 4 5 6 7 0");
}

TEST_F(FxRackEditor, SliderDragsChangeValuesAndSaveAtTheRelease) {
  struct Case {
    const char* what;
    // Functions rather than pointers, because every case builds a new box and a pointer into the
    // old rack would dangle.
    float* (*hit)(CorvaFxRack&);
    bool vocal;
    // Press and move differ in each case, so the value checked has to come from the motion and not
    // from the press alone.
    float press, move;  // fractions of the hit rectangle
    float (*value)(RackBox&);
    float want;
    const char* key;
    const char* line;
  };
  // Heat runs from 0 to 1, so 0.75 of the way is 0.75. Tone, sweep and focus have their zero in
  // the middle: 0.75 gives 2 * 0.75 - 1 = 0.5, and 0.25 gives -0.5. The middle of the gate's track
  // is -40 dB.
  const Case cases[] = {
      {"heat", [](CorvaFxRack& r) { return r.hit_heat; }, false, 0.25f, 0.75f,
       [](RackBox& b) { return b.voice.heat.load(); }, 0.75f, "heat", "heat=0.7500"},
      {"tone", [](CorvaFxRack& r) { return r.hit_tone; }, false, 0.5f, 0.75f,
       [](RackBox& b) { return b.voice.tone.load(); }, 0.5f, "tone", "tone=0.5000"},
      {"sweep", [](CorvaFxRack& r) { return r.hit_sweep; }, false, 0.9f, 0.25f,
       [](RackBox& b) { return b.rack.sweep.pos; }, -0.5f, "sweep", "sweep=-0.5000"},
      {"focus", [](CorvaFxRack& r) { return r.hit_focus; }, true, 0.1f, 0.75f,
       [](RackBox& b) { return b.vocal.focus.load(); }, 0.5f, "vocal_focus", "vocal_focus=0.5000"},
      {"gate threshold", [](CorvaFxRack& r) { return r.hit_gate_slider; }, false, 0.1f, 0.5f,
       [](RackBox& b) { return b.voice.gate_db.load(); }, -40.0f, "gate_db", "gate_db=-40.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the file that the case before left, so the order of the table counts: once the
    // focus case has saved with the vocal chain on, the heat slider would have no width.
    Make(true);
    if (c.vocal) {
      // The focus slider is laid out for the vocal chain only. The field is set by hand, without a
      // click, so voice_push has to follow before the frame.
      rack().polish_chain = 1;
      voice_push(&rack());
    }
    Frame(-100, -100);
    // Points into the rack, so it stays current across frames, but only until the next Make.
    float* hit = c.hit(rack());
    ASSERT_GT(hit[2], 0);
    const std::string before = Line(c.key);
    ASSERT_TRUE(Down(At(hit, c.press), Mid(hit)));
    // The gate's track is its hit width less 2 on each side.
    const float x = c.key == std::string("gate_db") ? hit[0] + 2 + c.move * (hit[2] - 4) : At(hit, c.move);
    EXPECT_TRUE(Move(x, Mid(hit) + 40)) << "a drag keeps its control off the track";
    EXPECT_NEAR(c.value(*box), c.want, 1e-4);
    EXPECT_EQ(Line(c.key), before);
    // The release is at y = 0, far from the slider: a drag ends and saves wherever the button
    // comes up.
    EXPECT_TRUE(Up(x, 0));
    EXPECT_EQ(Line(c.key), c.line);
    EXPECT_EQ(rack().drag_control, 0);
    EXPECT_FALSE(Move(x, 0)) << "motion without a drag is not used";
  }
}

TEST_F(FxRackEditor, EqHandleDragAndStatus) {
  Frame(-100, -100);
  // A pointer to the rack's own rectangle, so it follows each later frame.
  const float* g = rack().hit_eq_graph;
  ASSERT_EQ(g[1], kEqTop + 20);
  // The mid handle rests at 1000 Hz and 0 dB; drag it to 300 Hz and +6 dB.
  ASSERT_TRUE(Down(EqX(1000), EqY(0)));
  // An EQ handle's drag is 4 plus its index: the low cut is 0 and the mid is 3. The number 0 is
  // kept for no drag.
  EXPECT_EQ(rack().drag_control, 4 + 3);
  Move(EqX(300), EqY(6));
  // EqX and EqY land on whole points, so the values read back from the pointer are close to 300 Hz
  // and 6 dB but not exact.
  EXPECT_NEAR(rack().eq.mid_db, 6, 0.7);
  EXPECT_NEAR(rack().eq.mid_hz, 300, 15);
  Frame(EqX(300), EqY(6));
  // Here the handle's bare index is used, without the 4 that drag_control adds.
  EXPECT_EQ(rack().eq_hot, 3);
  Up(0, 0);
  EXPECT_EQ(Line("eq_mid_hz").substr(0, 10), "eq_mid_hz=");
  // The exact gain depends on the rounding to points, so the file is only checked for having left
  // 0 dB.
  EXPECT_NE(Line("eq_mid"), "eq_mid=0.00");
  // The low cut: dragged into the graph it switches on, back to the left edge it goes off.
  Frame(-100, -100);
  // While the low cut is off, its handle is caught at the graph's top left corner.
  ASSERT_TRUE(Down(g[0] + 1, g[1] + 1));
  EXPECT_EQ(rack().drag_control, 4);
  Move(EqX(100), g[1] + 1);
  EXPECT_NEAR(rack().eq.low_cut_hz, 100, 6);
  // Three points from the left edge count as off and store 0, although the scale itself starts at
  // 20 Hz.
  Move(g[0] + 3, g[1] + 1);
  EXPECT_EQ(rack().eq.low_cut_hz, 0);
  Up(0, 0);
  EXPECT_EQ(Line("eq_lc"), "eq_lc=0.0");
}

TEST_F(FxRackEditor, DoubleClicksReset) {
  Frame(-100, -100);
  // The floor of -45 is set apart from the gate's value of -12, so the reset shows that it takes
  // the floor and not a fixed default.
  corva_fxrack_set_gate_floor(&rack(), -45);
  corva_fxrack_set(&rack(), "gate_db", "-12");
  corva_fxrack_set(&rack(), "heat", "0.9");
  corva_fxrack_set(&rack(), "tone", "-0.7");
  corva_fxrack_set(&rack(), "sweep", "0.6");
  corva_fxrack_set(&rack(), "limit_db", "-6");
  corva_fxrack_set(&rack(), "eq_lc", "100");
  corva_fxrack_set(&rack(), "eq_mid", "6");
  // A second frame after the settings. The rectangles and handle places are worked out once for
  // the table below, so they must match the values now in force.
  Frame(-100, -100);
  struct Case {
    const char* what;
    float x, y;
    const char* line;
  };
  const float* heat = rack().hit_heat;
  const float* tone = rack().hit_tone;
  const float* sweep = rack().hit_sweep;
  // Each control was moved off its resting value above, so a line that matches proves a reset. The
  // two EQ cases press where the handles stand after the settings: 100 Hz near the top, and 1000
  // Hz at +6 dB.
  const Case cases[] = {
      {"gate readout to the bank's floor", rack().hit_gate_readout[0] + 5, Mid(rack().hit_gate_readout),
       "gate_db=-45.0"},
      {"heat to half", At(heat, 0.1f), Mid(heat), "heat=0.5000"},
      {"tone to the centre", At(tone, 0.9f), Mid(tone), "tone=0.0000"},
      {"sweep to the centre", At(sweep, 0.2f), Mid(sweep), "sweep=0.0000"},
      {"limiter ceiling", rack().hit_limit_readout[0] + 5, Mid(rack().hit_limit_readout), "limit_db=-1.00"},
      {"low cut off", EqX(100), rack().hit_eq_graph[1] + 1, "eq_lc=0.0"},
      {"mid gain to 0 dB", EqX(1000), EqY(6), "eq_mid=0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One press that already carries a click count of 2 is enough; no single click goes before it.
    EXPECT_TRUE(Click(c.x, c.y, 2));
    const std::string key = std::string(c.line).substr(0, std::string(c.line).find('='));
    EXPECT_EQ(Line(key.c_str()), c.line);
    EXPECT_EQ(rack().drag_control, 0) << "a double click starts no drag";
  }
  EXPECT_EQ(box->voice.gate_db.load(), -45) << "pushed into the voice";
}

TEST_F(FxRackEditor, TogglesFlipAndSave) {
  Frame(-100, -100);
  struct Case {
    const char* what;
    const float* hit;
    const char* key;
    const char* on;
  };
  // The cases build on each other: polish is already on when the vocal chain is picked, so that
  // last click must start the vocal and stop the voice.
  const Case cases[] = {
      {"polish", rack().hit_polish, "voice_on", "voice_on=1"},
      {"gate", rack().hit_gate, "gate", "gate=1"},
      {"limiter", rack().hit_limit, "limit_on", "limit_on=1"},
      {"vocal chain", rack().hit_chain[1], "polish_chain", "polish_chain=vocal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Click(c.hit[0] + 3, Mid(c.hit)));
    EXPECT_EQ(Line(c.key), c.on);
  }
  EXPECT_EQ(box->voice.gate_on.load(), 1);
  EXPECT_EQ(box->vocal.on.load(), 1) << "polish on with the vocal chain runs the vocal";
  EXPECT_EQ(box->voice.on.load(), 0);
  // The chain changed which controls the polish row has; only a new frame gives them their
  // rectangles and takes the width from the others.
  Frame(-100, -100);
  EXPECT_GT(rack().hit_focus[2], 0) << "the vocal chain shows its focus slider";
  EXPECT_EQ(rack().hit_heat[2], 0);
  // The test reads the EQ's state first and expects the opposite, so it does not depend on how the
  // EQ starts out.
  const bool eq_on = rack().eq.on;
  EXPECT_TRUE(Click(rack().hit_eq[0] + 3, Mid(rack().hit_eq)));
  EXPECT_EQ(rack().eq.on, eq_on ? 0 : 1);
  EXPECT_EQ(Line("eq_on"), eq_on ? "eq_on=0" : "eq_on=1");
  EXPECT_TRUE(Click(CX, 10)) << "a press on the header is used and does nothing";
  EXPECT_FALSE(Click(W + 5, 10));
}

TEST_F(FxRackEditor, PickerOpensListsAndLoads) {
  host.add("Shimmer", "/plugins/shimmer.so");
  host.add("Broken Verb", "/plugins/broken.so");
  host.add("Chorus", "/plugins/chorus.so");
  Frame(-100, -100);
  const float* main1 = rack().hit_slot_main[1];
  // Slot 1's row starts 30 below slot 0's, and its main area 4 points further down.
  ASSERT_EQ(main1[1], kSlotTop + 30 + 4);
  ASSERT_TRUE(Click(main1[0] + 10, Mid(main1)));
  ASSERT_TRUE(corva_fxrack_picking(&rack()));
  EXPECT_EQ(rack().picking, 1);
  EXPECT_EQ(rack().pick_count, 3);
  EXPECT_EQ(Line("vst3_1"), "vst3_1=") << "opening the picker saves nothing";
  // List rows are 16 high from y = 46, so y = 83 falls in row 2 (78 to 94): the third plug-in in
  // the order they were added.
  Frame(100, 46 + 16 * 2 + 5);
  EXPECT_EQ(rack().pick_rect[1], 46);
  // (1000 - 46 - 10) / 16 = 59 whole rows; the part of a row left over is not counted.
  EXPECT_EQ(rack().pick_rows, (int)((H - 46 - 10) / 16));
  ASSERT_TRUE(Click(100, 46 + 16 * 2 + 5));
  EXPECT_FALSE(corva_fxrack_picking(&rack()));
  EXPECT_NE(rack().slots[1].handle.load(), nullptr);
  EXPECT_EQ(rack().slots[1].on.load(), 1);
  EXPECT_EQ(Line("vst3_1"), "vst3_1=/plugins/chorus.so");
  EXPECT_EQ(Line("vst3_on_1"), "vst3_on_1=1");
  char msg[64];
  // The message names the last part of the path, not the plug-in's listed name.
  ASSERT_TRUE(corva_fxrack_message(&rack(), msg, sizeof msg));
  EXPECT_STREQ(msg, "chorus.so");

  // Escape, a press beside the list and a press outside the editor close it without loading.
  Frame(-100, -100);
  const float* main2 = rack().hit_slot_main[2];
  // Copied once, since the same spot is pressed three times with frames of the open list in
  // between.
  const float mx = main2[0] + 10, my = Mid(main2);
  ASSERT_TRUE(Click(mx, my));
  // A key other than Escape is neither used nor closes the list: the Escape after it still finds
  // the list open.
  EXPECT_FALSE(Key(CORVA_KEY_A));
  EXPECT_TRUE(Key(CORVA_KEY_ESCAPE));
  EXPECT_FALSE(corva_fxrack_picking(&rack()));
  EXPECT_FALSE(Key(CORVA_KEY_ESCAPE)) << "nothing to close";
  Frame(-100, -100);
  ASSERT_TRUE(Click(mx, my));
  Frame(-100, -100);
  // Above the list's top at 46 but inside the editor, so the press is used up by closing.
  EXPECT_TRUE(Click(100, 20));
  EXPECT_FALSE(corva_fxrack_picking(&rack()));
  Frame(-100, -100);
  ASSERT_TRUE(Click(mx, my));
  Frame(-100, -100);
  // Outside the editor the list closes as well, yet the press is reported as unused.
  EXPECT_FALSE(Down(W + 20, 100));
  EXPECT_FALSE(corva_fxrack_picking(&rack()));
  EXPECT_EQ(rack().slots[2].handle.load(), nullptr);
  EXPECT_EQ(Line("vst3_2"), "vst3_2=");

  // Loaded: the on box toggles and saves; EDIT has no window with this host.
  Frame(-100, -100);
  const float* on1 = rack().hit_slot_on[1];
  EXPECT_TRUE(Click(on1[0] + 3, Mid(on1)));
  EXPECT_EQ(Line("vst3_on_1"), "vst3_on_1=0");
  const float* edit1 = rack().hit_slot_edit[1];
  ASSERT_GT(edit1[2], 0);
  EXPECT_TRUE(Click(edit1[0] + 3, Mid(edit1)));
  ASSERT_TRUE(corva_fxrack_message(&rack(), msg, sizeof msg));
  EXPECT_STREQ(msg, "NO WINDOW");
}

TEST_F(FxRackEditor, PickerWithNothingFoundAndWheel) {
  Frame(-100, -100);
  const float* main0 = rack().hit_slot_main[0];
  // The host has no plug-ins yet. The 100 added below turn up at the next opening, so the list is
  // asked for anew each time.
  ASSERT_TRUE(Click(main0[0] + 10, Mid(main0)));
  EXPECT_TRUE(corva_fxrack_picking(&rack())) << "the picker opens, empty";
  char msg[64];
  ASSERT_TRUE(corva_fxrack_message(&rack(), msg, sizeof msg));
  EXPECT_STREQ(msg, "NO FAKE FOUND");
  Key(CORVA_KEY_ESCAPE);

  for (int i = 0; i < 100; i++) {
    char name[32], path[64];
    snprintf(name, sizeof name, "fx %02d", i);
    snprintf(path, sizeof path, "/plugins/fx%02d.so", i);
    host.add(name, path);
  }
  Frame(-100, -100);
  ASSERT_TRUE(Click(main0[0] + 10, Mid(main0)));
  Frame(100, 200);
  const int rows = rack().pick_rows;
  EXPECT_TRUE(Wheel(-1, false));
  // One wheel step moves the list by three rows.
  EXPECT_EQ(rack().pick_scroll, 3);
  EXPECT_TRUE(Wheel(-100, false));
  // With 59 rows on view the last start is 100 - 59 = 41, and two steps back up give 35.
  EXPECT_EQ(rack().pick_scroll, 100 - rows);
  EXPECT_TRUE(Wheel(2, false));
  EXPECT_EQ(rack().pick_scroll, 100 - rows - 6);
  // A press picks the entry under it, counting the scroll.
  Frame(100, 200);
  ASSERT_TRUE(Click(100, 46 + 16 * 1 + 3));
  char want[64];
  // y = 65 is in row 1, so the entry is 35 + 1 = 36, written as fx36.so.
  snprintf(want, sizeof want, "vst3_0=/plugins/fx%02d.so", 100 - rows - 6 + 1);
  EXPECT_EQ(Line("vst3_0"), want);
  Frame(W + 50, 200);  // pointer outside: the wheel is not the editor's
  EXPECT_FALSE(Wheel(1, false));
}

TEST_F(FxRackEditor, FailedLoadKeepsTheNameAndOffersRetry) {
  host.add("Broken Verb", "/plugins/broken.so");
  Frame(-100, -100);
  const float* main3 = rack().hit_slot_main[3];
  ASSERT_TRUE(Click(main3[0] + 10, Mid(main3)));
  Frame(-100, -100);
  ASSERT_TRUE(Click(100, 46 + 3));
  const CorvaFxSlot& slot = rack().slots[3];
  EXPECT_EQ(slot.handle.load(), nullptr);
  // The handle stays null but the path is kept; RETRY needs it, and the next save writes it again.
  EXPECT_STREQ(slot.path, "/plugins/broken.so");
  EXPECT_STREQ(slot.status, "WOULD NOT LOAD");
  char msg[64];
  ASSERT_TRUE(corva_fxrack_message(&rack(), msg, sizeof msg));
  EXPECT_STREQ(msg, "FAKE: WOULD NOT LOAD");
  EXPECT_EQ(Line("vst3_3"), "vst3_3=/plugins/broken.so") << "the file still names it";
  Frame(-100, -100);
  // 264 - 18 - 20 = 226 points.
  EXPECT_EQ(rack().hit_slot_main[3][2], CW - 18 - 20);
  EXPECT_EQ(rack().hit_slot_edit[3][2], 0) << "no EDIT without a plug-in";
  ASSERT_GT(rack().hit_slot_x[3][2], 0);
  // RETRY: the main area loads again, with a message.
  EXPECT_TRUE(Click(main3[0] + main3[2] - 10, Mid(main3)));
  // The first message was read above, so finding one again shows that the load was really tried a
  // second time.
  ASSERT_TRUE(corva_fxrack_message(&rack(), msg, sizeof msg));
  EXPECT_STREQ(msg, "FAKE: WOULD NOT LOAD");
  EXPECT_FALSE(corva_fxrack_picking(&rack()));
  // X forgets it.
  const float* x3 = rack().hit_slot_x[3];
  EXPECT_TRUE(Click(x3[0] + 3, Mid(x3)));
  EXPECT_STREQ(slot.path, "");
  EXPECT_STREQ(slot.status, "");
  EXPECT_EQ(Line("vst3_3"), "vst3_3=");
}

TEST_F(FxRackEditor, WheelSteps) {
  struct Case {
    const char* what;
    bool precise;
    float dy;
    int events;
    int steps;  // heat steps of 0.05 after all events
  };
  // Trackpad motion adds up to a step at every 12 units: four events of 3 make one, eight of -3
  // make two downwards. A mouse event counts at once and is never less than one step, however
  // small.
  const Case cases[] = {
      {"trackpad: 3 a time, one step every four events", true, 3, 3, 0},
      {"trackpad: the fourth event steps", true, 3, 4, 1},
      {"trackpad downwards", true, -3, 8, -2},
      {"mouse: 0.3 is a whole step", false, 0.3f, 1, 1},
      {"mouse: -0.3 too", false, -0.3f, 1, -1},
      {"mouse: 2.5 is three", false, 2.5f, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rack starts without left-over trackpad motion. It does restore the heat saved by the
    // case before, which is why heat is set to 0.5 again.
    Make(true);
    corva_fxrack_set(&rack(), "heat", "0.5");
    Frame(-100, -100);
    // The frame before gave the slider's place; this one puts the pointer on it.
    Frame(At(rack().hit_heat, 0.5f), Mid(rack().hit_heat));
    for (int i = 0; i < c.events; i++) EXPECT_TRUE(Wheel(c.dy, c.precise));
    EXPECT_NEAR(box->voice.heat.load(), 0.5f + 0.05f * c.steps, 1e-4);
    if (c.steps) {
      char want[32];
      snprintf(want, sizeof want, "heat=%.4f", 0.5f + 0.05f * c.steps);
      EXPECT_EQ(Line("heat"), want) << "each wheel step saves";
    }
  }
  // Over other controls: the sweep, the limiter readout, the gate readout, an EQ gain.
  Make(true);
  Frame(-100, -100);
  Frame(At(rack().hit_sweep, 0.5f), Mid(rack().hit_sweep));
  Wheel(2, false);
  // Two steps of 0.05 from the centre.
  EXPECT_NEAR(rack().sweep.pos, 0.1f, 1e-5);
  Frame(rack().hit_limit_readout[0] + 3, Mid(rack().hit_limit_readout));
  Wheel(100, false);
  // 100 steps up would go far past the top, so the ceiling stops at its highest value, -0.1 dB.
  EXPECT_NEAR(rack().limiter.ceiling_db, -0.1f, 1e-5);
  Frame(rack().hit_gate_readout[0] + 3, Mid(rack().hit_gate_readout));
  const float gate = rack().gate_db;
  Wheel(-3, false);
  // One dB a step for the gate.
  EXPECT_EQ(rack().gate_db, gate - 3);
  EXPECT_EQ(Line("gate_db"), "gate_db=" + std::to_string((int)(gate - 3)) + ".0");
  // The high handle rests at 6000 Hz and 0 dB. Four steps of 0.5 dB make 2 dB.
  Frame(EqX(6000), EqY(0));
  Wheel(4, false);
  EXPECT_NEAR(rack().eq.high_db, 2, 1e-5);
  // Elsewhere the list scrolls by 24 points a step, upwards for positive steps.
  H = 300;
  Frame(-100, -100);
  rack().scroll = 100;
  Frame(W - 2.5f, 200);  // right of the rows, inside the editor
  EXPECT_TRUE(Wheel(1, false));
  EXPECT_EQ(rack().scroll, 76);
  EXPECT_TRUE(Wheel(-10, false));
  // 76 + 240 would be 316, past the end at 300.
  EXPECT_EQ(rack().scroll, rack().scroll_max);
}

// A row scrolled up under the tuner strip must not take a press meant for the tuner.
TEST_F(FxRackEditor, HiddenRowsTakeNoPresses) {
  H = 300;
  Frame(-100, -100);
  rack().scroll = 100;  // the polish row now reaches up above the view
  Frame(-100, -100);
  // 132 - 100 = 32: the row's rectangle begins above the view's top at 74 and covers the point
  // pressed next.
  ASSERT_LT(rack().hit_row[1][1], 74);
  EXPECT_TRUE(Down(10, 50));  // on the tuner strip, over the polish row's grip
  EXPECT_EQ(rack().dragged, -1);
  Up(10, 50);
}

class FxRackEditorDraw : public DrawFixture {
 protected:
  static constexpr int W = 320, H = 760;

  void SetUp() override {
    DrawFixture::SetUp();
    // The base SetUp may skip or fail, and that only returns from the base. Without this check the
    // rest would run without a drawer; the box stays null, which TearDown allows for.
    if (IsSkipped() || HasFatalFailure()) return;
    box = std::make_unique<RackBox>();
    CorvaFxRack& r = box->rack;
    corva_voice_init(&box->voice, 48000);
    corva_fxrack_init(&r, &box->voice, 256, 48000);
    corva_vocal_init(&box->vocal, 48000);
    corva_fxrack_set_vocal(&r, &box->vocal);
    corva_fxrack_set_host(&r, &host.table);
    corva_fxrack_set_title(&r, "in 3 kick drum");
    corva_fxrack_set_key(&r, "F");
    r.hidden = 0;
    // Only the first pair needs its type spelled out; the list takes its element type from it. The
    // first slot's plug-in will not load and the second's will, so one picture shows both states.
    for (const auto& [k, v] : {std::pair<const char*, const char*>{"voice_on", "1"}, {"heat", "0.7"}, {"tone", "-0.3"},
                               {"gate", "1"}, {"gate_db", "-42"}, {"eq_lc", "80"}, {"eq_hc", "12000"},
                               {"eq_low", "3"}, {"eq_mid", "-4"}, {"eq_mid_hz", "800"}, {"eq_high", "5"},
                               {"sweep", "-0.3"}, {"limit_on", "1"}, {"vst3_0", "/plugins/broken-verb.so"},
                               {"vst3_1", "/plugins/Shimmer"}, {"vst3_on_1", "1"}})
      ASSERT_TRUE(corva_fxrack_set(&r, k, v)) << k;
    char msg[64];
    // Reading a message removes it, so this loop empties what the settings above left waiting.
    while (corva_fxrack_message(&r, msg, sizeof msg)) {
    }
    // Let the voice's meters move and the tuner hear a steady 220 Hz.
    std::vector<float> left(256), right(256);
    // 200 blocks of 256 frames at 48000 Hz are about 1.07 s of sound. The time runs on across
    // blocks, so the sine has no jump at their edges.
    for (int b = 0; b < 200; b++) {
      for (int i = 0; i < 256; i++) {
        const double t = (b * 256 + i) / 48000.0;
        left[i] = right[i] = 0.4f * (float)std::sin(2 * M_PI * 220 * t);
      }
      corva_fxrack_process(&r, left.data(), right.data(), 256, 48000);
      // Every 20 blocks, about 107 ms of sound, the clock moves on by 0.1 s: ten ticks in all.
      if (b % 20 == 19) corva_fxrack_tick(&r, now += 0.1);
    }
  }
  void TearDown() override {
    if (box) corva_fxrack_shutdown(&box->rack);
    DrawFixture::TearDown();
  }
  // Draws one frame into an offscreen target and reads it back. An eh below H leaves backdrop
  // under the editor. Each call moves the clock on and refreshes the hit rectangles, so tests take
  // a shot first to learn where things are, then another with the pointer there.
  std::vector<uint8_t> Shot(const char* name, float px, float py, float eh = H) {
    const CorvaGpuFbo& f = MakeFbo(W, H);
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, kBackdrop);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_hover_begin(1, (float)W, (float)H, 0);
    corva_fxrack_draw(draw_, &box->rack, 0, 0, W, eh, px, py, now += 1.0 / 60);
    corva_hover_end();
    corva_draw_end(draw_);
    std::vector<uint8_t> px_ = ReadBack(f);
    // Pictures are written only when the variable names a folder; two shots with one name leave
    // only the later.
    const char* dir = getenv("HASK_FXRACK_PNG_DIR");
    if (dir && dir[0]) {
      char err[256];
      const std::string path = std::string(dir) + "/" + name + ".png";
      EXPECT_TRUE(corva_png_write(path.c_str(), px_.data(), W, H, err, sizeof err, true)) << err;
    }
    return px_;
  }
  // Four bytes a pixel, rows from the top down. The place is not checked, so it must lie inside W
  // by H.
  static const uint8_t* At(const std::vector<uint8_t>& px, int x, int y) { return &px[((size_t)y * W + x) * 4]; }
  // Compares red, green and blue with a theme colour given from 0 to 1, within 4 of 255 levels;
  // alpha is left out.
  static bool Near(const uint8_t* p, const float* c, int tol = 4) {
    for (int i = 0; i < 3; i++)
      if (std::abs((int)p[i] - (int)std::lround(c[i] * 255)) > tol) return false;
    return true;
  }
  // The right and bottom edges are not counted, and fractions are cut off. Text and curves have
  // blended edges, so tests ask for a minimum count and not an exact one.
  int Count(const std::vector<uint8_t>& px, float x0, float y0, float x1, float y1, const float* c) {
    int n = 0;
    for (int y = (int)y0; y < (int)y1; y++)
      for (int x = (int)x0; x < (int)x1; x++) n += Near(At(px, x, y), c);
    return n;
  }

  static constexpr float kBackdrop[4] = {0.3f, 0.0f, 0.3f, 1.0f};
  FakeHost host;
  std::unique_ptr<RackBox> box;
  double now = 3;
};

TEST_F(FxRackEditorDraw, WholeEditor) {
  const CorvaFxRack& r = box->rack;
  // This shot is taken for its layout: the handle's place below is computed from the graph
  // rectangle it fills in.
  Shot("fxrack_editor", -100, -100);
  // Hover over the EQ's mid handle: it grows and the status names it.
  const float* g = r.hit_eq_graph;
  // The same scales as EqX and EqY, for the 800 Hz and -4 dB set in SetUp; the negative gain puts
  // the handle below the middle.
  const float mx = g[0] + std::floor(std::log10(800.0f / 20) / 3 * (g[2] - 1));
  const float my = g[1] + std::floor(g[3] / 2) - std::floor(-4.0f / 12 * (g[3] / 2 - 3) + 0.5f);
  const std::vector<uint8_t> px = Shot("fxrack_editor", mx, my);
  const CorvaTheme* t = corva_theme();
  EXPECT_EQ(r.eq_hot, 3);
  EXPECT_TRUE(Near(At(px, 3, 3), t->c[0])) << "the editor's ground";
  EXPECT_TRUE(Near(At(px, W - 6, 40), t->c[1])) << "the tuner strip";
  // Rows: the ground of the gate row right of its grip, the grip's three marks.
  const float gate_top = r.hit_row[0][1];
  EXPECT_TRUE(Near(At(px, 30, (int)gate_top + 2), t->c[1]));
  const float* slot0 = r.hit_slot_main[0];
  // The region is 10 by 10, so over 90 of 100 pixels must match.
  EXPECT_GT(Count(px, 24, slot0[1] + 6, 34, slot0[1] + 16, t->c[10]), 90) << "the failed slot's square";
  EXPECT_GT(Count(px, slot0[0], slot0[1], slot0[0] + slot0[2] - 32, slot0[1] + 18, t->c[10]), 100)
      << "the failed plug-in's name in the warning colour";
  EXPECT_GT(Count(px, g[0], g[1], g[0] + g[2], g[1] + g[3], t->c[2]), 150) << "the EQ curve in the accent";
  // A handle 7 points wide covers 49 pixels when filled.
  EXPECT_GT(Count(px, mx - 3, my - 3, mx + 4, my + 4, t->c[8]), 40) << "the hot mid handle, 7 points";
  // The gate is on and the meter bar runs in the gate row; the heat slider's handle in the accent.
  EXPECT_GT(Count(px, r.hit_gate[0], r.hit_gate[1] + 4, r.hit_gate[0] + 10, r.hit_gate[1] + 14, t->c[2]) +
                Count(px, r.hit_gate[0], r.hit_gate[1] + 4, r.hit_gate[0] + 10, r.hit_gate[1] + 14, t->c[6]),
            90);
}

// A short editor: the list scrolls and shows its bar; a moved row leaves a placeholder and is
// drawn under the pointer, outlined.
TEST_F(FxRackEditorDraw, DraggedRowAndScrollBar) {
  CorvaFxRack& r = box->rack;
  const float eh = 420;
  Shot("fxrack_editor_short", -100, -100, eh);
  ASSERT_GT(r.scroll_max, 0);
  // Copied before the drag, because the row's rectangle moves with it.
  const float eq_top = r.hit_row[8][1];
  CorvaEvent ev{};
  ev.type = CORVA_EV_DOWN;
  ev.button = 1;
  ev.clicks = 1;
  ASSERT_TRUE(corva_fxrack_event(&r, &ev, 10, eq_top + 10));
  ASSERT_EQ(r.dragged, 8);
  // Up to the view's top: the EQ goes between gate and polish; its placeholder shows below it.
  const std::vector<uint8_t> px = Shot("fxrack_editor_drag", 10, 80, eh);
  EXPECT_EQ(r.order[1], 8);
  const float place_top = 74 + 54 + 4;  // after the gate row
  EXPECT_EQ(r.hit_row[8][1], 74) << "the moved row is drawn at the view's top";
  const CorvaTheme* t = corva_theme();
  float place[4];
  // The placeholder's colour lies 40 percent of the way from the editor's ground to the rows'
  // ground.
  for (int i = 0; i < 4; i++) place[i] = t->c[0][i] + (t->c[1][i] - t->c[0][i]) * 0.4f;
  // The moved row covers most of the placeholder, so only the strip under it is counted.
  EXPECT_GT(Count(px, 40, 74 + 88 + 4, 280, place_top + 86, place), 5000) << "the placeholder";
  EXPECT_GT(Count(px, 3, 80, 4, 74 + 80, t->c[2]), 40) << "the moved row's outline";
  float bar[4];
  memcpy(bar, t->c[6], sizeof bar);
  int thumb = 0;
  // Scans the height of the editor and stops at eh, since the backdrop below is bright enough in
  // red to count too. A line counts when either of two neighbouring columns is bright.
  for (int y = 74; y < (int)eh; y++) thumb += At(px, W - 3, y)[0] > 60 || At(px, W - 4, y)[0] > 60;
  EXPECT_GT(thumb, 24) << "the scroll bar's thumb at the right edge";
}

TEST_F(FxRackEditorDraw, SteadyFramesAllocateNothing) {
  if (!alloc_count::kAvailable) GTEST_SKIP() << "allocations are counted through the address sanitizer's hooks";
  ASSERT_TRUE(alloc_count::install());
  const CorvaGpuFbo& f = MakeFbo(W, H);
  CorvaFxRack& r = box->rack;
  // Draws without reading back: Shot returns a vector and would itself allocate.
  auto one = [&](float px, float py) {
    corva_draw_frame(draw_, f.fbo, f.w, f.h, true, kBackdrop);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_hover_begin(1, (float)W, (float)H, 0);
    corva_fxrack_draw(draw_, &r, 0, 0, W, H, px, py, now += 1.0 / 60);
    corva_hover_end();
    corva_draw_end(draw_);
  };
  // Warm-up frames, not counted, in which buffers and caches may still grow.
  for (int n = 0; n < 10; n++) one(-100, -100);
  // The pointer wanders over sliders, the EQ and the slots while the meters move.
  for (int n = 0; n < 8; n++) {
    // A new level for each frame, from -30 to -9 dB, so that what is drawn really changes while
    // allocations are counted.
    box->voice.out_db.store(-30.0f + 3 * n);
    EXPECT_EQ(0, alloc_count::count([&] { one(40.0f + 30 * n, 100.0f + 60 * n); })) << "frame " << n;
  }
}

TEST_F(FxRackEditorDraw, PickerList) {
  // 60 entries are more than the (760 - 46 - 10) / 16 = 44 rows that fit, so the list must show
  // its thumb.
  for (int i = 0; i < 60; i++) {
    char name[32], path[48];
    snprintf(name, sizeof name, "Plate Reverb %02d", i);
    snprintf(path, sizeof path, "/plugins/plate%02d.so", i);
    host.add(name, path);
  }
  Shot("fxrack_editor_list", -100, -100);
  CorvaFxRack& r = box->rack;
  const float* main2 = r.hit_slot_main[2];
  CorvaEvent ev{};
  ev.type = CORVA_EV_DOWN;
  ev.button = 1;
  ev.clicks = 1;
  // The press alone opens the list; no release is needed.
  ASSERT_TRUE(corva_fxrack_event(&r, &ev, main2[0] + 4, main2[1] + 4));
  ASSERT_TRUE(corva_fxrack_picking(&r));
  const std::vector<uint8_t> px = Shot("fxrack_editor_picker", 100, 46 + 16 * 3 + 8);
  const CorvaTheme* t = corva_theme();
  EXPECT_TRUE(Near(At(px, 22, 46 + 2), t->c[1])) << "the list ground";
  float hot[4];
  // A quarter of the way from the list's ground to the accent.
  for (int i = 0; i < 4; i++) hot[i] = t->c[1][i] + (t->c[2][i] - t->c[1][i]) * 0.25f;
  // Row 3 spans 94 to 110; the pixel is taken near its top left, while the pointer is at y = 102.
  EXPECT_TRUE(Near(At(px, 22, 46 + 16 * 3 + 2), hot)) << "the row under the pointer";
  EXPECT_GT(Count(px, W - 10, 46, W - 8, H, t->c[6]), 16) << "the list's thumb";
}

}  // namespace
